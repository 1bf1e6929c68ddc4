/*
 * Tests how partial downloads are opened, repaired when their permissions forbid writing, and how
 * temporary range bodies are locked and cleaned up. Root bypasses permission checks, so those
 * cases run in a separate helper program under an unprivileged user, and the tests judge its
 * output, exit code and the files it leaves. The cleanup tests set file times by hand and use
 * flock to tell a body in use from one left behind.
 */
#include "DownloadStorage.h"
#include "FileError.h"
#include "TransferFixture.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TransferFixture;

namespace {

constexpr uid_t nobody = 65534;

// Reads the entry itself rather than a link's target, and keeps only the permission bits; an entry
// that can't be read gives 0.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The names start with a dot, so without QDir::Hidden the list would be empty and leftovers would
// go unnoticed.
QStringList repairCopies(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral(".repair-*") }, QDir::Files | QDir::Hidden | QDir::System);
}

// Runs the helper as an unprivileged user: root never sees the permission errors.
struct HelperRun {
    int exitCode;
    QString output;
};
// As root, the user, group and supplementary groups are all switched, since any one left behind
// could still grant access. Otherwise the test's own user is already unprivileged and the helper
// starts directly.
HelperRun runUnprivileged(const QString& mode, const QString& path)
{
    QProcess process;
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
    // Only root may give files away; for other users the folder is already their own.
    if (::geteuid() != 0)
        return;
    if (own) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
    } else {
        // The folder stays with root, and 0755 lets the helper enter and read it but not create
        // files in it.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    }
}

class DownloadStorageTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }

    QTemporaryDir folder_;
    int repairs_ = 0;
    // Counts calls of the repairing callback, so that tests can show that an ordinary open doesn't
    // trigger a repair.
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
    // The handle starts at offset 0 even though 11 bytes are saved, so a caller that wants to
    // append has to seek first, as the helper does.
    EXPECT_EQ(::lseek(handle.descriptor(), 0, SEEK_CUR), 0);
    EXPECT_EQ(::lseek(handle.descriptor(), 0, SEEK_END), 11);
    EXPECT_EQ(readFile(partial), QByteArray("saved bytes"));
    // The unusual mode 0640 would reveal a file that had been replaced by a new one.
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
        // Comparing the whole listing before and after shows that a refusal neither removes the
        // entry nor leaves a new file behind.
        const QStringList before = QDir(folder_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        try {
            DownloadStorage::openPartialForWriting(partial, countRepairs_, {});
            ADD_FAILURE() << "opened";
        } catch (const FileError& error) {
            // All four kinds share one error. A named pipe is a special risk, because a plain open
            // for writing blocks until a reader appears.
            EXPECT_EQ(error.kind(), FileError::Case::invalidFileName);
        }
        EXPECT_EQ(QDir(folder_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    }
    EXPECT_EQ(readFile(target), QByteArray("keep"));
    // Opening through the dangling link with creation allowed would have made this file.
    EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
    EXPECT_EQ(repairs_, 0);
}

// A repair has to read the saved bytes and create a file in the same folder. Mode 0444 in an own
// folder allows both; mode 0000 prevents the reading and a foreign folder the creating. Wherever
// the repair doesn't finish, the saved bytes must be unchanged.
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
    // 3 MiB and 17 bytes, so that a copy made in round blocks has to handle a short last piece.
    const QByteArray saved = randomBytes(3 * 1024 * 1024 + 17);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        QTemporaryDir folder;
        const QString partial = folder.filePath(QStringLiteral("weights.safetensors.partial"));
        // The content is written before the permissions are taken away; afterwards a test that
        // isn't run by root couldn't write it.
        writeFile(partial, saved);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(partial).constData(), nobody, nobody), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(partial).constData(), c.fileMode), 0);
        handOver(folder.path(), c.ownFolder);
        // Without root the folder can't belong to someone else, so removing its write permission
        // stands in for that.
        if (::geteuid() != 0 && !c.ownFolder)
            ::chmod(QFile::encodeName(folder.path()).constData(), 0500);

        // The permissions are opened up again right after this run, because the checks below read
        // the file and the folder has to be deletable.
        const HelperRun run = runUnprivileged(QString::fromLatin1(c.helperMode), partial);

        ::chmod(QFile::encodeName(folder.path()).constData(), 0700);
        ::chmod(QFile::encodeName(partial).constData(), 0600);
        EXPECT_TRUE(run.output.startsWith(QString::fromLatin1(c.output))) << run.output.toStdString();
        // The upper-case C of "Couldn't" marks the failing rows, which exit with 2; "cancelled"
        // starts with a small c and counts as a normal end with 0.
        EXPECT_EQ(run.exitCode, c.output[0] == 'C' ? 2 : 0);
        // The helper appends "!" after a successful open, so a repaired file must hold every saved
        // byte followed by that mark.
        EXPECT_TRUE(readFile(partial) == (c.repaired ? saved + "!" : saved));
        // A cancelled or failed repair must clear away its temporary copy as well.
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

    EXPECT_EQ(run.output, QStringLiteral("repairing=1"));
    // The mode was 0444 before, so the repaired file doesn't take over the old permissions.
    EXPECT_EQ(modeOf(partial), 0600u);
}

