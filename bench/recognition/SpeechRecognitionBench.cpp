// Word error of on-device recognition over a built-in set of voices and conditions, with the
// recogniser's former settings (resampler dither; the first utterance normalised with the
// acoustic model's start value of the cepstral mean; no noise floor) beside its current ones,
// in the same run.
//
// The sentences are spoken at run time by espeak-ng, festival (text2wave) and flite, where they
// are installed; real human speech comes from Debian's pocketsphinx-testdata when installed.
// Each voice is heard clean, with pink noise at 20 dB below the speech and with reverberation
// made by sox. Every utterance is decoded twice: as the first utterance of a fresh recogniser
// and right after another utterance of its group. The sentences and the human recordings fall
// into a tuning half and a held-out half; the settings were chosen on the first only.
// Repeatability: each clean utterance is decoded as a first utterance three times, and the
// number whose transcripts differ between the runs is printed. The real-time factor is the
// decoding time of the later utterances over their length, with several recognisers at work.
//
// Usage: velmio_speech_recognition_bench [--quick]   (--quick: a third of the sentences)
#include "AvailableCpus.h"
#include "PocketsphinxRecognizer.h"
#include "SpokenAudio.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What a user says to an assistant; the first half tunes, the second is held out.
const char* const sentences[] = {
    "what is the weather like today",
    "tell me a short story about a dragon",
    "how far away is the moon",
    "can you help me write a letter to my landlord",
    "what time is it in london right now",
    "remind me to call my mother tomorrow",
    "how do i make a cup of green tea",
    "what is the capital of australia",
    "please explain how a rainbow is made",
    "give me three ideas for dinner tonight",
    "why is the sky blue during the day",
    "what should i read next",
    "how many days are there in a leap year",
    "tell me a joke about computers",
    "what is the best way to learn a new language",
    "play some quiet music for the evening",
    "how long should i boil an egg",
    "what are the planets in the solar system",
    "can you summarize the news for me",
    "help me plan a trip to the mountains",
    "what is the difference between a virus and a bacteria",
    "how do plants turn sunlight into food",
    "write a short poem about the ocean",
    "what happened in the year nineteen sixty nine",
    "how can i sleep better at night",
    "what is a good name for a small black cat",
    "explain the rules of chess in simple words",
    "how tall is the highest mountain in the world",
    "what is the recipe for pancakes",
    "tell me something interesting about whales",
};
// The table holds 30 sentences, so a full run speaks 30 per voice and a --quick run the first 10.
// The count follows the table when sentences are added or removed.
constexpr int sentenceCount = int(std::size(sentences));

// One spoken sentence with its reference transcript. The flag travels with the utterance, so
// dropping others from a list leaves the two halves as they were.
struct Utterance {
    QString text;
    SpokenAudio::Speech speech;
    bool heldOut = false;
};

// The utterances of one voice in one condition; each is decoded after its predecessor here.
struct Group {
    // Names starting with "human" are totalled apart from the synthetic voices in main, so the
    // prefix carries meaning.
    QString voice;
    // measure compares this with "clean" to pick the utterances for the repeatability check, and
    // main totals the synthetic voices by it.
    QString condition;
    // Main builds groups of at least two, so the predecessor of an utterance is a different one;
    // the first one's predecessor is the last.
    std::vector<Utterance> utterances;
};

