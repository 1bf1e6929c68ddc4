/*
 * These tests run the real application as separate processes on one temporary home and check that
 * only one of them at a time works on its data. They watch from outside: the lock file tells which
 * process holds the data, the standard error tells what a start was asked to do, and the exit code
 * tells how it ended. The test process also claims the same folder itself, to find out whether a
 * start is up and listening. Most cases therefore begin with waitUntilRunning, whose own claim
 * adds one show request to the count that later checks use.
 */
#include "AppProcess.h"
#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <map>
#include <memory>

using Claim = SingleInstance::Claim;

namespace {

constexpr int patience = AppProcess::patience;
// Has to match the application's message word for word, as showRequests counts its occurrences.
constexpr auto showLine = "Velmio: another start asked for this window";

// A running total over all the start has written so far, so callers compare it with an earlier
// count or with the total they expect.
int showRequests(AppProcess& start) { return static_cast<int>(start.errors().count(QString::fromLatin1(showLine))); }

class SecondStartEndToEndTest : public ::testing::Test {
protected:
    SecondStartEndToEndTest()
        : previousRuntime_(qgetenv("XDG_RUNTIME_DIR"))
    {
        // This process's own claims meet the starts' on the same socket.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(AppProcess::makeRuntimeFolder(home_.path())));
    }

    // The destructor's body runs before the members go, so the variable no longer points into
    // home_ when that folder is removed.
    ~SecondStartEndToEndTest() override { qputenv("XDG_RUNTIME_DIR", previousRuntime_); }

    // Has to be the folder the started application uses under this home, because the lock, the
    // claims and the data file are all looked up here.
    QString dataFolder() const { return home_.filePath(QStringLiteral("data/Velmio")); }
    // The temporary object is only asked for the path. Without a claim it takes no lock, so this
    // can be called while a start holds it.
    QString lockFile() const { return SingleInstance(dataFolder()).lockFile(); }
    QString dataFile() const { return QDir(dataFolder()).filePath(QStringLiteral("personal-data.json")); }

    std::unique_ptr<AppProcess> start() { return std::make_unique<AppProcess>(home_.path()); }

    // The process whose id the lock file holds; 0 while there is none.
    qint64 lockHolder() const
    {
        qint64 pid = 0;
        QString host;
        QString application;
        return QLockFile(lockFile()).getLockInfo(&pid, &host, &application) ? pid : 0;
    }

    // Waits until `first` holds the lock and its window is up: it has answered a claim of this
    // test's own, and its main loop has taken the request to show itself.
    void waitUntilRunning(AppProcess& first)
    {
        // The lock has to be held before this test claims, or the claim below would take it for
        // itself. The wait also ends when the process dies, so a failed start is reported at once
        // and not after the full patience.
        ASSERT_TRUE(QTest::qWaitFor([&] { return lockHolder() == first.pid() || !first.running(); }, patience));
        ASSERT_TRUE(first.running()) << first.errors().toStdString();
        const int before = showRequests(first);
        ASSERT_EQ(SingleInstance(dataFolder()).claim(), Claim::shownElsewhere);
        // The claim is answered before the main loop has acted on it, so the printed line is
        // awaited separately.
        ASSERT_TRUE(QTest::qWaitFor([&] { return showRequests(first) == before + 1; }, patience)) << first.errors().toStdString();
    }

