#pragma once

#include "AttachmentLoader.h"

#include "VisionModelService.h"

#include <QString>

#include <functional>
#include <optional>

// The window's import with the photo step: each file through `inner`, then, when it is a
// photo, the photo model is installed and its copy has a location, the photo model's
// description as the attachment's visualDescription, its note no longer saying that the photo
// is unseen (AttachmentImporter::describedNote). A failed description leaves the photo
// attached, with " Photo description unavailable: " and the reason at the end of its note.
class PhotoDescribingLoader final : public AttachmentLoader {
public:
    // The location of an attachment's copy (AppStore::attachmentURL), if it has one.
    using CopyLocation = std::function<std::optional<QString>(const ChatAttachment&)>;

    PhotoDescribingLoader(AttachmentLoader& inner, VisionModelService& vision, CopyLocation copyLocation);

    MainTask load(QString file, QString folder, std::shared_ptr<Outcome> outcome) override;

private:
    AttachmentLoader& inner_;
    VisionModelService& vision_;
    CopyLocation copyLocation_;
};