// True when the shell reports exit status 0. The output is discarded so that the tools' messages
// don't mix with the result table.
bool run(const std::string& command)
{
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

bool installed(const char* program)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

std::string quoted(const QString& path)
{
    return "'" + path.toStdString() + "'"; // temporary paths without quotes
}

// Half a second of digital silence on each side, as the recognition tests hear speech.
SpokenAudio::Speech padded(const SpokenAudio::Speech& speech)
{
    // The counted constructor fills with zeros, and the later resize appends zeros too. At 16,000
    // Hz that makes 8,000 silent samples on each side, so the sound grows by one second.
    SpokenAudio::Speech out { std::vector<std::int16_t>(std::size_t(speech.sampleRate / 2)), speech.sampleRate };
    out.samples.insert(out.samples.end(), speech.samples.begin(), speech.samples.end());
    out.samples.resize(out.samples.size() + std::size_t(speech.sampleRate / 2));
    return out;
}

// Pink noise (Paul Kellet's filter over a seeded white noise) 20 dB below the speech's level.
SpokenAudio::Speech withNoise(const SpokenAudio::Speech& speech, unsigned seed)
{
    // The speech level is the RMS over samples whose magnitude is above 100. Counting the silent
    // padding as well would lower the measured level, and with it the noise, by an amount that
    // depends on how long the pauses are.
    double energy = 0;
    std::size_t active = 0;
    for (std::int16_t sample : speech.samples)
        if (std::abs(sample) > 100) {
            energy += double(sample) * sample;
            ++active;
        }
    const double speechRms = active ? std::sqrt(energy / double(active)) : 0.0;
    // The same seed repeats the same noise, so a difference between two results doesn't come from
    // a different draw.
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> pink(speech.samples.size());
    // b0 to b5 are running filter states, each keeping a fraction of its former value and adding
    // some of the new white sample; their sum has the falling spectrum of pink noise. b6 carries a
    // share of the previous white sample, so it has to be updated after the output value is
    // formed.
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, noiseEnergy = 0;
    for (double& value : pink) {
        const double w = white(random);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        value = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        noiseEnergy += value * value;
    }
    // The divisor is at least 1, so empty speech gives a noise level of 0 instead of a division by
    // zero, and the gain below then becomes 0.
    const double noiseRms = std::sqrt(noiseEnergy / double(std::max<std::size_t>(pink.size(), 1)));
    // The power term is 10^-1 = 0.1. With a speech RMS of 2000 and a noise RMS of 4 the gain is
    // 2000 * 0.1 / 4 = 50, which brings the noise to an RMS of 200. Speech without active samples
    // gets gain 0 and stays unchanged.
    const double gain = noiseRms > 0 ? speechRms * std::pow(10.0, -20.0 / 20.0) / noiseRms : 0.0;
    SpokenAudio::Speech out = speech;
    // Noise is added over the whole length, silences included. The sum is rounded and clamped
    // before the cast, so a loud peak such as 32,760 + 20 stays at 32,767 instead of wrapping to a
    // negative sample.
    for (std::size_t i = 0; i < pink.size(); ++i)
        out.samples[i] = std::int16_t(std::clamp(std::lround(speech.samples[i] + pink[i] * gain), -32768L, 32767L));
    return out;
}

bool writeWav(const QString& path, const SpokenAudio::Speech& speech)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // WAV header numbers are stored lowest byte first: 16,000 is 0x3E80, so four bytes come out as
    // 80 3E 00 00.
    const auto little = [](std::uint32_t value, int size) {
        QByteArray bytes;
        for (int i = 0; i < size; ++i)
            bytes.append(char((value >> (8 * i)) & 0xff));
        return bytes;
    };
    const auto data = std::uint32_t(speech.samples.size() * 2);
    // A 44-byte header for 16-bit mono PCM. The RIFF size leaves out its own first 8 bytes, hence
    // 36 + data. One second at 16,000 Hz has 32,000 data bytes, a RIFF size of 32,036 and a byte
    // rate of 32,000.
    QByteArray header = "RIFF" + little(36 + data, 4) + "WAVEfmt " + little(16, 4) + little(1, 2) + little(1, 2)
        + little(std::uint32_t(speech.sampleRate), 4) + little(std::uint32_t(speech.sampleRate) * 2, 4) + little(2, 2)
        + little(16, 2) + "data" + little(data, 4);
    // A short write of either part counts as failure, so that sox isn't run on a truncated file.
    return file.write(header) == header.size()
        && file.write(reinterpret_cast<const char*>(speech.samples.data()), data) == qint64(data);
}

// Reverberation by sox: a medium room, the dry sound kept, without dither (-D), so that every run
// hears the same sound.
SpokenAudio::Speech withReverberation(const SpokenAudio::Speech& speech, const QTemporaryDir& folder, int index)
{
    // Calls run in parallel in one folder, so the index must be unique among them or they would
    // overwrite each other's files.
    const QString in = folder.filePath(QStringLiteral("dry-%1.wav").arg(index));
    const QString out = folder.filePath(QStringLiteral("wet-%1.wav").arg(index));
    // A failure is reported as speech without samples, which main then removes from the group.
    if (!writeWav(in, speech) || !run("sox -D " + quoted(in) + " " + quoted(out) + " reverb 50 50 100 100 20 0"))
        return {};
    SpokenAudio::Speech wet = SpokenAudio::readWav(out);
    QFile::remove(in);
    QFile::remove(out);
    return wet;
}