    // Every file under the data folder with its size, modification time and inode.
    std::map<QString, QString> dataFolderState() const
    {
        std::map<QString, QString> files;
        QDirIterator it(dataFolder(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            files[QDir(dataFolder()).relativeFilePath(info.filePath())] = QStringLiteral("%1 %2 %3").arg(info.size())
                .arg(info.lastModified().toMSecsSinceEpoch()).arg(info.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch());
        }
        return files;
    }

    QTemporaryDir home_;
    QByteArray previousRuntime_;
};

TEST_F(SecondStartEndToEndTest, ASecondStartShowsTheFirstsWindowAndLeavesTheDataToIt)
{
    auto first = start();
    // An ASSERT inside the helper leaves only the helper. This wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(waitUntilRunning(*first));
    // Taken once the first is up, so that what it writes while starting isn't put down to the
    // second.
    const auto before = dataFolderState();

    auto second = start();
    ASSERT_TRUE(second->process().waitForFinished(5000)) << "the second start leaves within 5 s";
    EXPECT_EQ(second->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->process().exitCode(), 0) << second->errors().toStdString();
    // Two requests: one from the claim in waitUntilRunning and one from the second start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return showRequests(*first) == 2; }, patience)) << "the first is asked to show";
    EXPECT_EQ(dataFolderState(), before) << "the second start wrote nothing";
    EXPECT_EQ(lockHolder(), first->pid());
    EXPECT_TRUE(first->running());

    // The first writes the data as it quits, and releases the lock.
    ASSERT_TRUE(first->terminate());
    EXPECT_EQ(first->process().exitCode(), 0) << first->errors().toStdString();
    EXPECT_TRUE(QFile::exists(dataFile()));
    EXPECT_FALSE(QFile::exists(lockFile()));
}

TEST_F(SecondStartEndToEndTest, AStartWhileTheFirstQuitsOpensItsOwnWindowOnTheSavedData)
{
    auto first = start();
    ASSERT_NO_FATAL_FAILURE(waitUntilRunning(*first));
    // QProcess::terminate only sends the request and returns, which leaves time to bring up the
    // second start while the first is still quitting.
    first->process().terminate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->errors().contains(QStringLiteral("Velmio: quitting")); }, patience))
        << first->errors().toStdString();

    auto second = start();
    ASSERT_TRUE(first->process().waitForFinished(patience));
    EXPECT_EQ(first->process().exitCode(), 0) << first->errors().toStdString();
    ASSERT_NO_FATAL_FAILURE(waitUntilRunning(*second)) << second->errors().toStdString();
    EXPECT_EQ(lockHolder(), second->pid());
    EXPECT_TRUE(QFile::exists(dataFile()));
    ASSERT_TRUE(second->terminate());
    EXPECT_EQ(second->process().exitCode(), 0) << second->errors().toStdString();
}

TEST_F(SecondStartEndToEndTest, TwoStartsAtOnceLeaveOneRunning)
{
    auto one = start();
    auto other = start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !one->running() || !other->running(); }, patience));
    // Whichever has ended is the one that gave way. Had both ended, `kept` would be the other one,
    // and the check that it still runs would fail.
    AppProcess& left = one->running() ? *other : *one;
    AppProcess& kept = one->running() ? *one : *other;
    EXPECT_EQ(left.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(left.process().exitCode(), 0) << left.errors().toStdString();
    // One request only, from the start that gave way, since waitUntilRunning is not used here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return showRequests(kept) == 1; }, patience)) << kept.errors().toStdString();
    EXPECT_EQ(lockHolder(), kept.pid());
    EXPECT_TRUE(kept.running());
    EXPECT_TRUE(kept.terminate());
}

TEST_F(SecondStartEndToEndTest, ALockLeftByAKilledStartIsTakenOver)
{
    auto killed = start();
    ASSERT_NO_FATAL_FAILURE(waitUntilRunning(*killed));
    ::kill(static_cast<pid_t>(killed->pid()), SIGKILL);
    // SIGKILL can't be handled, so the process has no chance to remove its lock. Waiting also
    // reaps it, so its id no longer names a process when the next start looks at the lock.
    ASSERT_TRUE(killed->process().waitForFinished(patience));
    ASSERT_TRUE(QFile::exists(lockFile())) << "the killed start left its lock";

    auto next = start();
    ASSERT_NO_FATAL_FAILURE(waitUntilRunning(*next));
    EXPECT_EQ(lockHolder(), next->pid());
    ASSERT_TRUE(next->terminate());
    EXPECT_EQ(next->process().exitCode(), 0) << next->errors().toStdString();
}

TEST_F(SecondStartEndToEndTest, AHolderThatDoesNotAnswerGetsAnErrorWindowNamingTheLockAndTheDataIsUntouched)
{
    // A live holder that never answers, as a start that hangs.
    QDir().mkpath(dataFolder());
    QLockFile held(lockFile());
    ASSERT_TRUE(held.tryLock(0));
    // Taken after the lock, so the comparison at the end covers the lock file too.
    const auto before = dataFolderState();

    auto refused = start();
    // The message has to name the lock file. An early exit ends the wait as well, and the checks
    // below then show what was printed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused->errors().contains(lockFile()) || !refused->running(); }, patience));
    EXPECT_TRUE(refused->errors().contains(QStringLiteral("Velmio is already running with this data but didn't respond.")))
        << refused->errors().toStdString();
    EXPECT_TRUE(refused->running()) << "the error window stays until it is closed";
    EXPECT_TRUE(refused->terminate());
    EXPECT_NE(refused->process().exitCode(), 0);
    EXPECT_EQ(dataFolderState(), before);
    EXPECT_TRUE(held.isLocked());
}

}
