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
    if (stop.stop_requested() || buffers_.empty())
        return std::nullopt;
    CapturedAudio audio = std::move(buffers_.front());
    buffers_.pop_front();
    return audio;
}
