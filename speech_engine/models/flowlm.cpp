/*
 * Generates speech latents one frame at a time from text tokens and an optional voice prompt. A
 * generation empties the per-layer caches, runs voice and then text through the layers to fill
 * them, and then feeds each new frame back as the next input until the end-of-speech logit or the
 * step budget stops it. The caches live in the model, not in LatentStream, so one model carries
 * one generation at a time: starting another, or resetting the caches, breaks a stream under way.
 * The whole-phrase and the streamed path each have their own step loop, so a change to the step
 * must be made in both.
 */
#include "flowlm.h"

#include "diagnostics.h"
#include "modules/linear.h"
#include "ops/Elementwise.h"
#include "ops/TensorOps.h"

namespace velmio::speech_engine {

using namespace runtime::ops;

std::atomic<std::uint64_t> DEBUG_COUNTER{0};

namespace {

std::string stats_text(const Tensor& tensor)
{
    Summary s = summarise(tensor);
    return "mean=" + fixed(s.mean, 6) + ", std=" + fixed(s.std, 6);
}

std::string full_stats_text(const Tensor& tensor)
{
    Summary s = summarise(tensor);
    return "mean=" + fixed(s.mean, 6) + ", std=" + fixed(s.std, 6) + ", min=" + fixed(s.min, 6) + ", max="
        + fixed(s.max, 6) + ", first 8: " + first_values(tensor, 0);
}

// Summarises the whole tensor to build its text, so callers reach it only when a tag is set.
void dump(const std::string& tag, const std::string& what, const Tensor& tensor)
{
    trace(tag + " " + what + " first 8: " + first_values(tensor, 0));
    trace(tag + " " + what + " mean: " + fixed(summarise(tensor).mean, 6));
}

}

FlowLMConfig FlowLMConfig::from_weights(const WeightLoader& weights)
{
    FlowLMConfig config;
    // Answers a shape only for a tensor of rank two; a missing tensor or another rank gives
    // nullopt, and the caller keeps its default.
    auto matrix = [&](const std::string& name) {
        auto shape = weights.shapeOf(name);
        return shape && shape->size() == 2 ? shape : std::nullopt;
    };
    if (auto embed = matrix("conditioner.embed.weight")) {
        config.vocab_size = (*embed)[0];
        config.d_model = (*embed)[1];
        // A width of 1024 gives 16 heads. A width below 64 divides to 0, which the lower bound
        // raises to 1.
        config.num_heads = std::max<std::int64_t>(1, config.d_model / 64);
    }
    if (auto linear1 = matrix("transformer.layers.0.linear1.weight"))
        config.hidden_dim = (*linear1)[0];
    // The count restarts from 0 only if layer 0 exists; otherwise the default stays. It ends at
    // the first gap, so layers 0, 1 and 3 count as 2.
    if (weights.contains("transformer.layers.0.linear1.weight")) {
        config.num_layers = 0;
        while (weights.contains("transformer.layers." + std::to_string(config.num_layers) + ".linear1.weight"))
            ++config.num_layers;
    }
    // Weights are stored output × input, so the latent size is the second dimension here, while
    // hidden_dim and flow_width come from the first.
    if (auto input = matrix("input_linear.weight"))
        config.latent_dim = (*input)[1];
    if (auto cond = matrix("flow_net.cond_embed.weight"))
        config.flow_width = (*cond)[0];
    if (weights.contains("flow_net.res_blocks.0.in_ln.weight")) {
        config.flow_res_blocks = 0;
        while (weights.contains("flow_net.res_blocks." + std::to_string(config.flow_res_blocks) + ".in_ln.weight"))
            ++config.flow_res_blocks;
    }
    return config;
}

Result<TransformerLayer> TransformerLayer::create(const FlowLMConfig& config, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        TransformerLayer layer;
        layer.self_attn_ =
            FusedMultiHeadAttention::create(config.d_model, config.num_heads, weights.pushPrefix("self_attn")).value();
        // Takes the layer's own prefix unextended, because the MLP tensors, such as linear1, sit
        // directly under the layer.
        layer.mlp_ = SimpleMLP::create(config.d_model, config.hidden_dim, weights).value();
        layer.norm1_ = LayerNorm::create(config.d_model, weights.pushPrefix("norm1"), config.norm_eps).value();
        layer.norm2_ = LayerNorm::create(config.d_model, weights.pushPrefix("norm2"), config.norm_eps).value();
        return layer;
    });
}

