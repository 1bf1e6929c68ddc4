/*
 * Turns text into audio samples by tokenizing it, generating latent frames and decoding them,
 * either as one whole result or as chunks handed to a sink while generation goes on.
 * Whole-utterance calls run the stages one after the other on the full thread pool. The streaming
 * call makes its first chunk that way, then, given enough threads, generates on a second thread
 * while the calling thread decodes, with a bounded queue between them. The generator's and
 * decoder's caches live in the model and carry over from frame to frame, so a new utterance has to
 * start by clearing them.
 */
#include "pocket_tts.h"

#include "diagnostics.h"
#include "ops/TensorOps.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace velmio::speech_engine {

using namespace runtime::ops;

namespace {

// Runs `work`; a tensor failure becomes InferenceFailed with `prefix` before its text.
template <class Work> auto inference(const std::string& prefix, Work&& work) -> EngineResult<decltype(work())>
{
    // A tensor failure becomes a returned error, while any other exception passes through to the
    // caller.
    try {
        return work();
    } catch (const runtime::TensorError& error) {
        return PocketTTSError::inference_failed(prefix + error.what());
    }
}

// Three ids 5, 6 and 7 give "[5, 6, 7]", and an empty list gives "[]".
std::string id_list(const std::vector<std::uint32_t>& ids)
{
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i)
        text += (i ? ", " : "") + std::to_string(ids[i]);
    return text + "]";
}

}

PocketTTSModel::PocketTTSModel(FlowLM flow_lm, MimiDecoder mimi, PocketTokenizer tokenizer, VoiceBank voices,
    int threads)
    : flow_lm_(std::move(flow_lm))
    , mimi_(std::move(mimi))
    , tokenizer_(std::move(tokenizer))
    , voices_(std::move(voices))
    , pool_(std::make_unique<runtime::ThreadPool>(threads))
{
    // The two stage pools are created together or not at all, so testing one of them is enough
    // later. They come on top of the full pool: 8 threads give pools of 8, 6 and 2.
    if (auto split = StageThreads::split(threads)) {
        generator_pool_ = std::make_unique<runtime::ThreadPool>(split->generator);
        decoder_pool_ = std::make_unique<runtime::ThreadPool>(split->decoder);
    }
}

EngineResult<Unit> PocketTTSModel::configure(const TTSConfig& config)
{
    // A rejected configuration leaves the previous one in force.
    auto valid = config.validate();
    if (!valid)
        return valid.error();
    config_ = config;
    return Unit{};
}

EngineResult<PocketTTSModel::Prepared> PocketTTSModel::prepare(const std::string& text, bool traced) const
{
    auto ids = tokenizer_.encode(text);
    if (!ids)
        return ids.error();
    if (traced)
        trace("[PocketTTS] tokenized to " + std::to_string(ids.value().size()) + " tokens: " + id_list(ids.value()));
    std::vector<std::int64_t> wide(ids.value().begin(), ids.value().end());
    // A custom voice wins over the configured index, and an index past the end of the bank yields
    // null instead of an error. The pointer refers into this model, so it holds only as long as
    // the custom voice and the bank stay unchanged.
    const VoiceEmbedding* voice = custom_voice_ ? &*custom_voice_
        : config_.voice_index < voices_.embeddings().size() ? &voices_.embeddings()[config_.voice_index]
                                                             : nullptr;
    // The ids become a batch of one: seven tokens give the shape [1, 7].
    return inference("", [&] {
        return Prepared{fromInts(wide, {1, static_cast<std::int64_t>(wide.size())}), voice};
    });
}

