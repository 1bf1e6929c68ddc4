/*
 * Collects captured buffers, measures the loudness of each, and passes them on to the current
 * recognition request. The buffer list, the current request and the speaking state share one
 * mutex, as capture and request changes may come from different threads.
 */
#include "UtteranceSound.h"

#include <cmath>
#include <optional>

namespace {

// The root mean square of the frames of `audio` mixed to mono, full scale 1; 0 for a format
// that cannot be read.
float rootMeanSquare(const CapturedAudio& audio)
{
    const std::vector<float> samples = monoSamples(audio);
    if (samples.empty())
        return 0;
    double sum = 0;
    for (const float value : samples)
        sum += double(value) * value;
    return float(std::sqrt(sum / double(samples.size())));
}

}

UtteranceSound::UtteranceSound(LevelChanged levelChanged)
    : levelChanged_(std::move(levelChanged))
{
}

void UtteranceSound::append(CapturedAudio audio)
{
    const bool loud = rootMeanSquare(audio) >= soundLevel;
    const qint64 frames = audio.format.bytesPerFrame() > 0 ? audio.bytes.size() / audio.format.bytesPerFrame() : 0;
    // Quiet is timed in captured frames, not by a clock: at 16000 Hz, 250 ms is 4000 frames.
    const qint64 holdFrames = qint64(audio.format.sampleRate()) * quietHold.count() / 1000;
    std::optional<Level> changed;
    {
        std::lock_guard lock(mutex_);
        if (request_)
            request_->append(audio);
        heard_.push_back(std::move(audio));
        if (loud) {
            // One loud buffer restarts the count, so only unbroken quiet adds up to the hold.
            quietFrames_ = 0;
            if (!speaking_)
                changed = Level::sound;
            speaking_ = true;
        } else if (speaking_) {
            quietFrames_ += frames;
            if (quietFrames_ >= holdFrames) {
                speaking_ = false;
                changed = Level::quiet;
            }
        }
    }
    // Called after the lock is released, since a listener that asks for a new request would
    // otherwise deadlock on the mutex.
    if (changed && levelChanged_)
        levelChanged_(*changed);
}

std::shared_ptr<SpeechRecognitionRequest> UtteranceSound::newRequest()
{
    auto request = std::make_shared<SpeechRecognitionRequest>();
    std::lock_guard lock(mutex_);
    // Replayed under the same lock as the swap below, so no buffer is missed, doubled or out of
    // order.
    for (const CapturedAudio& audio : heard_)
        request->append(audio);
    if (request_)
        request_->endAudio();
    request_ = request;
    return request;
}

void UtteranceSound::endRequest()
{
    std::lock_guard lock(mutex_);
    if (request_)
        request_->endAudio();
    request_.reset();
}
