#include "WhisperRecognizer.h"

#include "ModelError.h"
#include "Resampler.h"
#include "Transcriber.h"

#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Partial passes start at most this often, and no sooner than the cores a pass kept busy
// (its length times the threads) allow, so that listening takes about one core at most.
constexpr auto partialInterval = std::chrono::seconds(1);

// The sound of one recognition at the model's rate, gathered from the request on a thread of
// its own so that passes run while buffers arrive.
class SoundGatherer {
public:
    SoundGatherer(SpeechRecognitionRequest& request, int rate)
        : rate_(rate)
        , thread_([this, &request](const std::stop_token& stop) { gather(request, stop); })
    {
    }

    struct Snapshot {
        std::vector<float> sound;
        bool ended = false;
        bool unsupported = false;
    };

    // Waits until the sound ended, its format cannot be read, `stop` is requested, or `until`
    // has passed and there is new sound since `heard` samples.
    Snapshot wait(const std::stop_token& stop, Clock::time_point until, std::size_t heard)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return ended_ || unsupported_ || sound_.size() > heard; });
        changed_.wait_until(lock, stop, until, [&] { return ended_ || unsupported_; });
        return { sound_, ended_, unsupported_ };
    }

    // Requested when the sound has ended or cannot be read: a partial pass then stops.
    [[nodiscard]] std::stop_token endToken() const { return end_.get_token(); }

    // Requested once there is sound beyond `heard` samples, or the sound has ended.
    [[nodiscard]] std::stop_token moreSoundToken(std::size_t heard)
    {
        std::lock_guard lock(mutex_);
        moreSound_ = std::stop_source();
        if (sound_.size() > heard || ended_ || unsupported_)
            moreSound_.request_stop();
        return moreSound_.get_token();
    }

private:
    void gather(SpeechRecognitionRequest& request, const std::stop_token& stop)
    {
        std::unique_ptr<whisper::Resampler> resampler;
        int inputRate = 0;
        std::vector<float> converted;
        bool unsupported = false;
        try {
            while (auto audio = request.next(stop)) {
                if (audio->bytes.isEmpty())
                    continue;
                const std::vector<float> mono = monoSamples(*audio);
                if (mono.empty() || audio->format.sampleRate() <= 0) {
                    unsupported = true;
                    break;
                }
                if (audio->format.sampleRate() != inputRate) {
                    if (resampler)
                        resampler->flush(converted);
                    inputRate = audio->format.sampleRate();
                    resampler = inputRate == rate_ ? nullptr : std::make_unique<whisper::Resampler>(inputRate, rate_);
                }
                if (resampler)
                    resampler->process(mono, converted);
                else
                    converted.insert(converted.end(), mono.begin(), mono.end());
                append(converted);
            }
            if (resampler && !unsupported)
                resampler->flush(converted);
        } catch (const whisper::ModelError&) {
            unsupported = true;
        }
        {
            std::lock_guard lock(mutex_);
            sound_.insert(sound_.end(), converted.begin(), converted.end());
            ended_ = !unsupported && !stop.stop_requested();
            unsupported_ = unsupported;
            moreSound_.request_stop();
        }
        end_.request_stop();
        changed_.notify_all();
    }

    void append(std::vector<float>& converted)
    {
        {
            std::lock_guard lock(mutex_);
            sound_.insert(sound_.end(), converted.begin(), converted.end());
            if (!converted.empty())
                moreSound_.request_stop();
        }
        converted.clear();
        changed_.notify_all();
    }

    const int rate_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<float> sound_;
    bool ended_ = false;
    bool unsupported_ = false;
    std::stop_source end_;
    std::stop_source moreSound_;
    std::jthread thread_; // last: it uses the members above
};

}

