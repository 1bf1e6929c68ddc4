// The Pocket front end over the tiny random model of the engine tests, installed in a
// temporary folder and loaded through the runtime folder of hard links.
#include "SpeechTestSupport.h"

#include "CancellationError.h"
#include "ModelFailure.h"
#include "VoiceSynthesis.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Renders phrases with a real but tiny Pocket model and checks the sound, the files it is loaded
// from and the wording of failures. Each test copies these four files into an install folder of
// its own, and VoiceSynthesis links them into a runtime folder inside it. Inode numbers tell
// whether a runtime entry is still the same file as the installed one. The tests then replace,
// remove or damage installed files, or add foreign ones, and see whether the links are renewed or
// the work is refused.
const std::array<const char*, 4> packFiles { "model.safetensors", "tokenizer.model", "voices/eponine.safetensors",
    "voices/azelma.safetensors" };

fs::path tinyModel()
{
    return velmio::speech_engine::testing::referenceFolder("make_engine_references.py") / "model";
}

// An install folder holding copies of the tiny model's four files.
struct Install {
    velmio::speech_engine::testing::TemporaryFolder folder;
    Install()
    {
        // copy_file makes no parent folders, so "voices" has to exist before the two voice files
        // are copied.
        fs::create_directories(folder.path() / "voices");
        for (const char* name : packFiles)
            fs::copy_file(tinyModel() / name, folder.path() / name);
    }
    [[nodiscard]] QString path() const { return QString::fromStdString(folder.path().string()); }
    // Only builds the path. The folder itself appears once VoiceSynthesis or a test creates it.
    [[nodiscard]] fs::path runtime() const { return folder.path() / VoiceSynthesis::runtimeFolderName; }
};

// Two paths with the same number on one file system are hard links to one file, while a copy has
// its own. If stat fails, the test is marked failed and 0 comes back from the zeroed struct.
ino_t inode(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Puts a new file with the same bytes in place of `path`, as the installer does.
void replaceByCopy(const fs::path& path)
{
    fs::path fresh = path;
    fresh += ".new";
    // The copy is made while the old file still exists, so it gets a different inode. The rename
    // then swaps the name over, and a runtime link keeps pointing at the old file. Writing into
    // the file in place would change the linked one too.
    fs::copy_file(path, fresh);
    fs::rename(fresh, path);
}

// Whole frames of levelled samples that fade in from 0 and out to 0.
void expectPreparedPhrase(const QByteArray& audio)
{
    // Has to stop here on empty audio, because front() and back() below are undefined on an empty
    // vector.
    ASSERT_GT(audio.size(), 0);
    // A frame is 1920 float samples of 4 bytes, so the size must be a multiple of 7680 bytes.
    EXPECT_EQ(audio.size() % (1920 * 4), 0);
    std::vector<float> samples(std::size_t(audio.size()) / 4);
    std::memcpy(samples.data(), audio.constData(), std::size_t(audio.size()));
    EXPECT_EQ(samples.front(), 0.0f);
    EXPECT_EQ(samples.back(), 0.0f);
    // Levelled sound peaks at 0.92; the extra millionth allows for float rounding.
    for (const float s : samples)
        ASSERT_TRUE(std::isfinite(s) && std::fabs(s) <= 0.92f + 1e-6f);
}

// Turns a ModelFailure into its text for comparison. An exception of another kind is not caught
// here and fails the test.
std::string failure(const std::function<void()>& work)
{
    try {
        work();
    } catch (const ModelFailure& error) {
        return error.what();
    }
    return "no failure";
}

}

TEST(VoiceSynthesisTest, RendersAPhraseThroughTheRuntimeFolder)
{
    Install install;
    VoiceSynthesis synthesis;
    EXPECT_FALSE(synthesis.isLoaded());
    // No prepare() is needed first: render() links the files and loads the engine itself.
    const QByteArray audio = synthesis.render(QStringLiteral("Read this aloud."), 6, install.path());
    expectPreparedPhrase(audio);
    EXPECT_TRUE(synthesis.isLoaded());
    // Equal inodes show that the runtime folder holds links and not second copies of the weights.
    for (const char* name : packFiles)
        EXPECT_EQ(inode(install.runtime() / name), inode(install.folder.path() / name)) << name;

    EXPECT_GT(synthesis.render(QStringLiteral("Again."), 7, install.path()).size(), 0);
    synthesis.unload();
    EXPECT_FALSE(synthesis.isLoaded());
}

TEST(VoiceSynthesisTest, StreamsAPhraseInLevelledPiecesAsTheEngineMakesThem)
{
    Install install;
    VoiceSynthesis synthesis;
    std::vector<QByteArray> pieces;
    synthesis.renderStreaming(QStringLiteral("Read this aloud."), 6, install.path(), {},
        [&](QByteArray piece) { pieces.push_back(std::move(piece)); });
    // Each chunk of the engine as it came, all but the phrase's last 120 samples, which end it.
    ASSERT_GE(pieces.size(), 2u);
    // The last 120 samples come as a piece of their own, 480 bytes. Joined, the pieces must still
    // make whole frames: for two frames, 3840 samples, the earlier pieces hold 3720 and the last
    // one 120.
    EXPECT_EQ(pieces.back().size(), 120 * 4);
    QByteArray audio;
    for (const QByteArray& piece : pieces)
        audio += piece;
    expectPreparedPhrase(audio);
    EXPECT_EQ(failure([&] { synthesis.renderStreaming(QStringLiteral("No."), 103, install.path(), {}, [](QByteArray) { }); }),
        "Choose an available voice in Settings → Models.");
}

