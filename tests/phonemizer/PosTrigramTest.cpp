/*
 * Checks how the tag trigram model loads its binary file and what probabilities it gives. Inputs
 * are either the real model file, whole or damaged, or tiny files that trigramFile() assembles in
 * memory with counts small enough to work out by hand. Tests of bad input pass the bytes to
 * loadError(), which writes them to a temporary folder, loads them and returns the message for
 * comparison. The last two tests sweep cuts and changed bytes across the real file.
 */
#include "PhonemizerTestSupport.h"
#include "PosTrigram.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>

using testing::HasSubstr;

namespace {

// A binary trigram file over the given tags: the frequencies as written, runs included.
std::string trigramFile(const std::vector<std::string>& tags, const std::vector<double>& numbers, bool bigEndian = true,
                        const std::string& header = "mBin_2 3")
{
    // The magic number is a four-byte word, so in the other byte order its letters come out
    // reversed.
    std::string bytes = bigEndian ? "Ngra" : "argN";
    bytes += header + "\n";
    // The tag line goes in twice: the format names the context tags and the predicted tags
    // separately, and the loader compares the two.
    for (int line = 0; line < 2; ++line) {
        for (const std::string& tag : tags)
            bytes += tag + " ";
        bytes += "\n";
    }
    for (double number : numbers) {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(number);
        // Swaps only when the order asked for is not the machine's: on a little-endian machine the
        // big-endian file is swapped and the little-endian one is not.
        if (bigEndian != (std::endian::native == std::endian::big))
            bits = __builtin_bswap64(bits);
        char raw[8];
        std::memcpy(raw, &bits, 8);
        // The length is given because the bytes of a double may be zero, where a plain C string
        // would end.
        bytes.append(raw, 8);
    }
    return bytes;
}

std::string realFile()
{
    // A file that cannot be opened yields an empty string here, not an error.
    std::ifstream in(std::string(PosTrigram::defaultFile), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message of loading the bytes, empty when they load.
std::string loadError(const std::string& bytes)
{
    PhonemizerTest::TemporaryFolder folder;
    folder.write("model.ngrambin", bytes);
    // Just LoadError is turned into text. Another kind of exception passes through and fails the
    // calling test, so callers check the type of the error as well as its words.
    try {
        PosTrigram model(folder.path() / "model.ngrambin");
    } catch (const PosTrigram::LoadError& error) {
        return error.what();
    }
    return {};
}

}  // namespace

TEST(PosTrigramTest, ReadsFestivalsTagTrigram)
{
    const PosTrigram& model = PosTrigram::shared();
    ASSERT_EQ(model.tagCount(), 38u);
    EXPECT_EQ(model.tag(0), "nn");
    const std::size_t prp = *model.index("prp"), md = *model.index("md"), vb = *model.index("vb");
    // The third argument is the predicted tag, so for one fixed pair of preceding tags the
    // probabilities over the whole vocabulary must add up to 1.
    double total = 0;
    for (std::size_t t = 0; t < model.tagCount(); ++t)
        total += std::exp(model.logProbability(prp, md, t));
    EXPECT_NEAR(total, 1.0, 1e-5);
    // "he will" is followed by a base-form verb three times in four.
    EXPECT_NEAR(std::exp(model.logProbability(prp, md, vb)), 0.734, 0.001);
    EXPECT_GT(model.logPrior(*model.index("nn")), model.logPrior(*model.index("uh")));
    EXPECT_FALSE(model.index("xyz"));
}

TEST(PosTrigramTest, ReadsEitherByteOrderAndExpandsRuns)
{
    // Two tags, eight frequencies: context (a, a) gives 1 3, the other three contexts 2 2 as one run.
    const std::vector<double> numbers = {1, 3, 2, -6};
    // A negative number gives the full length of a run, the value before it included: 2, -6 stands
    // for six 2s, which makes 1 3 2 2 2 2 2 2, the 2 × 2 × 2 counts needed. After (a, a) tag b has
    // 3 of 4, or 0.75. The prior counts b as the predicted tag in all contexts: 3 + 2 + 2 + 2 = 9
    // of 16.
    for (bool bigEndian : {true, false}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        PhonemizerTest::TemporaryFolder folder;
        folder.write("model.ngrambin", trigramFile({"a", "b"}, numbers, bigEndian));
        PosTrigram model(folder.path() / "model.ngrambin");
        EXPECT_NEAR(std::exp(model.logProbability(0, 0, 1)), 0.75, 1e-6);
        EXPECT_NEAR(std::exp(model.logProbability(1, 1, 0)), 0.5, 1e-6);
        EXPECT_NEAR(std::exp(model.logPrior(1)), 9.0 / 16.0, 1e-9);
    }
}

TEST(PosTrigramTest, UnseenContextsTakeTheFloor)
{
    PhonemizerTest::TemporaryFolder folder;
    // The run 0, -2 fills context (a, a) with two zeros. With a total of zero there is no share to
    // compute, so both tags must get exactly the floor value.
    folder.write("model.ngrambin", trigramFile({"a", "b"}, {0, -2, 1, 1, 1, 1, 1, 1}));
    PosTrigram model(folder.path() / "model.ngrambin");
    EXPECT_EQ(model.logProbability(0, 0, 0), PosTrigram::floorLogProbability);
    EXPECT_EQ(model.logProbability(0, 0, 1), PosTrigram::floorLogProbability);
}

TEST(PosTrigramTest, BrokenFilesGiveAClearError)
{
    const std::string real = realFile();
    ASSERT_GT(real.size(), 1000u);
    // Steps past three line ends, the header line and the two tag lines, to the first byte of the
    // frequencies.
    const std::size_t headerEnd = real.find('\n', real.find('\n', real.find('\n') + 1) + 1) + 1;
    auto withByte = [&](std::size_t at, char c) {
        std::string bytes = real;
        bytes[at] = c;
        return bytes;
    };
    struct BrokenFile {
        const char* fault;
        std::string bytes;
        const char* mentions;
    };
    // A file needs the cube of its tag count in frequencies: 1 for one tag, 8 for two, 54872 for
    // the real 38. So {1, 2} is one too many for a single tag. In the differing vocabularies, 4
    // bytes of magic, 9 of header and 5 of "a b " with its line end put the second tag line at
    // byte 18. In a big-endian double the first byte holds the sign, so 0xff there makes the first
    // number negative, a run with nothing before it to repeat.
    const BrokenFile cases[] = {
        {"empty", "", "magic number"},
        {"no magic", "Ngrb" + real.substr(4), "magic number"},
        {"bigram header", trigramFile({"a"}, {1}, true, "mBin_2 2"), "binary trigram"},
        {"ends in the header", real.substr(0, 8), "header"},
        {"ends in the vocabulary", real.substr(0, 40), "vocabulary"},
        {"truncated frequencies", real.substr(0, real.size() - 8 * 100), "frequencies, not 54872"},
        {"ends inside a number", real.substr(0, real.size() - 3), "inside a number"},
        {"vocabularies differ", trigramFile({"a", "b"}, {}).replace(18, 1, "c"), "predicted vocabulary"},
        {"tag named twice", trigramFile({"a", "a"}, std::vector<double>(8, 1.0)), "twice"},
        {"run first", trigramFile({"a"}, {-2}), "run length"},
        {"two runs in a row", trigramFile({"a", "b"}, {1, -2, -3, 1, 1, 1}), "run length"},
        {"fractional run", trigramFile({"a", "b"}, {1, -2.5, 1, 1, 1, 1, 1, 1}), "run length"},
        {"run past the end", trigramFile({"a"}, {1, -1e300}), "passes"},
        {"too many frequencies", trigramFile({"a"}, {1, 2}), "more than 1"},
        {"not a number", trigramFile({"a"}, {std::nan("")}), "not a number"},
        {"frequency too large", trigramFile({"a"}, {1e300}), "not a number up to 1e15"},
        {"too many tags", trigramFile(std::vector<std::string>(129, "t"), {}), "more than 128 tags"},
        {"all zero", trigramFile({"a"}, {0}), "zero"},
        {"control byte in a tag", withByte(14, '\x01'), "malformed tag"},
        {"corrupted frequency", withByte(headerEnd, '\xff'), "malformed run length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_THAT(loadError(c.bytes), HasSubstr(c.mentions));
    }
}

TEST(PosTrigramTest, EveryTruncationGivesAnError)
{
    const std::string real = realFile();
    // Sizes go 0, 7, ... 294, 301 and then on by 2003. As 2003 is no multiple of 8, the later cuts
    // fall at varying places inside a number. The full size is left out, since the whole file
    // loads.
    for (std::size_t size = 0; size < real.size(); size += size < 300 ? 7 : 2003) {
        SCOPED_TRACE(size);
        EXPECT_THAT(loadError(real.substr(0, size)), HasSubstr("part-of-speech n-gram file"));
    }
}

// A changed byte may still leave a valid model (a frequency changes); anything else is an error.
// The header is tried closely, the frequencies here and there.
TEST(PosTrigramTest, CorruptedBytesGiveAnErrorOrAModel)
{
    const std::string real = realFile();
    for (std::size_t at = 0; at < real.size(); at += at < 300 ? 7 : 2003)
        for (char c : {'\x00', '\xff', '\n'}) {
            std::string bytes = real;
            bytes[at] = c;
            std::string error = loadError(bytes);
            // An empty message means the file loaded, which is allowed; a message must carry the
            // loader's own wording.
            EXPECT_TRUE(error.empty() || error.find("part-of-speech n-gram file") != std::string::npos)
                << "byte " << at << ": " << error;
        }
}
