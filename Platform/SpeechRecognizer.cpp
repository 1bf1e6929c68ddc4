/*
 * Hands captured sound from a producer to a waiting recogniser and mixes it down to mono. append()
 * and endAudio() change the shared state under mutex_, then notify; next() sleeps until a buffer,
 * the end or a stop request. Buffers queued before the end are still delivered.
 */
#include "SpeechRecognizer.h"

void SpeechRecognitionRequest::append(CapturedAudio audio)
{
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        buffers_.push_back(std::move(audio));
    }
    ready_.notify_all();
}

void SpeechRecognitionRequest::endAudio()
{
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ready_.notify_all();
}

bool SpeechRecognitionRequest::ended() const
{
    std::lock_guard lock(mutex_);
    return ended_;
}

std::optional<CapturedAudio> SpeechRecognitionRequest::next(const std::stop_token& stop)
{
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [&] { return !buffers_.empty() || ended_; });
    // A stop request wins even over queued buffers; otherwise an empty queue here means the sound
    // has ended.
    if (stop.stop_requested() || buffers_.empty())
        return std::nullopt;
    CapturedAudio audio = std::move(buffers_.front());
    buffers_.pop_front();
    return audio;
}

std::vector<float> monoSamples(const CapturedAudio& audio)
{
    const QAudioFormat& format = audio.format;
    const int channels = format.channelCount();
    const int bytesPerSample = format.bytesPerSample();
    if (channels < 1 || bytesPerSample < 1)
        return {};
    // Integer division drops an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames.
    const qsizetype frames = audio.bytes.size() / (qsizetype(channels) * bytesPerSample);
    std::vector<float> mono(std::size_t(frames), 0.0f);
    const char* data = audio.bytes.constData();
    for (qsizetype frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel)
            sum += format.normalizedSampleValue(data + (frame * channels + channel) * bytesPerSample);
        // The average keeps the range of one channel: 1.0 and 0.5 give 0.75.
        mono[std::size_t(frame)] = sum / float(channels);
    }
    return mono;
}
