/*
 * Exercises the engine with an echo model, so a render returns the token ids, style row and speed
 * that the model received. The suite writes one voice folder and shares it; a test that needs a
 * different file gets a new folder in which the other files are links. Text goes through the stub
 * phonemizer, which by default passes it on unchanged, and through the real English one where
 * pronunciation matters. Failures are compared by their message, which also shows which check came
 * first when an input breaks several rules.
 */
#include "KokoroFixture.h"
#include "KokoroONNX.h"
#include "OrtApi.h"

#include "FileError.h"
#include "ModelFailure.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

#include <filesystem>

using namespace KokoroFixture;
using Token = KokoroPhonemizer::Token;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// These are the exact texts the tests expect from failure(). Refusals with different causes can
// share one, as an empty phrase and a speaker out of range do.
const char* const tooLong = "Try a shorter passage with this voice.";
const char* const unpronounceable = "This English voice couldn't pronounce part of the message.";
const char* const unreadable = "This English voice couldn't read part of the message.";
const char* const unusable = "The voice response wasn't usable.";
const char* const incomplete = "The voice data is incomplete. Download Kokoro again.";

int threadCount()
{
    // Linux lists one entry in this folder for each thread of the process, so counting entries
    // counts threads.
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// One echo voice folder for the whole suite; other folders link its big files.
class KokoroONNXTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first test to get here writes the files; later ones receive the stored result.
        // Asserting in SetUp keeps a test body from running on a folder that was not completely
        // written.
        ASSERT_TRUE(shared_.ready([](const QString& folder) { writeVoiceFolder(folder); }))
            << "the suite's shared files could not be written";
    }
    static void TearDownTestSuite() { shared_.reset(); }

    // A folder with the shared files linked in, except those given here.
    QString folder(const std::map<QString, QByteArray>& own = {})
    {
        // The counter gives every call its own folder, so one test can build several engines from
        // different files.
        const QString path = scratch_.path() + QStringLiteral("/voice") + QString::number(folders_++);
        QDir().mkpath(path);
        for (const QString& name : { QStringLiteral("model.onnx"), QStringLiteral("voices.bin"), QStringLiteral("tokens.txt") }) {
            // A file given here is a real file in the new folder. This matters to tests that
            // overwrite it later: writing through a link would truncate the suite's shared copy
            // and break the tests that follow.
            if (own.contains(name))
                writeText(path + u'/' + name, own.at(name));
            else
                QFile::link(shared_.path() + u'/' + name, path + u'/' + name);
        }
        return path;
    }

    KokoroONNX engine(const QString& directory) { return KokoroONNX(directory, StubPhonemizer::factory(phonemizer_)); }
    KokoroONNX engine() { return engine(shared_.path()); }

    // Stays in force until the next call. It reaches engines that already exist, because their
    // phonemizers read the same shared state.
    void script(std::vector<Token> tokens)
    {
        phonemizer_->script = std::move(tokens);
        phonemizer_->scripted = true;
    }

    // Static because the test framework creates a new fixture object for each test, while these
    // files are to last for the suite.
    static inline SuiteFolder shared_;
    QTemporaryDir scratch_;
    int folders_ = 0;
    std::shared_ptr<StubPhonemizer::Shared> phonemizer_ = std::make_shared<StubPhonemizer::Shared>();
};

}

TEST_F(KokoroONNXTest, RuntimeIsOnnxRuntime1_24_2)
{
    EXPECT_EQ(KokoroOnnxSession::runtimeVersion(), "1.24.2");
    EXPECT_NO_THROW(KokoroOnnxSession::requireApi(24));
}

TEST_F(KokoroONNXTest, RefusedApiVersionFailsWithTheRuntimesMessage)
{
    // One above the version accepted in the previous test, so the two together mark the limit.
    EXPECT_THAT(failure([] { KokoroOnnxSession::requireApi(25); }),
        HasSubstr("The requested API version [25] is not available"));
}

