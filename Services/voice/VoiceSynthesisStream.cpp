/*
 * Carries a phrase from the actor's queue to the main thread: the render job posts each piece and
 * then the end, and either one wakes the task waiting in arrival().
 */
#include "VoiceSynthesisStream.h"

#include "MainActor.h"

std::shared_ptr<VoiceSynthesisStream> VoiceSynthesisStream::start(VoiceSynthesisActor& actor, QString text,
    std::uint32_t voice, QString directory, std::stop_token stop)
{
    auto stream = std::make_shared<VoiceSynthesisStream>();
    actor.queue().async([&actor, stream, text = std::move(text), voice, directory = std::move(directory), stop] {
        std::exception_ptr failure;
        try {
            actor.renderStreaming(text, voice, directory, stop, [stream](QByteArray samples) {
                MainActor::post([stream, samples = std::move(samples)]() mutable { stream->receive(std::move(samples)); });
            });
        } catch (...) {
            failure = std::current_exception();
        }
        // Posted after a throw as well, so that a waiting task does not stay suspended.
        MainActor::post([stream, failure] { stream->end(failure); });
    });
    return stream;
}

void VoiceSynthesisStream::receive(QByteArray samples)
{
    pending_.append(samples);
    notify();
}

void VoiceSynthesisStream::end(std::exception_ptr failure)
{
    ended_ = true;
    failure_ = std::move(failure);
    notify();
}

void VoiceSynthesisStream::notify()
{
    // Emptied before the call, because the resumed task may await again and store a new wake_.
    if (auto wake = std::exchange(wake_, {}))
        wake();
}
