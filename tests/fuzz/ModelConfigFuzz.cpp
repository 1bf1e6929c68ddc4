// config.json read with the typed reads a model makes. Any failure other than a LoadError
// is a fault.
#include "FuzzSupport.h"

#include "LoadError.h"
#include "ModelConfig.h"

// The input goes through a scratch file because the config is read from a path. If that read
// succeeds, typed reads are tried on a fixed set of keys, some both with and without a second
// argument.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using velmio::runtime::LoadError;
    const auto path = fuzz::writeScratchFile("config.json", fuzz::text(data, size));
    try {
        const auto config = velmio::runtime::ModelConfig::read(path);
        // Each read has its own catch, so one rejected key doesn't end the run: if hidden_size
        // throws a LoadError, vocab_size is still read.
        const auto attempt = [](auto read) {
            try {
                (void)read();
            } catch (const LoadError&) {
            }
        };
        for (const char* key : {"model_type", "torch_dtype", "hidden_act"})
            attempt([&] { return config.string(key); });
        for (const char* key : {"hidden_size", "num_hidden_layers", "num_attention_heads", "vocab_size"}) {
            attempt([&] { return config.count(key); });
            attempt([&] { return config.count(key, 1); });
        }
        for (const char* key : {"rope_theta", "rms_norm_eps"}) {
            attempt([&] { return config.number(key); });
            attempt([&] { return config.number(key, 1.0); });
        }
        attempt([&] { return config.boolean("tie_word_embeddings", false); });
        attempt([&] { return config.integers("eos_token_id"); });
    } catch (const LoadError&) {
    }
    return 0;
}