TEST_F(KokoroONNXTest, OneRenderShowsTheFramingTheStyleRowAndTheSpeed)
{
    for (const int speaker : { 0, 3, 53 }) {
        SCOPED_TRACE(speaker);
        KokoroONNX voice = engine();
        // Three letters plus a zero at either end make five tokens: c, a, b become 3, 1, 2.
        const Echo echo = decodeEcho(voice.render(QStringLiteral("cab"), speaker), 5);
        EXPECT_THAT(echo.tokens, ElementsAre(0, 3, 1, 2, 0));
        ASSERT_EQ(echo.style.size(), 256u);
        // The row is the number of symbols without the two framing zeros, here 3. For speaker 3
        // the values therefore start at 3003 and rise by 1/256.
        for (int component = 0; component < 256; ++component)
            ASSERT_EQ(echo.style[std::size_t(component)], styleValue(speaker, 3, component)) << component;
        EXPECT_EQ(echo.speed, 1.0f);
    }
}

TEST_F(KokoroONNXTest, AcceptsUpTo509SymbolsAndSpeakersUpTo53)
{
    KokoroONNX voice = engine();
    // 509 symbols and two zeros make 511 tokens, and the style comes from row 509 of speaker 53,
    // whose first value is 53509.
    const Echo longest = decodeEcho(voice.render(QString(509, u'a'), 53), 511);
    EXPECT_EQ(longest.tokens.front(), 0);
    EXPECT_EQ(longest.tokens.back(), 0);
    EXPECT_EQ(longest.tokens[509], 1);
    EXPECT_EQ(longest.style[0], styleValue(53, 509, 0));

    struct Refused { const char* fault; QString text; int speaker; };
    // One step past each limit. The empty text yields no tokens from the stub, so it arrives as
    // zero symbols.
    const Refused cases[] = {
        { "510 symbols", QString(510, u'a'), 0 },
        { "no symbols", QString(), 0 },
        { "speaker 54", QStringLiteral("a"), 54 },
        { "negative speaker", QStringLiteral("a"), -1 },
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(failure([&] { (void)voice.render(c.text, c.speaker); }), tooLong);
    }
}

TEST_F(KokoroONNXTest, WhitespaceOutsideTheVocabularyBecomesSymbol16)
{
    KokoroONNX voice = engine();
    // The vocabulary has an entry for the plain space but none for the newline, the tab or the
    // no-break space. These three take the space's id, 16, instead of being refused as unknown.
    for (const QString& text : { QStringLiteral("a\nb"), QStringLiteral("a\tb"), QStringLiteral("a\u00A0b"),
             QStringLiteral("a b") }) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_THAT(decodeEcho(voice.render(text, 0), 5).tokens, ElementsAre(0, 1, 16, 2, 0));
    }
}

TEST_F(KokoroONNXTest, AnUnknownSymbolIsReportedBeforeTheLengthAndTheSpeaker)
{
    KokoroONNX voice = engine();
    EXPECT_EQ(failure([&] { (void)voice.render(QStringLiteral("aQb"), 0); }), unpronounceable);
    // The capital Q is missing from the vocabulary and stands after 600 known letters, well past
    // the limit of 509. Getting this message rather than the one about length shows that symbols
    // are looked up first.
    EXPECT_EQ(failure([&] { (void)voice.render(QString(600, u'a') + u'Q', 0); }), unpronounceable);
    EXPECT_EQ(failure([&] { (void)voice.render(QStringLiteral("Q"), 54); }), unpronounceable);
}

TEST_F(KokoroONNXTest, TokensWithoutPiecesGiveNoSymbols)
{
    KokoroONNX voice = engine();
    // The phonemes here are present but empty, which differs from having none: an empty string
    // adds nothing, whereas a missing value makes the engine spell the word.
    script({ Token { "", "", "" }, Token { "-", "", "" } });
    EXPECT_EQ(voice.phonemes(QStringLiteral("-")), QString());
    EXPECT_EQ(failure([&] { (void)voice.render(QStringLiteral("-"), 0); }), tooLong);
}

