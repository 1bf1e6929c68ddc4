/*
 * Checks ModelManifest without a network or files: which paths its selection keeps, how sizes are
 * summed, and how JSON is decoded and encoded. Manifests are either built in code, which bypasses
 * the checks made by decode(), or decoded from literal text. Much of the work is done by tables
 * whose rows name their case through SCOPED_TRACE, so a failing row can be told from its
 * neighbours.
 */
#include "ModelManifest.h"

#include <gmock/gmock.h>

#include <limits>

using File = ModelManifest::File;
using ::testing::ElementsAre;

namespace {

// Lists the local paths that survive the selection, in manifest order, so that a test can compare
// them as one sequence.
std::vector<QString> selectedPaths(const ModelManifest& manifest)
{
    std::vector<QString> paths;
    for (const File& file : manifest.files())
        paths.push_back(file.rfilename);
    return paths;
}

}

TEST(ModelManifest, SelectionKeepsModelFilesAndDropsEverythingElse)
{
    struct Path {
        const char* path;
        bool kept;
    };
    // The rows mark the edges of the rule. Below espeak-ng-data four levels are kept and five are
    // not; directly below onnx a .onnx file is kept, but not a .json file or a deeper folder.
    // Upper-case extensions are dropped. Paths with "..", ".", an empty segment or a backslash are
    // dropped even where tidying them up would give an accepted path, as "./config.json" does.
    const Path cases[] = {
        { "config.json", true },
        { "tokenizer.json", true },
        { "model.safetensors.index.json", true },
        { "model-00001-of-00002.safetensors", true },
        { "merges.txt", true },
        { "chat_template.jinja", true },
        { "model.onnx", true },
        { "voices.bin", true },
        { "tokens.txt", true },
        { "tokenizer.model", true },
        { "lexicon-us-en.txt", true },
        { "voices/eponine.safetensors", true },
        { "espeak-ng-data/a/b/c/d", true },
        { "espeak-ng-data/phontab", true },
        { "onnx/encoder_model_quantized.onnx", true },
        { "onnx/decoder_model_merged_quantized.onnx", true },
        { "README.md", false },
        { ".gitattributes", false },
        { "LICENSE", false },
        { "voices/readme.md", false },
        { "samples/a.json", false },
        { "espeak-ng-data/a/b/c/d/e", false },
        { "espeak-ng-data", false },
        { "onnx/config.json", false },
        { "onnx/model.onnx_data", false },
        { "onnx/a/model.onnx", false },
        { "onnx/../model.onnx", false },
        { "/config.json", false },
        { "config.json/", false },
        { "voices//x.json", false },
        { "./config.json", false },
        { "voices/../x.json", false },
        { "..", false },
        { "voices/..", false },
        { "espeak-ng-data/../../../etc/passwd", false },
        { "weights\\model.safetensors", false },
        { "voices/a\\b.safetensors", false },
        { "Config.JSON", false },
    };
    for (const Path& c : cases) {
        SCOPED_TRACE(c.path);
        // The manifest has a single entry, so the selection holds one file if the path is kept and
        // none if it is dropped.
        ModelManifest manifest { QStringLiteral("sha"), { File { QString::fromLatin1(c.path) } } };
        EXPECT_EQ(manifest.files().size(), c.kept ? 1u : 0u);
    }
}

TEST(ModelManifest, RemotePathMustStayInsideTheRepository)
{
    // All five local names are acceptable by themselves, so the repository path decides. Leaving
    // the repository, starting at the root and using a backslash each rule an entry out, and so
    // does the last path, which stays inside but is six segments long.
    const ModelManifest manifest { QStringLiteral("sha"), {
        File { QStringLiteral("a.safetensors"), QStringLiteral("weights/a.safetensors") },
        File { QStringLiteral("b.safetensors"), QStringLiteral("../other-repo/b.safetensors") },
        File { QStringLiteral("c.safetensors"), QStringLiteral("/c.safetensors") },
        File { QStringLiteral("d.safetensors"), QStringLiteral("x\\d.safetensors") },
        File { QStringLiteral("e.safetensors"), QStringLiteral("a/b/c/d/e/f.safetensors") },
    } };
    EXPECT_THAT(selectedPaths(manifest), ElementsAre(QStringLiteral("a.safetensors")));
}

TEST(ModelManifest, TotalCountsTheLfsSizeFirstAndNothingForDroppedFiles)
{
    ModelManifest manifest { QStringLiteral("sha"), {} };
    EXPECT_EQ(manifest.totalBytes(), 0);
    manifest.siblings = {
        File { QStringLiteral("model.safetensors"), {}, {}, 135, File::LFS { QStringLiteral("ab"), 1000 } },
        File { QStringLiteral("config.json"), {}, QStringLiteral("cd"), 20 },
        File { QStringLiteral("tokens.txt") },
        File { QStringLiteral("README.md"), {}, {}, 5000 },
    };
    // 1000 from the LFS part, which takes precedence over the plain 135, plus 20 for config.json.
    // tokens.txt has no size and adds nothing, and the 5000 of README.md are left out because the
    // file is not selected.
    EXPECT_EQ(manifest.totalBytes(), 1020);
    // Keeps the model entry and renames it to a path that is dropped. Its LFS size of 1000 must
    // then no longer count.
    manifest.siblings.resize(1);
    manifest.siblings[0].rfilename = QStringLiteral("README.md");
    EXPECT_TRUE(manifest.files().empty());
    EXPECT_EQ(manifest.totalBytes(), 0);
}

