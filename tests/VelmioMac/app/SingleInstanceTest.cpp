/*
 * Claims are made here on data folders within one process, with several SingleInstance objects
 * standing for several starts. The lock decides who owns a folder; a local socket, whose name
 * depends on the folder, carries a one-line request to the owner and its one-line answer. Claims
 * and test requests block this thread, so an owner made on the same thread has to answer from
 * another one, and its showRequested signal arrives only when this thread's event loop runs. That
 * is why the tests wait or process events before they count signals. Where a holder has to
 * misbehave or end at a set moment, a bare QLockFile or QLocalServer plays it.
 */
#include "MainActor.h"
#include "QueuedCall.h"
#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace std::chrono_literals;
using Claim = SingleInstance::Claim;

namespace {

// Claims on data folders in a temporary home, with the sockets in a runtime folder of the
// test's own.
class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest()
        : previousRuntime_(qgetenv("XDG_RUNTIME_DIR"))
    {
        QDir(home_.path()).mkpath(QStringLiteral("run"));
        // Owner-only access, as is required of an XDG runtime folder.
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
    }

    ~SingleInstanceTest() override { qputenv("XDG_RUNTIME_DIR", previousRuntime_); }

    QString runtime() const { return home_.filePath(QStringLiteral("run")); }
    // Only a path: claim() makes the folder. Tests that take the lock with a QLockFile of their
    // own have to make it first, because QLockFile creates no folders.
    QString dataFolder(const QString& name = QStringLiteral("Velmio")) const { return home_.filePath(name); }

    QTemporaryDir home_;
    QByteArray previousRuntime_;
};

// The answer a holder gives to a "show" request.
QByteArray answerToShow(const QString& serverName)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    EXPECT_TRUE(socket.waitForConnected(5000));
    socket.write("show\n");
    EXPECT_TRUE(socket.waitForBytesWritten(5000));
    // Ends with a whole line, or when the other side closes or stays silent for 10 s. In the last
    // two cases readLine returns what came, which may be nothing.
    while (!socket.canReadLine() && socket.waitForReadyRead(10'000)) { }
    return socket.readLine();
}

TEST_F(SingleInstanceTest, TheFirstClaimHoldsTheLockAndALaterOneAsksItToShowItsWindow)
{
    SingleInstance first(dataFolder());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    bool onMainThread = false;
    // Connected without a context object, the lambda runs in whichever thread emits the signal, so
    // it records the emitting thread itself.
    QObject::connect(&first, &SingleInstance::showRequested, [&] { onMainThread = MainActor::isCurrent(); });
    ASSERT_EQ(first.claim(), Claim::owned);
    EXPECT_TRUE(QFile::exists(first.lockFile()));
    EXPECT_EQ(QFileInfo(first.lockFile()).absolutePath(), dataFolder());

    SingleInstance later(dataFolder());
    EXPECT_EQ(later.serverName(), first.serverName());
    EXPECT_TRUE(later.serverName().startsWith(runtime() + u'/'));
    EXPECT_EQ(later.claim(), Claim::shownElsewhere);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 1; }, 5000));
    EXPECT_TRUE(onMainThread) << "the request is handed to the main thread";

    // Each later start asks again.
    SingleInstance another(dataFolder());
    EXPECT_EQ(another.claim(), Claim::shownElsewhere);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 2; }, 5000));
}

TEST_F(SingleInstanceTest, TheLockIsFreeAgainOnceItsHolderEnds)
{
    auto first = std::make_unique<SingleInstance>(dataFolder());
    ASSERT_EQ(first->claim(), Claim::owned);
    first.reset();
    // A fresh object gives the path without claiming, so the check doesn't bring the lock file
    // back.
    EXPECT_FALSE(QFile::exists(SingleInstance(dataFolder()).lockFile()));

    SingleInstance next(dataFolder());
    EXPECT_EQ(next.claim(), Claim::owned);
    SingleInstance later(dataFolder());
    EXPECT_EQ(later.claim(), Claim::shownElsewhere) << "the next holder listens in its turn";
}

TEST_F(SingleInstanceTest, ARequestAnsweredAsTheHolderEndsIsDroppedWithIt)
{
    auto first = std::make_unique<SingleInstance>(dataFolder());
    int shown = 0;
    QObject::connect(first.get(), &SingleInstance::showRequested, [&] { ++shown; });
    ASSERT_EQ(first->claim(), Claim::owned);
    // The answer arrives although this thread has run no events yet, so the signal is still to be
    // delivered when the holder is destroyed.
    EXPECT_EQ(answerToShow(first->serverName()), "shown\n");
    // Its listener has handed the request over by the time the holder is gone.
    first.reset();
    // Gives a request that outlived its holder the chance to arrive, without which the count of 0
    // would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 0);
}

TEST_F(SingleInstanceTest, DataFoldersApartHaveLocksAndSocketsApart)
{
    SingleInstance one(dataFolder(QStringLiteral("one")));
    SingleInstance other(dataFolder(QStringLiteral("other")));
    EXPECT_NE(one.serverName(), other.serverName());
    EXPECT_EQ(one.claim(), Claim::owned);
    EXPECT_EQ(other.claim(), Claim::owned);
}

TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerLeavesTheClaimUnansweredAndTheFolderUntouched)
{
    // A live holder (this process) that never listens, as a start that hangs.
    QDir().mkpath(dataFolder());
    QLockFile held(SingleInstance(dataFolder()).lockFile());
    ASSERT_TRUE(held.tryLock(0));

    SingleInstance later(dataFolder());
    // Nothing listens on the socket, so the claim can only run out of its 200 ms.
    EXPECT_EQ(later.claim(200ms), Claim::unanswered);
    // Hidden entries are listed too, so a temporary file left by the refused claim would show up
    // beside the lock.
    EXPECT_EQ(QDir(dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QStringLiteral("personal-data.lock") });
    EXPECT_TRUE(held.isLocked()) << "the holder's lock is left alone";
}

TEST_F(SingleInstanceTest, AHolderThatHasBegunToQuitAnswersSoAndIsNotShown)
{
    SingleInstance first(dataFolder());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    ASSERT_EQ(first.claim(), Claim::owned);
    EXPECT_EQ(answerToShow(first.serverName()), "shown\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 1; }, 5000));

    first.beginQuitting();
    EXPECT_EQ(answerToShow(first.serverName()), "quitting\n");
    // A signal wrongly sent for the second request would be delivered here and raise the count to
    // 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.count(), 1);
}

// A holder in its last save: it keeps the lock and answers that it is quitting, on a thread of
// its own while the later start claims on this one.
TEST_F(SingleInstanceTest, ALaterStartWaitsForAQuittingHolderAndThenOwnsTheData)
{
    QDir().mkpath(dataFolder());
    QLockFile held(SingleInstance(dataFolder()).lockFile());
    ASSERT_TRUE(held.tryLock(0));
    // Counted on the holder's thread and read on this one.
    std::atomic_int asked = 0;
    QThread holderThread;
    // Made without a parent, because an object that has one can't be moved to another thread. It
    // is deleted when the thread finishes.
    auto* holder = new QLocalServer;
    QObject::connect(holder, &QLocalServer::newConnection, holder, [&asked, &held, holder] {
        while (QLocalSocket* socket = holder->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [&asked, &held, holder, socket] {
                // A request may arrive in pieces; nothing is read or counted until its line is
                // complete.
                if (!socket->canReadLine())
                    return;
                socket->readLine();
                socket->write("quitting\n");
                socket->flush();
                // Asked again after the first answer, the later start waits instead of giving
                // up; the holder then ends.
                if (++asked == 2) {
                    // The socket is closed before the lock is released, so the later start finds
                    // the name free once it owns the folder. With `asked` at 1 both stay as they
                    // are, and the second request ends them.
                    holder->close();
                    held.unlock();
                }
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    holder->moveToThread(&holderThread);
    QObject::connect(&holderThread, &QThread::finished, holder, &QObject::deleteLater);
    holderThread.start();
    const QString name = SingleInstance(dataFolder()).serverName();
    // The server has to listen on the thread it now belongs to. Waiting for the result makes sure
    // it is reachable before the claim begins.
    ASSERT_TRUE(callAndWait(holder, [holder, name] { return holder->listen(name); }));

    SingleInstance later(dataFolder());
    const Claim claimed = later.claim(200ms);
    holderThread.quit();
    // The thread uses `asked` and `held`, so it is joined before they are checked or go out of
    // scope.
    holderThread.wait();
    EXPECT_EQ(claimed, Claim::owned);
    EXPECT_GE(asked, 2);
    EXPECT_EQ(answerToShow(later.serverName()), "shown\n") << "the later start listens in its turn";
}

TEST_F(SingleInstanceTest, AFolderThatCannotBeMadeIsUnlockable)
{
    QFile inTheWay(home_.filePath(QStringLiteral("file")));
    ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    // The parent of this path is a regular file, so the folder can't be made and there is nowhere
    // to put a lock.
    SingleInstance blocked(home_.filePath(QStringLiteral("file/Velmio")));
    EXPECT_EQ(blocked.claim(), Claim::unlockable);
}

TEST_F(SingleInstanceTest, OnlyTheShowRequestIsAnswered)
{
    SingleInstance first(dataFolder());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    ASSERT_EQ(first.claim(), Claim::owned);

    const struct {
        QByteArray sent;
        QByteArray answer;
    } cases[] = {
        { "hello\n", "" },
        { "show", "" }, // no line end: the connection is dropped once it says too much or leaves
        { QByteArray(100, 'x'), "" },
        { "show\n", "shown\n" },
    };
    for (const auto& c : cases) {
        QLocalSocket socket;
        socket.connectToServer(first.serverName());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(c.sent);
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        // After "show" the holder is still waiting for the line end, so the client leaves first.
        // In the other cases the holder closes the connection, and waiting for that makes sure the
        // whole answer, or none, has come.
        if (c.sent == "show")
            socket.disconnectFromServer();
        else
            ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 10'000));
        EXPECT_EQ(socket.readAll(), c.answer) << c.sent.constData();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() >= 1; }, 5000));
    // Four connections, but only the last one sent a complete request.
    EXPECT_EQ(shown.count(), 1);
}

}