TEST_F(KokoroONNXTest, UnresolvedWordsAreReadLetterByLetter)
{
    KokoroONNX voice = engine();
    phonemizer_->spellings = { { "Zed", "zed" }, { "xq", "ex" }, { "ab-cd", "abcd" } };
    struct Case { const char* what; std::vector<Token> tokens; const char* phonemes; };
    // In the third case the marker stands for the letter run "xq" and is replaced by "ex", while
    // the rest stays. In the last, "ab-cd" has two letter runs but just one marker, so the whole
    // word is spelled and its given phonemes are dropped. The first case also shows a token's
    // third string following its phonemes.
    const Case cases[] = {
        { "no phonemes", { { "Zed", std::nullopt, " " }, { "a", "ə", "" } }, "zed ə" },
        { "only the marker", { { "Zed", "\u2753", "" } }, "zed" },
        // A merged word keeps its resolved digits; only its unknown letters are spelled.
        { "merged word with one unknown piece", { { "xq42", "\u2753 fɔɹ", "" } }, "ex fɔɹ" },
        { "markers that don't pair with letter runs", { { "ab-cd", "\u2753 bi", "" } }, "abcd" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script(c.tokens);
        EXPECT_EQ(voice.phonemes(QStringLiteral("ignored")), QString::fromUtf8(c.phonemes));
    }

    // Neither word has an entry in the spellings, so nothing can take the place of the missing
    // phonemes or the marker. The whole phrase is refused rather than read with a gap.
    script({ { "123", std::nullopt, "" } });
    EXPECT_EQ(failure([&] { (void)voice.render(QStringLiteral("123"), 0); }), unreadable);
    script({ { "4\u2753", "f\u2753", "" } });
    EXPECT_EQ(failure([&] { (void)voice.render(QStringLiteral("4?"), 0); }), unreadable);
}

TEST_F(KokoroONNXTest, VocabularyLinesFollowTheirRules)
{
    // The ids include the framing zeros, so their number is also the token count that decodeEcho
    // expects.
    struct Case { const char* rule; QByteArray lines; QString text; std::vector<std::int64_t> ids; };
    const Case cases[] = {
        { "two spaces and digits name the space", "a 1\n  42\n", QStringLiteral("a a"), { 0, 1, 42, 1, 0 } },
        { "a leading plus sign", "a +7\n", QStringLiteral("a"), { 0, 7, 0 } },
        { "a negative id", "a -3\n", QStringLiteral("a"), { 0, -3, 0 } },
        { "a later line replaces an earlier one", "a 1\na 9\n", QStringLiteral("a"), { 0, 9, 0 } },
        { "Windows line ends", "a 1\r\nb 2\r\n", QStringLiteral("ab"), { 0, 1, 2, 0 } },
        { "empty lines", "\n\na 1\n\n", QStringLiteral("a"), { 0, 1, 0 } },
        { "one character of two code points", "e\xCC\x81 5\n", QStringLiteral("e\u0301"), { 0, 5, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        KokoroONNX voice = engine(folder({ { QStringLiteral("tokens.txt"), c.lines } }));
        EXPECT_THAT(decodeEcho(voice.render(c.text, 0), c.ids.size()).tokens, ElementsAreArray(c.ids));
    }

    struct Skipped { const char* rule; QByteArray lines; };
    // Each case puts a bad line for "a" before a good one for "b". Reading "b" as 2 shows that the
    // bad line is skipped alone and does not spoil the file. The id 9223372036854775808 is 2 to
    // the power 63, one more than a signed 64-bit integer holds.
    const Skipped skipped[] = {
        { "a symbol of two characters", "ab 1\nb 2\n" },
        { "no space", "a1\nb 2\n" },
        { "letters after the last space", "a 1x\nb 2\n" },
        { "nothing after the only space", "a \nb 2\n" },
        { "an id past 64 bits", "a 9223372036854775808\nb 2\n" },
        { "a sign alone", "a +\nb 2\n" },
    };
    for (const Skipped& c : skipped) {
        SCOPED_TRACE(c.rule);
        KokoroONNX voice = engine(folder({ { QStringLiteral("tokens.txt"), c.lines } }));
        EXPECT_THAT(decodeEcho(voice.render(QStringLiteral("b"), 0), 3).tokens, ElementsAre(0, 2, 0));
        EXPECT_EQ(failure([&] { (void)voice.render(QStringLiteral("a"), 0); }), unpronounceable);
    }
}

TEST_F(KokoroONNXTest, StyleTableOfAnyOtherSizeIsRefusedBeforeItIsRead)
{
    for (const qint64 size : { KokoroONNX::styleBytes - 1, KokoroONNX::styleBytes + 1, qint64(0) }) {
        SCOPED_TRACE(size);
        // The empty entry makes voices.bin a real file, so writeStyles does not write through a
        // link into the shared table.
        const QString path = folder({ { QStringLiteral("voices.bin"), QByteArray() } });
        writeStyles(path + QStringLiteral("/voices.bin"), size);
        EXPECT_EQ(failure([&] { (void)engine(path); }), incomplete);
    }
    // Sparse, so it takes no room; reading it whole would take seconds and 4 GiB.
    const QString huge = folder({ { QStringLiteral("voices.bin"), QByteArray() }, { QStringLiteral("tokens.txt"), QByteArray() } });
    QFile styles(huge + QStringLiteral("/voices.bin"));
    // The cast comes before the shift because 4 << 30 does not fit a 32-bit integer.
    ASSERT_TRUE(styles.resize(qint64(4) << 30));
    // With the vocabulary gone, a constructor that reached it first would fail naming tokens.txt.
    // The message about incomplete data shows that the table's size is checked before that.
    QFile::remove(huge + QStringLiteral("/tokens.txt"));
    EXPECT_EQ(failure([&] { (void)engine(huge); }), incomplete);
}

TEST_F(KokoroONNXTest, VocabularyAboveItsLimitIsRefusedBeforeItIsRead)
{
    // Exactly the limit, in lines the vocabulary skips, then one line it reads.
    QByteArray full(KokoroONNX::vocabularyBytesLimit - 4, 'x');
    // Breaks the filler into lines of 99 characters without a space, which the vocabulary skips as
    // malformed.
    for (qsizetype at = 99; at < full.size(); at += 100)
        full[at] = '\n';
    // These four bytes bring the file to exactly the limit. The last line has no line end, so this
    // also shows that such a line is read.
    full += "\nb 2";
    ASSERT_EQ(full.size(), KokoroONNX::vocabularyBytesLimit);
    KokoroONNX voice = engine(folder({ { QStringLiteral("tokens.txt"), full } }));
    EXPECT_THAT(decodeEcho(voice.render(QStringLiteral("b"), 0), 3).tokens, ElementsAre(0, 2, 0));

    const QString oneByteMore = folder({ { QStringLiteral("tokens.txt"), full + '\n' } });
    // Sparse, so it takes no room; reading it whole took 25 s and 1.7 GB under a sanitizer.
    const QString huge = folder({ { QStringLiteral("tokens.txt"), QByteArray() } });
    ASSERT_TRUE(QFile(huge + QStringLiteral("/tokens.txt")).resize(qint64(50) << 20));
    for (const QString& path : { oneByteMore, huge }) {
        SCOPED_TRACE(path.toStdString());
        // Caught by hand because the check is on description(), while failure() returns what().
        try {
            (void)engine(path);
            // Without this, a constructor that accepted the file would let the test pass
            // unnoticed.
            ADD_FAILURE() << "built";
        } catch (const FileError& error) {
            EXPECT_EQ(error.description(),
                QStringLiteral("Couldn't read %1/tokens.txt: it is larger than a vocabulary can be (1 MB).").arg(path));
        }
    }
}

TEST_F(KokoroONNXTest, UnreadableFilesPassOnTheFileSystemsError)
{
    const QString noStyles = folder();
    // Removing a link leaves the shared file it points to in place.
    QFile::remove(noStyles + QStringLiteral("/voices.bin"));
    EXPECT_THAT(failure([&] { (void)engine(noStyles); }), HasSubstr("voices.bin"));

    const QString noTokens = folder();
    QFile::remove(noTokens + QStringLiteral("/tokens.txt"));
    EXPECT_THAT(failure([&] { (void)engine(noTokens); }), HasSubstr("tokens.txt"));

    // The bytes FF and FE never occur in valid UTF-8, so the file can be read from disk but not
    // decoded.
    const QString notText = folder({ { QStringLiteral("tokens.txt"), QByteArray("a 1\n\xFF\xFE 2\n") } });
    EXPECT_THAT(failure([&] { (void)engine(notText); }), HasSubstr("UTF-8"));

    const QString folderAsTokens = folder();
    QFile::remove(folderAsTokens + QStringLiteral("/tokens.txt"));
    // A folder under the file's name exists but cannot be read as a file, which is a different
    // failure from a missing one.
    QDir().mkpath(folderAsTokens + QStringLiteral("/tokens.txt"));
    EXPECT_THROW((void)engine(folderAsTokens), FileError);
}

TEST_F(KokoroONNXTest, SessionFailuresCarryTheRuntimesMessage)
{
    const QString noModel = folder();
    QFile::remove(noModel + QStringLiteral("/model.onnx"));
    EXPECT_THAT(failure([&] { (void)engine(noModel); }), HasSubstr("model.onnx"));

    // The file exists and can be opened, so the refusal has to come from the runtime. Its type is
    // checked here instead of its wording.
    const QString garbage = folder({ { QStringLiteral("model.onnx"), QByteArray("not a model") } });
    EXPECT_THROW((void)engine(garbage), OnnxRuntimeError);
}

TEST_F(KokoroONNXTest, OutputsOtherThanUsableFloatAudioAreRefused)
{
    for (const QString& variant : { QStringLiteral("int64"), QStringLiteral("empty"), QStringLiteral("oversized") }) {
        SCOPED_TRACE(variant.toStdString());
        const QString path = folder({ { QStringLiteral("model.onnx"), QByteArray() } });
        writeModel(path + QStringLiteral("/model.onnx"), variant);
        // Built outside failure(), so these models must load without an exception; the refusal
        // belongs to render, once the output is seen.
        KokoroONNX voice = engine(path);
        EXPECT_EQ(failure([&] { (void)voice.render(QStringLiteral("ab"), 0); }), unusable);
    }
}

TEST_F(KokoroONNXTest, SessionRunsOnTwoIntraOpThreads)
{
    // Taken before the engine exists, so the difference counts the threads that building it added.
    const int before = threadCount();
    KokoroONNX voice = engine();
    // The calling thread is one of the two.
    EXPECT_EQ(threadCount() - before, 1);
}

TEST_F(KokoroONNXTest, EnglishPhonemizerFeedsTheModel)
{
    const QString text = QStringLiteral("Call me at 5pm, xqzt42 please!");
    // The first engine serves just to learn the phonemes of the phrase. A second one then gets a
    // vocabulary made from them, since the shared vocabulary lacks many of these characters.
    KokoroONNX probe(shared_.path(), KokoroONNX::englishPhonemizer());
    const std::string spoken = probe.phonemes(text).toStdString();
    // The merged word keeps its number and spells only its unknown letters.
    EXPECT_THAT(spoken, HasSubstr("f\u02C8\u0254\u0279ti t\u02C8u"));
    EXPECT_THAT(spoken, HasSubstr("\u025Bks"));
    EXPECT_THAT(spoken, ::testing::Not(HasSubstr("\u2753")));

    // A vocabulary of every character the phrase needs: one symbol each, framed by zeros.
    QByteArray lines;
    QStringList seen;
    const QString spokenText = QString::fromStdString(spoken);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, spokenText);
    qsizetype start = 0;
    // Splits by grapheme, so a base character and its combining marks become one vocabulary
    // symbol. The finder returns -1 after the last boundary, which ends the loop.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        seen.push_back(spokenText.sliced(start, end - start));
        start = end;
    }
    // A character that occurs twice gets two lines, and the later id wins. The ids therefore do
    // not follow positions, and the checks below look at the count, the framing and the style row
    // instead.
    for (qsizetype i = 0; i < seen.size(); ++i)
        lines += seen[i].toUtf8() + ' ' + QByteArray::number(100 + i) + '\n';
    KokoroONNX voice(folder({ { QStringLiteral("tokens.txt"), lines } }), KokoroONNX::englishPhonemizer());
    const Echo echo = decodeEcho(voice.render(text, 3), std::size_t(seen.size()) + 2);
    // A mismatch in decodeEcho returns an empty Echo; stopping here keeps front() and back() from
    // being called on an empty vector.
    ASSERT_EQ(echo.tokens.size(), std::size_t(seen.size()) + 2);
    EXPECT_EQ(echo.tokens.front(), 0);
    EXPECT_EQ(echo.tokens.back(), 0);
    EXPECT_EQ(echo.style[0], styleValue(3, int(seen.size()), 0));
}

// A vulgar fraction or an accented word once left a word no spelling could read, which refused the
// whole phrase.
TEST_F(KokoroONNXTest, EnglishPhonemizerReadsFractionsAndAccentedWords)
{
    KokoroONNX voice(shared_.path(), KokoroONNX::englishPhonemizer());
    const std::string spoken = voice.phonemes(QStringLiteral("Give me \u00BD a cup at the Caf\u00E9.")).toStdString();
    // The fraction is expected as the two spoken words "one half", and the accented word as one
    // word with its stress on the second syllable.
    EXPECT_THAT(spoken, HasSubstr("w\u02C8\u028Cn h\u02C8\u00E6f"));
    EXPECT_THAT(spoken, HasSubstr("k\u0259f\u02C8A"));
}

// The slots whose misplacement the engine's behaviour would not show.
TEST_F(KokoroONNXTest, FunctionTableSlotsBehaveAsDocumented)
{
    const OrtApi* table = OrtGetApiBase()->GetApi(OrtC::apiVersion);
    ASSERT_NE(table, nullptr);
    OrtSessionOptions* options = nullptr;
    // In this C API a null status means success, and a non-null one describes the error.
    ASSERT_EQ(OrtC::function<OrtC::CreateSessionOptions>(table)(&options), nullptr);
    EXPECT_EQ(OrtC::function<OrtC::SetSessionGraphOptimizationLevel>(table)(options, OrtC::optimizeAll), nullptr);
    // Level 7 does not exist, so the call must be refused. The parameter's name in the message
    // shows that this slot really holds the function that sets the level.
    OrtStatus* refused = OrtC::function<OrtC::SetSessionGraphOptimizationLevel>(table)(options, 7);
    ASSERT_NE(refused, nullptr);
    EXPECT_THAT(OrtC::function<OrtC::GetErrorMessage>(table)(refused), HasSubstr("graph_optimization_level"));
    // The status belongs to the caller, and its message is part of it, so the text is read before
    // the release.
    OrtC::function<OrtC::ReleaseStatus>(table)(refused);
    OrtC::function<OrtC::ReleaseSessionOptions>(table)(options);
}