EngineResult<std::vector<float>> PocketTTSModel::synthesize(const std::string& text)
{
    trace("[PocketTTS] synthesize called with text len: " + std::to_string(text.size()));
    auto prepared = prepare(text, true);
    if (!prepared)
        return prepared.error();
    auto [tokens, voice] = prepared.value();
    trace("[PocketTTS] token tensor shape: " + dims_text(tokens.shape()));
    trace(std::string("[PocketTTS] voice embedding loaded: ") + (voice ? "true" : "false"));
    // The generator's cache still holds the previous utterance, so it is cleared before the first
    // latent is made.
    flow_lm_.reset_cache();
    trace("[PocketTTS] generating latents with 1 flow step (consistency model)");
    // The step count is fixed at 1 here; the configured consistency_steps matters to the streaming
    // call alone.
    auto latents = flow_lm_.generate_latents(*pool_, tokens, voice, 1, config_.temperature);
    if (!latents)
        return PocketTTSError::inference_failed("FlowLM: " + latents.error());
    // These figures describe the latents as generated, before denormalizing changes their scale.
    Summary stats = summarise(latents.value());
    trace("[PocketTTS] latents shape: " + dims_text(latents.value().shape()));
    trace("[PocketTTS] latent stats: mean=" + fixed(stats.mean, 4) + ", std=" + fixed(stats.std, 4) + ", min="
        + fixed(stats.min, 4) + ", max=" + fixed(stats.max, 4));
    auto scaled = flow_lm_.denormalize_latents(latents.value());
    if (!scaled)
        return PocketTTSError::inference_failed("Denormalize: " + scaled.error());
    trace("[PocketTTS] decoding with Mimi (batch transformer, streaming SEANet)...");
    // This pass uses a fresh convolution state and leaves the decoder's caches alone, so no
    // decoder reset is needed.
    auto audio = mimi_.forward_streaming(*pool_, scaled.value());
    if (!audio)
        return PocketTTSError::inference_failed("Mimi: " + audio.error());
    trace("[PocketTTS] audio tensor shape: " + dims_text(audio.value().shape()));
    return inference("", [&] {
        std::vector<float> samples = toFloats(squeeze(audio.value(), 0));
        double peak = 0.0, total = 0.0;
        for (float sample : samples) {
            peak = std::max(peak, static_cast<double>(std::abs(sample)));
            total += std::abs(sample);
        }
        // At 1,920 samples a frame, 78,720 samples are 41 frames.
        trace("[PocketTTS] final audio samples: " + std::to_string(samples.size()) + " (expect ~78720 for test phrase)");
        trace("[PocketTTS] audio max amplitude: " + fixed(peak, 4) + " (expect > 0.01)");
        // An empty result reports a mean of 0 instead of dividing by zero.
        trace("[PocketTTS] audio mean amplitude: " + fixed(samples.empty() ? 0.0 : total / samples.size(), 4));
        return samples;
    });
}

namespace {

// Frames on their way from the generator's thread to the decoding one: the generator waits
// while `capacity` frames are queued, the decoder while none is; the decoder may stop the run.
class FrameQueue {
public:
    explicit FrameQueue(std::size_t capacity)
        : capacity_(capacity)
    {
    }

    // Generator side: false once the run is stopped.
    bool push(LatentFrame frame)
    {
        std::unique_lock lock(mutex_);
        // Waiting while the queue is full bounds how far generation can run ahead of decoding. A
        // stop also ends the wait, and the frame in hand is then dropped even if there is room.
        changed_.wait(lock, [&] { return stopped_ || frames_.size() < capacity_; });
        if (stopped_)
            return false;
        frames_.push_back(std::move(frame));
        // Both sides wait on this one condition variable for different reasons, hence notify_all.
        changed_.notify_all();
        return true;
    }
    // Generator side: no more frames.
    void finish()
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    // The next frame; none once the generator finished and every frame was taken.
    std::optional<LatentFrame> pop()
    {
        std::unique_lock lock(mutex_);
        // Queued frames are still handed out after the generator has finished, so an empty queue
        // at this point means that nothing more will come.
        changed_.wait(lock, [&] { return !frames_.empty() || finished_; });
        if (frames_.empty())
            return std::nullopt;
        LatentFrame frame = std::move(frames_.front());
        frames_.pop_front();
        changed_.notify_all();
        return frame;
    }
    bool finished()
    {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    void stop()
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<LatentFrame> frames_;
    std::size_t capacity_;
    bool finished_ = false;
    bool stopped_ = false;
};

// Stops the queue when it goes out of scope, also while an exception passes.
struct StopOnExit {
    FrameQueue& queue;
    ~StopOnExit() { queue.stop(); }
};

}

std::optional<StageThreads> StageThreads::split(int threads)
{
    if (threads < 3)
        return std::nullopt;
    // The decoder gets a quarter of the threads, rounded down but at least one: 3 split into 2 and
    // 1, 8 into 6 and 2, 11 into 9 and 2.
    int decoder = std::max(1, threads / 4);
    return StageThreads{threads - decoder, decoder};
}

// The chunk being filled, the decoder's state and how the run stands.
class PocketTTSModel::ChunkDelivery {
public:
    ChunkDelivery(PocketTTSModel& model, StreamingMimiState state, const ChunkSink& sink)
        : model_(model)
        , state_(std::move(state))
        , sink_(sink)
    {
    }