// `cache` must belong to this layer alone: FlowLM pairs layer i with kv_caches_[i], and passes
// null for an uncached run.
Result<Tensor> TransformerLayer::forward(ThreadPool& pool, const Tensor& x, const RotaryEmbedding& rope,
    KVCache* cache) const
{
    return runtime::attempt([&] {
        // fetch_add returns the count before this call. With six layers and a voice not yet
        // cached, the first generation uses 0 to 5 for the voice, 6 to 11 for the text and 12
        // onwards for the steps, so 6 and 12 are both layer 0. The tags describe that case only;
        // other layer counts or later phrases shift the numbers.
        std::uint64_t call = DEBUG_COUNTER.fetch_add(1);
        std::string tag = call == 6 ? "[Layer0-Text]" : call == 12 ? "[Layer0-Step0]" : "";
        Tensor h = norm1_.forward(x).value();
        if (!tag.empty())
            dump(tag, "norm1", h);
        // The residual adds the input as it was before norm1; only the attention sees the
        // normalised values.
        Tensor x1 = add(x, self_attn_.forward(pool, h, &rope, cache, true).value());
        if (!tag.empty())
            dump(tag, "after attn+residual", x1);
        Tensor normed = norm2_.forward(x1).value();
        if (!tag.empty())
            dump(tag, "norm2", normed);
        Tensor m = mlp_.forward(pool, normed).value();
        if (!tag.empty())
            dump(tag, "mlp", m);
        Tensor out = add(x1, m);
        if (!tag.empty())
            dump(tag, "output", out);
        return out;
    });
}

Result<FlowLM> FlowLM::create(const FlowLMConfig& config, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        FlowLM model;
        model.config_ = config;
        model.embed_ =
            TextEmbedding::create(config.vocab_size, config.d_model, weights.pushPrefix("conditioner.embed")).value();
        for (std::int64_t i = 0; i < config.num_layers; ++i)
            model.layers_.push_back(
                TransformerLayer::create(config, weights.pushPrefix("transformer.layers." + std::to_string(i))).value());
        // This epsilon is fixed here; config.norm_eps reaches only the norms inside the layers.
        model.out_norm_ = LayerNorm::create(config.d_model, weights.pushPrefix("out_norm"), 1e-5).value();
        model.flow_net_ = FlowNet::create(config.flow_net(), weights.pushPrefix("flow_net")).value();
        model.input_linear_ = load_linear(weights.pushPrefix("input_linear"), config.latent_dim, config.d_model, false);
        // A single output per hidden state, which is why the step loops read element 0 as the
        // logit.
        model.out_eos_ = load_linear(weights.pushPrefix("out_eos"), config.d_model, 1, true);
        // The test for less than 1 comes first so that the remainder never divides by zero. Width
        // 1024 with 16 heads passes and gives the rotary embedding 64 values per head; width 1000
        // leaves a remainder of 8 and fails.
        if (config.num_heads < 1 || config.d_model % config.num_heads != 0)
            runtime::failTensor("FlowLM: width " + std::to_string(config.d_model) + " does not split into "
                + std::to_string(config.num_heads) + " heads");
        model.rope_ =
            RotaryEmbedding::create(config.d_model / config.num_heads, config.max_seq_len, config.rope_theta).value();
        // One cache per layer, in the same order as layers_; the loops index both with the same i.
        model.kv_caches_.resize(static_cast<std::size_t>(config.num_layers));
        model.emb_mean_ = weights.get("emb_mean", {config.latent_dim});
        model.emb_std_ = weights.get("emb_std", {config.latent_dim});
        model.bos_emb_ = weights.get("bos_emb", {config.latent_dim});
        trace("[FlowLM] emb_mean first 8: " + first_values(model.emb_mean_, 0));
        trace("[FlowLM] emb_std first 8: " + first_values(model.emb_std_, 0));
        trace("[FlowLM] bos_emb first 8: " + first_values(model.bos_emb_, 0));
        trace("[FlowLM] bos_emb mean: " + fixed(summarise(model.bos_emb_).mean, 6));
        return model;
    });
}

std::size_t FlowLM::max_steps(std::int64_t tokens)
{
    // 12 tokens allow 90 steps; even 0 tokens allow 30.
    return static_cast<std::size_t>(static_cast<float>(tokens) * 5.0f + 30.0f);
}

std::size_t FlowLM::extra_frames(std::int64_t tokens)
{
    // Adding 3 before the integer division rounds up: 1 token gives 1, 9 give 3, and 40 give 10,
    // capped to 5. Zero tokens give 0.
    return static_cast<std::size_t>(std::min<std::int64_t>((tokens + 3) / 4, 5));
}

