#include "PocketsphinxRecognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>
#include <soxr.h>

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double modelRate = 16'000;
// The most sound an utterance keeps to hear again: 60 s, more than the voice loop's listening limit.
constexpr std::size_t keptSoundLimit = 60 * 16'000;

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

// A low, fixed noise added to 16-bit samples: the same pseudo-random sequence for every
// utterance, so that one sound still gives one transcript.
class NoiseFloor {
public:
    explicit NoiseFloor(std::optional<double> decibels)
        : amplitude_(decibels ? 32768.0 * std::pow(10.0, *decibels / 20.0) * std::sqrt(3.0) : 0.0)
    {
    }
    void addTo(std::int16_t* samples, std::size_t count)
    {
        if (amplitude_ <= 0)
            return;
        for (std::size_t i = 0; i < count; ++i) {
            state_ = state_ * 6364136223846793005u + 1442695040888963407u;
            const double uniform = double(state_ >> 11) / double(1ull << 53) * 2.0 - 1.0; // [-1, 1)
            const long value = std::lround(samples[i] + uniform * amplitude_);
            samples[i] = std::int16_t(std::clamp(value, -32768L, 32767L));
        }
    }

private:
    double amplitude_; // peak of a uniform noise with the floor's RMS level
    std::uint64_t state_ = 0x9e3779b97f4a7c15u;
};

}

struct PocketsphinxRecognizer::Decoder {
    std::mutex mutex; // one recognition at a time
    QByteArrayList arguments;
    std::unique_ptr<cmd_ln_t, ConfigFree> config;
    std::unique_ptr<ps_decoder_t, DecoderFree> decoder;
    bool failed = false;
    // The utterance's sound so far, for its final pass; kept while `keeping`.
    std::vector<std::int16_t> sound;
    bool keeping = false;

    // Loads the model on first use; false when it cannot be loaded.
    bool load(const Model& model)
    {
        if (decoder || failed)
            return bool(decoder);
        // The library's log is one for the process: silenced once, not per decoder, as decoders
        // that set it while another one logs would close its file under it.
        static std::once_flag silenced;
        std::call_once(silenced, [] { err_set_logfp(nullptr); });
        arguments = { "-hmm", model.acousticModel.toLocal8Bit(), "-dict", model.dictionary.toLocal8Bit() };
        if (model.grammar.isEmpty())
            arguments << "-lm" << model.languageModel.toLocal8Bit();
        // The decoder keeps pointers into the arguments for as long as the configuration lives.
        std::vector<char*> argv;
        for (QByteArray& argument : arguments)
            argv.push_back(argument.data());
        config.reset(cmd_ln_parse_r(nullptr, ps_args(), int32(argv.size()), argv.data(), TRUE));
        if (config)
            decoder.reset(ps_init(config.get()));
        if (decoder && !model.grammar.isEmpty() && !useGrammar(model.grammar))
            decoder.reset();
        failed = !decoder;
        return !failed;
    }

    [[nodiscard]] cmn_t& cepstralMean() const { return *ps_get_feat(decoder.get())->cmn_struct; }

    bool startUtterance(const Settings& settings)
    {
        keeping = settings.finalPass;
        sound.clear();
        // The noise estimate, which decides what is silence, starts afresh, so that the frames
        // that make the utterance's own mean depend on its sound alone.
        if ((keeping && ps_start_stream(decoder.get()) < 0) || ps_start_utt(decoder.get()) < 0)
            return false;
        if (keeping) {
            // The live pass normalises with the estimate carried over from the last utterance,
            // while the sums gather this utterance's own mean for the final pass.
            cmn_t& cmn = cepstralMean();
            std::fill(cmn.sum, cmn.sum + cmn.veclen, mfcc_t(0));
            cmn.nframe = 0;
        }
        return true;
    }