TEST(VoiceSynthesisTest, ARepairedFileIsLinkedAfresh)
{
    Install install;
    VoiceSynthesis synthesis;
    synthesis.prepare(install.path());
    const fs::path tokenizer = install.folder.path() / "tokenizer.model";
    replaceByCopy(tokenizer);
    // Makes sure that the replacement really broke the link; otherwise the checks below would pass
    // without any renewal.
    ASSERT_NE(inode(install.runtime() / "tokenizer.model"), inode(tokenizer));

    bool renewing = false;
    // The callback runs only when a link has to be renewed, which gives the caller a chance to act
    // on it. The second call further down finds the links matching and must not run it.
    VoiceSynthesis::permittedRuntime(install.path(), [&] { renewing = true; });
    EXPECT_TRUE(renewing);
    EXPECT_EQ(inode(install.runtime() / "tokenizer.model"), inode(tokenizer));
    EXPECT_FALSE(fs::exists(install.runtime() / "tokenizer.model.relink"));

    renewing = false;
    VoiceSynthesis::permittedRuntime(install.path(), [&] { renewing = true; });
    EXPECT_FALSE(renewing);
}

TEST(VoiceSynthesisTest, PrepareDropsTheEngineBeforeRenewingALink)
{
    Install install;
    VoiceSynthesis synthesis;
    synthesis.prepare(install.path());
    const fs::path weights = install.folder.path() / "model.safetensors";
    replaceByCopy(weights);
    // Runs with an engine already loaded from the old weights. It must renew the link and still
    // end with a loaded engine.
    synthesis.prepare(install.path());
    EXPECT_TRUE(synthesis.isLoaded());
    EXPECT_EQ(inode(install.runtime() / "model.safetensors"), inode(weights));
}

TEST(VoiceSynthesisTest, RefusesMissingFilesForeignEntriesAndOtherVoices)
{
    Install install;
    VoiceSynthesis synthesis;
    EXPECT_EQ(failure([&] { (void)synthesis.render(QStringLiteral("Hi."), 103, install.path()); }),
        "Choose an available voice in Settings → Models.");
    // A voice of the other family is refused before anything is written to disk.
    EXPECT_FALSE(fs::exists(install.runtime()));

    // A runtime folder that already holds one allowed link gets only the missing ones.
    fs::create_directories(install.runtime() / "voices");
    fs::create_hard_link(install.folder.path() / "voices/azelma.safetensors", install.runtime() / "voices/azelma.safetensors");
    VoiceSynthesis::permittedRuntime(install.path());
    for (const char* name : packFiles)
        EXPECT_TRUE(fs::exists(install.runtime() / name)) << name;

    // Hidden files count as foreign too, also inside the subfolder, and both prepare() and
    // render() refuse them.
    std::ofstream(install.runtime() / "voices" / ".hidden") << "x";
    const std::string foreign = "The voice runtime folder contains unexpected files. Update Pocket voices in Settings.";
    EXPECT_EQ(failure([&] { synthesis.prepare(install.path()); }), foreign);
    EXPECT_EQ(failure([&] { (void)synthesis.render(QStringLiteral("Hi."), 6, install.path()); }), foreign);
    fs::remove(install.runtime() / "voices" / ".hidden");

    // The runtime folder still holds a link to this voice, so its data is not gone. The failure
    // shows that the install folder itself must be complete. The foreign file was removed first so
    // that its message does not come instead.
    fs::remove(install.folder.path() / "voices/eponine.safetensors");
    EXPECT_EQ(failure([&] { synthesis.prepare(install.path()); }), "Update Pocket voices in Settings → Models first.");
    EXPECT_FALSE(synthesis.isLoaded());
}

TEST(VoiceSynthesisTest, EngineFailuresAreFinishedSentences)
{
    Install install;
    // The temporary stream closes at the end of the statement, so the bad bytes are on disk before
    // prepare() reads them.
    std::ofstream(install.folder.path() / "model.safetensors", std::ios::trunc) << "not weights";
    VoiceSynthesis synthesis;
    EXPECT_EQ(failure([&] { synthesis.prepare(install.path()); }),
        "The Pocket voices couldn't be loaded. Update Pocket voices in Settings → Models.");
    EXPECT_FALSE(synthesis.isLoaded());
}

TEST(VoiceSynthesisTest, ACancelledRenderEndsWithoutAudio)
{
    Install install;
    VoiceSynthesis synthesis;
    std::stop_source stop;
    // Stopped before the render begins, so the engine must not even be loaded.
    stop.request_stop();
    EXPECT_THROW((void)synthesis.render(QStringLiteral("Hi."), 6, install.path(), stop.get_token()), CancellationError);
    EXPECT_FALSE(synthesis.isLoaded());
}