// A synthetic voice. The program is looked up before use, and two voices may share one. The
// command is a plain function pointer, so the lambdas in the table can't capture anything; they
// receive paths already quoted for the shell.
struct Voice {
    const char* name;
    const char* program;
    // The command that speaks the text file into the WAV file.
    std::string (*command)(const std::string& textFile, const std::string& wavFile);
};

const Voice voices[] = {
    { "espeak-ng en-us", "espeak-ng",
        [](const std::string& text, const std::string& wav) { return "espeak-ng -v en-us -s 150 -f " + text + " -w " + wav; } },
    { "espeak-ng en-us+f3", "espeak-ng",
        [](const std::string& text, const std::string& wav) {
            return "espeak-ng -v en-us+f3 -s 160 -f " + text + " -w " + wav;
        } },
    { "festival kal", "text2wave",
        [](const std::string& text, const std::string& wav) { return "text2wave " + text + " -o " + wav; } },
    { "festival slt-hts", "text2wave",
        [](const std::string& text, const std::string& wav) {
            // The single quotes keep the shell from interpreting the parentheses of the Scheme
            // expression that selects the voice.
            return "text2wave -eval '(voice_cmu_us_slt_arctic_hts)' " + text + " -o " + wav;
        } },
    { "flite slt", "flite",
        [](const std::string& text, const std::string& wav) { return "flite -voice slt -f " + text + " -o " + wav; } },
    { "flite rms", "flite",
        [](const std::string& text, const std::string& wav) { return "flite -voice rms -f " + text + " -o " + wav; } },
};

// Runs `work(i)` for every i below `count` on several threads.
void parallel(int count, const std::function<void(int)>& work)
{
    // The shared counter hands out each index once, so a slow item doesn't hold up the others.
    // With a count of 3 and two workers, they start on 0 and 1, whoever finishes first takes 2,
    // and the values 3 and 4 end the loops.
    std::atomic<int> next = 0;
    std::vector<std::thread> threads;
    // At most 8 workers. They call `work` at the same time, so it may write only to places that
    // belong to its own index, and it must not throw, since an exception leaving a thread ends the
    // program.
    const int workers = std::min(8, cpus::availableCpus().count);
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
                work(i);
        });
    // Joining keeps the captured references valid while the workers use them, and makes their
    // results visible to the caller.
    for (std::thread& thread : threads)
        thread.join();
}

std::vector<Utterance> synthesise(const Voice& voice, int sentencesUsed, const QTemporaryDir& folder, int voiceIndex)
{
    // All slots exist before the threads start. Each thread fills its own, so no lock is needed
    // and the result keeps the order of the sentences whichever finishes first.
    std::vector<Utterance> out(static_cast<std::size_t>(sentencesUsed));
    parallel(sentencesUsed, [&](int i) {
        const QString textFile = folder.filePath(QStringLiteral("text-%1-%2.txt").arg(voiceIndex).arg(i));
        const QString wavFile = folder.filePath(QStringLiteral("speech-%1-%2.wav").arg(voiceIndex).arg(i));
        QFile text(textFile);
        if (!text.open(QIODevice::WriteOnly))
            return;
        text.write(QByteArray(sentences[i]) + '\n');
        // Closing flushes the text to disk before the speech program opens the file.
        text.close();
        Utterance& utterance = out[std::size_t(i)];
        utterance.text = QString::fromLatin1(sentences[i]);
        // Sentences alternate between the halves: even indices tune, odd ones are held out. The 10
        // sentences of a --quick run therefore still give 5 to each half.
        utterance.heldOut = i % 2 == 1;
        if (run(voice.command(quoted(textFile), quoted(wavFile))))
            utterance.speech = SpokenAudio::readWav(wavFile);
        QFile::remove(textFile);
        QFile::remove(wavFile);
    });
    // Slots whose text file, command or sound failed have no samples and are dropped, so the
    // caller may get fewer utterances than it asked for.
    std::erase_if(out, [](const Utterance& u) { return u.speech.samples.empty(); });
    return out;
}