TEST(ModelManifest, TotalOfTheLargestAcceptedSizesStaysInRange)
{
    // The sizes add up to exactly 1,125,899,906,842,624, which is 2 to the power of 50 and the
    // highest total that decode() accepts.
    const ModelManifest decoded = ModelManifest::decode(
        R"({"sha":"a","siblings":[{"rfilename":"a.safetensors","size":1125899906842623},{"rfilename":"b.json","size":1}]})");
    EXPECT_EQ(decoded.totalBytes(), ModelManifest::maximumTotalBytes);

    // A manifest made in code with sizes no decode accepts still sums without overflow.
    const ModelManifest made { QStringLiteral("sha"), {
        File { QStringLiteral("a.safetensors"), {}, {}, std::numeric_limits<qint64>::max() },
        File { QStringLiteral("b.safetensors"), {}, {}, std::numeric_limits<qint64>::max() },
        File { QStringLiteral("c.json"), {}, {}, -5 },
    } };
    // Adding the two largest qint64 values directly would overflow, which is undefined for signed
    // numbers. The total stops at the maximum instead, and the size of -5 does not pull it below
    // that.
    EXPECT_EQ(made.totalBytes(), ModelManifest::maximumTotalBytes);
}

TEST(ModelManifest, HubAnswerDecodesAndEncodesWithoutAbsentKeys)
{
    // Contains keys the manifest has no use for, such as "_id", "private" and "pointerSize", and a
    // remotePath of null, which counts as absent.
    const QByteArray answer = R"({"_id":"x","id":"o/r","sha":"abc","private":false,"siblings":[
        {"rfilename":"config.json","blobId":"0123","size":20},
        {"rfilename":"model.safetensors","blobId":"4567","size":135,"lfs":{"sha256":"ff","size":1000,"pointerSize":135}},
        {"rfilename":"README.md","remotePath":null}]})";
    const ModelManifest manifest = ModelManifest::decode(answer);
    ASSERT_EQ(manifest.siblings.size(), 3u);
    EXPECT_EQ(manifest.siblings[1].lfs, (File::LFS { QStringLiteral("ff"), 1000 }));
    EXPECT_EQ(manifest.siblings[1].expectedSize(), 1000);
    EXPECT_FALSE(manifest.siblings[2].remotePath);
    EXPECT_FALSE(manifest.siblings[2].size);
    // The text fixes the order of the keys as well: rfilename comes before blobId and size before
    // lfs. QJsonObject sorts its keys, so an encoder that relied on it would not produce this
    // text.
    EXPECT_EQ(manifest.encoded(),
        QByteArray(R"({"sha":"abc","siblings":[{"rfilename":"config.json","blobId":"0123","size":20},)"
                   R"({"rfilename":"model.safetensors","blobId":"4567","size":135,"lfs":{"sha256":"ff","size":1000}},)"
                   R"({"rfilename":"README.md"}]})"));
    EXPECT_EQ(ModelManifest::decode(manifest.encoded()), manifest);
}

TEST(ModelManifest, MissingRequiredKeysAndWrongTypesFailTheDecode)
{
    struct Broken {
        const char* fault;
        const char* json;
        const char* mentions;
    };
    // Each row breaks one rule, and the message must name the key or entry at fault; entries are
    // counted from 0. 18446744073709551615 would turn into -1 as a signed 64-bit number. In the
    // row on summed sizes each value passes its own range check, and only their sum exceeds the
    // limit. The NUL bytes are written as JSON escapes, because a real one would end the C string
    // early.
    const Broken cases[] = {
        { "no sha", R"({"siblings":[]})", "\"sha\"" },
        { "no siblings", R"({"sha":"a"})", "\"siblings\"" },
        { "sibling without rfilename", R"({"sha":"a","siblings":[{"size":1}]})", "\"rfilename\"" },
        { "size as text", R"({"sha":"a","siblings":[{"rfilename":"x","size":"1"}]})", "\"size\"" },
        { "lfs without digest", R"({"sha":"a","siblings":[{"rfilename":"x","lfs":{"size":1}}]})", "\"sha256\"" },
        { "negative size", R"({"sha":"a","siblings":[{"rfilename":"x","size":-1}]})", "\"size\" is out of range" },
        { "largest signed size", R"({"sha":"a","siblings":[{"rfilename":"model.safetensors","size":9223372036854775807}]})",
            "\"size\" is out of range" },
        { "unsigned size that would wrap to -1",
            R"({"sha":"a","siblings":[{"rfilename":"x","lfs":{"sha256":"f","size":18446744073709551615}}]})",
            "\"size\" is out of range in sibling 0" },
        { "sizes that overflow when summed", R"({"sha":"a","siblings":[{"rfilename":"a.safetensors","size":1125899906842624},)"
            R"({"rfilename":"b.safetensors","size":1125899906842624}]})", "add up to more than" },
        { "not JSON", "{", "JSON" },
        { "siblings not a list", R"({"sha":"a","siblings":{"rfilename":"x"}})", "\"siblings\" is not a list" },
        { "sibling not an object", R"({"sha":"a","siblings":[{"rfilename":"x"},[1]]})", "sibling 1 is not an object" },
        { "NUL byte in rfilename", "{\"sha\":\"a\",\"siblings\":[{\"rfilename\":\"config.json\\u0000.txt\"}]}",
            "\"rfilename\" contains a NUL byte in sibling 0" },
        { "NUL byte in remotePath",
            "{\"sha\":\"a\",\"siblings\":[{\"rfilename\":\"x\",\"remotePath\":\"\\u0000\"}]}",
            "\"remotePath\" contains a NUL byte" },
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.fault);
        try {
            ModelManifest::decode(c.json);
            // Reached only if decode() accepted the broken text. Without this line such a row
            // would pass unnoticed.
            ADD_FAILURE() << "decoded";
        } catch (const ModelManifest::DecodingError& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(c.mentions));
        }
    }
}

