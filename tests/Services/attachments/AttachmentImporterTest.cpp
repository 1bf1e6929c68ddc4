/*
 * Imports files of many kinds through AttachmentImporter and checks the resulting ChatAttachment,
 * the copy on disk and the sentence given on refusal. Tests write a file with pick, import it with
 * load or failureOf, and look at the attachments folder through copyOf and copies. A recurring
 * rule is that a refused or cancelled import leaves no copy behind. Further tests await imports
 * from a main-actor coroutine and, with an AppStore, check which copies are deleted once no
 * message refers to them.
 */
#include "AttachmentImporter.h"

#include "AppStore.h"
#include "CancellationError.h"
#include "Characters.h"
#include "DocumentFixtures.h"
#include "FileError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gmock/gmock.h>

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

using testing::HasSubstr;

namespace {

using Sentences = AttachmentImporter::Sentences;

// Starts with a space because it is appended straight to the sentence before it in a note.
const QString noTextSentence
    = QStringLiteral(" No readable text found. The AI cannot interpret this image or document visually.");

// Every test works in its own temporary folder: files to import lie in "picked", and copies are
// expected in "Velmio/Attachments".
class AttachmentImporterTest : public testing::Test {
protected:
    // Only the folder of picked files is made here. The attachments folder is left to the
    // importer, so a test can tell from its absence that nothing was started.
    AttachmentImporterTest() { QDir().mkpath(picked()); }

    QString picked(const QString& name = {}) const { return QDir(root.filePath("picked")).filePath(name); }
    QString attachments() const { return root.filePath("Velmio/Attachments"); }

    QString pick(const QString& name, const QByteArray& bytes) const
    {
        DocumentFixtures::writeFile(picked(name), bytes);
        return picked(name);
    }

    // Blocks until the import has finished and passes its exceptions on to the test.
    ChatAttachment load(const QString& file, std::stop_token stop = {})
    {
        return importer().loadAndWait(file, attachments(), stop);
    }

    // The sentence a refused file fails with, or what else happened.
    std::string failureOf(const QString& file)
    {
        try {
            load(file);
            return "imported";
        } catch (const AttachmentImporter::Failure& failure) {
            return failure.description().toStdString();
        } catch (const std::exception& other) {
            // The prefix keeps another exception from being taken for a refusal sentence; the test
            // with a missing file relies on it.
            return std::string("other failure: ") + other.what();
        }
    }

