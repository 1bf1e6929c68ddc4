#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// One licence or acknowledgement notice of the notices file.
struct MacNotice {
    QString title; // also the notice's identity in the list
    QString source; // where it comes from
    QString text;

    bool operator==(const MacNotice&) const = default;

    // The notices of a whole file: one JSON array of objects, each with the string keys "title",
    // "source" and "text" (other keys ignored). Anything else rejects the whole file: empty.
    static std::vector<MacNotice> decodeAll(const QByteArray& json);
};
