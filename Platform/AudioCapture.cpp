/*
 * Captures sound on a thread of its own and cuts it into equal buffers for one tap. start()
 * creates the thread and opens a Source on it; the bytes that arrive go to deliver(), which
 * gathers them in pending_ until a buffer is full. tapMutex_ guards the tap, its format and
 * pending_, which callers and the capture thread share.
 */
#include "AudioCapture.h"

#include "QueuedCall.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

// The input itself, made, read and closed on the capture thread.
class AudioCapture::Source : public QObject {
public:
    explicit Source(AudioCapture& capture)
        : capture_(capture)
    {
    }

    bool open(const QAudioDevice& device, const QAudioFormat& format)
    {
        input_ = std::make_unique<QAudioSource>(device, format);
        stream_ = input_->start();
        if (!stream_ || input_->error() != QAudio::NoError) {
            input_.reset();
            return false;
        }
        // With this as context the lambda runs on the Source's thread, the one that owns the
        // stream.
        connect(stream_, &QIODevice::readyRead, this, [this] { capture_.deliver(stream_->readAll()); });
        return true;
    }

    void close()
    {
        if (input_)
            input_->stop();
        input_.reset();
        stream_ = nullptr;
    }

private:
    AudioCapture& capture_;
    std::unique_ptr<QAudioSource> input_;
    QIODevice* stream_ = nullptr; // owned by input_
};

AudioCapture::AudioCapture() = default;

AudioCapture::~AudioCapture()
{
    // Inside a destructor this reaches this class's own stop(), not an override.
    stop();
}

bool AudioCapture::inputDeviceExists()
{
    return !QMediaDevices::audioInputs().isEmpty();
}

QAudioFormat AudioCapture::inputFormat() const
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    return device.isNull() ? QAudioFormat() : device.preferredFormat();
}

void AudioCapture::installTap(int bufferFrames, const QAudioFormat& format, Tap tap)
{
    std::lock_guard lock(tapMutex_);
    bufferFrames_ = bufferFrames;
    format_ = format;
    tap_ = std::move(tap);
    pending_.clear();
}

void AudioCapture::removeTap()
{
    std::lock_guard lock(tapMutex_);
    tap_ = {};
    pending_.clear();
}

void AudioCapture::start()
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    QAudioFormat format;
    {
        std::lock_guard lock(tapMutex_);
        format = format_.isValid() ? format_ : inputFormat();
    }
    if (device.isNull() || !format.isValid())
        throw AudioInputError();
    stop();
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("com.velmio.audio-capture"));
    thread_->start();
    source_ = new Source(*this);
    source_->moveToThread(thread_.get());
    if (!callAndWait(source_, [&] { return source_->open(device, format); })) {
        // The thread and source already exist when opening fails, so they are taken down before
        // the throw.
        stop();
        throw AudioInputError();
    }
}

void AudioCapture::stop()
{
    if (!thread_)
        return;
    callAndWait(source_, [this] {
        // A QObject must be deleted on the thread it lives on, and before that thread's event loop
        // ends.
        source_->close();
        delete source_;
    });
    source_ = nullptr;
    thread_->quit();
    thread_->wait();
    thread_.reset();
    // Locked only after the thread has ended: waiting for it with the mutex held could deadlock
    // with deliver().
    std::lock_guard lock(tapMutex_);
    pending_.clear();
}

void AudioCapture::deliver(const QByteArray& bytes)
{
    // The tap runs with this mutex held, so removeTap() waits for a running call, and a tap must
    // not call installTap() or removeTap() itself.
    std::lock_guard lock(tapMutex_);
    if (!tap_)
        return;
    pending_.append(bytes);
    const qsizetype bufferBytes = qsizetype(bufferFrames_) * format_.bytesPerFrame();
    if (bufferBytes <= 0)
        return;
    qsizetype offset = 0;
    // With 1024 frames of 16-bit mono a buffer is 2048 bytes: 5000 pending bytes give two buffers
    // and leave 904 for the next delivery.
    while (pending_.size() - offset >= bufferBytes) {
        tap_({ pending_.mid(offset, bufferBytes), format_ });
        offset += bufferBytes;
    }
    pending_.remove(0, offset);
}
