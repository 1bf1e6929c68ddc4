#pragma once

#include <QDeadlineTimer>
#include <QLockFile>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>

// One running application per data folder. The first start holds a lock file in the data
// folder for as long as it runs and answers, on a local socket named from that folder, a
// later start's request to show its window. A later start asks, and leaves without ever
// opening the data. Once the holder has begun to quit it answers that it is quitting
// instead, and the later start waits for the lock and opens the data itself.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        owned, // this start holds the lock and listens for later starts
        shownElsewhere, // the running start was asked to show its window, and answered
        unanswered, // another start holds the lock but did not answer in time
        unlockable, // the lock file could not be made (the folder is not writable)
    };

    static constexpr std::chrono::milliseconds answerPatience { 2000 };
    // How long a later start waits for a quitting holder to finish its last save.
    static constexpr std::chrono::milliseconds quitPatience { 60'000 };

    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock (over a stale one whose process has died), or else asks the holder to
    // show its window and waits at most `patience` for its answer. A holder that answers
    // that it is quitting is waited for, at most `quitting` more, and its lock then taken.
    Claim claim(std::chrono::milliseconds patience = answerPatience,
        std::chrono::milliseconds quitting = quitPatience);
    // From now on later starts are told that this one is quitting. Thread-safe.
    void beginQuitting();

    [[nodiscard]] QString lockFile() const { return lockPath_; }
    // The local socket's full path: in the user's runtime folder, named by a digest of the
    // data folder's path.
    [[nodiscard]] QString serverName() const { return serverName_; }

signals:
    // A later start asked for the window; emitted on the main thread.
    void showRequested();

private:
    enum class Answer { shown, quitting, none };
    Answer askHolderToShow(const QDeadlineTimer& deadline) const;
    bool listen();

    QString lockPath_;
    QString serverName_;
    QLockFile lock_;
    std::atomic_bool quitting_ = false;
    // The server answers on a thread of its own, so that a later start is answered at once
    // even while this one's main thread is still loading its window.
    QThread listenerThread_;
};
