#pragma once

#include "AudioPlayer.h"
#include "LocalVoice.h"
#include "MainTask.h"
#include "SerialExecutor.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class MonotonicClock;

// Reads one finished reply aloud: cuts it into phrases, renders them at most two ahead of
// playback, plays them gaplessly and keeps their audio for seeking, with pause, resume and
// replay. Lives on the main thread. `token` fences the work of an older reading,
// `playbackToken` the completions of buffers scheduled before a seek or stop.
class ReadAloudPlayback : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(bool buffering READ buffering NOTIFY playbackChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY playbackChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY playbackChanged)
    Q_PROPERTY(bool prepared READ prepared NOTIFY playbackChanged)
    Q_PROPERTY(double position READ position NOTIFY playbackChanged)
    Q_PROPERTY(double duration READ duration NOTIFY playbackChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY playbackChanged)
    Q_PROPERTY(QString voiceName READ voiceName NOTIFY playbackChanged)
    Q_PROPERTY(quint32 voiceID READ voiceID NOTIFY playbackChanged)

public:
    // How one phrase is rendered: `release` runs first as a job on `releaseQueue` (dropping the
    // other engine), then `phrase` as a job on `queue`, giving the prepared samples.
    struct Render {
        SerialExecutor* releaseQueue = nullptr;
        std::function<void()> release;
        SerialExecutor* queue = nullptr;
        std::function<QByteArray(const QString& phrase, std::stop_token stop)> phrase;
    };

    static constexpr int maxCharacters = 12'000;
    static constexpr qsizetype maxClipBytes = 4'320'000;
    static constexpr qsizetype maxReadingBytes = 67'108'864;

    // `makePlayer` opens the reading's player; polls and the ticker sleep on `clock`.
    ReadAloudPlayback(std::function<std::unique_ptr<AudioPlayer>()> makePlayer, MonotonicClock& clock,
        QObject* parent = nullptr);
    ~ReadAloudPlayback() override;

    // A reply is loaded (the bar is shown).
    [[nodiscard]] bool active() const { return messageID_.has_value(); }
    // Every clip was rendered and played to its end.
    [[nodiscard]] bool finished() const;
    // Loaded, neither paused, finished nor failed, and nothing queued on the player.
    [[nodiscard]] bool buffering() const;
    [[nodiscard]] bool paused() const { return paused_; }
    [[nodiscard]] bool prepared() const { return prepared_; }
    [[nodiscard]] double position() const { return position_; }
    [[nodiscard]] double duration() const { return duration_; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return errorMessage_; }
    [[nodiscard]] QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    [[nodiscard]] const QString& voiceName() const { return voiceName_; }
    [[nodiscard]] std::uint32_t voiceID() const { return voiceID_; }
    [[nodiscard]] const std::optional<QUuid>& messageID() const { return messageID_; }
    [[nodiscard]] const std::optional<QUuid>& conversationID() const { return conversationID_; }

    // Starts reading `text` in `voice`; returns at once.
    void start(const QUuid& messageID, const QUuid& conversationID, const QString& text, const LocalVoice& voice,
        Render render);
    // Ends the reading and resets every field but the voice id.
    Q_INVOKABLE void stop();
    // Pauses, resumes, or plays a finished reading again from the start.
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void pause();
    // Moves playback to `seconds`, kept within the audio rendered so far.
    Q_INVOKABLE void seek(double seconds);
    // Brings the position up to date from the player's clock.
    Q_INVOKABLE void refreshPosition();

signals:
    void activeChanged();
    // Any other property changed.
    void playbackChanged();

private:
    struct Clip {
        QByteArray data;
        double duration = 0;
    };

    MainTask renderTask(QString text, Render render, QUuid token);
    MainTask ticker();
    MainTask resume(QUuid token);
    // Hands clips to the player while fewer than two of its buffers wait. Throws ModelFailure
    // when a buffer cannot be made and AudioOutputError when the output cannot be reopened.
    void scheduleAvailable();
    void playedBack(QUuid schedule, std::size_t clip);
    void showFailure(const std::exception_ptr& failure);
    void setPending(int pending);

    template <typename T, typename U>
    void set(T& field, U&& value);

    std::function<std::unique_ptr<AudioPlayer>()> makePlayer_;
    MonotonicClock& clock_;

    std::optional<QUuid> messageID_;
    std::optional<QUuid> conversationID_;
    QString voiceName_;
    std::uint32_t voiceID_ = 3;
    bool paused_ = false;
    bool prepared_ = false;
    double position_ = 0;
    double duration_ = 0;
    std::optional<QString> errorMessage_;

    std::vector<Clip> clips_;
    std::size_t index_ = 0;
    std::size_t nextToSchedule_ = 0;
    int pending_ = 0;
    qsizetype offsetFrames_ = 0;
    double basePosition_ = 0;
    std::unique_ptr<AudioPlayer> player_;
    QUuid token_ = QUuid::createUuid();
    QUuid playbackToken_ = QUuid::createUuid();
    MainTask task_;
    MainTask ticker_;
    MainTask resumeTask_;
};
