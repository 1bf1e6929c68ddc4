#pragma once

#include "ChatAttachment.h"

#include "MainTask.h"

#include <QString>

#include <memory>
#include <optional>

// What the window's import awaits for each file: the shared attachment importer, or a
// stand-in that a test scripts.
class AttachmentLoader {
public:
    // A finished load: the attachment, or the sentence saying why the file was refused.
    struct Outcome {
        std::optional<ChatAttachment> attachment;
        QString failure;
    };

    virtual ~AttachmentLoader() = default;

    // A task that imports `file` into the attachments folder `folder` and fills `outcome`
    // when it ends. Await it from a named local.
    virtual MainTask load(QString file, QString folder, std::shared_ptr<Outcome> outcome) = 0;

    // The loader over AttachmentImporter::shared(), which lives as long as the process.
    static AttachmentLoader& shared();
};
