#include "PocketsphinxRecognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>
#include <soxr.h>

#include <QFileInfo>

#include <cstring>
#include <vector>

namespace {

constexpr double modelRate = 16'000;

struct DecoderFree {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
struct ConfigFree {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};
struct GrammarFree {
    void operator()(jsgf_t* grammar) const { jsgf_grammar_free(grammar); }
};
struct FsgFree {
    void operator()(fsg_model_t* fsg) const { fsg_model_free(fsg); }
};
struct SoxrFree {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using SoxrHandle = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrFree>;

// The frames of `audio` as mono floats in [-1, 1]; empty for a sample format it cannot read.
std::vector<float> monoSamples(const CapturedAudio& audio)
{
    const QAudioFormat& format = audio.format;
    const int channels = format.channelCount();
    const int bytesPerSample = format.bytesPerSample();
    if (channels < 1 || bytesPerSample < 1)
        return {};
    const qsizetype frames = audio.bytes.size() / (qsizetype(channels) * bytesPerSample);
    std::vector<float> mono(std::size_t(frames), 0.0f);
    const char* data = audio.bytes.constData();
    for (qsizetype frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel)
            sum += format.normalizedSampleValue(data + (frame * channels + channel) * bytesPerSample);
        mono[std::size_t(frame)] = sum / float(channels);
    }
    return mono;
}

}

struct PocketsphinxRecognizer::Decoder {
    std::mutex mutex; // one recognition at a time
    std::unique_ptr<cmd_ln_t, ConfigFree> config;
    std::unique_ptr<ps_decoder_t, DecoderFree> decoder;
    bool failed = false;

    // Loads the model on first use; false when it cannot be loaded.
    bool load(const Model& model)
    {
        if (decoder || failed)
            return bool(decoder);
        const QByteArray hmm = model.acousticModel.toLocal8Bit();
        const QByteArray dictionary = model.dictionary.toLocal8Bit();
        const QByteArray languageModel = model.languageModel.toLocal8Bit();
        config.reset(model.grammar.isEmpty()
                ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dictionary.constData(),
                      "-lm", languageModel.constData(), "-logfn", "/dev/null", nullptr)
                : cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dictionary.constData(),
                      "-logfn", "/dev/null", nullptr));
        if (config)
            decoder.reset(ps_init(config.get()));
        if (decoder && !model.grammar.isEmpty() && !useGrammar(model.grammar))
            decoder.reset();
        failed = !decoder;
        return !failed;
    }

    // The grammar's public rule as the decoder's search. Parsed here rather than with
    // ps_set_jsgf_string, which keeps the parsed grammar allocated for good.
    bool useGrammar(const QString& text)
    {
        const QByteArray source = text.toUtf8();
        const std::unique_ptr<jsgf_t, GrammarFree> grammar(jsgf_parse_string(source.constData(), nullptr));
        jsgf_rule_t* rule = grammar ? jsgf_get_public_rule(grammar.get()) : nullptr;
        if (!rule)
            return false;
        const std::unique_ptr<fsg_model_t, FsgFree> fsg(jsgf_build_fsg(grammar.get(), rule,
            ps_get_logmath(decoder.get()), float32(cmd_ln_float_r(config.get(), "-lw"))));
        return fsg && ps_set_fsg(decoder.get(), "grammar", fsg.get()) >= 0 && ps_set_search(decoder.get(), "grammar") >= 0;
    }
};

class PocketsphinxRecognizer::Task final : public SpeechRecognitionTask {
public:
    explicit Task(std::stop_source stop)
        : stop_(std::move(stop))
    {
    }
    ~Task() override { cancel(); }
    void cancel() override { stop_.request_stop(); }