// Debian's pocketsphinx test recordings with their transcripts: the audiobook sentences are
// held out, the card names and the robot command tune.
std::vector<Utterance> humanRecordings()
{
    const QString root = QStringLiteral("/usr/share/pocketsphinx/test/data");
    std::vector<Utterance> out;
    // Adds the recordings listed in one transcript file. A file that can't be opened adds nothing,
    // so a missing package leads to a shorter or empty list, not an error.
    const auto transcripts = [&](const QString& file, const QString& folder, bool heldOut) {
        QFile list(root + u'/' + file);
        if (!list.open(QIODevice::ReadOnly))
            return;
        // A row such as "<s> ace of hearts </s> (card1)" gives the text "ace of hearts" and the
        // sound file card1.wav. Rows of another form, such as the empty one after the last
        // newline, are skipped.
        static const QRegularExpression line(QStringLiteral("^<s>(.*)</s>\\s*\\((\\S+)\\)\\s*$"));
        for (const QByteArray& row : list.readAll().split('\n')) {
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(row).trimmed());
            if (!match.hasMatch())
                continue;
            Utterance utterance { match.captured(1).simplified(),
                SpokenAudio::readWav(root + u'/' + folder + u'/' + match.captured(2) + QStringLiteral(".wav")), heldOut };
            if (!utterance.speech.samples.empty())
                out.push_back(std::move(utterance));
        }
    };
    transcripts(QStringLiteral("librivox/transcription"), QStringLiteral("librivox"), true);
    transcripts(QStringLiteral("cards/cards.transcription"), QStringLiteral("cards"), false);
    // A raw file has no header to read the format from, so the rate of 16,000 Hz and the 16-bit
    // samples are fixed here.
    QFile raw(root + QStringLiteral("/goforward.raw"));
    if (raw.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = raw.readAll();
        Utterance utterance { QStringLiteral("go forward ten meters"), { {}, 16'000 }, false };
        // The division rounds down and the copy uses the rounded size, so an odd last byte is
        // ignored: 5 bytes give 2 samples and 4 copied bytes.
        utterance.speech.samples.resize(std::size_t(bytes.size() / 2));
        std::memcpy(utterance.speech.samples.data(), bytes.constData(), utterance.speech.samples.size() * 2);
        out.push_back(std::move(utterance));
    }
    return out;
}

// The words of `text`, lower case, without punctuation.
QStringList words(const QString& text)
{
    // Apostrophes stay inside words, while digits separate them like punctuation: "Don't stop, 3
    // times" becomes don't, stop, times. Reference sentences therefore need their numbers spelled
    // out. Empty parts are skipped so that a leading separator isn't counted as a word.
    static const QRegularExpression separators(QStringLiteral("[^a-z']+"));
    return text.toLower().split(separators, Qt::SkipEmptyParts);
}

struct Decoded {
    QString text;
    // Wall-clock time from just before the request until the final result or error.
    double seconds = 0;
};

// Turns the callback interface into a blocking call: it feeds the whole utterance, then sleeps
// until the callback has stored a final text.
Decoded recognise(SpeechRecognizer& recognizer, const SpokenAudio::Speech& speech)
{
    std::mutex mutex;
    std::condition_variable done;
    // Stays empty until there is a final result or an error. An empty transcript is still a value,
    // so it ends the wait as well.
    std::optional<QString> heard;
    auto request = std::make_shared<SpeechRecognitionRequest>();
    const auto start = Clock::now();
    // Partial results wake the waiter but leave `heard` empty, so it goes back to sleep. An error
    // is stored as text, because otherwise the wait would not end; it is then scored like any
    // other transcript, with "error" as its one word.
    auto task = recognizer.recognize(request, [&](std::optional<SpeechRecognitionResult> result, std::optional<int> error) {
        std::lock_guard lock(mutex);
        if (error)
            heard = QStringLiteral("(error %1)").arg(*error);
        else if (result && result->isFinal)
            heard = result->text;
        done.notify_all();
    });
    // The buffers are appended without pausing for their playing time, so the measured time
    // reflects decoding, not the length of the speech.
    for (CapturedAudio& buffer : SpokenAudio::buffers(speech, QAudioFormat::Int16, 1, 1024))
        request->append(std::move(buffer));
    request->endAudio();
    // The lock is taken only after feeding, so callbacks can get the mutex in the meantime. A
    // result that arrived before this point isn't missed, since the wait checks `heard` before it
    // sleeps.
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return heard.has_value(); });
    return { *heard, std::chrono::duration<double>(Clock::now() - start).count() };
}