namespace {

// Builds a valid manifest with `count` one-byte files named f0.json, f1.json and so on, so its
// total in bytes equals `count`. The comma goes before each entry but the first.
QByteArray manifestOfEntries(std::size_t count)
{
    QByteArray json = R"({"sha":"a","siblings":[)";
    for (std::size_t index = 0; index < count; ++index)
        json += (index ? "," : "") + QByteArray(R"({"rfilename":"f)") + QByteArray::number(qulonglong(index)) + R"(.json","size":1})";
    return json + "]}";
}

// Turns the outcome into text: the message of the DecodingError, or "decoded" if there was none,
// which then fails a match on the expected message.
std::string decodingFailure(const QByteArray& json)
{
    try {
        ModelManifest::decode(json);
    } catch (const ModelManifest::DecodingError& error) {
        return error.what();
    }
    return "decoded";
}

}

TEST(ModelManifest, DecodeTakesAtMostTheEntryLimitAndTheDocumentLimit)
{
    // The limits are inclusive: 20,000 entries, f0.json to f19999.json, are accepted, and one more
    // is refused.
    const ModelManifest largest = ModelManifest::decode(manifestOfEntries(ModelManifest::maximumEntries));
    ASSERT_EQ(largest.siblings.size(), ModelManifest::maximumEntries);
    EXPECT_EQ(largest.siblings.back().rfilename, QStringLiteral("f19999.json"));
    EXPECT_EQ(largest.totalBytes(), 20'000);
    EXPECT_THAT(decodingFailure(manifestOfEntries(ModelManifest::maximumEntries + 1)),
        ::testing::HasSubstr("it lists more than 20000 files"));

    QByteArray padded = R"({"sha":"a","siblings":[],"pad":")";
    // The two bytes taken off are the closing quote and brace. With the 32 bytes of the opening
    // text, the limit minus 34 bytes of filler gives a document of exactly the permitted size.
    padded += QByteArray(ModelManifest::maximumDocumentBytes - padded.size() - 2, 'x') + "\"}";
    ASSERT_EQ(padded.size(), ModelManifest::maximumDocumentBytes);
    EXPECT_EQ(ModelManifest::decode(padded).sha, QStringLiteral("a"));
    // Inserts before the closing quote and brace, so the document stays valid JSON and is one byte
    // over the limit.
    padded.insert(padded.size() - 2, 'x');
    EXPECT_THAT(decodingFailure(padded), ::testing::HasSubstr("it is larger than 8 MiB"));
}

TEST(ModelManifest, OnlyTheTopLevelSiblingsListIsRead)
{
    // The list inside "cardData" has an entry without an rfilename, and the one inside "extra"
    // holds a number. Either would fail the decode if it were taken for the manifest's own list.
    const ModelManifest manifest = ModelManifest::decode(R"({"sha":"a","cardData":{"siblings":[{"x":1}]},)"
                                                         R"("spaces":[{"rfilename":"other"}],)"
                                                         R"("siblings":[{"rfilename":"config.json","extra":{"siblings":[2]}},)"
                                                         R"({"rfilename":"model.safetensors","lfs":{"sha256":"ff","size":3}}]})");
    ASSERT_EQ(manifest.siblings.size(), 2U);
    EXPECT_EQ(manifest.siblings[0].rfilename, QStringLiteral("config.json"));
    EXPECT_EQ(manifest.siblings[1].lfs, (File::LFS { QStringLiteral("ff"), 3 }));
    // When the key occurs twice at the top level, the later list replaces the earlier one. The two
    // are not joined, so "old" must not appear.
    EXPECT_EQ(ModelManifest::decode(R"({"siblings":[{"rfilename":"old"}],"sha":"b","siblings":[{"rfilename":"new"}]})")
                  .siblings,
        (std::vector<File> { File { QStringLiteral("new") } }));
}
