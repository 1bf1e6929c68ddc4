#pragma once

#include "ChatAttachment.h"
#include "InputFailure.h"

#include "MainTask.h"
#include "SerialExecutor.h"

#include <QString>

#include <stop_token>
#include <vector>

class AppStore;

// Turns a picked or dropped file into an attachment: copies it into the attachments folder
// as "<ID>.<extension>" (mode 0600) and extracts up to 2,500 characters of its text on the
// device: page text of a PDF (text recognition for pages without text), recognised text of
// a photo, the first 64 KiB of a text file decoded as UTF-8. An actor: imports run one at a
// time on its own executor, whoever asks. A failed or cancelled import leaves no copy.
class AttachmentImporter {
public:
    // A refused file, with the sentence to show.
    using Failure = InputFailure;

    struct Sentences {
        static const QString tooLarge;
        static const QString folder;
        static const QString unsupportedKind;
        static const QString unreadablePdf;
        static const QString unreadablePhoto;
        static const QString notUtf8;
    };

    // The notes that say the chat model cannot see a photo, and what each says instead once the
    // photo model's description is attached.
    struct Notes {
        static const QString photo;
        static const QString noText;
        static const QString describedPhoto;
        static const QString describedNoText;
    };
    // `note` of a photo whose description is attached: it no longer says the image is unseen.
    [[nodiscard]] static QString describedNote(QString note);

    static constexpr qint64 fileSizeLimit = 20'971'520; // bytes
    static constexpr qsizetype copyChunkBytes = 262'144;
    static constexpr qsizetype textReadLimit = 65'536; // bytes of a text file read
    static constexpr qsizetype extractedTextLimit = 2'500; // user-perceived characters
    static constexpr qsizetype nameLimit = 120; // user-perceived characters
    static constexpr int pdfPageLimit = 20;
    static constexpr int pdfPageImageWidth = 1400; // pixels a page without text is drawn into for recognition
    static constexpr int pdfPageImageHeight = 1800;
    static constexpr int photoLongestSide = 2048; // pixels

    // True for an extension of ASCII letters and digits only, the only kind by which the
    // store finds a copy again.
    static bool isStorableExtension(QStringView extension);

    // The one importer, made on first use.
    static AttachmentImporter& shared();

    AttachmentImporter() = default;
    AttachmentImporter(const AttachmentImporter&) = delete;
    AttachmentImporter& operator=(const AttachmentImporter&) = delete;

    // In a MainTask, `co_await importer.load(file, folder, stop)` imports `file` into the
    // attachments folder `folder` on the importer's executor and continues the task on the
    // main thread with the attachment, or rethrows: Failure with its sentence, FileError
    // (invalidFileName for a pipe, a device or a socket, which is never opened),
    // TextRecognitionError, or CancellationError when `stop` was requested (checked before
    // the start, per copied chunk, before and after a photo is decoded, per PDF page, during
    // and after text recognition). A photo above ImageFile::pixelLimit is refused as
    // unreadable without being decoded. The importer outlives the imports it queues: the
    // shared one lives as long as the process.
    [[nodiscard]] auto load(QString file, QString folder, std::stop_token stop = {})
    {
        return runOn(executor_, [this, file = std::move(file), folder = std::move(folder), stop] {
            return importFile(file, folder, stop);
        });
    }

    // The same import for a thread that may block: queued on the importer's executor and
    // waited for.
    ChatAttachment loadAndWait(const QString& file, const QString& folder, std::stop_token stop = {});

    // Deletes the copies in the store's attachments folder that no message of any
    // conversation references (left by an import or unsent attachments when the application
    // last ended). Does nothing when the store failed to load its data, whose messages it
    // then does not know. Run at start, before any import.
    static void removeUnreferencedCopies(const AppStore& store);

    // Deletes the copies of attachments that were never sent (when the application quits
    // with attachments waiting in the composer).
    static void discardUnsent(AppStore& store, const std::vector<ChatAttachment>& attachments);

private:
    // The import itself; runs on executor_ only.
    ChatAttachment importFile(const QString& file, const QString& folder, std::stop_token stop);

    SerialExecutor executor_ { "com.velmio.attachment-import" };
};
