/*
 * Decides which start owns a data folder. claim() tries the lock file and, while another process
 * has it, asks that process over a local socket to show its window, repeating both until a
 * deadline. The winner runs the socket server on listenerThread_, which answers from the atomic
 * quitting_ and posts showRequested to the main thread. Requests and answers are single lines
 * ending in a newline, so each side waits for a whole line before it reads.
 */
#include "SingleInstance.h"

#include "Files.h"
#include "MainActor.h"
#include "QueuedCall.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace {

constexpr QByteArrayView showRequest = "show\n";
constexpr QByteArrayView showAnswer = "shown\n";
constexpr QByteArrayView quittingAnswer = "quitting\n";
constexpr qint64 longestLine = 64;
// A connection that says nothing is dropped after this long.
constexpr int silentConnectionLimit = 5000; // ms

// The canonical path gives a symbolic link and its target the same identity. It is empty for a
// folder that doesn't exist, and then the absolute path stands in.
QString folderIdentity(const QString& dataFolder)
{
    const QString canonical = QFileInfo(dataFolder).canonicalFilePath();
    return canonical.isEmpty() ? QDir(dataFolder).absolutePath() : canonical;
}

}

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent)
    , lockPath_(QDir(dataFolder).filePath(QStringLiteral("personal-data.lock")))
    , lock_(lockPath_)
{
    // Only a holder that has died leaves a stale lock; a long-running one never does.
    lock_.setStaleLockTime(0);
    // The hash gives a name of fixed length however long the folder's path is: its first 32 hex
    // digits, 128 of the 256 bits.
    const QByteArray digest = QCryptographicHash::hash(folderIdentity(dataFolder).toUtf8(), QCryptographicHash::Sha256);
    serverName_ = QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                      .filePath(QStringLiteral("velmio-%1.socket").arg(QString::fromLatin1(digest.toHex().left(32))));
}

SingleInstance::~SingleInstance()
{
    // The server's handlers use this object on the listener thread, so the thread is joined before
    // any member goes.
    listenerThread_.quit();
    listenerThread_.wait();
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds patience, std::chrono::milliseconds quitting)
{
    if (Files::createFolders(QFileInfo(lockPath_).absolutePath()).failed())
        return Claim::unlockable;
    QDeadlineTimer deadline(patience);
    bool holderQuitting = false;
    for (;;) {
        if (lock_.tryLock(0)) {
            if (!listen())
                qWarning("Velmio: later starts can't reach this one: %s can't be listened on", qPrintable(serverName_));
            return Claim::owned;
        }
        // LockFailedError means that another process holds the lock; any other error ends the
        // claim without asking or waiting.
        if (lock_.error() != QLockFile::LockFailedError)
            return Claim::unlockable;
        switch (askHolderToShow(deadline)) {
        case Answer::shown:
            return Claim::shownElsewhere;
        case Answer::quitting:
            // Only the first quitting answer replaces the deadline. With the defaults, one that
            // comes after 300 ms allows 60 s from that moment; later ones leave that limit
            // running, so the wait stays bounded.
            if (!std::exchange(holderQuitting, true)) {
                qInfo("Velmio: the running copy is quitting; waiting for it to finish");
                deadline = QDeadlineTimer(quitting);
            }
            break;
        case Answer::none:
            break;
        }
        // Checked after the attempts, so even a patience of 0 tries the lock once.
        if (deadline.hasExpired())
            return Claim::unanswered;
        // The holder may have taken the lock a moment ago and not be listening yet, or be
        // about to let it go.
        QThread::msleep(20);
    }
}

void SingleInstance::beginQuitting()
{
    quitting_ = true;
}

SingleInstance::Answer SingleInstance::askHolderToShow(const QDeadlineTimer& deadline) const
{
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    // Each wait gets what is left of the one deadline, so connecting, writing and reading share
    // it.
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return Answer::none;
    socket.write(showRequest.data(), showRequest.size());
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return Answer::none;
    while (!socket.canReadLine() && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) { }
    if (!socket.canReadLine())
        return Answer::none;
    const QByteArray answer = socket.readLine(longestLine);
    if (answer == showAnswer)
        return Answer::shown;
    return answer == quittingAnswer ? Answer::quitting : Answer::none;
}

bool SingleInstance::listen()
{
    // It has no parent, because an object with one can't be moved to another thread; the thread's
    // finished signal deletes it.
    auto* server = new QLocalServer;
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QPointer<QObject> instance(this);
    connect(server, &QLocalServer::newConnection, server, [this, server, instance] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(silentConnectionLimit, socket, &QLocalSocket::abort);
            connect(socket, &QLocalSocket::readyRead, socket, [this, instance, socket] {
                // A request may arrive in pieces: "sho" waits for the rest, but more than 64 bytes
                // without a newline end the connection.
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > longestLine)
                        socket->abort();
                    return;
                }
                if (socket->readLine(longestLine) == showRequest) {
                    // Read once, so that the answer and the signal agree even if beginQuitting()
                    // runs between them on another thread.
                    const bool quitting = quitting_;
                    const QByteArrayView answer = quitting ? quittingAnswer : showAnswer;
                    socket->write(answer.data(), answer.size());
                    socket->flush();
                    if (!quitting)
                        MainActor::post(instance, [this] { emit showRequested(); });
                }
                socket->disconnectFromServer();
            });
        }
    });
    server->moveToThread(&listenerThread_);
    connect(&listenerThread_, &QThread::finished, server, &QObject::deleteLater);
    listenerThread_.start();

    const QString name = serverName_;
    return callAndWait(server, [server, name] {
        // Only the lock's holder listens, so a socket left here is a dead holder's.
        QLocalServer::removeServer(name);
        return server->listen(name);
    });
}
