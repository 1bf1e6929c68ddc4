#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

struct Message;

// Reads a finished reply aloud. Until the voices can speak nothing is ever read, so it stays idle.
class ReadAloudPlayback : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    using QObject::QObject;

    // A reply is loaded for reading.
    [[nodiscard]] bool active() const { return active_; }
    // Stops any reading at once and resets every field.
    Q_INVOKABLE void stop();

signals:
    void activeChanged();

private:
    bool active_ = false;
};

// One of the voices replies can be spoken in: ids below 100 are Pocket voices, from 100 Kokoro.
struct LocalVoice {
    std::uint32_t id = 0;
    QString name;
    bool operator==(const LocalVoice&) const = default;
};

// The voice conversation and read-aloud service, as far as the main window needs it: the
// session flag, ending a session, the read-aloud playback and the choice of voice. Neither
// voice pack can be installed yet, so no voice is available and nothing is read.
class VoiceService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(bool previewing READ previewing NOTIFY previewingChanged)
    Q_PROPERTY(bool installed READ installed CONSTANT)
    Q_PROPERTY(bool kokoroInstalled READ kokoroInstalled CONSTANT)
    Q_PROPERTY(ReadAloudPlayback* readAloud READ readAloud CONSTANT)

public:
    // The install folders of the Pocket and the Kokoro voice packs.
    VoiceService(QString modelDirectory, QString kokoroDirectory, QObject* parent = nullptr);

    // A voice conversation is open, also while it is paused.
    [[nodiscard]] bool active() const { return active_; }
    [[nodiscard]] bool previewing() const { return previewing_; }
    // The Pocket voices are installed and verified.
    [[nodiscard]] bool installed() const { return false; }
    [[nodiscard]] bool kokoroInstalled() const { return false; }
    [[nodiscard]] ReadAloudPlayback* readAloud() { return &readAloud_; }
    [[nodiscard]] const QString& modelDirectory() const { return modelDirectory_; }
    [[nodiscard]] const QString& kokoroDirectory() const { return kokoroDirectory_; }

    // The Pocket voices when installed, then the Kokoro voices when installed.
    [[nodiscard]] std::vector<LocalVoice> availableVoices() const;
    // The stored id when that voice is available; else 103 for 5 and 114 for 3 while the
    // Kokoro voices are installed; else the first available voice; else 6.
    [[nodiscard]] std::uint32_t effectiveVoice(std::optional<std::uint32_t> stored) const;

    // Opens a voice conversation session.
    Q_INVOKABLE void start();
    // Stops read-aloud, drops the session's late results by a new session id and marks the
    // session and any preview over. Returns at once and never fails.
    Q_INVOKABLE void end(bool releaseModels);
    // Reads `message` aloud, when a voice pack is installed and none is being removed.
    void read(const Message& message, const QUuid& conversationID, std::optional<std::uint32_t> savedVoice);

signals:
    void activeChanged();
    void previewingChanged();

private:
    void setActive(bool active);
    void setPreviewing(bool previewing);

    QString modelDirectory_;
    QString kokoroDirectory_;
    ReadAloudPlayback readAloud_;
    QUuid sessionID_ = QUuid::createUuid();
    bool active_ = false;
    bool previewing_ = false;
};