// Leaves voice_prefix_ alone, so the saved voice caches survive from one phrase to the next.
void FlowLM::reset_cache()
{
    for (KVCache& cache : kv_caches_)
        cache.clear();
}

std::size_t FlowLM::cache_seq_len() const
{
    // The first layer speaks for all, since a cached pass takes the same sequence through every
    // layer. Without layers the length is 0.
    return kv_caches_.empty() ? 0 : static_cast<std::size_t>(kv_caches_.front().seq_len());
}

Result<Tensor> FlowLM::denormalize_latents(const Tensor& latents) const
{
    // Undoes the normalisation per latent channel: a value of 2 with std 0.5 and mean 1 becomes 2
    // × 0.5 + 1 = 2. The generating methods return latents without this step, so callers apply it
    // themselves.
    return runtime::attempt([&] { return add(mul(latents, emb_std_), emb_mean_); });
}

// Without use_cache each layer gets a null cache and kv_caches_ stays as it was.
Tensor FlowLM::run_layers(ThreadPool& pool, Tensor x, bool use_cache)
{
    for (std::size_t i = 0; i < layers_.size(); ++i)
        x = layers_[i].forward(pool, x, rope_, use_cache ? &kv_caches_[i] : nullptr).value();
    return x;
}

void FlowLM::prefill(ThreadPool& pool, const Tensor& tokens, const VoiceEmbedding* voice, bool traced)
{
    // Whatever the last phrase left must go first, or this phrase would continue from it.
    reset_cache();
    Tensor text = embed_.forward(tokens).value();
    std::int64_t batch = text.dim(0);
    // Does the work of run_layers with caches on, adding traces for the first and last layer.
    auto after_layers = [&](Tensor x) {
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            x = layers_[i].forward(pool, x, rope_, &kv_caches_[i]).value();
            if (traced && (i == 0 || i + 1 == layers_.size()))
                trace("[FlowLM] after layer " + std::to_string(i) + ": " + stats_text(x));
        }
        return x;
    };
    if (voice) {
        const Tensor& prompt = voice->embedding();
        if (prompt.rank() != 2 || prompt.dim(1) != config_.d_model)
            runtime::failTensor("voice prompt of shape " + shapeText(prompt.shape()) + " does not fit width "
                + std::to_string(config_.d_model));
        // Adding the prompt to zeros broadcasts P × d_model to batch × P × d_model, the rank the
        // layers get from the text too.
        Tensor frames = add(Tensor::zeros(runtime::DType::F32, {batch, prompt.dim(0), prompt.dim(1)}), prompt);
        if (traced) {
            trace("[FlowLM] Phase 1: Processing voice embeddings");
            trace("[FlowLM] voice shape: " + dims_text(frames.shape()) + ", " + stats_text(frames));
        }
        // The voice phase sees only the voice, so its caches are those of the last phrase with
        // the same prompt and batch.
        std::vector<float> values = toFloats(frames);
        // Compares the prompt's values, not its address, so an equal voice held in another object
        // also hits. A hit skips the layers, so their traces do not appear and DEBUG_COUNTER does
        // not advance.
        if (voice_prefix_ && voice_prefix_->shape == frames.shape() && voice_prefix_->prompt == values) {
            // The text and the steps go on to extend kv_caches_, so reuse depends on the saved
            // caches staying as they were at the end of the voice.
            kv_caches_ = voice_prefix_->caches;
        } else {
            // Dropped before the layers run, so a failure among them leaves no saved prefix and
            // the next call computes it afresh.
            voice_prefix_.reset();
            after_layers(frames);
            // Must be saved before the text runs, while the caches hold nothing but the voice. The
            // output of after_layers is not needed; filling the caches is its purpose.
            voice_prefix_ = VoicePrefix{frames.shape(), std::move(values), kv_caches_};
        }
        if (traced)
            trace("[FlowLM] Voice processed, KV cache size: " + std::to_string(cache_seq_len()));
    }
    if (traced) {
        trace("[FlowLM] Phase 2: Processing text embeddings");
        trace("[FlowLM] text shape: " + dims_text(text.shape()) + ", " + stats_text(text));
        trace("[FlowLM] text RoPE offset: " + std::to_string(cache_seq_len()));
    }
    // Runs after the voice so that the text follows it in the same caches. The result serves the
    // traces only: generation starts from bos_emb_, not from the last text state.
    Tensor hidden = after_layers(text);
    if (traced) {
        trace("[FlowLM] text final hidden: " + stats_text(hidden));
        trace("[FlowLM] Text processed, KV cache size: " + std::to_string(cache_seq_len()));
    }
}

