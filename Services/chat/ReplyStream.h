#pragma once

#include "AIModelEngine.h"

#include "FamilyReplyBuffer.h"
#include "Message.h"
#include "ReplyTextBuffer.h"

#include "MainTask.h"
#include "MonotonicClock.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <vector>

class AppStore;

// Streams one reply at a time from the chat engine into its assistant message in the store:
// the family-friendly filter holds back what it may still refuse, the text buffer writes
// at most every 0.05 s, and the end marks an interrupted reply and saves.
class ReplyStream : public QObject {
    Q_OBJECT

public:
    struct Request {
        AppStore* store = nullptr;
        QUuid conversation;
        QUuid placeholder; // the empty assistant message the reply is written into
        bool voiceMode = false;
        QString instructions;
        std::vector<Message> history;
        int maxTokens = 0;
    };

    // `engine` must outlive the stream: the stream's jobs on its executor use it.
    ReplyStream(AIModelEngine& engine, MonotonicClock& clock, QObject* parent = nullptr);
    // Cancels the running reply; its job ends at its next check and reaches nothing of the stream.
    ~ReplyStream() override;

    // Starts the reply at once; it waits for `before` to end before the engine generates.
    void start(Request request, MainTask before);
    // Cancels the task in generation().
    void stop() { generation_.cancel(); }
    // Stops the running reply and ends it now, as a stop ends it once its task sees the
    // cancellation: for a quit, whose last save comes before the task could resume.
    void finishNow();

    [[nodiscard]] bool isGenerating() const { return isGenerating_; }
    // The running reply; cancelling it stops the reply.
    [[nodiscard]] const MainTask& generation() const { return generation_; }

signals:
    void isGeneratingChanged();
    // A reply failed, for a reason other than cancellation; `description` is its sentence.
    void failed(const QString& description);

private:
    // One reply's own state, shared by its task and its chunk handler.
    struct Reply {
        AppStore* store = nullptr;
        QUuid conversation;
        QUuid placeholder;
        bool voiceMode = false;
        FamilyReplyBuffer family;
        ReplyTextBuffer text;
        bool finished = false;
    };

    MainTask replyTask(std::shared_ptr<Reply> reply, Request request, MainTask before);
    void receiveChunk(Reply& reply, const QString& chunk);
    void finishReply(Reply& reply, const std::exception_ptr& failure);
    void publish(const Reply& reply, const QString& piece);
    void setGenerating(bool generating);

    AIModelEngine& engine_;
    MonotonicClock& clock_;
    bool isGenerating_ = false;
    MainTask generation_;
    std::shared_ptr<Reply> reply_;
};