    // The copies in the attachments folder, without its backup-exclusion tag.
    QStringList copies() const
    {
        // Hidden and System are included so that a leftover under a dot name, or one that is no
        // ordinary file, is seen as well.
        QStringList names = QDir(attachments()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.removeAll(QStringLiteral("CACHEDIR.TAG"));
        return names;
    }

    // Imports `bytes` as a text file: its note, or the sentence it is refused with; the
    // copy of an import is removed again.
    QString noteOrRefusal(const QByteArray& bytes)
    {
        // Only a Failure becomes text. Any other exception leaves the function and fails the test.
        try {
            const ChatAttachment attachment = load(pick(QStringLiteral("case.txt"), bytes));
            QFile::remove(copyOf(attachment));
            return attachment.note;
        } catch (const AttachmentImporter::Failure& failure) {
            return failure.description();
        }
    }

    // Rebuilds the name the importer is expected to give: the id in upper case without braces, a
    // dot and the extension. File names are case-sensitive here, so a lower-case id would point to
    // a different file.
    QString copyOf(const ChatAttachment& attachment) const
    {
        return QDir(attachments()).filePath(attachment.id.toString(QUuid::WithoutBraces).toUpper() + u'.'
            + attachment.fileExtension);
    }

    // Started at its first use, after the test has run the programs that make or check its files:
    // ThreadSanitizer loses track of locks once a process with more than one thread starts another.
    AttachmentImporter& importer()
    {
        if (!importer_)
            importer_.emplace();
        return *importer_;
    }

    // Declared before the importer, so it is destroyed after it: the folder is still there while
    // the importer shuts down.
    QTemporaryDir root;
    std::optional<AttachmentImporter> importer_;
};

// Each page starts with its two-digit number, so its text is unique. For 100 characters, the 9 of
// "Sheet 01 " plus 16 times "lorem " make 105, which is cut to 100; trimming may take off one more
// when the cut falls after a space.
QStringList pagesOf(int count, int characters)
{
    QStringList pages;
    for (int page = 1; page <= count; ++page) {
        QString text = QStringLiteral("Sheet %1 ").arg(page, 2, 10, QLatin1Char('0'));
        while (text.size() < characters)
            text += QStringLiteral("lorem ");
        pages.append(text.left(characters).trimmed());
    }
    return pages;
}

// A file that cannot be opened reads as empty, so compare the result with content that is not.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---- the copy

TEST_F(AttachmentImporterTest, CopyIsNamedByIdAndLowerCaseExtensionWithOwnerOnlyAccess)
{
    const QByteArray bytes = "Shopping: eggs, flour.\n";
    const ChatAttachment attachment = load(pick(QStringLiteral("List.TXT"), bytes));

    EXPECT_EQ(attachment.name, QStringLiteral("List.TXT"));
    EXPECT_EQ(attachment.fileExtension, QStringLiteral("txt"));
    EXPECT_FALSE(attachment.isImage);
    EXPECT_EQ(attachment.extractedText, QStringLiteral("Shopping: eggs, flour."));
    EXPECT_EQ(attachment.note, QStringLiteral("Text file."));
    EXPECT_FALSE(attachment.visualDescription);
    // Comparing the whole listing also shows that no temporary file was left beside the copy.
    EXPECT_EQ(copies(), QStringList { QFileInfo(copyOf(attachment)).fileName() });
    EXPECT_EQ(readAll(copyOf(attachment)), bytes);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(copyOf(attachment)).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(QFileInfo::exists(QDir(attachments()).filePath("CACHEDIR.TAG")));
}

TEST_F(AttachmentImporterTest, LongFileNameIsCutToItsFirst120Characters)
{
    // 196 letters and ".txt" make 200 characters, so the cut removes the extension from the shown
    // name. The copy is still found, because copyOf uses the id and the separately stored
    // extension.
    const QString name = QString(196, u'n') + QStringLiteral(".txt");
    const ChatAttachment attachment = load(pick(name, "text"));
    EXPECT_EQ(attachment.name, name.left(120));
    EXPECT_TRUE(QFileInfo::exists(copyOf(attachment)));
}

TEST_F(AttachmentImporterTest, FileOfExactlyTheLimitIsImportedAndOneByteMoreIsRefusedBeforeCopying)
{
    // The limit itself is allowed. The copy is full size although only the start of the text ends
    // up in the attachment.
    const ChatAttachment attachment = load(pick(QStringLiteral("full.txt"), QByteArray(AttachmentImporter::fileSizeLimit, 'a')));
    EXPECT_EQ(QFileInfo(copyOf(attachment)).size(), AttachmentImporter::fileSizeLimit);
    EXPECT_EQ(attachment.note, QStringLiteral("Text file. File excerpt only. First 2,500 characters included."));
    EXPECT_EQ(attachment.extractedText, QString(2500, u'a'));
    // Removed so that the listing below can only show what the refused file left behind.
    QFile::remove(copyOf(attachment));

    EXPECT_EQ(failureOf(pick(QStringLiteral("over.txt"), QByteArray(AttachmentImporter::fileSizeLimit + 1, 'a'))),
        Sentences::tooLarge.toStdString());
    EXPECT_EQ(copies(), QStringList());
}

TEST_F(AttachmentImporterTest, FolderIsRefusedWithTheFolderSentence)
{
    // The name ends in .txt, so the extension alone would not get the folder refused.
    QDir().mkpath(picked("folder.txt"));
    EXPECT_EQ(failureOf(picked("folder.txt")), Sentences::folder.toStdString());
    EXPECT_FALSE(QFileInfo::exists(attachments()));
    EXPECT_THAT(failureOf(picked("missing.txt")), HasSubstr("other failure"));
}

// Opening a pipe without a writer would wait for one, and a device may never end; each is
// refused, without being opened, as what it is.
TEST_F(AttachmentImporterTest, PipeDeviceOrSocketIsRefusedAsNoRegularFileWithoutBeingOpened)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(picked("pipe.txt")).constData(), 0600), 0);
    // A link to the device is used because making a device node takes root.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(picked("zeros.txt")).constData()), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(picked("socket.txt"));
    // sun_path is a fixed array and strcpy adds a NUL, so the path must be strictly shorter than
    // it.
    ASSERT_LT(socketPath.size(), qsizetype(sizeof(address.sun_path)));
    std::strcpy(address.sun_path, socketPath.constData());
    // Binding is what creates the socket's entry in the folder; nothing has to listen on it.
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    for (const char* name : { "pipe.txt", "zeros.txt", "socket.txt" }) {
        SCOPED_TRACE(name);
        // Calls load directly instead of failureOf, because the kind and description of the
        // FileError are checked and not just its text.
        try {
            load(picked(name));
            ADD_FAILURE() << "imported";
        } catch (const FileError& error) {
            EXPECT_EQ(error.kind(), FileError::Case::invalidFileName);
            EXPECT_EQ(error.description(), picked(name) + QStringLiteral(" is not a regular file."));
        }
    }
    ::close(listening);
    EXPECT_FALSE(QFileInfo::exists(attachments()));
}

