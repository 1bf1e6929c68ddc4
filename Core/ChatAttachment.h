#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// The record of one attached file; its id also names the file copy in the attachments folder.
struct ChatAttachment {
    QUuid id = QUuid::createUuid();
    QString name;
    QString fileExtension; // without the dot
    bool isImage = false;
    QString extractedText;
    QString note;
    std::optional<QString> visualDescription;

    bool operator==(const ChatAttachment&) const = default;
};