namespace {

const QString staleName = QStringLiteral("velmio-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

// Sets the last write of `path` to `seconds` ago (of a symbolic link itself, not its target).
void age(const QString& path, int seconds)
{
    const timespec past { ::time(nullptr) - seconds, 0 };
    const timespec times[2] = { past, past };
    // Without AT_SYMLINK_NOFOLLOW, the link in the cleanup test would stay fresh and be kept for
    // its age instead of its type.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}

TEST_F(DownloadStorageTest, RangeBodyIsLockedWhileItLivesAndRemovedAtItsEnd)
{
    QString bodyPath;
    {
        DownloadStorage::RangeBody body(folder_.path());
        bodyPath = body.path();
        EXPECT_THAT(QFileInfo(bodyPath).fileName().toStdString(), ::testing::MatchesRegex("velmio-[0-9A-F-]{36}"));
        EXPECT_EQ(modeOf(bodyPath), 0600u);
        // An flock lock belongs to the open file description, so a second open conflicts with it
        // even within one process.
        const int other = ::open(QFile::encodeName(bodyPath).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "held by the body";
        ::close(other);

        // Both objects end with this block; the moved-from one must not delete the file while the
        // new one still owns it.
        DownloadStorage::RangeBody moved(std::move(body));
        EXPECT_TRUE(QFileInfo::exists(bodyPath)) << "a move keeps the file";
    }
    EXPECT_FALSE(QFileInfo::exists(bodyPath));
}

// Every entry but the first breaks one condition for removal, such as age, name or file type, so
// each rule is tested by itself.
TEST_F(DownloadStorageTest, OnlyUnlockedBodiesOfOursOlderThanAMinuteAreStale)
{
    struct Entry {
        const char* what;
        QString name;
        bool removed;
    };
    const QString lowerCase = staleName.toLower();
    const Entry entries[] = {
        { "left by a killed process", staleName, true },
        { "written moments ago", QStringLiteral("velmio-1A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), false },
        { "not named for a UUID", QStringLiteral("velmio-notes.txt"), false },
        { "lower-case UUID, not ours", lowerCase, false },
        { "another program's file", QStringLiteral("other-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), false },
    };
    for (const Entry& entry : entries)
        writeFile(folder_.filePath(entry.name), "body");
    for (const Entry& entry : entries) {
        // The second entry keeps its fresh time; the others become 120 seconds old, well past the
        // one-minute limit, so their age can't be what saves them.
        if (entry.name != entries[1].name)
            age(folder_.filePath(entry.name), 120);
    }
    const QString folderName = QStringLiteral("velmio-2A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    ASSERT_TRUE(QDir(folder_.path()).mkdir(folderName));
    const QString target = path("kept.bin");
    writeFile(target, "target");
    age(target, 120);
    const QString linkName = QStringLiteral("velmio-3A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder_.filePath(linkName)).constData()), 0);
    // The link is aged too and has a matching name, which leaves being a link as the reason to
    // keep it.
    age(folder_.filePath(linkName), 120);

    DownloadStorage::removeStaleRangeBodies(folder_.path());

    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.what);
        EXPECT_EQ(QFileInfo::exists(folder_.filePath(entry.name)), !entry.removed);
    }
    EXPECT_TRUE(QFileInfo(folder_.filePath(folderName)).isDir());
    EXPECT_TRUE(QFileInfo(folder_.filePath(linkName)).isSymLink());
    // Removal must not reach through the link to the file behind it.
    EXPECT_TRUE(QFileInfo::exists(target));
}

TEST_F(DownloadStorageTest, BodyOfATransferRunningInAnotherProcessIsKeptHoweverOld)
{
    const QString body = folder_.filePath(staleName);
    writeFile(body, "in flight");
    // An hour is far beyond the limit, so only the lock can protect this file.
    age(body, 3600);
    // flock(1) holds the lock as a running transfer in another process would.
    QProcess holder;
    // With --close only flock(1) itself holds it, until cat ends with its input.
    holder.start(QStringLiteral("flock"), { QStringLiteral("--exclusive"), QStringLiteral("--close"), body, QStringLiteral("cat") });
    // This only tells that flock(1) was launched, not that it has the lock yet; the loop below
    // waits for that.
    ASSERT_TRUE(holder.waitForStarted());
    const int probe = ::open(QFile::encodeName(body).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    bool held = false;
    // Tries for about 5 seconds, 500 times 10 ms. When the probe gets the lock itself, it releases
    // it at once so that flock(1) can take it.
    for (int attempt = 0; attempt < 500 && !held; ++attempt) {
        held = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
        if (!held) {
            ::flock(probe, LOCK_UN);
            ::usleep(10'000);
        }
    }
    ::close(probe);
    ASSERT_TRUE(held);

    DownloadStorage::removeStaleRangeBodies(folder_.path());
    EXPECT_TRUE(QFileInfo::exists(body));

    // End of input stops cat, flock(1) exits after it, and the lock goes with the process.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished());
    DownloadStorage::removeStaleRangeBodies(folder_.path());
    EXPECT_FALSE(QFileInfo::exists(body)) << "stale once its process is gone";
}
