// The Pocket speech engine's outside files, one per input chosen by its first byte:
//   0  a voice file (voices/<name>.safetensors) of the width the second byte gives;
//   1  tokenizer.model, a sentencepiece model, then used as the engine uses it;
//   2  model.safetensors: the sizes read from its shapes and both models built from it.
// Failures come back as results; any exception or crash is a fault.
#include "FuzzSupport.h"

#include "LoadError.h"
#include "Safetensors.h"
#include "models/flowlm.h"
#include "models/mimi.h"
#include "modules/embeddings.h"
#include "tokenizer.h"

namespace {

using namespace velmio::speech_engine;

void readVoice(std::string_view bytes, std::int64_t width)
{
    auto voice = VoiceEmbedding::from_bytes(std::make_shared<const std::string>(bytes), width);
    if (!voice)
        return;
    (void)voice.value().prompt_seq_len();
    (void)voice.value().expand_to_seq(1, 3);
}

void readTokenizer(std::string_view bytes)
{
    auto tokenizer = PocketTokenizer::from_bytes(std::string(bytes));
    if (!tokenizer)
        return;
    const PocketTokenizer& model = tokenizer.value();
    auto ids = model.encode("Hello world, it's 12:30 - caf\u00e9 \u4f60\u597d \U0001F389.");
    if (ids)
        (void)model.decode(ids.value());
    (void)model.decode({0, 1, static_cast<std::uint32_t>(model.vocab_size()), 0xffffffffu});
    (void)model.bos_token_id();
    (void)model.eos_token_id();
    (void)model.pad_token_id();
    (void)model.unk_token_id();
}

void readWeights(std::string_view bytes)
{
    std::shared_ptr<const velmio::runtime::SafetensorsFile> file;
    try {
        file = std::make_shared<const velmio::runtime::SafetensorsFile>(
            velmio::runtime::SafetensorsFile::parse(std::make_shared<const std::string>(bytes), "model.safetensors"));
    } catch (const velmio::runtime::LoadError&) {
        return;
    }
    const WeightLoader flowWeights(file, "flow_lm");
    (void)FlowLM::create(FlowLMConfig::from_weights(flowWeights), flowWeights);
    (void)MimiDecoder::create(MimiConfig{}, WeightLoader(file, "mimi"));
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view rest = fuzz::text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        readVoice(rest.substr(1), 1 + data[1] % 64);
        break;
    case 1:
        readTokenizer(rest);
        break;
    default:
        readWeights(rest);
        break;
    }
    return 0;
}