    bool process(const std::int16_t* samples, std::size_t count)
    {
        if (ps_process_raw(decoder.get(), samples, count, FALSE, FALSE) < 0)
            return false;
        if (keeping) {
            sound.insert(sound.end(), samples, samples + count);
            // Longer sound is not heard again: its final result is the live one.
            if (sound.size() > keptSoundLimit) {
                keeping = false;
                sound = {};
            }
        }
        return true;
    }

    // Ends the utterance. Unless it was cancelled, its kept sound is then heard again from the
    // same start whatever came before: the mean of its own speech and a fresh noise estimate,
    // so that the final result depends on this sound alone. The mean carries over to the next
    // utterance's live pass either way.
    bool endUtterance(bool cancelled)
    {
        cmn_t& cmn = cepstralMean();
        std::vector<mfcc_t> mean;
        if (keeping && cmn.nframe > 0) {
            mean.resize(std::size_t(cmn.veclen));
            for (std::size_t i = 0; i < mean.size(); ++i)
                mean[i] = cmn.sum[i] / mfcc_t(cmn.nframe);
        }
        keeping = false;
        const std::vector<std::int16_t> heard = std::exchange(sound, {});
        if (ps_end_utt(decoder.get()) < 0)
            return false;
        if (mean.empty())
            return true;
        cmn_live_set(&cmn, mean.data());
        if (cancelled)
            return true;
        return ps_start_stream(decoder.get()) >= 0 && ps_start_utt(decoder.get()) >= 0
            && ps_process_raw(decoder.get(), heard.data(), heard.size(), FALSE, FALSE) >= 0
            && ps_end_utt(decoder.get()) >= 0;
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

class PocketsphinxRecognizer::Recognition {
public:
    // The whole recognition of one request, on the recogniser's thread.
    static void run(Decoder& shared, const Model& model, const Settings& settings, SpeechRecognitionRequest& request,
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
        if (!shared.startUtterance(settings)) {
            handler(std::nullopt, decodingFailed);
            return;
        }
        SoxrHandle resampler;
        QAudioFormat resamplerFormat;
        NoiseFloor noise(settings.noiseFloorDecibels);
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
                noise.addTo(resampled.data(), made);
                if (made > 0 && !shared.process(resampled.data(), made))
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
                    shared.endUtterance(true);
                    handler(std::nullopt, decodingFailed);
                    return;
                }
                resampler.reset();
                resamplerFormat = audio->format;
                if (resamplerFormat.sampleRate() > 0) {
                    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
                    if (!settings.dither)
                        io.flags |= SOXR_NO_DITHER;
                    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
                    soxr_error_t error = nullptr;
                    resampler.reset(soxr_create(resamplerFormat.sampleRate(), modelRate, 1, &error, &io, &quality, nullptr));
                    if (error)
                        resampler.reset();
                }
            }
            const std::vector<float> mono = monoSamples(*audio);
            if (!resampler || mono.empty()) {
                shared.endUtterance(true);
                handler(std::nullopt, unsupportedAudio);
                return;
            }
            if (!decode(mono.data(), mono.size())) {
                shared.endUtterance(true);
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
            shared.endUtterance(true);
            return;
        }
        const bool flushed = !resampler || decode(nullptr, 0);
        if (!shared.endUtterance(false) || !flushed) {
            handler(std::nullopt, decodingFailed);
            return;
        }
        handler(SpeechRecognitionResult { hypothesis(), true }, std::nullopt);
    }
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
    : PocketsphinxRecognizer(std::move(model), Settings {})
{
}

PocketsphinxRecognizer::PocketsphinxRecognizer(Model model, Settings settings)
    : model_(std::move(model))
    , settings_(std::move(settings))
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
    queue_.async([decoder = decoder_, model = model_, settings = settings_, request = std::move(request),
                     handler = std::move(handler), token = stop.get_token()] {
        Recognition::run(*decoder, model, settings, *request, handler, token);
    });
    return std::make_unique<StopSourceRecognitionTask>(std::move(stop));
}