// Length used for the real-time factor: 32,000 samples at 16,000 Hz count as 2 + 1 = 3 seconds.
double seconds(const SpokenAudio::Speech& speech)
{
    return double(speech.samples.size()) / speech.sampleRate + 1.0; // with the buffers' silences
}

// Word errors of a part of the utterances, as first utterances and as later ones.
struct Tally {
    // Words in the reference transcripts, the divisor for both error counts.
    long words = 0;
    long firstErrors = 0;
    long laterErrors = 0;
    void add(const Tally& other)
    {
        words += other.words;
        firstErrors += other.firstErrors;
        laterErrors += other.laterErrors;
    }
};

struct GroupResult {
    Tally tuning;
    Tally heldOut;
    // Decoding time and sound length cover both halves together, unlike the tallies.
    double laterSeconds = 0;
    double laterAudioSeconds = 0;
};

struct Run {
    // In the order of the groups given to measure, so two runs over the same groups can be
    // compared by index.
    std::vector<GroupResult> groups;
    int repeatedUtterances = 0;
    int unrepeatable = 0;
};

Run measure(const std::vector<Group>& groups, const PocketsphinxRecognizer::Settings& settings)
{
    struct Item {
        int group;
        int index;
    };
    // One flat list lets all groups share the workers. The items of a group lie next to each other
    // in index order, and the slot arithmetic below depends on that.
    std::vector<Item> items;
    for (int g = 0; g < int(groups.size()); ++g)
        for (int i = 0; i < int(groups[std::size_t(g)].utterances.size()); ++i)
            items.push_back({ g, i });
    // Item i: a fresh recogniser hears the utterance before i (its first-utterance figure), then i.
    std::vector<QString> first(items.size());
    std::vector<Decoded> later(items.size());
    parallel(int(items.size()), [&](int n) {
        const Item item = items[std::size_t(n)];
        const auto& utterances = groups[std::size_t(item.group)].utterances;
        // Adding the size before the remainder keeps the value from going negative: in a group of
        // 10, index 0 gets 9 and index 4 gets 3.
        const int previous = (item.index + int(utterances.size()) - 1) % int(utterances.size());
        // A new recogniser for each item, so that nothing learned from other utterances reaches
        // the predecessor's decoding.
        PocketsphinxRecognizer recognizer(PocketsphinxRecognizer::usEnglish(), settings);
        // n - item.index is the first slot of the group. For a group of 10 starting at slot 10,
        // item 10 has index 0 and writes to slot 19. Each utterance is the predecessor of exactly
        // one other, so every slot is written once and the threads don't collide. This decoding
        // must come before the next one, which relies on a recogniser that has already heard
        // something.
        first[std::size_t(n - item.index + previous)] = recognise(recognizer, utterances[std::size_t(previous)].speech).text;
        later[std::size_t(n)] = recognise(recognizer, utterances[std::size_t(item.index)].speech);
    });

    Run result;
    result.groups.resize(groups.size());
    // Scoring runs on one thread after the parallel part, so the tallies need no lock.
    for (std::size_t n = 0; n < items.size(); ++n) {
        const Item item = items[n];
        const Utterance& utterance = groups[std::size_t(item.group)].utterances[std::size_t(item.index)];
        GroupResult& group = result.groups[std::size_t(item.group)];
        Tally& tally = utterance.heldOut ? group.heldOut : group.tuning;
        const QStringList reference = words(utterance.text);
        tally.words += reference.size();
        tally.firstErrors += SpokenAudio::wordErrors(reference, words(first[n]));
        tally.laterErrors += SpokenAudio::wordErrors(reference, words(later[n].text));
        group.laterSeconds += later[n].seconds;
        group.laterAudioSeconds += seconds(utterance.speech);
    }

    // Repeatability: the clean utterances twice more as first utterances.
    std::vector<std::size_t> clean;
    for (std::size_t n = 0; n < items.size(); ++n)
        if (groups[std::size_t(items[n].group)].condition == QStringLiteral("clean"))
            clean.push_back(n);
    // Not vector<bool>, which packs neighbouring flags into shared bytes that the threads would
    // then write at the same time.
    std::vector<char> differs(clean.size(), 0);
    parallel(int(clean.size()), [&](int c) {
        const Item item = items[clean[std::size_t(c)]];
        const Utterance& utterance = groups[std::size_t(item.group)].utterances[std::size_t(item.index)];
        // Together with the transcript in `first` this makes three decodings. One that differs is
        // enough to mark the utterance, and it is counted once even if both differ.
        for (int again = 0; again < 2; ++again) {
            PocketsphinxRecognizer recognizer(PocketsphinxRecognizer::usEnglish(), settings);
            if (recognise(recognizer, utterance.speech).text != first[clean[std::size_t(c)]])
                differs[std::size_t(c)] = 1;
        }
    });
    result.repeatedUtterances = int(clean.size());
    result.unrepeatable = int(std::count(differs.begin(), differs.end(), 1));
    return result;
}