class WhisperRecognizer::Recognition {
public:
    // The whole recognition of one request, on the recogniser's thread.
    static void run(whisper::Transcriber& transcriber, int threads, SpeechRecognitionRequest& request,
        const ResultHandler& handler, const std::stop_token& stop)
    {
        SoundGatherer gatherer(request, transcriber.sampleRate());
        // Windows before the last are complete once the sound has run past them; each is
        // recognised once and kept.
        std::vector<whisper::WindowTranscript> complete;
        std::string heard;
        std::size_t passedSamples = 0;
        Clock::time_point nextPass = Clock::now() + partialInterval;
        try {
            for (;;) {
                const SoundGatherer::Snapshot snapshot = gatherer.wait(stop, nextPass, passedSamples);
                if (stop.stop_requested())
                    return;
                if (snapshot.unsupported) {
                    handler(std::nullopt, unsupportedAudio);
                    return;
                }
                const Clock::time_point passStart = Clock::now();
                passedSamples = snapshot.sound.size();
                // A partial pass stops when the sound ends (the final pass is due) or on cancel.
                std::stop_source pass;
                const std::stop_callback onCancel(stop, [&] { pass.request_stop(); });
                std::optional<std::stop_callback<std::function<void()>>> onEnd;
                if (!snapshot.ended)
                    onEnd.emplace(gatherer.endToken(), [&] { pass.request_stop(); });
                // The open window's decoding at higher temperatures ends when more sound arrives:
                // the next pass hears that window again.
                const std::stop_token moreSound = snapshot.ended ? std::stop_token() : gatherer.moreSoundToken(passedSamples);
                const std::string text
                    = recognise(transcriber, snapshot.sound, complete, pass.get_token(), moreSound, snapshot.ended);
                if (stop.stop_requested())
                    return;
                if (snapshot.ended) {
                    handler(SpeechRecognitionResult { QString::fromStdString(text), true }, std::nullopt);
                    return;
                }
                const auto busy = (Clock::now() - passStart) * threads;
                nextPass = passStart + std::max<Clock::duration>(partialInterval, busy);
                if (!pass.stop_requested() && text != heard) {
                    heard = text;
                    handler(SpeechRecognitionResult { QString::fromStdString(text), false }, std::nullopt);
                }
            }
        } catch (const std::exception&) {
            if (!stop.stop_requested())
                handler(std::nullopt, decodingFailed);
        }
    }

private:
    // The text of all of `sound`: the complete windows kept from earlier passes, the newly
    // complete ones recognised and kept, then the open last window, which is provisional until
    // the sound has ended: its decoding at higher temperatures ends early when `moreSound` is
    // requested. Once the sound has ended, the windows kept with a quieter utterance's floor are
    // recognised again.
    static std::string recognise(whisper::Transcriber& transcriber, const std::vector<float>& sound,
        std::vector<whisper::WindowTranscript>& complete, const std::stop_token& stop, const std::stop_token& moreSound,
        bool ended)
    {
        const std::vector<std::size_t> ends = transcriber.windowEnds(sound);
        const double loudest = transcriber.loudest(sound);
        if (ended)
            complete.erase(std::find_if(complete.begin(), complete.end(), [&](const auto& w) { return w.loudest != loudest; }),
                complete.end());
        std::vector<whisper::WindowTranscript> windows(complete.begin(), complete.end());
        for (std::size_t i = complete.size(); i < ends.size() && !stop.stop_requested(); ++i) {
            const std::size_t begin = i == 0 ? 0 : ends[i - 1];
            const bool open = i + 1 == ends.size();
            windows.push_back(transcriber.transcribeWindow(sound, begin, ends[i], loudest, transcriber.prompt(windows),
                stop, open && !ended ? std::optional(moreSound) : std::nullopt));
            if (i + 1 < ends.size() && !stop.stop_requested())
                complete.push_back(windows.back());
        }
        return whisper::Transcriber::join(windows);
    }
};

WhisperRecognizer::WhisperRecognizer(const std::filesystem::path& modelFolder, Options options)
    : transcriber_(std::make_shared<whisper::Transcriber>(modelFolder, std::max(1, options.threads)))
    , threads_(std::max(1, options.threads))
{
}

WhisperRecognizer::~WhisperRecognizer()
{
    std::lock_guard lock(mutex_);
    current_.request_stop();
}

bool WhisperRecognizer::supportsOnDeviceRecognition() const
{
    return true;
}

std::unique_ptr<SpeechRecognitionTask> WhisperRecognizer::recognize(
    std::shared_ptr<SpeechRecognitionRequest> request, ResultHandler handler)
{
    std::stop_source stop;
    {
        std::lock_guard lock(mutex_);
        current_.request_stop();
        current_ = stop;
    }
    queue_.async([transcriber = transcriber_, threads = threads_, request = std::move(request),
                     handler = std::move(handler), token = stop.get_token()] {
        Recognition::run(*transcriber, threads, *request, handler, token);
    });
    return std::make_unique<StopSourceRecognitionTask>(std::move(stop));
}
