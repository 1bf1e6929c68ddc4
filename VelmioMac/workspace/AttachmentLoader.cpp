/*
 * Supplies the process-wide loader, which runs the shared importer and turns its result or
 * exception into an Outcome, so that whoever awaits it tests a value instead of catching.
 */
#include "AttachmentLoader.h"

#include "AttachmentImporter.h"
#include "FailureDescription.h"

namespace {

class SharedImporterLoader final : public AttachmentLoader {
public:
    MainTask load(QString file, QString folder, std::shared_ptr<Outcome> outcome) override
    {
        try {
            auto import = AttachmentImporter::shared().load(std::move(file), std::move(folder));
            // Reached with a value only on success; after an exception the attachment stays empty,
            // which is how the caller recognises a refusal.
            outcome->attachment = co_await import;
        } catch (...) {
            outcome->failure = FailureDescription::describe(std::current_exception());
        }
    }
};

}

AttachmentLoader& AttachmentLoader::shared()
{
    static SharedImporterLoader loader;
    return loader;
}