QString percent(long errors, long words)
{
    // 3 errors in 40 words print as 7.5%. A part without words prints a dash instead of dividing
    // by zero.
    return words ? QString::number(100.0 * double(errors) / double(words), 'f', 1) + u'%' : QStringLiteral("-");
}

// One word count serves both columns, because the two runs decode the same utterances.
void printRow(const QString& name, const Tally& before, const Tally& after)
{
    std::printf("  %-46s %6ld   %7s %7s   %7s %7s\n", name.toUtf8().constData(), after.words,
        percent(before.firstErrors, before.words).toUtf8().constData(),
        percent(before.laterErrors, before.words).toUtf8().constData(),
        percent(after.firstErrors, after.words).toUtf8().constData(),
        percent(after.laterErrors, after.words).toUtf8().constData());
}

}

int main(int argc, char** argv)
{
    // The option is recognised only as the first argument.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int sentencesUsed = quick ? sentenceCount / 3 : sentenceCount;
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "No temporary folder.\n");
        return 1;
    }
    const bool sox = installed("sox");
    std::vector<std::pair<QString, std::vector<Utterance>>> clean;
    for (std::size_t v = 0; v < std::size(voices); ++v) {
        if (!installed(voices[v].program)) {
            std::printf("(%s is not installed: its voice is left out)\n", voices[v].program);
            continue;
        }
        std::vector<Utterance> spoken = synthesise(voices[v], sentencesUsed, folder, int(v));
        // A single utterance would be its own predecessor, and the "later" figure needs a
        // different one before it.
        if (spoken.size() < 2) {
            std::printf("(%s spoke nothing: left out)\n", voices[v].name);
            continue;
        }
        // Padding comes before the noise and reverberation are made, so noise also fills the
        // silences and the echo of the last word can ring out in the trailing one.
        for (Utterance& utterance : spoken)
            utterance.speech = padded(utterance.speech);
        clean.emplace_back(QString::fromLatin1(voices[v].name), std::move(spoken));
    }
    if (std::vector<Utterance> human = humanRecordings(); human.size() >= 2)
        clean.emplace_back(QStringLiteral("human (pocketsphinx-testdata)"), std::move(human));
    else
        std::printf("(pocketsphinx-testdata is not installed: no human speech)\n");
    if (!sox)
        std::printf("(sox is not installed: no reverberation)\n");

    std::vector<Group> groups;
    for (const auto& [voice, utterances] : clean) {
        // Each condition starts from its own copy of the clean utterances, so noise and
        // reverberation aren't stacked.
        groups.push_back({ voice, QStringLiteral("clean"), utterances });
        Group noisy { voice, QStringLiteral("noise 20 dB"), utterances };
        for (std::size_t i = 0; i < noisy.utterances.size(); ++i)
            noisy.utterances[i].speech = withNoise(noisy.utterances[i].speech, unsigned(i + 1));
        groups.push_back(std::move(noisy));
        if (sox) {
            Group reverberant { voice, QStringLiteral("reverberation"), utterances };
            // The group count times 1000 keeps file names apart: with two groups in the list,
            // utterance 5 uses index 2005. The count doesn't change during the loop, since the new
            // group is added after it.
            parallel(int(reverberant.utterances.size()), [&](int i) {
                auto& speech = reverberant.utterances[std::size_t(i)].speech;
                speech = withReverberation(speech, folder, int(groups.size()) * 1000 + i);
            });
            std::erase_if(reverberant.utterances, [](const Utterance& u) { return u.speech.samples.empty(); });
            if (reverberant.utterances.size() >= 2)
                groups.push_back(std::move(reverberant));
        }
    }

    // These three settings differ from the current ones, which are the defaults of Settings.
    PocketsphinxRecognizer::Settings before;
    before.dither = true;
    before.finalPass = false;
    before.noiseFloorDecibels.reset();
    // The two runs follow one another, so they don't compete for processors, and they hear
    // identical samples because the groups were built once.
    const Run old = measure(groups, before);
    const Run now = measure(groups, PocketsphinxRecognizer::Settings {});

    std::printf("word error of on-device recognition (language model), as the first utterance of a recogniser and "
                "after another\n");
    std::printf("  %-46s %6s   %-15s   %-15s\n", "voice, condition", "words", "before", "after");
    std::printf("  %-46s %6s   %7s %7s   %7s %7s\n", "", "", "first", "later", "first", "later");
    // Prints one half. Totals add up words and errors, so longer parts weigh more: 1 error in 10
    // words and 9 in 30 give 25%, not the 20% that averaging the percentages would give.
    const auto section = [&](const char* title, bool heldOut) {
        std::printf("%s\n", title);
        Tally beforeSynthetic, afterSynthetic, beforeHuman, afterHuman;
        // The map is sorted by name, which fixes the order of the condition rows.
        std::map<QString, std::pair<Tally, Tally>> conditions;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const Tally& b = heldOut ? old.groups[g].heldOut : old.groups[g].tuning;
            const Tally& a = heldOut ? now.groups[g].heldOut : now.groups[g].tuning;
            // A group without utterances in this half gets no row.
            if (a.words == 0)
                continue;
            printRow(groups[g].voice + QStringLiteral(", ") + groups[g].condition, b, a);
            const bool human = groups[g].voice.startsWith(QStringLiteral("human"));
            (human ? beforeHuman : beforeSynthetic).add(b);
            (human ? afterHuman : afterSynthetic).add(a);
            if (!human) {
                conditions[groups[g].condition].first.add(b);
                conditions[groups[g].condition].second.add(a);
            }
        }
        for (const auto& [condition, tallies] : conditions)
            printRow(QStringLiteral("all synthetic voices, ") + condition, tallies.first, tallies.second);
        printRow(QStringLiteral("all synthetic voices"), beforeSynthetic, afterSynthetic);
        if (afterHuman.words)
            printRow(QStringLiteral("human speech, all conditions"), beforeHuman, afterHuman);
    };
    section("tuning half (the settings were chosen on these)", false);
    section("held-out half", true);

    std::printf("repeatability: clean utterances decoded three times as first utterances, transcripts that "
                "differed between runs: before %d of %d, after %d of %d\n",
        old.unrepeatable, old.repeatedUtterances, now.unrepeatable, now.repeatedUtterances);
    // Only the run with the current settings is timed. The decoding times of recognisers working
    // side by side are added up, so 12 s for 60 s of sound gives 0.200 however many ran at once.
    double laterSeconds = 0, audioSeconds = 0;
    for (const GroupResult& group : now.groups) {
        laterSeconds += group.laterSeconds;
        audioSeconds += group.laterAudioSeconds;
    }
    std::printf("real-time factor (after): %.3f (decoding %.1f s for %.1f s of sound, up to 8 recognisers at once; "
                "reference: 1.0 is real time)\n",
        laterSeconds / audioSeconds, laterSeconds, audioSeconds);
    return 0;
}
