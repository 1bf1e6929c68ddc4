/*
 * Checks how DownloadStorage::openPartialForWriting opens the file of an unfinished download:
 * created when missing, left as it is when writable, refused when not a regular file, and repaired
 * when write permission is lacking. The first three run in the test process. Permission cases go
 * through runUnprivileged, which starts a helper program and judges it by its output and exit
 * code, because root would pass the permission checks. The fixture gives each test its own folder
 * and a count of repair callbacks.
 */
#include "DownloadStorage.h"
#include "FileError.h"
#include "TransferFixture.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TransferFixture;

namespace {

// User and group id that own the files and run the helper when the tests themselves run as root.
constexpr uid_t nobody = 65534;

// Uses lstat, so a symbolic link is not followed. The mask drops the file type and keeps the
// permission bits; a path that cannot be examined gives 0, just as a file of mode 0000 does.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// QDir leaves out names that start with a dot unless Hidden is given, and these all do.
QStringList repairCopies(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral(".repair-*") }, QDir::Files | QDir::Hidden | QDir::System);
}

// Runs the helper as an unprivileged user: root never sees the permission errors.
struct HelperRun {
    int exitCode;
    QString output;
};
HelperRun runUnprivileged(const QString& mode, const QString& path)
{
    QProcess process;
    // Only root can switch to another user. Its supplementary groups are cleared as well, since
    // they could still grant access.
    if (::geteuid() == 0) {
        process.start(QStringLiteral("setpriv"), { QStringLiteral("--reuid=%1").arg(nobody),
            QStringLiteral("--regid=%1").arg(nobody), QStringLiteral("--clear-groups"),
            QStringLiteral(DOWNLOAD_STORAGE_HELPER), mode, path });
    } else {
        process.start(QStringLiteral(DOWNLOAD_STORAGE_HELPER), { mode, path });
    }
    process.waitForFinished(10'000);
    return { process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed() };
}

// A folder the unprivileged user owns (or may not write, with ownFolder false).
void handOver(const QString& path, bool own)
{
    // Changing a file's owner takes root; any other user already owns the folder it made.
    if (::geteuid() != 0)
        return;
    if (own) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
    } else {
        // QTemporaryDir gives only its owner access. With 0755 the other user can reach the file
        // inside but create nothing beside it.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    }
}

class DownloadStorageTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }

    QTemporaryDir folder_;
    int repairs_ = 0;
    std::function<void()> countRepairs_ = [this] { ++repairs_; };
};

}

TEST_F(DownloadStorageTest, MissingFileIsCreatedEmptyAndWrittenFromItsStart)
{
    const QString partial = path("file.partial");
    FileHandle handle = DownloadStorage::openPartialForWriting(partial, countRepairs_, {});
    ASSERT_EQ(::write(handle.descriptor(), "abc", 3), 3);
    handle.close();
    EXPECT_EQ(readFile(partial), QByteArray("abc"));
    EXPECT_EQ(repairs_, 0);
}

TEST_F(DownloadStorageTest, WritableFileIsReturnedUnchangedAtItsStart)
{
    const QString partial = path("file.partial");
    writeFile(partial, "saved bytes");
    ::chmod(QFile::encodeName(partial).constData(), 0640);
    FileHandle handle = DownloadStorage::openPartialForWriting(partial, countRepairs_, {});
    EXPECT_EQ(::lseek(handle.descriptor(), 0, SEEK_CUR), 0);
    // "saved bytes" has 11 bytes, so an end at 11 shows that opening did not truncate the file.
    EXPECT_EQ(::lseek(handle.descriptor(), 0, SEEK_END), 11);
    EXPECT_EQ(readFile(partial), QByteArray("saved bytes"));
    EXPECT_EQ(modeOf(partial), 0640u);
    EXPECT_EQ(repairs_, 0);
}