TEST_F(AttachmentImporterTest, FileSwappedForANamedPipeWhileImportingIsRefusedWithoutWaiting)
{
    // The picked name flips between a regular file and a named pipe as fast as it can; an
    // import that opens the pipe must refuse it at once, not wait for a writer or copy nothing.
    const QByteArray words = "The picked file's words.";
    const QString regular = pick(QStringLiteral("regular.txt"), words);
    const QString pipe = picked("pipe.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QByteArray name = QFile::encodeName(picked("flipping.txt"));
    const QByteArray staged = QFile::encodeName(picked("staged.txt"));
    // The name starts out as a link to the regular file, so it exists before the thread first
    // replaces it.
    ASSERT_EQ(::symlink(QFile::encodeName(regular).constData(), name.constData()), 0);
    std::atomic<bool> done = false;
    std::atomic<int> flips = 0;
    std::thread flipper([&] {
        for (bool toPipe = true; !done; toPipe = !toPipe) {
            ::unlink(staged.constData());
            // Renaming over the name swaps it in one step: it always names one or the other.
            if (::symlink(QFile::encodeName(toPipe ? pipe : regular).constData(), staged.constData()) == 0
                && ::rename(staged.constData(), name.constData()) == 0)
                ++flips;
        }
    });
    // After two flips the thread is known to be running and the name has pointed to the pipe and
    // back, so the imports really overlap with the swapping.
    while (flips < 2)
        std::this_thread::yield();
    int imported = 0;
    int refused = 0;
    // Chance decides which kind an attempt meets, so both outcomes are accepted. An import must
    // hold all the words, since an empty copy would mean that the pipe was read.
    for (int attempt = 0; attempt < 200; ++attempt) {
        try {
            const ChatAttachment attachment = load(QFile::decodeName(name));
            EXPECT_EQ(readAll(copyOf(attachment)), words);
            QFile::remove(copyOf(attachment));
            ++imported;
        } catch (const FileError& error) {
            EXPECT_EQ(error.kind(), FileError::Case::invalidFileName);
            ++refused;
        }
    }
    // The thread loops until this is set, so it has to come before the join.
    done = true;
    flipper.join();
    EXPECT_EQ(imported + refused, 200);
    EXPECT_EQ(copies(), QStringList());
}

// ---- kinds

TEST_F(AttachmentImporterTest, KindIsDecidedByExtensionAndRefusedKindsCopyNothing)
{
    DocumentFixtures::writeTextPdf(picked("paper.pdf"), { QStringLiteral("Paper") });
    const QByteArray pdf = readAll(picked("paper.pdf"));
    // Orientation 1 means that the picture is stored upright.
    const QByteArray jpeg = DocumentFixtures::jpegWithOrientation(DocumentFixtures::photo(QSize(64, 48), {}), 1);
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* outcome; // the note's start, or the refusal
        bool isImage;
    };
    const Case cases[] = {
        { "REPORT.PDF", pdf, "Read 1 of 1 PDF pages", false },
        { "notes.md", "# Notes", "Text file.", false },
        { "table.csv", "a,b\n1,2", "Text file.", false },
        { "data.json", "{\"a\": 1}", "Text file.", false },
        { "columns.tsv", "a\tb", "Text file.", false },
        { "script.py", "print(1)", "Text file.", false },
        { "photo.JPG", jpeg, "Text recognized in photo", true },
        { "archive.zip", "PK", "Choose a PDF, photo, or text file", false },
        { "unknown.xyz", "text", "Choose a PDF, photo, or text file", false },
        { "no-extension", "text", "Choose a PDF, photo, or text file", false },
        // The store finds a copy only by an extension of ASCII letters and digits.
        { "main.c++", "int main() {}", "Choose a PDF, photo, or text file", false },
    };
    // Either branch may run, and the expected start of the text decides whether it was the right
    // one: a refused "notes.md" fails because the refusal does not start with "Text file.", and an
    // imported "archive.zip" fails because its note is not the refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = pick(QString::fromUtf8(c.name), c.bytes);
        try {
            const ChatAttachment attachment = load(file);
            EXPECT_THAT(attachment.note.toStdString(), testing::StartsWith(c.outcome));
            EXPECT_EQ(attachment.isImage, c.isImage);
            // "REPORT.PDF" must give "pdf": the kind is recognized in any case, and the stored
            // extension is in lower case.
            EXPECT_EQ(attachment.fileExtension, QFileInfo(file).suffix().toLower());
            EXPECT_TRUE(QFileInfo::exists(copyOf(attachment)));
            QFile::remove(copyOf(attachment));
        } catch (const AttachmentImporter::Failure& failure) {
            EXPECT_EQ(failure.description(), Sentences::unsupportedKind);
            EXPECT_THAT(failure.description().toStdString(), testing::StartsWith(c.outcome));
            EXPECT_EQ(copies(), QStringList());
        }
    }
}

// ---- text files

