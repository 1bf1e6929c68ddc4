#pragma once

#include "KokoroONNX.h"
#include "KokoroPhonemizer.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Tiny stand-ins for the Kokoro voice folder: a model that echoes its inputs, a style
// table whose rows encode their speaker and position, a small vocabulary.
namespace KokoroFixture {

// Component c of row r of speaker s holds s * 1000 + r + c / 256 (exact in 32-bit floats).
float styleValue(int speaker, int row, int component);
// The whole table at its exact size, or `size` bytes of it.
void writeStyles(const QString& path, qint64 size = KokoroONNX::styleBytes);
void writeText(const QString& path, const QByteArray& bytes);
// model.onnx from make_kokoro_model.py: "echo" gives [tokens..., style..., speed] as floats.
void writeModel(const QString& path, const QString& variant = QStringLiteral("echo"));
// "a 1" to "z 26", "ˈ 27" and " 16" style lines for the letters and marks the tests use.
QByteArray vocabulary();
// The three files into `folder`.
void writeVoiceFolder(const QString& folder, const QString& variant = QStringLiteral("echo"));
// The three files and a verified manifest at the pack's pinned revision.
void writeVerifiedPack(const QString& folder);

// A folder of files a whole suite shares, written by its first test rather than in
// SetUpTestSuite, where a failure would show every test as skipped instead of failed.
class SuiteFolder {
public:
    // Writes the folder with `write` on the first call; false, then and after, when that failed.
    bool ready(const std::function<void(const QString& folder)>& write);
    QString path() const { return folder_->path(); }
    // From TearDownTestSuite: the folder goes, and the next suite writes its own.
    void reset();

private:
    std::unique_ptr<QTemporaryDir> folder_;
    bool written_ = false;
};

// The text of what `work` throws: "cancelled" for a cancellation, "no failure" when it returns.
std::string failure(const std::function<void()>& work);

// Echo model output taken apart.
struct Echo {
    std::vector<std::int64_t> tokens;
    std::vector<float> style;
    float speed = 0;
};
Echo decodeEcho(const QByteArray& samples, std::size_t tokenCount);

// A phonemizer whose tokens are scripted: by default the phrase itself as one token whose
// phonemes are the phrase; `script` replaces that for the next calls; `spellings` answers spell().
class StubPhonemizer : public KokoroPhonemizer {
public:
    struct Shared {
        std::vector<Token> script;
        bool scripted = false;
        std::map<std::string, std::string> spellings;
        std::function<void()> onTokens;
    };
    explicit StubPhonemizer(std::shared_ptr<Shared> shared);
    std::vector<Token> tokens(const std::string& text) override;
    std::optional<std::string> spell(const std::string& word) override;

    // A factory whose phonemizers all read `shared`.
    static KokoroONNX::PhonemizerFactory factory(const std::shared_ptr<Shared>& shared);

private:
    std::shared_ptr<Shared> shared_;
};

}
