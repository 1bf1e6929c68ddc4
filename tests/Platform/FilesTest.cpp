/*
 * Exercises Files on real folders under a temporary directory: creating folders, replacing files
 * atomically, marking a folder as excluded from backup, and converting file names. The results are
 * checked from outside, through the bytes, mode bits and folder entries left on disk. One test
 * kills a writing process at varying moments, and the name test sends raw bytes through path,
 * display text and URL.
 */
#include "Files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that can't be opened reads as empty, so callers compare against content that isn't empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t permissions(const QString& path)
{
    // Zeroed first, so a failed stat reports its failure and then yields mode 0 instead of stray
    // memory.
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 0777;
}

}

TEST(Files, CreateFoldersMakesMissingParentsPrivateAndAcceptsExistingOnes)
{
    QTemporaryDir temporary;
    const QString nested = temporary.filePath(QStringLiteral("a/b/c"));
    EXPECT_TRUE(Files::createFolders(nested).succeeded());
    // The same call again, now with every folder in place, must also succeed.
    EXPECT_TRUE(Files::createFolders(nested).succeeded());
    EXPECT_EQ(permissions(temporary.filePath(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(permissions(nested), 0700u);

    // A regular file where a parent folder is needed makes creation impossible, and the message
    // has to name it.
    QFile blocker(temporary.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const FileResult made = Files::createFolders(temporary.filePath(QStringLiteral("file/inside")));
    ASSERT_TRUE(made.failed());
    EXPECT_TRUE(made.message().contains(QStringLiteral("file")));
}

TEST(Files, WriteAtomicallyReplacesWholeWithModeAndLeavesNoTemporaryFile)
{
    QTemporaryDir temporary;
    const QString path = temporary.filePath(QStringLiteral("data.json"));
    EXPECT_TRUE(Files::writeAtomically(path, "first").succeeded());
    EXPECT_TRUE(Files::writeAtomically(path, "second").succeeded());
    EXPECT_EQ(readFile(path), QByteArray("second"));
    EXPECT_EQ(permissions(path), 0600u);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would raise the
    // count above 1.
    EXPECT_EQ(QDir(temporary.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The parent folder isn't created on the way; its absence is a failure whose message names the
    // path.
    const FileResult written = Files::writeAtomically(temporary.filePath(QStringLiteral("missing/data.json")), "x");
    ASSERT_TRUE(written.failed());
    EXPECT_TRUE(written.message().contains(QStringLiteral("missing")));
}

TEST(Files, AWriteKilledAtAnyPointLeavesTheOldOrTheNewFileWhole)
{
    QTemporaryDir temporary;
    const QString path = temporary.filePath(QStringLiteral("data.json"));
    // The two contents differ in both letter and length, 1 MiB against 3 MiB, so a cut or mixed
    // file equals neither.
    const QByteArray older(1 << 20, 'o');
    const QByteArray newer(3 << 20, 'n');
    std::mt19937 random(7);
    for (int round = 0; round < 25; ++round) {
        // Each round starts from a known whole file, whatever the previous kill left behind.
        ASSERT_TRUE(Files::writeAtomically(path, older).succeeded());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child writes in an endless loop and never returns into the test framework, so only
        // the parent reports results. The kill arrives after 0 to 20 ms, at whatever point a write
        // has reached.
        if (child == 0) {
            for (;;)
                (void)Files::writeAtomically(path, newer), (void)Files::writeAtomically(path, older);
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Read only after waitpid, when the child is gone and can't replace the file any more.
        const QByteArray left = readFile(path);
        EXPECT_TRUE(left == older || left == newer) << "round " << round << ": " << left.size() << " bytes";
    }
}

TEST(Files, BackupExclusionWritesTheCacheDirectoryTag)
{
    QTemporaryDir temporary;
    EXPECT_TRUE(Files::markExcludedFromBackup(temporary.path()).succeeded());
    EXPECT_TRUE(readFile(temporary.filePath(QStringLiteral("CACHEDIR.TAG")))
                    .startsWith("Signature: 8a477f597d28d172789f06886806bc55"));
    // Marking a folder that already has its tag must succeed as well.
    EXPECT_TRUE(Files::markExcludedFromBackup(temporary.path()).succeeded());
}

TEST(Files, EveryFileNameRoundTripsThroughItsPathAndItsUrl)
{
    struct Name {
        const char* what;
        QByteArray bytes;
        QString shown;
    };
    // The shown text replaces each undecodable byte with one U+FFFD, so the cut sequence E2 82
    // shows two. That text can't be turned back into the name, which is why the path itself is
    // tested separately for keeping the bytes.
    const Name cases[] = {
        { "plain", "/home/u/notes.txt", QStringLiteral("/home/u/notes.txt") },
        { "a colon first", "/home/u/:notes.txt", QStringLiteral("/home/u/:notes.txt") },
        { "UTF-8 and a character past the BMP", "/home/u/caf\xC3\xA9 \xF0\x9F\x98\x80", QStringLiteral("/home/u/café 😀") },
        { "Latin-1", "/home/u/caf\xE9.txt", QStringLiteral("/home/u/caf\uFFFD.txt") },
        { "an encoded surrogate", "/a\xED\xB2\x80", QStringLiteral("/a\uFFFD\uFFFD\uFFFD") },
        { "an overlong slash", "/a\xC0\xAF", QStringLiteral("/a\uFFFD\uFFFD") },
        { "a cut sequence", "/a\xE2\x82", QStringLiteral("/a\uFFFD\uFFFD") },
        { "percent and hash", "/a%20#b?c", QStringLiteral("/a%20#b?c") },
    };
    for (const Name& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = Files::pathFromNative(c.bytes);
        EXPECT_EQ(Files::nativePath(path), c.bytes);
        EXPECT_EQ(Files::displayedPath(path), c.shown);
        const QUrl url = Files::fileUrl(path);
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_EQ(Files::localPath(url), path);
        // Encoding the URL as text and parsing it again must not lose bytes, nor let a percent
        // sign or hash in a name act as URL syntax.
        EXPECT_EQ(Files::localPath(QUrl(url.toString(QUrl::FullyEncoded))), path) << "as text, as QML passes it";
    }
    // None of these names a local file: the first has no scheme, the next two have other schemes,
    // and the last is a file URL with a host.
    EXPECT_EQ(Files::localPath(QUrl(QStringLiteral(":notes.txt"))), std::nullopt);
    EXPECT_EQ(Files::localPath(QUrl(QStringLiteral("qrc:/VelmioMac/Main.qml"))), std::nullopt);
    EXPECT_EQ(Files::localPath(QUrl(QStringLiteral("https://example.com/a.txt"))), std::nullopt);
    EXPECT_EQ(Files::localPath(QUrl(QStringLiteral("file://server/share/a.txt"))), std::nullopt);
}
