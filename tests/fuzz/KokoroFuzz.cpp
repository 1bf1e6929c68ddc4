// A Kokoro voice folder's vocabulary and a phrase read aloud with it: tokens.txt, a NUL byte
// and a phrase of at most 2000 bytes. The folder holds a style table of the right size and
// a tiny model that echoes its inputs (written once per process); the English phonemizer
// is the real one, built once. The engine loads the folder and renders the phrase. Any
// failure other than the engine's FileError, ModelFailure and OnnxRuntimeError is a fault.
#include "FuzzSupport.h"

#include "FileError.h"
#include "KokoroONNX.h"
#include "ModelFailure.h"

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr std::size_t maximumPhraseBytes = 2000;

const std::filesystem::path& voiceFolder()
{
    static const std::filesystem::path folder = [] {
        const auto path = fuzz::scratchFolder() / "kokoro";
        std::filesystem::create_directories(path);
        fuzz::writeScratchFile("kokoro/voices.bin", {});
        std::filesystem::resize_file(path / "voices.bin", KokoroONNX::styleBytes);
        const std::string generate = "/usr/bin/python3 " VELMIO_SOURCE_DIR "/tests/Services/fixtures/make_kokoro_model.py "
            + (path / "model.onnx").string() + " echo";
        if (std::system(generate.c_str()) != 0)
            throw std::runtime_error("cannot write the echo model");
        return path;
    }();
    return folder;
}

// Every engine shares the one English phonemizer: building it reads the dictionaries.
class SharedPhonemizer : public KokoroPhonemizer {
public:
    std::vector<Token> tokens(const std::string& text) override { return english().tokens(text); }
    std::optional<std::string> spell(const std::string& word) override { return english().spell(word); }

private:
    static KokoroPhonemizer& english()
    {
        static const std::unique_ptr<KokoroPhonemizer> phonemizer = KokoroONNX::englishPhonemizer()();
        return *phonemizer;
    }
};

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::text(data, size);
    const auto split = input.find('\0');
    if (split == std::string_view::npos || size - split - 1 > maximumPhraseBytes)
        return 0;
    const std::string_view phrase = input.substr(split + 1);
    const QString folder = QString::fromStdString(voiceFolder().string());
    fuzz::writeScratchFile("kokoro/tokens.txt", input.substr(0, split));
    try {
        KokoroONNX engine(folder, [] { return std::make_unique<SharedPhonemizer>(); });
        (void)engine.render(QString::fromUtf8(phrase.data(), static_cast<qsizetype>(phrase.size())),
            static_cast<int>(phrase.size() % KokoroONNX::speakers));
    } catch (const FileError&) {
    } catch (const ModelFailure&) {
    } catch (const OnnxRuntimeError&) {
    }
    return 0;
}
