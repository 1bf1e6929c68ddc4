/*
 * Holds one fact's text with an id and creation time set at construction.
 */
#pragma once

#include "Timestamp.h"

#include <QString>
#include <QUuid>

// One user-approved fact.
struct SavedMemory {
    QUuid id = QUuid::createUuid();
    QString text;
    double created = Timestamp::now();

    bool operator==(const SavedMemory&) const = default;
};
