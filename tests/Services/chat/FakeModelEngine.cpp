/*
 * Plays back scripted replies: a test queues chunks, failures and ends, and generate takes them
 * one by one, waiting whenever the queue is empty. Loads, unloads, prefills and requests are
 * recorded for the test to inspect. One mutex guards the script and the records, and the getters
 * return copies.
 */
#include "FakeModelEngine.h"

#include "MainTask.h"
#include "ModelFailure.h"

FakeModelEngine::~FakeModelEngine()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    // Waits for the executor's earlier work, so a generate running there leaves before the members
    // are destroyed. The lock must be free by now, as generate needs it to wake.
    executor_.sync([] {});
}

void FakeModelEngine::load(const QString& directory)
{
    std::lock_guard lock(mutex_);
    loads_.push_back(directory);
    // Loading A and then B records both but keeps A loaded, and a set load failure is then
    // ignored.
    if (loaded_)
        return;
    if (loadFailure_)
        throw ModelFailure::message(*loadFailure_);
    loaded_ = directory;
}

void FakeModelEngine::unload()
{
    std::lock_guard lock(mutex_);
    ++unloads_;
    loaded_.reset();
}

void FakeModelEngine::generate(const QString& instructions, const std::vector<Message>& messages, int maxTokens,
    const Receive& receive, std::stop_token stop)
{
    {
        std::lock_guard lock(mutex_);
        // Recorded before the check, so refused requests show up too.
        requests_.push_back({ instructions, messages, maxTokens });
        if (!loaded_)
            throw ModelFailure::message(QStringLiteral("Load your AI before sending a message."));
    }
    for (;;) {
        Step step;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [this] { return !steps_.empty() || closing_; });
            // A stop wins over queued steps, which stay for the next call.
            if (stop.stop_requested() || closing_)
                throw CancellationError();
            step = steps_.front();
            steps_.pop_front();
        }
        if (std::holds_alternative<End>(step))
            break;
        if (const auto* failure = std::get_if<Failure>(&step))
            throw ModelFailure::message(failure->sentence);
        // Called without the lock, so the receiver may use the engine. A chunk counts as delivered
        // only once it returns.
        receive(std::get<Chunk>(step).text);
        std::lock_guard lock(mutex_);
        ++delivered_;
    }
    // A stop during the last chunk still cancels, even though the end was reached.
    if (stop.stop_requested())
        throw CancellationError();
}

void FakeModelEngine::reply(const std::vector<QString>& chunks)
{
    for (const QString& text : chunks)
        chunk(text);
    end();
}

void FakeModelEngine::queue(Step step)
{
    {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    wake_.notify_all();
}

void FakeModelEngine::setLoadFailure(std::optional<QString> sentence)
{
    std::lock_guard lock(mutex_);
    loadFailure_ = std::move(sentence);
}

std::vector<QString> FakeModelEngine::loads() const
{
    std::lock_guard lock(mutex_);
    return loads_;
}

int FakeModelEngine::unloads() const
{
    std::lock_guard lock(mutex_);
    return unloads_;
}

std::vector<FakeModelEngine::Request> FakeModelEngine::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeModelEngine::prefill(const QString& instructions, const std::vector<PrefillWindow>& windows)
{
    std::lock_guard lock(mutex_);
    Request request { .instructions = instructions, .windows = windows };
    // The first window is also copied into the plain request fields; without windows they keep
    // their defaults.
    if (!windows.empty()) {
        request.messages = windows.front().messages;
        request.nextMessageStart = windows.front().nextMessageStart;
    }
    prefills_.push_back(std::move(request));
}

std::vector<FakeModelEngine::Request> FakeModelEngine::prefills() const
{
    std::lock_guard lock(mutex_);
    return prefills_;
}

bool FakeModelEngine::isLoaded() const
{
    std::lock_guard lock(mutex_);
    return loaded_.has_value();
}

int FakeModelEngine::delivered() const
{
    std::lock_guard lock(mutex_);
    return delivered_;
}