Result<Tensor> FlowLM::generate_latents(ThreadPool& pool, const Tensor& tokens, const VoiceEmbedding* voice,
    std::size_t steps, float temperature, std::vector<float>* eos_logits)
{
    return runtime::attempt([&] {
        if (tokens.rank() != 2)
            runtime::failTensor("FlowLM: token ids of shape " + shapeText(tokens.shape()) + " are not 1 × T");
        prefill(pool, tokens, voice, true);
        std::int64_t count = tokens.dim(1);
        std::size_t max_len = max_steps(count);
        std::size_t extra = extra_frames(count);
        // Shaped like a generated frame, 1 × 1 × latent, so the first step goes through the same
        // code as later ones.
        Tensor input = reshape(bos_emb_, {1, 1, config_.latent_dim});
        trace("[FlowLM] starting autoregressive generation, max_len=" + std::to_string(max_len));
        // For the trace alone; step 0 projects the same input again.
        Tensor projected_bos = input_linear_.forward(pool, input);
        trace("[FlowLM] input_linear(bos_emb) first 8: " + first_values(projected_bos, 0) + ", mean="
            + fixed(summarise(projected_bos).mean, 6));
        std::vector<Tensor> frames;
        std::vector<float> logits;
        std::optional<std::size_t> end_step;
        bool stopped_by_budget = false;
        for (std::size_t s = 0; s < max_len; ++s) {
            if (s <= 5 || s == 35 || s == 36)
                trace("[LATENT] step " + std::to_string(s) + ": " + stats_text(input) + ", first 8: "
                    + first_values(input, 0));
            Tensor x = input_linear_.forward(pool, input);
            // Runs the layers inline only to trace each one. It must stay equal to run_layers with
            // caches on, or this step would compute something different from its neighbours.
            if (s == 36) {
                trace("[INPUT-L0] " + stats_text(x) + ", first 8: " + first_values(x, 0));
                for (std::size_t i = 0; i < layers_.size(); ++i) {
                    x = layers_[i].forward(pool, x, rope_, &kv_caches_[i]).value();
                    trace("[LAYER-" + std::to_string(i) + "] " + full_stats_text(x));
                }
            } else {
                x = run_layers(pool, x, true);
            }
            // Drops the length-one time dimension, 1 × 1 × d_model to 1 × d_model; the unsqueeze
            // before the flow head puts it back.
            Tensor h = squeeze(out_norm_.forward(x).value(), 1);
            if (s == 36)
                trace("[FINAL] " + full_stats_text(h));
            if (s == 0 || s + 5 >= max_len)
                trace("[FlowLM] step " + std::to_string(s) + " hidden: " + stats_text(h));
            float logit = toFloats(out_eos_.forward(pool, h))[0];
            logits.push_back(logit);
            if (s % 10 == 0 || (s >= 36 && s <= 42) || logit > eos_threshold - 1.0f)
                trace("[EOS-TRAJ] step=" + std::to_string(s) + ", eos_logit=" + fixed(logit, 4)
                    + ", threshold=" + fixed(eos_threshold, 1));
            if (s >= 36 && s <= 42)
                trace("[EOS-DEBUG] step=" + std::to_string(s) + " hidden " + full_stats_text(h));
            // Only the first crossing counts; later logits above the threshold do not move
            // end_step, so the tail has a fixed length.
            if (!end_step && logit > eos_threshold) {
                end_step = s;
                trace("[FlowLM] EOS detected at step " + std::to_string(s) + ", logit=" + fixed(logit, 4));
            }
            // Leaves before the flow head runs. With end_step 10 and extra 3, steps 10 to 12 still
            // give frames and step 13 stops, so there are 13 frames but 14 logits, the last logit
            // having no frame.
            if (end_step && s >= *end_step + extra) {
                trace("[FlowLM] stopping after " + std::to_string(extra) + " frames post-EOS");
                stopped_by_budget = true;
                break;
            }
            Tensor latent = flow_net_.generate(pool, unsqueeze(h, 1), steps, temperature).value();
            frames.push_back(latent);
            // The frame goes back in as generated, still normalised, the same form in which
            // bos_emb_ started the loop.
            input = latent;
            if (s % 10 == 0)
                trace("[FlowLM] step " + std::to_string(s) + "/" + std::to_string(max_len) + ", eos_logit="
                    + fixed(logit, 4));
        }
        if (!end_step && !stopped_by_budget)
            trace("[FlowLM] WARNING: reached max length without EOS");
        // Reached only if the end falls on step 0 with extra 0, which needs zero tokens, since the
        // budget is at least 30 steps.
        if (frames.empty())
            runtime::failTensor("No latents generated");
        // Joins N frames of 1 × 1 × latent along time into 1 × N × latent.
        Tensor latents = cat(frames, 1);
        trace("[FlowLM] generated " + std::to_string(frames.size()) + " latent frames");
        if (!logits.empty()) {
            Summary summary = summarise(logits);
            trace("[EOS-SUMMARY] min=" + fixed(summary.min, 4) + ", max=" + fixed(summary.max, 4) + ", mean="
                + fixed(summary.mean, 4) + ", count=" + std::to_string(logits.size()));
        }
        trace("[FlowLM] final latents shape: " + dims_text(latents.shape()));
        // Moved out last, because the summary above still reads the logits. A call that fails
        // earlier leaves the caller's vector untouched.
        if (eos_logits)
            *eos_logits = std::move(logits);
        return latents;
    });
}

