#include "AttachmentImporter.h"

#include "CancellationError.h"
#include "ExecutorCall.h"
#include "FileCopy.h"
#include "FileError.h"
#include "FileHandle.h"

#include "Characters.h"
#include "Files.h"
#include "ImageFile.h"
#include "PdfDocument.h"
#include "TextRecognizer.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

const QString AttachmentImporter::Sentences::tooLarge = QStringLiteral("Choose a file smaller than 20 MB.");
const QString AttachmentImporter::Sentences::folder
    = QStringLiteral("Folders can't be attached. Choose a PDF, photo, or text file.");
const QString AttachmentImporter::Sentences::unsupportedKind
    = QStringLiteral("Choose a PDF, photo, or text file (TXT, Markdown, CSV, or JSON).");
const QString AttachmentImporter::Sentences::unreadablePdf
    = QStringLiteral("This PDF is unreadable or password protected. Choose an unlocked copy.");
const QString AttachmentImporter::Sentences::unreadablePhoto
    = QStringLiteral("This photo couldn't be opened. Try another image.");
const QString AttachmentImporter::Sentences::notUtf8 = QStringLiteral("Save this text file as UTF-8 and attach it again.");

const QString AttachmentImporter::Notes::photo
    = QStringLiteral("Text recognized in photo; image content is not visible to the AI.");
const QString AttachmentImporter::Notes::noText
    = QStringLiteral(" No readable text found. The AI cannot interpret this image or document visually.");
const QString AttachmentImporter::Notes::describedPhoto
    = QStringLiteral("Text recognized in photo; the photo model's description is attached.");
const QString AttachmentImporter::Notes::describedNoText = QStringLiteral(" No readable text found.");

QString AttachmentImporter::describedNote(QString note)
{
    return note.replace(Notes::photo, Notes::describedPhoto).replace(Notes::noText, Notes::describedNoText);
}

namespace {

using Importer = AttachmentImporter;

struct Extraction {
    QString text;
    QString note;
};

// Text recognition for one import, its data loaded on first use.
class Recognition {
public:
    explicit Recognition(std::stop_token stop)
        : stop_(std::move(stop))
    {
    }

    // One line per recognised line, each ending in a line feed; collection stops once the
    // text is longer than the extracted-text limit.
    QString text(const QImage& image)
    {
        if (!recognizer_)
            recognizer_.emplace();
        const QStringList lines = recognizer_->recognize(image, stop_);
        CancellationError::check(stop_);
        QString text;
        for (const QString& line : lines) {
            text += line + u'\n';
            if (Characters::count(text) > Importer::extractedTextLimit)
                break;
        }
        return text;
    }

private:
    std::stop_token stop_;
    std::optional<TextRecognizer> recognizer_;
};

enum class Kind { photo, pdf, text };

// The kind by the file's extension, or none for a kind not accepted. The copy is found again
// only by an extension of ASCII letters and digits, so no other extension is accepted.
std::optional<Kind> kindOf(const QString& extension)
{
    if (!Importer::isStorableExtension(extension))
        return std::nullopt;
    static const QMimeDatabase types;
    const QMimeType type = types.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    const bool found = type.isValid() && !type.isDefault();
    if (found && type.name().startsWith(QStringLiteral("image/")))
        return Kind::photo;
    if (extension == QStringLiteral("pdf"))
        return Kind::pdf;
    if (found && type.inherits(QStringLiteral("text/plain")))
        return Kind::text;
    if (extension == QStringLiteral("md") || extension == QStringLiteral("csv") || extension == QStringLiteral("json"))
        return Kind::text;
    return std::nullopt;
}

// Removes the copy unless the import finished. Declared before the two descriptors, so that
// both are closed before the copy goes; armed only once the copy was created by this import.
class CopyGuard {
public:
    explicit CopyGuard(QString path)
        : path_(std::move(path))
    {
    }
    CopyGuard(const CopyGuard&) = delete;
    CopyGuard& operator=(const CopyGuard&) = delete;
    ~CopyGuard()
    {
        if (armed_)
            ::unlink(QFile::encodeName(path_).constData());
    }
    void arm() { armed_ = true; }
    void keep() { armed_ = false; }

private:
    QString path_;
    bool armed_ = false;
};

qint64 readSome(int descriptor, char* buffer, qsizetype size, const QString& path)
{
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, static_cast<std::size_t>(size));
        if (count >= 0)
            return count;
        if (errno != EINTR)
            throw FileError::system(errno, QStringLiteral("read"), path);
    }
}

