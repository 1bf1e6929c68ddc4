/*
 * Runs two steps over one shared outcome: the inner loader's import fills it, and then, for a
 * photo, the vision model's result is written into the same attachment.
 */
#include "PhotoDescribingLoader.h"

#include "AttachmentImporter.h"

PhotoDescribingLoader::PhotoDescribingLoader(AttachmentLoader& inner, VisionModelService& vision, CopyLocation copyLocation)
    : inner_(inner)
    , vision_(vision)
    , copyLocation_(std::move(copyLocation))
{
}

MainTask PhotoDescribingLoader::load(QString file, QString folder, std::shared_ptr<Outcome> outcome)
{
    const MainTask import = inner_.load(std::move(file), std::move(folder), outcome);
    co_await import;
    // A failed import, a file that is no image or a model that is not installed ends here, with
    // the outcome as the inner loader left it.
    if (!outcome->attachment || !outcome->attachment->isImage || !vision_.installed())
        co_return;
    const std::optional<QString> copy = copyLocation_(*outcome->attachment);
    if (!copy)
        co_return;
    auto description = std::make_shared<VisionModelService::Description>();
    const MainTask describing = vision_.describe(*copy, description);
    co_await describing;
    // A cancelled description, or a failure without a reason, leaves the note as the import wrote
    // it.
    if (description->text) {
        outcome->attachment->visualDescription = description->text;
        outcome->attachment->note = AttachmentImporter::describedNote(outcome->attachment->note);
    }
    else if (!description->cancelled && !description->failure.isEmpty())
        outcome->attachment->note += QStringLiteral(" Photo description unavailable: ") + description->failure;
}