TEST_F(DownloadStorageTest, AnythingButARegularFileIsRefusedAndLeftAlone)
{
    const QString target = path("target");
    writeFile(target, "keep");
    struct Refused {
        const char* fault;
        std::function<void(const QString&)> make;
    };
    const Refused cases[] = {
        { "symbolic link to a file", [&](const QString& at) { QFile::link(target, at); } },
        { "dangling symbolic link", [&](const QString& at) { QFile::link(path("nowhere"), at); } },
        { "folder", [](const QString& at) { QDir().mkdir(at); } },
        { "named pipe", [](const QString& at) { ::mkfifo(QFile::encodeName(at).constData(), 0600); } },
    };
    int index = 0;
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.fault);
        const QString partial = path("refused") + QString::number(index++);
        c.make(partial);
        // System is needed for pipes and dangling links to be listed. Comparing the listing with a
        // later one reveals both a removed entry and a stray new file.
        const QStringList before = QDir(folder_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        try {
            DownloadStorage::openPartialForWriting(partial, countRepairs_, {});
            ADD_FAILURE() << "opened";
        } catch (const FileError& error) {
            EXPECT_EQ(error.kind(), FileError::Case::invalidFileName);
        }
        EXPECT_EQ(QDir(folder_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    }
    EXPECT_EQ(readFile(target), QByteArray("keep"));
    // Opening with creation through the dangling link would have made this file.
    EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
    EXPECT_EQ(repairs_, 0);
}

TEST_F(DownloadStorageTest, PartialFileTheUserCannotWriteIsRepairedOrLeftAsItWas)
{
    struct Case {
        const char* situation;
        const char* helperMode;
        mode_t fileMode;
        bool ownFolder;
        bool repaired;
        const char* output; // leading text of the helper's output
    };
    const Case cases[] = {
        { "read-only file in an own folder", "open", 0444, true, true, "repairing=1" },
        { "cancelled as the repair starts", "cancel", 0444, true, false, "cancelled" },
        { "unreadable file", "open", 0000, true, false, "Couldn't read" },
        { "folder of another user", "open", 0444, false, false, "Couldn't create" },
    };
    // 17 bytes over 3 MiB, so a copy made in blocks has to handle a short last piece.
    const QByteArray saved = randomBytes(3 * 1024 * 1024 + 17);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        QTemporaryDir folder;
        const QString partial = folder.filePath(QStringLiteral("weights.safetensors.partial"));
        writeFile(partial, saved);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(partial).constData(), nobody, nobody), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(partial).constData(), c.fileMode), 0);
        handOver(folder.path(), c.ownFolder);
        // Without root there is no second user to hand the folder to; taking away the owner's own
        // write permission blocks new files just the same.
        if (::geteuid() != 0 && !c.ownFolder)
            ::chmod(QFile::encodeName(folder.path()).constData(), 0500);

        // Both modes are widened again right after the run: the test has to read the file, and
        // QTemporaryDir could not empty a folder it may not write.
        const HelperRun run = runUnprivileged(QString::fromLatin1(c.helperMode), partial);

        ::chmod(QFile::encodeName(folder.path()).constData(), 0700);
        ::chmod(QFile::encodeName(partial).constData(), 0600);
        EXPECT_TRUE(run.output.startsWith(QString::fromLatin1(c.output))) << run.output.toStdString();
        // The two "Couldn't" outputs start with a capital C and go with exit code 2; "cancelled"
        // and "repairing=1" go with 0.
        EXPECT_EQ(run.exitCode, c.output[0] == 'C' ? 2 : 0);
        // A repaired file holds the saved bytes followed by "!", so the repair must keep the
        // content and the write must land at its end. EXPECT_TRUE keeps a mismatch from printing
        // megabytes.
        EXPECT_TRUE(readFile(partial) == (c.repaired ? saved + "!" : saved));
        EXPECT_TRUE(repairCopies(folder.path()).isEmpty());
    }
}

TEST_F(DownloadStorageTest, RepairedFileHasOwnerOnlyMode)
{
    const QString partial = folder_.filePath(QStringLiteral("file.partial"));
    writeFile(partial, "saved");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(partial).constData(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(partial).constData(), 0444), 0);
    handOver(folder_.path(), true);

    const HelperRun run = runUnprivileged(QStringLiteral("open"), partial);

    // Compared whole, unlike the leading text in the test above, so any extra output fails.
    EXPECT_EQ(run.output, QStringLiteral("repairing=1"));
    EXPECT_EQ(modeOf(partial), 0600u);
}