// Without O_NONBLOCK, opening a named pipe waits for a writer; the descriptor is then checked
// to be the regular file that was asked for (the name may have been swapped since its check).
FileHandle openSource(const QString& path)
{
    const int descriptor = ::open(Files::nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        throw FileError::system(errno, QStringLiteral("open"), path);
    FileHandle source(descriptor);
    struct stat status {};
    if (::fstat(source.descriptor(), &status) != 0)
        throw FileError::system(errno, QStringLiteral("read the size of"), path);
    if (!S_ISREG(status.st_mode))
        throw FileError::invalidFileName(path);
    if (status.st_size > Importer::fileSizeLimit)
        throw Importer::Failure::invalid(Importer::Sentences::tooLarge);
    return source;
}

FileHandle createCopy(const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw FileError::system(errno, QStringLiteral("create"), path);
    return FileHandle(descriptor);
}

// Copies in chunks; returns the bytes copied.
qint64 copyChunks(const FileHandle& source, const QString& sourcePath, const FileHandle& copy, const QString& copyPath,
    const std::stop_token& stop)
{
    std::vector<char> chunk(static_cast<std::size_t>(Importer::copyChunkBytes));
    qint64 total = 0;
    for (;;) {
        CancellationError::check(stop);
        const qint64 count = readSome(source.descriptor(), chunk.data(), Importer::copyChunkBytes, sourcePath);
        total += count;
        // The file grew after its size was checked.
        if (total > Importer::fileSizeLimit)
            throw Importer::Failure::invalid(Importer::Sentences::tooLarge);
        if (count == 0)
            return total;
        FileCopy::writeAll(copy.descriptor(), chunk.data(), static_cast<std::size_t>(count), copyPath);
    }
}

Extraction extractPhoto(const QString& copy, Recognition& recognition, const std::stop_token& stop)
{
    const QImage photo = ImageFile::readFitted(copy, QSize(Importer::photoLongestSide, Importer::photoLongestSide), stop);
    if (photo.isNull())
        throw Importer::Failure::invalid(Importer::Sentences::unreadablePhoto);
    return { recognition.text(photo), Importer::Notes::photo };
}

Extraction extractPdf(const QString& copy, Recognition& recognition, const std::stop_token& stop)
{
    const std::optional<PdfDocument> document = PdfDocument::open(copy);
    if (!document || document->isLocked())
        throw Importer::Failure::invalid(Importer::Sentences::unreadablePdf);
    const int pageCount = document->pageCount();
    const int pageLimit = std::min(pageCount, Importer::pdfPageLimit);
    int pagesRead = pageLimit;
    QString text;
    for (int index = 0; index < pageLimit; ++index) {
        CancellationError::check(stop);
        QString pageText = document->pageText(index, stop).value_or(QString());
        if (pageText.trimmed().isEmpty()) {
            const QImage page
                = document->pageImage(index, QSize(Importer::pdfPageImageWidth, Importer::pdfPageImageHeight), stop);
            if (!page.isNull())
                pageText = recognition.text(page);
        }
        if (document->isUnreadable())
            throw Importer::Failure::invalid(Importer::Sentences::unreadablePdf);
        if (!pageText.trimmed().isEmpty())
            text += QStringLiteral("\nPage %1:\n").arg(index + 1)
                + Characters::prefix(pageText, Importer::extractedTextLimit + 1);
        if (Characters::count(text) > Importer::extractedTextLimit) {
            pagesRead = index + 1;
            break;
        }
    }
    return { text, QStringLiteral("Read %1 of %2 PDF pages (up to 20); text only.").arg(pagesRead).arg(pageCount) };
}

// The length of a UTF-8 sequence cut off at the end of `bytes`: its lead byte and the
// continuation bytes after it, when fewer than the lead byte announces. 0 when the last
// sequence is whole, or is no UTF-8 at all (left for the decoder to refuse).
qsizetype incompleteTrailingSequence(QByteArrayView bytes)
{
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const qsizetype length = byte >= 0xC2 && byte <= 0xDF ? 2
            : byte >= 0xE0 && byte <= 0xEF                    ? 3
            : byte >= 0xF0 && byte <= 0xF4                    ? 4
                                                              : 1;
        return length > back ? back : 0;
    }
    return 0;
}

