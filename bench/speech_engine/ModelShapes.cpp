/*
 * Lists the names and shapes of the tensors that the benchmarks fill with random numbers in place
 * of trained weights. Both functions start with the tensors that occur once, append those of the
 * repeated layers with the index in the name, and finally put the model's prefix before every
 * name. Some sizes follow the config while others are literals, so a changed config may need
 * changes here too. The benchmarks pass the lists to randomWeights or writeRandomWeights.
 */
#include "ModelShapes.h"

namespace velmio::speech_engine::bench {

using runtime::Shape;

TensorShapes flowlmTensors(const FlowLMConfig& c)
{
    std::int64_t d = c.d_model, w = c.flow_width;
    // Linear weights are [outputs, inputs], so a bias has the length of its weight's first
    // dimension. Names stay without their prefix until the end.
    TensorShapes t = {{"conditioner.embed.weight", {c.vocab_size, d}},
        {"out_norm.weight", {d}}, {"out_norm.bias", {d}}, {"input_linear.weight", {d, c.latent_dim}},
        {"out_eos.weight", {1, d}}, {"out_eos.bias", {1}}, {"emb_mean", {c.latent_dim}}, {"emb_std", {c.latent_dim}},
        {"bos_emb", {c.latent_dim}}, {"flow_net.cond_embed.weight", {w, d}}, {"flow_net.cond_embed.bias", {w}},
        {"flow_net.input_proj.weight", {w, c.latent_dim}}, {"flow_net.input_proj.bias", {w}},
        {"flow_net.final_layer.adaLN_modulation.1.weight", {2 * w, w}},
        {"flow_net.final_layer.adaLN_modulation.1.bias", {2 * w}},
        {"flow_net.final_layer.linear.weight", {c.latent_dim, w}}, {"flow_net.final_layer.linear.bias", {c.latent_dim}}};
    for (std::int64_t i = 0; i < c.num_layers; ++i) {
        std::string p = "transformer.layers." + std::to_string(i) + ".";
        // One matrix holds three d x d projections stacked by rows: at width 1024 it is 3072 x
        // 1024.
        t.push_back({p + "self_attn.in_proj.weight", {3 * d, d}});
        t.push_back({p + "self_attn.out_proj.weight", {d, d}});
        t.push_back({p + "linear1.weight", {c.hidden_dim, d}});
        t.push_back({p + "linear2.weight", {d, c.hidden_dim}});
        for (const char* norm : {"norm1", "norm2"}) {
            t.push_back({p + norm + ".weight", {d}});
            t.push_back({p + norm + ".bias", {d}});
        }
    }
    for (int i = 0; i < 2; ++i) {
        std::string p = "flow_net.time_embed." + std::to_string(i) + ".";
        t.push_back({p + "freqs", {128}});
        // The 256 inputs are twice the 128 frequencies above, so the two literals must change
        // together.
        t.push_back({p + "mlp.0.weight", {w, 256}});
        t.push_back({p + "mlp.0.bias", {w}});
        t.push_back({p + "mlp.2.weight", {w, w}});
        t.push_back({p + "mlp.2.bias", {w}});
        t.push_back({p + "mlp.3.alpha", {w}});
    }
    for (std::int64_t b = 0; b < c.flow_res_blocks; ++b) {
        std::string p = "flow_net.res_blocks." + std::to_string(b) + ".";
        t.push_back({p + "in_ln.weight", {w}});
        t.push_back({p + "in_ln.bias", {w}});
        t.push_back({p + "mlp.0.weight", {w, w}});
        t.push_back({p + "mlp.0.bias", {w}});
        t.push_back({p + "mlp.2.weight", {w, w}});
        t.push_back({p + "mlp.2.bias", {w}});
        // Three values per channel here, against two in the final layer's modulation.
        t.push_back({p + "adaLN_modulation.1.weight", {3 * w, w}});
        t.push_back({p + "adaLN_modulation.1.bias", {3 * w}});
    }
    // Binding by reference renames the entries in place. Callers that look up a tensor need the
    // full name, such as flow_lm.out_eos.bias.
    for (auto& [name, shape] : t)
        name = "flow_lm." + name;
    return t;
}

TensorShapes mimiTensors(const MimiConfig& c)
{
    std::int64_t w = c.hidden_size;
    // The 1 in the upsampling weight means one filter of length 32 per channel, not a full w x w
    // mix.
    TensorShapes t = {{"quantizer.output_proj.weight", {w, c.latent_dim, 1}}, {"upsample.convtr.convtr.weight", {w, 1, 32}}};
    for (std::int64_t i = 0; i < c.num_layers; ++i) {
        std::string p = "decoder_transformer.transformer.layers." + std::to_string(i) + ".";
        for (const char* norm : {"norm1", "norm2"}) {
            t.push_back({p + norm + ".weight", {w}});
            t.push_back({p + norm + ".bias", {w}});
        }
        t.push_back({p + "self_attn.in_proj.weight", {3 * w, w}});
        t.push_back({p + "self_attn.out_proj.weight", {w, w}});
        t.push_back({p + "linear1.weight", {4 * w, w}});
        t.push_back({p + "linear2.weight", {w, 4 * w}});
        t.push_back({p + "layer_scale_1.scale", {w}});
        t.push_back({p + "layer_scale_2.scale", {w}});
    }
    // Takes a weight laid out as [out, in, kernel] and derives the bias length from its first
    // dimension. It adds "decoder." itself, so the name must come without it.
    auto conv = [&](const std::string& name, Shape weight) {
        std::int64_t out = weight[0];
        t.push_back({"decoder." + name + ".weight", weight});
        t.push_back({"decoder." + name + ".bias", {out}});
    };
    // From here on the widths are literals: 512 has to equal the config's hidden_size for the
    // stages to fit together.
    conv("model.0.conv", {512, 512, 7});
    struct Stage {
        std::int64_t in, out, kernel;
        int convtr, block;
    };
    // Each stage's input width is the previous one's output, and its kernel is twice its stride:
    // 12, 10 and 8 for 6, 5 and 4.
    for (Stage s : {Stage{512, 256, 12, 2, 3}, Stage{256, 128, 10, 5, 6}, Stage{128, 64, 8, 8, 9}}) {
        std::string convtr = "decoder.model." + std::to_string(s.convtr) + ".convtr";
        // Transposed convolutions store [in, out, kernel], so the bias follows the second
        // dimension and the conv helper would size it wrongly.
        t.push_back({convtr + ".weight", {s.in, s.out, s.kernel}});
        t.push_back({convtr + ".bias", {s.out}});
        std::string block = "model." + std::to_string(s.block) + ".block";
        // The block narrows to half the channels and widens again: the first stage gives {128,
        // 256, 3}, then {256, 128, 1}.
        conv(block + ".1.conv", {s.out / 2, s.out, 3});
        conv(block + ".3.conv", {s.out, s.out / 2, 1});
    }
    // Takes the last stage's 64 channels down to a single audio channel.
    conv("model.11.conv", {1, 64, 3});
    for (auto& [name, shape] : t)
        name = "mimi." + name;
    return t;
}

}