    // Buffers a frame; true when the buffer holds a chunk to deliver.
    bool add(const LatentFrame& frame)
    {
        buffer_.push_back(frame.latent);
        // The end of speech closes a chunk early, so the last one may be shorter than
        // chunk_frames.
        return static_cast<std::int64_t>(buffer_.size()) >= chunk_frames || frame.end_of_speech;
    }
    // Decodes the buffer on `pool` and hands its samples to the sink; false when the run
    // must stop: the sink said so or decoding failed.
    bool deliver(ThreadPool& pool, bool is_final)
    {
        try {
            // The buffered latents are joined along the frame axis and decoded in one call. That
            // call advances state_ and the decoder's caches, so chunks must be delivered in the
            // order their frames were generated, one at a time.
            Tensor frames = model_.flow_lm_.denormalize_latents(cat(buffer_, 1)).value();
            buffer_.clear();
            std::vector<float> samples =
                toFloats(squeeze(model_.mimi_.forward_streaming_stateful(pool, frames, state_).value(), 0));
            // The sink is not called for an empty chunk.
            if (!samples.empty() && !sink_(samples, is_final))
                running_ = false;
        } catch (const runtime::TensorError& error) {
            failure_ = PocketTTSError::inference_failed(error.what());
            running_ = false;
        }
        return running_;
    }
    bool running() const { return running_; }
    void generator_failed(const std::string& message)
    {
        generator_failure_ = PocketTTSError::inference_failed("FlowLM streaming: " + message);
    }
    // After the generator's end: a decoding failure, a stop, a generator failure, or else
    // the frames still buffered as one more chunk.
    EngineResult<Unit> finish(ThreadPool& pool)
    {
        // A generator failure discards the frames still buffered. It is reported only if the run
        // was otherwise still going: a decoding failure takes precedence, and after a stop by the
        // sink the call returns success.
        if (!failure_ && running_ && generator_failure_)
            return *generator_failure_;
        if (running_ && !buffer_.empty())
            deliver(pool, false);
        // Checked after the last delivery, because that one can fail too.
        if (failure_)
            return *failure_;
        return Unit{};
    }

private:
    PocketTTSModel& model_;
    StreamingMimiState state_;
    // Held by reference, so the caller's sink must outlive the delivery.
    const ChunkSink& sink_;
    std::vector<Tensor> buffer_;
    bool running_ = true;
    std::optional<PocketTTSError> failure_;
    std::optional<PocketTTSError> generator_failure_;
};

EngineResult<Unit> PocketTTSModel::synthesize_true_streaming(const std::string& text, const ChunkSink& sink)
{
    auto prepared = prepare(text, false);
    if (!prepared)
        return prepared.error();
    auto [tokens, voice] = prepared.value();
    flow_lm_.reset_cache();
    // Generator cache, decoder cache and convolution state all start fresh together; a leftover in
    // any of them would carry the previous utterance into this one.
    mimi_.reset_decoder_cache();
    auto state = mimi_.init_streaming_state(1);
    if (!state)
        return PocketTTSError::inference_failed(state.error());
    // A configured step count of 0 is raised to 1.
    std::size_t steps = std::max<std::uint32_t>(config_.consistency_steps, 1);
    auto stream = flow_lm_.start_streaming(*pool_, tokens, voice);
    if (!stream)
        return PocketTTSError::inference_failed("FlowLM streaming: " + stream.error());
    ChunkDelivery delivery(*this, std::move(state).value(), sink);
    // The first chunk as soon as possible, on the whole budget; the rest side by side when
    // the budget has room for both stages.
    std::size_t in_turns = generator_pool_ ? 1 : std::numeric_limits<std::size_t>::max();
    // Without stage pools the chunk limit is never reached in practice, so the first call runs to
    // the end of the utterance and returns false. With them it returns true after one chunk if the
    // run is to go on, and the second stage continues the same stream and delivery.
    if (stream_in_turns(stream.value(), steps, delivery, in_turns))
        stream_side_by_side(stream.value(), steps, delivery);
    return delivery.finish(*pool_);
}

// Returns true only once the requested number of chunks is delivered and the run may continue. A
// generator failure, the end of the stream, a sink's refusal or a decoding failure gives false.
// Frames short of a full chunk stay in the delivery for its finish step.
bool PocketTTSModel::stream_in_turns(LatentStream& stream, std::size_t steps, ChunkDelivery& delivery,
    std::size_t chunks)
{
    for (std::size_t delivered = 0; delivered < chunks;) {
        auto frame = flow_lm_.next_frame(*pool_, stream, steps, config_.temperature);
        if (!frame) {
            delivery.generator_failed(frame.error());
            return false;
        }
        if (!frame.value())
            return false;
        if (!delivery.add(*frame.value()))
            continue;
        if (!delivery.deliver(*pool_, frame.value()->end_of_speech))
            return false;
        ++delivered;
    }
    return true;
}

void PocketTTSModel::stream_side_by_side(LatentStream& stream, std::size_t steps, ChunkDelivery& delivery)
{
    // The queue and the two failure slots are declared outside the block so that they outlive the
    // thread that writes to them.
    FrameQueue queue(2 * chunk_frames);
    std::optional<std::string> failure;
    std::exception_ptr thrown;
    {
        std::jthread generator([&] {
            try {
                for (;;) {
                    auto frame = flow_lm_.next_frame(*generator_pool_, stream, steps, config_.temperature);
                    if (!frame)
                        failure = frame.error();
                    // The generator ends on a failure, at the end of the stream, or when the queue
                    // has been stopped.
                    if (!frame || !frame.value() || !queue.push(std::move(*frame.value())))
                        break;
                }
            } catch (...) {
                // An exception leaving the thread's function would end the whole program, so it is
                // kept and rethrown on the calling thread.
                thrown = std::current_exception();
            }
            // Runs after a failure or an exception as well; otherwise the decoding loop would wait
            // forever for another frame.
            queue.finish();
        });
        // Destroyed before the generator object, whose destructor joins. If decoding ends early,
        // this wakes a generator blocked on a full queue, which the join would otherwise wait for
        // without end.
        StopOnExit stop{queue};  // left before the thread is joined
        // Decoding and the sink run on the calling thread, as they do for the first chunk.
        while (auto frame = queue.pop()) {
            // Once the generator has finished, its threads are free for the decoder.
            if (delivery.add(*frame)
                && !delivery.deliver(queue.finished() ? *pool_ : *decoder_pool_, frame->end_of_speech))
                break;
        }
    }
    // The join has already happened, so both slots can be read without a lock.
    if (thrown)
        std::rethrow_exception(thrown);
    if (failure)
        delivery.generator_failed(*failure);
}

EngineResult<std::vector<float>> PocketTTSModel::decode_latents(const std::vector<float>& values, std::uint32_t frames)
{
    // Widened before multiplying: 134,217,728 frames times 32 would wrap to 0 in 32 bits. Three
    // frames need 96 floats.
    std::uint64_t expected = static_cast<std::uint64_t>(frames) * 32;
    if (values.size() != expected)
        return PocketTTSError::inference_failed("Expected " + std::to_string(expected) + " floats for "
            + std::to_string(frames) + " frames, got " + std::to_string(values.size()));
    auto latents = inference("", [&] { return fromFloats(values, {1, static_cast<std::int64_t>(frames), 32}); });
    if (!latents)
        return latents.error();
    trace("[PocketTTS] decode_latents: input shape " + dims_text(latents.value().shape()));
    // The values go to the decoder as given, without the denormalizing step that synthesize
    // applies.
    auto audio = mimi_.forward_streaming(*pool_, latents.value());
    if (!audio)
        return PocketTTSError::inference_failed("Mimi decode: " + audio.error());
    return inference("", [&] {
        std::vector<float> samples = toFloats(squeeze(audio.value(), 0));
        trace("[PocketTTS] decode_latents: output " + std::to_string(samples.size()) + " samples");
        return samples;
    });
}

EngineResult<LatentSynthesis> PocketTTSModel::synthesize_with_latents(const std::string& text)
{
    trace("[PocketTTS] synthesize_with_latents called with text len: " + std::to_string(text.size()));
    auto prepared = prepare(text, true);
    if (!prepared)
        return prepared.error();
    auto [tokens, voice] = prepared.value();
    flow_lm_.reset_cache();
    auto latents = flow_lm_.generate_latents(*pool_, tokens, voice, 1, config_.temperature);
    if (!latents)
        return PocketTTSError::inference_failed("FlowLM: " + latents.error());
    LatentSynthesis result;
    result.shape = latents.value().shape();
    trace("[PocketTTS] latents shape: " + dims_text(result.shape));
    // The returned latents are the generator's own output, copied before denormalizing.
    result.latents = toFloats(latents.value());
    auto scaled = flow_lm_.denormalize_latents(latents.value());
    if (!scaled)
        return PocketTTSError::inference_failed("Denormalize: " + scaled.error());
    // Decodes frame by frame, unlike synthesize, and empties the decoder's caches itself, so no
    // reset comes before it.
    auto audio = mimi_.forward_true_streaming(*pool_, scaled.value());
    if (!audio)
        return PocketTTSError::inference_failed("Mimi: " + audio.error());
    return inference("", [&] {
        result.samples = toFloats(squeeze(audio.value(), 0));
        return result;
    });
}

std::string PocketTTSModel::debug_text() const
{
    // Version and parameter count are fixed text; the sample rate and voice count are read from
    // the model.
    return "PocketTTSModel { version: \"1.0.2\", parameter_count: 117856642, sample_rate: "
        + std::to_string(sample_rate()) + ", voice_count: " + std::to_string(voice_count()) + " }";
}

}