Extraction extractText(const QString& copy, qint64 copiedBytes)
{
    QByteArray bytes;
    {
        const int descriptor = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            throw FileError::system(errno, QStringLiteral("open"), copy);
        const FileHandle file(descriptor);
        bytes.resize(Importer::textReadLimit);
        qsizetype filled = 0;
        while (filled < bytes.size()) {
            const qint64 count = readSome(file.descriptor(), bytes.data() + filled, bytes.size() - filled, copy);
            if (count == 0)
                break;
            filled += count;
        }
        bytes.truncate(filled);
    }
    // A NUL byte marks binary data or UTF-16 text, neither of which is UTF-8 text.
    if (bytes.contains('\0'))
        throw Importer::Failure::invalid(Importer::Sentences::notUtf8);
    const bool excerpt = copiedBytes > Importer::textReadLimit;
    // Only a read cut at the limit may end inside a character: dropping up to three last bytes of
    // any file, as retries would, passes a Latin-1 file whose last letter goes with them.
    if (excerpt)
        bytes.chop(incompleteTrailingSequence(bytes));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw Importer::Failure::invalid(Importer::Sentences::notUtf8);
    QString note = QStringLiteral("Text file.");
    if (excerpt)
        note += QStringLiteral(" File excerpt only.");
    return { std::move(text), std::move(note) };
}

void rethrowIfFailed(const FileResult& result)
{
    if (result.failed())
        throw FileError::described(result.message());
}

}

bool AttachmentImporter::isStorableExtension(QStringView extension)
{
    return !extension.isEmpty() && std::all_of(extension.begin(), extension.end(), [](QChar c) {
        return c.unicode() < 0x80 && c.isLetterOrNumber();
    });
}

AttachmentImporter& AttachmentImporter::shared()
{
    static AttachmentImporter importer;
    return importer;
}

ChatAttachment AttachmentImporter::loadAndWait(const QString& file, const QString& folder, std::stop_token stop)
{
    return callOn(executor_, [&] { return importFile(file, folder, stop); });
}

ChatAttachment AttachmentImporter::importFile(const QString& file, const QString& folder, std::stop_token stop)
{
    CancellationError::check(stop);
    // Only a local absolute path: a relative one would be read from the working folder, and
    // one that begins with ":" would be a Qt resource.
    if (!file.startsWith(u'/'))
        throw FileError::invalidFileName(file);

    // A pipe, a device or a socket is refused before anything opens it; a folder is told apart.
    struct stat status {};
    if (::stat(Files::nativePath(file).constData(), &status) != 0)
        throw FileError::system(errno, QStringLiteral("read the size of"), file);
    if (S_ISDIR(status.st_mode))
        throw Failure::invalid(Sentences::folder);
    if (!S_ISREG(status.st_mode))
        throw FileError::invalidFileName(file);
    if (status.st_size > fileSizeLimit)
        throw Failure::invalid(Sentences::tooLarge);

    const QFileInfo picked(file);
    const QString extension = picked.suffix().toLower();
    const std::optional<Kind> kind = kindOf(extension);
    if (!kind)
        throw Failure::invalid(Sentences::unsupportedKind);

    ChatAttachment attachment;
    attachment.name = Characters::prefix(Files::displayedPath(picked.fileName()), nameLimit);
    attachment.fileExtension = extension;
    attachment.isImage = *kind == Kind::photo;

    rethrowIfFailed(Files::createFolders(folder));
    rethrowIfFailed(Files::markExcludedFromBackup(folder));

    const QString copyPath
        = QDir(folder).filePath(attachment.id.toString(QUuid::WithoutBraces).toUpper() + u'.' + extension);
    CopyGuard guard(copyPath);
    const FileHandle source = openSource(file);
    const FileHandle copy = createCopy(copyPath);
    guard.arm();

    const qint64 copied = copyChunks(source, file, copy, copyPath, stop);
    if (::fsync(copy.descriptor()) != 0)
        throw FileError::system(errno, QStringLiteral("save"), copyPath);

    Recognition recognition(stop);
    Extraction extraction;
    switch (*kind) {
    case Kind::photo:
        extraction = extractPhoto(copyPath, recognition, stop);
        break;
    case Kind::pdf:
        extraction = extractPdf(copyPath, recognition, stop);
        break;
    case Kind::text:
        extraction = extractText(copyPath, copied);
        break;
    }
    CancellationError::check(stop);

    const QString trimmed = extraction.text.trimmed();
    attachment.extractedText = Characters::prefix(trimmed, extractedTextLimit);
    attachment.note = extraction.note;
    if (Characters::count(trimmed) > extractedTextLimit)
        attachment.note += QStringLiteral(" First 2,500 characters included.");
    if (trimmed.isEmpty())
        attachment.note += Notes::noText;
    guard.keep();
    return attachment;
}