    // The whole recognition of one request, on the recogniser's thread.
    static void run(Decoder& shared, const Model& model, SpeechRecognitionRequest& request,
        const ResultHandler& handler, const std::stop_token& stop)
    {
        std::lock_guard lock(shared.mutex);
        if (stop.stop_requested())
            return;
        if (!shared.load(model)) {
            handler(std::nullopt, modelUnavailable);
            return;
        }
        ps_decoder_t* decoder = shared.decoder.get();
        if (ps_start_utt(decoder) < 0) {
            handler(std::nullopt, decodingFailed);
            return;
        }
        SoxrHandle resampler;
        QAudioFormat resamplerFormat;
        QString heard;
        std::vector<std::int16_t> resampled;
        // Resamples `mono` and decodes the result; with null `mono`, drains the resampler.
        const auto decode = [&](const float* mono, std::size_t frames) {
            resampled.resize(frames * std::size_t(modelRate) / std::size_t(resamplerFormat.sampleRate()) + 1024);
            for (;;) {
                std::size_t used = 0;
                std::size_t made = 0;
                if (soxr_process(resampler.get(), mono, frames, mono ? &used : nullptr, resampled.data(),
                        resampled.size(), &made))
                    return false;
                if (made > 0 && ps_process_raw(decoder, resampled.data(), made, FALSE, FALSE) < 0)
                    return false;
                if (mono) {
                    if (used == 0 && made == 0)
                        return false;
                    mono += used;
                    frames -= used;
                    if (frames == 0)
                        return true;
                } else if (made == 0) {
                    return true;
                }
            }
        };
        const auto hypothesis = [&] {
            const char* words = ps_get_hyp(decoder, nullptr);
            return words ? QString::fromUtf8(words).trimmed() : QString();
        };
        while (auto audio = request.next(stop)) {
            if (audio->bytes.isEmpty())
                continue;
            if (!resampler || audio->format != resamplerFormat) {
                if (resampler && !decode(nullptr, 0)) {
                    ps_end_utt(decoder);
                    handler(std::nullopt, decodingFailed);
                    return;
                }
                resampler.reset();
                resamplerFormat = audio->format;
                if (resamplerFormat.sampleRate() > 0) {
                    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
                    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
                    soxr_error_t error = nullptr;
                    resampler.reset(soxr_create(resamplerFormat.sampleRate(), modelRate, 1, &error, &io, &quality, nullptr));
                    if (error)
                        resampler.reset();
                }
            }
            const std::vector<float> mono = monoSamples(*audio);
            if (!resampler || mono.empty()) {
                ps_end_utt(decoder);
                handler(std::nullopt, unsupportedAudio);
                return;
            }
            if (!decode(mono.data(), mono.size())) {
                ps_end_utt(decoder);
                handler(std::nullopt, decodingFailed);
                return;
            }
            if (stop.stop_requested())
                break;
            if (QString text = hypothesis(); text != heard) {
                heard = text;
                handler(SpeechRecognitionResult { heard, false }, std::nullopt);
            }
        }
        if (stop.stop_requested()) {
            ps_end_utt(decoder);
            return;
        }
        const bool flushed = !resampler || decode(nullptr, 0);
        if (!flushed || ps_end_utt(decoder) < 0) {
            handler(std::nullopt, decodingFailed);
            return;
        }
        handler(SpeechRecognitionResult { hypothesis(), true }, std::nullopt);
    }

private:
    std::stop_source stop_;
};

PocketsphinxRecognizer::Model PocketsphinxRecognizer::usEnglish()
{
    const QString folder = QStringLiteral(VELMIO_POCKETSPHINX_MODELS "/en-us");
    return { folder + QStringLiteral("/en-us"), folder + QStringLiteral("/cmudict-en-us.dict"),
        folder + QStringLiteral("/en-us.lm.bin"), {} };
}

std::unique_ptr<SpeechRecognizer> PocketsphinxRecognizer::make(const QString& locale, Model model)
{
    if (locale != QStringLiteral("en-US"))
        return nullptr;
    return std::make_unique<PocketsphinxRecognizer>(std::move(model));
}

PocketsphinxRecognizer::PocketsphinxRecognizer(Model model)
    : model_(std::move(model))
    , decoder_(std::make_shared<Decoder>())
{
}

PocketsphinxRecognizer::~PocketsphinxRecognizer()
{
    std::lock_guard lock(mutex_);
    current_.request_stop();
}

bool PocketsphinxRecognizer::supportsOnDeviceRecognition() const
{
    const bool languageModel = model_.grammar.isEmpty() ? QFileInfo(model_.languageModel).isFile() : true;
    return QFileInfo(model_.acousticModel).isDir() && QFileInfo(model_.dictionary).isFile() && languageModel;
}

std::unique_ptr<SpeechRecognitionTask> PocketsphinxRecognizer::recognize(
    std::shared_ptr<SpeechRecognitionRequest> request, ResultHandler handler)
{
    std::stop_source stop;
    {
        std::lock_guard lock(mutex_);
        current_.request_stop();
        current_ = stop;
    }
    queue_.async([decoder = decoder_, model = model_, request = std::move(request), handler = std::move(handler),
                     token = stop.get_token()] { Task::run(*decoder, model, *request, handler, token); });
    return std::make_unique<Task>(std::move(stop));
}