TEST_F(AttachmentImporterTest, Utf8FileCutInsideACharacterAtTheReadLimitKeepsItsWholeCharacters)
{
    // 65,535 ASCII bytes, then "é" (2 bytes) across the 64 KiB line, then more text.
    QByteArray bytes(65'535, 'x');
    // The first of these bytes is number 65,536, the last one within the limit, and the second is
    // the first beyond it.
    bytes += "\xC3\xA9";
    // Fills up to 102,400 bytes, so there is unread text after the cut character.
    bytes += QByteArray(100 * 1024 - bytes.size(), 'y');
    const ChatAttachment attachment = load(pick(QStringLiteral("long.txt"), bytes));
    EXPECT_EQ(attachment.note, QStringLiteral("Text file. File excerpt only. First 2,500 characters included."));
    EXPECT_EQ(attachment.extractedText, QString(2500, u'x'));
}

TEST_F(AttachmentImporterTest, TextReadUpToTheLimitDropsOnlyACutCharacter)
{
    const QString excerpt = QStringLiteral("Text file. File excerpt only. First 2,500 characters included.");
    const QString refusal = Sentences::notUtf8;
    const QByteArray euro = "\xE2\x82\xAC"; // three bytes in UTF-8
    // Two bytes short of the 65,536 that are read. Followed by "x" and the euro sign, it leaves
    // one byte of the sign inside the limit; followed by the sign alone, two. Cut to 65,533, it
    // lets all three bytes fit.
    const QByteArray pad(65'534, 'x');
    struct Case {
        const char* fault;
        QByteArray bytes;
        QString outcome; // the note, or the refusal
    };
    // An incomplete character is forgiven only where reading stopped and the file goes on. When
    // the file itself ends there, nothing can complete the character and the text is refused. A
    // file that ends exactly at the limit has been read whole, so its note does not say "File
    // excerpt only".
    const Case cases[] = {
        { "character cut after the first of its three bytes", pad + "x" + euro + "tail", excerpt },
        { "character cut after two of its three bytes", pad + euro + "tail", excerpt },
        { "whole character ending exactly at the limit", pad.left(65'533) + euro + "tail", excerpt },
        // Dropping trailing bytes blindly would hide the Latin-1 letter before an ASCII one.
        { "Latin-1 letter just before the limit", pad + "\xE9" + "a" + "tail", refusal },
        { "Latin-1 letter as the last byte of a short file", "Caf\xE9", refusal },
        { "Latin-1 letter near the start", "Caf\xE9 au lait, please.\n", refusal },
        { "file of exactly the limit ending in a cut character", pad + "\xE2\x82", refusal },
        { "file of exactly the limit ending whole", pad.left(65'533) + euro, QStringLiteral("Text file. First 2,500 characters included.") },
        { "empty file", "", QStringLiteral("Text file.") + noTextSentence },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(noteOrRefusal(c.bytes), c.outcome);
        EXPECT_EQ(copies(), QStringList());
    }
}

// NUL bytes mark binary data or UTF-16 text, whichever bytes around them decode as UTF-8.
TEST_F(AttachmentImporterTest, TextWithNulBytesIsRefusedAsNotUtf8)
{
    struct Case {
        const char* fault;
        QByteArray bytes;
        QString outcome; // the note, or the refusal
    };
    // Lengths are passed explicitly because a plain C string would end at its first NUL: the
    // UTF-16 "Hello" would shrink from 10 bytes to 1. NUL is itself valid UTF-8, so decoding alone
    // would not refuse these files.
    const Case cases[] = {
        { "nothing but NUL bytes", QByteArray(4096, '\0'), Sentences::notUtf8 },
        { "UTF-16 text without a byte-order mark", QByteArray("H\0e\0l\0l\0o\0", 10), Sentences::notUtf8 },
        { "one NUL byte in text", QByteArray("Dear Sam,\0 see you soon.", 25), Sentences::notUtf8 },
        { "NUL bytes past the part that is read", QByteArray(65'536, 'x') + QByteArray(100, '\0'),
            QStringLiteral("Text file. File excerpt only. First 2,500 characters included.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(noteOrRefusal(c.bytes), c.outcome);
        EXPECT_EQ(copies(), QStringList());
    }
}

TEST_F(AttachmentImporterTest, TextIsTrimmedAndLimitedToUserPerceivedCharacters)
{
    // "e" with a combining acute accent: one character of two code points.
    QString text = QStringLiteral("\n\t ");
    // 2,600 accented letters take 3 bytes each, 7,800 in all, far below the read limit. Only the
    // limit on characters applies, so the note does not speak of a file excerpt.
    for (int i = 0; i < 2600; ++i)
        text += QStringLiteral("e\u0301");
    text += QStringLiteral("  \n");
    const ChatAttachment attachment = load(pick(QStringLiteral("accents.md"), text.toUtf8()));
    EXPECT_EQ(Characters::count(attachment.extractedText), 2500);
    // 2,500 characters of two UTF-16 units each. Counting units instead would keep only half of
    // the letters.
    EXPECT_EQ(attachment.extractedText.size(), 5000);
    EXPECT_EQ(attachment.note, QStringLiteral("Text file. First 2,500 characters included."));
}

// ---- PDFs

TEST_F(AttachmentImporterTest, PdfWithLongFirstPageStopsAfterIt)
{
    // One page of 4,000 characters is more than the 2,500 that are kept, so reading the other two
    // could add nothing.
    DocumentFixtures::writeTextPdf(picked("long.pdf"), pagesOf(3, 4000));
    const ChatAttachment attachment = load(picked("long.pdf"));
    EXPECT_EQ(attachment.note, QStringLiteral("Read 1 of 3 PDF pages (up to 20); text only. First 2,500 characters included."));
    EXPECT_TRUE(attachment.extractedText.startsWith(QStringLiteral("Page 1:\nSheet 01 lorem")));
    // The "Page 1:" heading counts towards the limit as well.
    EXPECT_EQ(Characters::count(attachment.extractedText), 2500);
    EXPECT_FALSE(attachment.extractedText.contains(QStringLiteral("Page 2:")));
}

TEST_F(AttachmentImporterTest, PdfOfThirtyShortPagesIsReadUpToPageTwenty)
{
    // Twenty pages of about 100 characters with their headings come to roughly 2,200, below the
    // 2,500 limit, so it is the page limit that ends the reading.
    DocumentFixtures::writeTextPdf(picked("thirty.pdf"), pagesOf(30, 100));
    // Confirms with a separate program that the fixture has 30 pages before anything is concluded
    // from the importer's count.
    const QString reference = DocumentFixtures::run(QStringLiteral("pdfinfo"), { picked("thirty.pdf") });
    ASSERT_THAT(reference.toStdString(), testing::ContainsRegex("Pages: +30"));

    QStringList pageTexts;
    // Collects what pdftotext reads on each page as the reference. This runs before load, whose
    // first call creates the importer.
    for (int page = 1; page <= 20; ++page)
        pageTexts.append(DocumentFixtures::run(QStringLiteral("pdftotext"),
            { QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page), picked("thirty.pdf"),
                QStringLiteral("-") }));

    const ChatAttachment attachment = load(picked("thirty.pdf"));
    EXPECT_EQ(attachment.note, QStringLiteral("Read 20 of 30 PDF pages (up to 20); text only."));
    const QStringList lines = attachment.extractedText.split(u'\n');
    // Keeps just the heading lines, so the comparison below catches a missing, repeated or
    // misplaced page.
    QStringList headers = lines.filter(QRegularExpression(QStringLiteral("^Page \\d+:$")));
    QStringList expected;
    for (int page = 1; page <= 20; ++page)
        expected.append(QStringLiteral("Page %1:").arg(page));
    EXPECT_EQ(headers, expected);
    // simplified turns the line breaks and form feed in pdftotext's output into single spaces, so
    // each page's words must appear in the excerpt in one line.
    for (int page = 1; page <= 20; ++page)
        EXPECT_TRUE(attachment.extractedText.contains(pageTexts[page - 1].simplified())) << page;
    EXPECT_FALSE(attachment.extractedText.contains(QStringLiteral("Sheet 21")));
}

TEST_F(AttachmentImporterTest, PageWithoutTextLayerIsReadByTextRecognition)
{
    DocumentFixtures::writeImagePdf(picked("scan.pdf"), QStringLiteral("Invoice 4711 paid in full"));
    // Shows that the PDF has no text layer, so the words found below can only come from
    // recognition.
    ASSERT_EQ(DocumentFixtures::run(QStringLiteral("pdftotext"), { picked("scan.pdf"), QStringLiteral("-") }).trimmed(), QString());

    const ChatAttachment attachment = load(picked("scan.pdf"));
    EXPECT_EQ(attachment.note, QStringLiteral("Read 1 of 1 PDF pages (up to 20); text only."));
    EXPECT_THAT(attachment.extractedText.toStdString(), HasSubstr("Page 1:\nInvoice 4711 paid in full"));
}

TEST_F(AttachmentImporterTest, UnreadableLockedOrEndlessPdfIsRefusedAndLeavesNoCopy)
{
    DocumentFixtures::writeTextPdf(picked("open.pdf"), { QStringLiteral("Salaries") });
    // Made from the readable open.pdf, so the encryption is the only reason to refuse it.
    DocumentFixtures::writeEncryptedPdf(picked("open.pdf"), picked("locked.pdf"), QStringLiteral("hunter2"));
    pick(QStringLiteral("fake.pdf"), "not a PDF at all");
    DocumentFixtures::writeSlowPdf(picked("slow.pdf"));
    // The three fail in different ways, by password, content and reading time, but the user gets
    // the same sentence. The slow one also shows that the importer gives up by itself, since no
    // stop is requested here.
    for (const char* name : { "locked.pdf", "fake.pdf", "slow.pdf" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf(picked(name)), Sentences::unreadablePdf.toStdString());
        EXPECT_EQ(copies(), QStringList());
    }
}

// ---- photos

TEST_F(AttachmentImporterTest, PhotoIsReadUprightByItsRecordedOrientation)
{
    // 1600 by 1000 pixels upright, which the quarter turn below stores as 1000 by 1600.
    const QImage upright = DocumentFixtures::photo(QSize(1600, 1000), QStringLiteral("Garden party Sunday"));
    // Stored turned a quarter to the left; orientation 6 asks viewers to turn it right.
    const QImage stored = upright.transformed(QTransform().rotate(-90));
    const ChatAttachment attachment
        = load(pick(QStringLiteral("party.jpeg"), DocumentFixtures::jpegWithOrientation(stored, 6)));
    EXPECT_TRUE(attachment.isImage);
    EXPECT_EQ(attachment.note, QStringLiteral("Text recognized in photo; image content is not visible to the AI."));
    EXPECT_THAT(attachment.extractedText.toStdString(), HasSubstr("Garden party Sunday"));
}

TEST_F(AttachmentImporterTest, TwelveMegapixelTurnedPhotoIsReadScaledDown)
{
    // 12 megapixels, stored turned a quarter to the right; orientation 8 turns it back.
    const QImage big = DocumentFixtures::photo(QSize(4000, 3000), QStringLiteral("Bakery closed Monday"));
    // The 4000 by 3000 picture is stored as 3000 by 4000, so it needs both turning and scaling
    // before its words can be read.
    const ChatAttachment attachment = load(pick(QStringLiteral("big.jpg"),
        DocumentFixtures::jpegWithOrientation(big.transformed(QTransform().rotate(90)), 8)));
    EXPECT_THAT(attachment.extractedText.toStdString(), HasSubstr("Bakery closed Monday"));
}

TEST_F(AttachmentImporterTest, PhotoWithoutTextIsImportedWithBothSentences)
{
    // A photo without words is still a valid attachment: it is imported with empty text and the
    // note says so, instead of being refused.
    const ChatAttachment attachment = load(pick(QStringLiteral("meadow.jpg"),
        DocumentFixtures::jpegWithOrientation(DocumentFixtures::photo(QSize(1200, 900), {}), 1)));
    EXPECT_EQ(attachment.extractedText, QString());
    EXPECT_EQ(attachment.note, QStringLiteral("Text recognized in photo; image content is not visible to the AI.") + noTextSentence);
    EXPECT_TRUE(QFileInfo::exists(copyOf(attachment)));
}

TEST_F(AttachmentImporterTest, PhotoThatCannotBeDecodedIsRefusedAndLeavesNoCopy)
{
    // Begins like a JPEG, while the next file is plain text under a picture's name. Both
    // extensions are accepted, so it is the decoding that has to fail.
    pick(QStringLiteral("broken.jpg"), "\xFF\xD8\xFF garbage");
    pick(QStringLiteral("text.png"), "just words");
    // Claims 40,000 × 40,000 pixels and holds a few rows.
    pick(QStringLiteral("cut.png"), DocumentFixtures::pngHeaderClaiming(QSize(40'000, 40'000)));
    // Whole pictures of 400 and 1,600 megapixels, 2 and 6 MB: too many pixels to decode.
    pick(QStringLiteral("20k.png"), DocumentFixtures::solidPng(QSize(20'000, 20'000), qRgb(255, 255, 255)));
    // A small file can unpack to a huge picture: 40,000 times 40,000 pixels at 4 bytes each would
    // take 6.4 GB.
    pick(QStringLiteral("40k.png"), DocumentFixtures::solidPng(QSize(40'000, 40'000), qRgb(255, 255, 255)));
    for (const char* name : { "broken.jpg", "text.png", "cut.png", "20k.png", "40k.png" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf(picked(name)), Sentences::unreadablePhoto.toStdString());
        EXPECT_EQ(copies(), QStringList());
    }
}

// ---- cancellation

TEST_F(AttachmentImporterTest, CancelledBeforeTheStartCopiesNothing)
{
    std::stop_source stop;
    stop.request_stop();
    // The stop comes before the call, so the importer must check it before it even makes the
    // attachments folder.
    EXPECT_THROW(load(pick(QStringLiteral("a.txt"), "words"), stop.get_token()), CancellationError);
    EXPECT_FALSE(QFileInfo::exists(attachments()));
}

TEST_F(AttachmentImporterTest, CancellingDuringALongCopyLeavesNothingInTheFolder)
{
    // The largest file allowed, so that the copy lasts long enough to be interrupted.
    const QString file = pick(QStringLiteral("long.txt"), QByteArray(AttachmentImporter::fileSizeLimit, 'z'));
    // inotify can only watch a folder that exists, so it is made here and not left to the
    // importer.
    QDir().mkpath(attachments());
    // The stop is requested as soon as the copy appears; a try that finishes first is
    // repeated.
    bool cancelledMidCopy = false;
    for (int attempt = 0; attempt < 20 && !cancelledMidCopy; ++attempt) {
        // Each try gets a new watch, so events from an earlier copy cannot trigger the stop. It is
        // set up before the import starts, or the creation could be missed.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(attachments()).constData(), IN_CREATE), 0);
        std::stop_source stop;
        std::thread canceller([&] {
            // Waits for a file other than the folder's backup-exclusion tag: the copy.
            alignas(inotify_event) char events[4096];
            pollfd ready { watch, POLLIN, 0 };
            while (!stop.stop_requested()) {
                // The 50 ms limit lets the loop look at the stop request again and end even when
                // no event arrives.
                if (::poll(&ready, 1, 50) <= 0)
                    continue;
                const ssize_t size = ::read(watch, events, sizeof events);
                // One read can return several events of different lengths: each is a fixed header
                // followed by len bytes of name.
                for (ssize_t at = 0; at < size;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    // An event without a name has a len of 0, and its name must not be read.
                    if (event->len > 0 && std::strcmp(event->name, "CACHEDIR.TAG") != 0)
                        stop.request_stop();
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        });
        try {
            const ChatAttachment attachment = load(file, stop.get_token());
            QFile::remove(copyOf(attachment));
        } catch (const CancellationError&) {
            cancelledMidCopy = true;
        }
        // Ends the thread when the import finished without being stopped. Without it the join
        // could wait forever.
        stop.request_stop();
        canceller.join();
        ::close(watch);
        // Holds either way: the test has removed the copy of a finished import, and the importer
        // must have removed that of a cancelled one.
        EXPECT_EQ(copies(), QStringList());
    }
    // Fails if all 20 tries finished before the stop took effect, since cancelling during a copy
    // would then be untested.
    EXPECT_TRUE(cancelledMidCopy);
}

// What a main-actor task saw of two imports: one that succeeds, one that is refused.
struct ImportsSeen {
    // Stays empty if the import never delivers, which the test tells apart from an attachment with
    // empty text.
    std::optional<ChatAttachment> imported;
    std::optional<QString> refusal;
    bool resumedOnMainThread = false;
    bool finished = false;
};

// The strings are taken by value so that the coroutine keeps its own copies after the caller's
// temporaries are gone. The importer and seen are only referenced and must outlive the task.
MainTask importTwice(AttachmentImporter& importer, QString good, QString bad, QString folder, ImportsSeen& seen)
{
    const std::stop_token stop = co_await MainTask::stopToken();
    seen.imported = co_await importer.load(good, folder, stop);
    // Noted right after the first await, where a continuation left on the importer's thread would
    // show.
    seen.resumedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    try {
        // The importer's exception is thrown again at this await, so an ordinary catch handles it.
        co_await importer.load(bad, folder, stop);
    } catch (const AttachmentImporter::Failure& failure) {
        seen.refusal = failure.description();
    }
    // Set last, so that a test waiting for it finds the other fields filled in.
    seen.finished = true;
}

TEST_F(AttachmentImporterTest, MainTaskAwaitsTheImportAndGetsFailuresBack)
{
    ImportsSeen seen;
    // The returned task is not kept; the test follows its progress through seen.
    importTwice(importer(), pick(QStringLiteral("good.txt"), "fine"), pick(QStringLiteral("bad.txt"), "caf\xE9"), attachments(),
        seen);
    // Waiting with qWaitFor keeps the main event loop running, which the task needs in order to
    // continue on this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.finished; }, 20'000));
    EXPECT_TRUE(seen.resumedOnMainThread);
    ASSERT_TRUE(seen.imported);
    EXPECT_EQ(seen.imported->extractedText, QStringLiteral("fine"));
    EXPECT_EQ(seen.refusal, Sentences::notUtf8);
    // Exactly one copy: the refused second import must not leave its own.
    EXPECT_EQ(copies(), QStringList { QFileInfo(copyOf(*seen.imported)).fileName() });
}

TEST_F(AttachmentImporterTest, SharedImporterIsOneInstance)
{
    // Compares addresses, so two equal but separate importers would fail.
    EXPECT_EQ(&AttachmentImporter::shared(), &AttachmentImporter::shared());
}

// ---- copies no message references

class AttachmentCopiesTest : public AttachmentImporterTest {
protected:
    // The parent of the attachments folder, so a store opened here and the copies placed by these
    // tests belong together.
    QString dataFolder() const { return root.filePath("Velmio"); }

    // Puts a file where an import would have put its copy, without running the importer.
    QString placeCopy(const ChatAttachment& attachment)
    {
        QDir().mkpath(attachments());
        DocumentFixtures::writeFile(copyOf(attachment), "copy");
        return copyOf(attachment);
    }

    static ChatAttachment attachmentNamed(const char* extension)
    {
        ChatAttachment attachment;
        attachment.fileExtension = QString::fromUtf8(extension);
        return attachment;
    }

    // Makes the store refer to the attachment through a message, which is what protects its copy
    // from removal.
    static void send(AppStore& store, const ChatAttachment& attachment)
    {
        const QUuid conversation = store.newConversation();
        store.updateConversation(conversation, [&](Conversation& c) {
            Message message;
            message.text = QStringLiteral("see attached");
            message.attachments = std::vector { attachment };
            c.messages.push_back(message);
        });
    }
};

TEST_F(AttachmentCopiesTest, StartUpRemovesOnlyCopiesNoMessageReferences)
{
    AppStore store(dataFolder());
    const ChatAttachment sent = attachmentNamed("pdf");
    const ChatAttachment leftOver = attachmentNamed("jpg");
    send(store, sent);
    const QString sentCopy = placeCopy(sent);
    const QString leftOverCopy = placeCopy(leftOver);
    // QUuid writes lower-case digits, while copies have upper-case names. The file looks much like
    // a copy but does not follow the naming, so it must be kept.
    const QString lowerCase = QDir(attachments()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".txt");
    DocumentFixtures::writeFile(lowerCase, "not named as a copy");
    DocumentFixtures::writeFile(QDir(attachments()).filePath("notes.txt"), "not a copy");
    DocumentFixtures::writeFile(QDir(attachments()).filePath("CACHEDIR.TAG"), "Signature: 8a477f597d28d172789f06886806bc55\n");

    // Only the unreferenced copy may go. The other files check that nothing is deleted just for
    // being unknown to the store.
    AttachmentImporter::removeUnreferencedCopies(store);

    EXPECT_TRUE(QFileInfo::exists(sentCopy));
    EXPECT_FALSE(QFileInfo::exists(leftOverCopy));
    EXPECT_TRUE(QFileInfo::exists(lowerCase));
    EXPECT_TRUE(QFileInfo::exists(QDir(attachments()).filePath("notes.txt")));
    EXPECT_TRUE(QFileInfo::exists(QDir(attachments()).filePath("CACHEDIR.TAG")));
}

TEST_F(AttachmentCopiesTest, StoreThatFailedToLoadKeepsEveryCopy)
{
    QDir().mkpath(dataFolder());
    DocumentFixtures::writeFile(QDir(dataFolder()).filePath("personal-data.json"), "{ broken");
    AppStore store(dataFolder());
    // Makes sure that loading really failed; otherwise the rest would only test an empty store.
    ASSERT_TRUE(store.storageError());
    const QString copy = placeCopy(attachmentNamed("txt"));

    // A store that could not be read knows of no messages, so every copy looks unreferenced.
    // Removing them now would destroy files that the unread data may still refer to.
    AttachmentImporter::removeUnreferencedCopies(store);

    EXPECT_TRUE(QFileInfo::exists(copy));
}

TEST_F(AttachmentCopiesTest, DiscardingUnsentAttachmentsKeepsSentOnes)
{
    AppStore store(dataFolder());
    const ChatAttachment sent = attachmentNamed("pdf");
    const ChatAttachment unsent = attachmentNamed("md");
    send(store, sent);
    const QString sentCopy = placeCopy(sent);
    const QString unsentCopy = placeCopy(unsent);

    // Both attachments are passed in, so the importer has to find out from the store which of them
    // a message uses.
    AttachmentImporter::discardUnsent(store, { sent, unsent });

    EXPECT_TRUE(QFileInfo::exists(sentCopy));
    EXPECT_FALSE(QFileInfo::exists(unsentCopy));
}

}

// Once the photo model's description is attached, the note no longer says the photo is unseen;
// every other part of the note stays.
TEST_F(AttachmentImporterTest, ADescribedPhotosNoteNoLongerSaysThePhotoIsUnseen)
{
    // In the second case the sentence that the AI cannot interpret the image goes as well, because
    // it would contradict the attached description, while "No readable text found." stays true and
    // is kept.
    const struct {
        QString note;
        QString described;
    } cases[] = {
        { QStringLiteral("Text recognized in photo; image content is not visible to the AI."),
            QStringLiteral("Text recognized in photo; the photo model's description is attached.") },
        { QStringLiteral("Text recognized in photo; image content is not visible to the AI.") + noTextSentence,
            QStringLiteral("Text recognized in photo; the photo model's description is attached. No readable text found.") },
        { QStringLiteral("Text recognized in photo; image content is not visible to the AI. First 2,500 characters included."),
            QStringLiteral("Text recognized in photo; the photo model's description is attached. First 2,500 characters included.") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttachmentImporter::describedNote(c.note), c.described);
}