Result<Tensor> FlowLM::generate_latents_streaming(ThreadPool& pool, const Tensor& tokens,
    const VoiceEmbedding* voice, std::size_t steps, float temperature, const FrameHandler& handler)
{
    return runtime::attempt([&] {
        LatentStream stream = start_streaming(pool, tokens, voice).value();
        std::vector<Tensor> frames;
        while (auto frame = next_frame(pool, stream, steps, temperature).value()) {
            // Runs between steps on the calling thread, so it must not start another generation on
            // this model, which would empty the caches in use.
            bool stop = handler(frame->latent, frame->end_of_speech);
            // Kept before the stop is honoured, so the returned latents include the last frame the
            // handler saw.
            frames.push_back(frame->latent);
            if (stop)
                break;
        }
        if (frames.empty())
            runtime::failTensor("No latents generated");
        return cat(frames, 1);
    });
}

// The stream returned holds only the position; it is usable with this model alone, and only until
// its caches are reset or refilled.
Result<LatentStream> FlowLM::start_streaming(ThreadPool& pool, const Tensor& tokens, const VoiceEmbedding* voice)
{
    return runtime::attempt([&] {
        if (tokens.rank() != 2)
            runtime::failTensor("FlowLM: token ids of shape " + shapeText(tokens.shape()) + " are not 1 × T");
        prefill(pool, tokens, voice, false);
        std::int64_t count = tokens.dim(1);
        // Starts at step 0 with no end found; both limits are fixed now from the token count.
        return LatentStream{reshape(bos_emb_, {1, 1, config_.latent_dim}), 0, max_steps(count), extra_frames(count),
            std::nullopt};
    });
}

// The step after the last frame: the budget's end, or `extra` frames past the end of speech.
Result<std::optional<LatentFrame>> FlowLM::next_frame(ThreadPool& pool, LatentStream& stream, std::size_t steps,
    float temperature)
{
    return runtime::attempt([&]() -> std::optional<LatentFrame> {
        std::size_t s = stream.step;
        // Tested before the layers run, so calling again after the end gives nullopt once more and
        // changes nothing. With end_step 10 and extra 3, step 13 still gives a frame and step 14
        // does not.
        if (s >= stream.max_len || (stream.end_step && s > *stream.end_step + stream.extra))
            return std::nullopt;
        Tensor x = run_layers(pool, input_linear_.forward(pool, stream.input), true);
        Tensor h = squeeze(out_norm_.forward(x).value(), 1);
        float logit = toFloats(out_eos_.forward(pool, h))[0];
        // True for one frame at most: once end_step is set, later logits above the threshold no
        // longer count.
        bool end_now = !stream.end_step && logit > eos_threshold;
        if (end_now)
            stream.end_step = s;
        Tensor latent = flow_net_.generate(pool, unsqueeze(h, 1), steps, temperature).value();
        // The position moves only once the frame exists; the next call depends on this input and
        // step matching the caches, which the layers have already extended.
        stream.input = latent;
        stream.step = s + 1;
        return LatentFrame{latent, end_now};
    });
}

Result<Tensor> FlowLM::forward(ThreadPool& pool, const Tensor& tokens, const VoiceEmbedding* voice, bool use_cache)
{
    return runtime::attempt([&] {
        Tensor x = embed_.forward(tokens).value();
        // Here the voice is added to the text states and takes no positions of its own, unlike
        // prefill, which runs it ahead of the text.
        if (voice)
            x = add(x, voice->expand_to_seq(x.dim(0), x.dim(1)).value());
        // With use_cache the run continues from whatever kv_caches_ hold, as nothing here empties
        // them; call reset_cache first for a fresh sequence.
        return out_norm_.forward(run_layers(pool, x, use_cache)).value();
    });
}

}
