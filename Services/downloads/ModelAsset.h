#pragma once

#include <QString>

// Anything installed from the hub: a repository pinned to one revision, and the name of
// its install folder under the models folder.
struct ModelAsset {
    QString repository; // hub "owner/name"
    QString revision;   // 40-digit commit id
    QString folder;

    bool operator==(const ModelAsset&) const = default;

    // <application data folder>/Models/<folder>/, ending in "/". Builds the path only:
    // nothing is created or checked.
    [[nodiscard]] QString directory() const;
};
