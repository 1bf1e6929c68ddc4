/*
 * Checks how a picture becomes model input: its working size and tile grid, the Lanczos resize,
 * the normalised pixels and the prompt text that stands for the tiles. Expected values are either
 * written out in tables or computed by outside programs, Pillow under Python and the Transformers
 * processor under Node. Those programs get only the sizes and settings, because both sides draw
 * the same picture from a formula. If one of them prints nothing, a size assertion stops the test
 * before its results are used.
 */
#include "LoadError.h"
#include "ReferenceProcess.h"
#include "vision/ImageProcessor.h"
#include "vision/ImagePrompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace velmio::runtime::vision {
namespace {

using ::testing::HasSubstr;
using testing::runReference;

const std::filesystem::path sourceDir = VELMIO_SOURCE_DIR;

// The generated pictures the reference scripts draw the same way: "pattern" has sharp
// edges and wraps (for exact resampling), "gradient" is smooth (for resamplers that differ).
RgbImage picture(const std::string& kind, int width, int height)
{
    // Pixels are stored row by row with three bytes each, so channel c of (x, y) is at (y * width
    // + x) * 3 + c. The loops have to keep this order because they only append.
    RgbImage image{.width = width, .height = height, .pixels = {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // For the pattern at x = 8, y = 5, c = 1: 24 + 25 + 40 plus (1 * 1 * 11) % 64 = 11
                // gives 100. In the gradient the divisors are at least 1, so a picture one pixel
                // wide or high does not divide by zero.
                int v = 0;
                if (kind == "pattern")
                    v = (x * 3 + y * 5 + c * 40 + ((x / 7) * (y / 5) * 11) % 64) % 256;
                else if (c == 0)
                    v = x * 255 / std::max(width - 1, 1);
                else if (c == 1)
                    v = y * 255 / std::max(height - 1, 1);
                else
                    v = (x + y) * 255 / std::max(width + height - 2, 1);
                // Both formulas stay within 0 to 255, the gradient reaching 255 at the far edge,
                // so the cast loses nothing.
                image.pixels.push_back(static_cast<std::uint8_t>(v));
            }
        }
    }
    return image;
}

// Working size and tile size are equal, so a picture made with these settings fits one tile and is
// not split.
ImageProcessorConfig photoConfig()
{
    ImageProcessorConfig config;
    config.longestEdge = 512;
    config.tileSize = 512;
    return config;
}

// The same settings in the form of a preprocessor file: "size" holds the working size and
// "max_image_size" the tile size. Resample 1 is Pillow's number for Lanczos. The reference and our
// own reader both take this object, so a change here reaches both.
nlohmann::json photoConfigJson()
{
    return {{"do_convert_rgb", true}, {"do_resize", true}, {"size", {{"longest_edge", 512}}},
        {"max_image_size", {{"longest_edge", 512}}}, {"do_image_splitting", true}, {"resample", 1},
        {"do_rescale", true}, {"rescale_factor", 1.0 / 255.0}, {"do_normalize", true},
        {"image_mean", {0.5, 0.5, 0.5}}, {"image_std", {0.5, 0.5, 0.5}}, {"do_pad", true}};
}

TEST(ImageProcessorTest, GeometryFollowsTheWorkingSizeAndTheTileGrid)
{
    struct Case {
        int width, height, longestEdge;
        ImageGeometry expected;
    };
    // The expected values are the resized width and height, the width and height filled up to
    // whole tiles, then rows and columns. For 300 x 1000 at 2048 the width is 2048 * 300 / 1000 =
    // 614, which grows to 1024, so there are 2048 / 512 = 4 rows and 2 columns. At 512 the same
    // division gives 153, made even as 154.
    const Case cases[] = {
        {1024, 768, 2048, {2048, 1536, 2048, 1536, 3, 4}},
        {512, 512, 2048, {2048, 2048, 2048, 2048, 4, 4}},
        {640, 480, 2048, {2048, 1536, 2048, 1536, 3, 4}},
        {2000, 500, 2048, {2048, 512, 2048, 512, 1, 4}},
        {300, 1000, 2048, {614, 2048, 1024, 2048, 4, 2}},
        // An odd side after the aspect division is made even, a side of 0 becomes 1, and a
        // picture within one tile is squashed to it.
        {300, 1000, 512, {154, 512, 512, 512, 0, 0}},
        {512, 384, 512, {512, 384, 512, 512, 0, 0}},
        {1, 4000, 512, {1, 512, 512, 512, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.longestEdge));
        ImageProcessorConfig config;
        config.longestEdge = c.longestEdge;
        EXPECT_EQ(imageGeometry(c.width, c.height, config), c.expected);
    }
}

TEST(ImageProcessorTest, LanczosResizeMatchesPil)
{
    struct Case {
        const char* what;
        int width, height, toWidth, toHeight;
    };
    const Case cases[] = {
        {"enlarging both sides", 37, 23, 64, 40},
        {"shrinking both sides", 64, 48, 17, 13},
        {"vertical pass only", 100, 80, 100, 33},
        {"horizontal pass only", 90, 31, 200, 31},
        {"unchanged size", 20, 20, 20, 20},
        {"a photo to the working size", 640, 480, 512, 384},
    };
    // All cases go to the script in one run, and answer i belongs to case i.
    nlohmann::json input = nlohmann::json::array();
    for (const Case& c : cases)
        input.push_back({{"kind", "pattern"}, {"width", c.width}, {"height", c.height}, {"to_width", c.toWidth},
            {"to_height", c.toHeight}});
    nlohmann::json reference
        = runReference("/usr/bin/python3 \"" + (sourceDir / "tests/runtime/vision/image_reference.py").string() + "\"", input);
    // A script that printed nothing yields a null value of size 0, so this stops the test before
    // the loop indexes it.
    ASSERT_EQ(reference.size(), std::size(cases)) << "image_reference.py failed; is python3-pil installed?";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        RgbImage got = resizeLanczos(picture("pattern", c.width, c.height), c.toWidth, c.toHeight);
        ASSERT_EQ(got.width, c.toWidth);
        ASSERT_EQ(got.height, c.toHeight);
        std::string hex = reference[i]["pixels"];
        // Two hex digits per byte. The loop below relies on this, taking the digits at 2p and 2p +
        // 1 for byte p.
        ASSERT_EQ(hex.size(), got.pixels.size() * 2);
        // Only the largest difference is kept, so a bad resize reports one line instead of
        // thousands. Byte 100, for example, is channel 1 of pixel 33.
        int worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t p = 0; p < got.pixels.size(); ++p) {
            int expected = std::stoi(hex.substr(p * 2, 2), nullptr, 16);
            if (std::abs(expected - got.pixels[p]) > worst) {
                worst = std::abs(expected - got.pixels[p]);
                worstAt = p;
            }
        }
        // No tolerance here: the resize has to reproduce Pillow bit for bit, rounding included.
        EXPECT_EQ(worst, 0) << "largest difference at byte " << worstAt;
    }
}

TEST(ImageProcessorTest, PixelsAndPromptMatchTheTransformersProcessor)
{
    struct Case {
        const char* what;
        int width, height, longestEdge;
        // False for the split pictures, which are checked for grid, tensor shape and prompt only.
        bool comparePixels;
    };
    const Case cases[] = {
        {"a landscape photo thumbnail", 512, 384, 512, true},
        {"a small photo enlarged", 300, 200, 512, true},
        {"a portrait photo", 200, 300, 512, true},
        {"a square photo", 512, 512, 512, true},
        {"a split picture", 640, 480, 2048, false},
        {"a tall split picture", 300, 1000, 2048, false},
    };
    const std::string prompt = "<|im_start|>User:<image>Describe this image.<end_of_utterance>\nAssistant:";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json config = photoConfigJson();
        // The tile size stays 512, so 2048 here is what makes a picture split: 640 x 480 then
        // gives 3 rows and 4 columns.
        config["size"]["longest_edge"] = c.longestEdge;
        nlohmann::json input = {{"config", config}, {"image_seq_len", 64}, {"prompt", prompt},
            {"cases", {{{"width", c.width}, {"height", c.height}, {"pixels", c.comparePixels}}}}};
        nlohmann::json reference = runReference("node \"" + (sourceDir / "tests/runtime/vision/idefics3-reference.mjs").string()
                + "\" \"" + (sourceDir / "tools/npm").string() + "\"", input);
        ASSERT_EQ(reference.size(), 1u) << "idefics3-reference.mjs failed; are the npm packages installed?";
        const nlohmann::json& expected = reference[0];

        // Our settings come from the same JSON as the reference's, so this also covers the reader
        // of the file.
        ProcessedImage got = processImage(picture("gradient", c.width, c.height),
            ImageProcessorConfig::read(config, "preprocessor_config.json"));
        EXPECT_EQ(got.rows, expected["rows"].get<int>());
        EXPECT_EQ(got.cols, expected["cols"].get<int>());
        // Tiles first and channels last. The flat comparison below depends on the reference
        // listing its levels in the same order.
        ASSERT_EQ(got.pixels.shape(), Shape({expected["tiles"].get<std::int64_t>(), 512, 512, 3}));
        EXPECT_EQ(expandImagePrompt(prompt, got.rows, got.cols), expected["prompt"].get<std::string>());
        if (!c.comparePixels)
            continue;
        // The reference resizes with another Lanczos and squashes to the tile bilinearly, so
        // levels differ a little near edges: bounded worst case and a small mean.
        const auto& levels = expected["pixels"];
        // Fatal, because the loop reads our values through a bare pointer up to this count.
        ASSERT_EQ(levels.size(), static_cast<std::size_t>(got.pixels.size()));
        const float* values = got.pixels.data<float>();
        double total = 0;
        int worst = 0;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            // Undoes the normalisation with mean 0.5 and deviation 0.5 to get back to a byte
            // level: -1 becomes 0, 1 becomes 255, and 0 becomes 127.5, rounded to 128.
            int level = static_cast<int>(std::lround((values[i] * 0.5 + 0.5) * 255));
            int difference = std::abs(level - levels[i].get<int>());
            total += difference;
            worst = std::max(worst, difference);
        }
        EXPECT_LE(worst, 6) << "mean difference " << total / static_cast<double>(levels.size());
        EXPECT_LE(total / static_cast<double>(levels.size()), 1.0);
    }
}

TEST(ImageProcessorTest, PixelsAreRescaledAndNormalisedPerChannel)
{
    // Already the size of one tile and of a single colour, so resizing cannot alter the levels and
    // only the arithmetic is tested.
    RgbImage flat{.width = 512, .height = 512, .pixels = {}};
    for (int i = 0; i < 512 * 512; ++i)
        flat.pixels.insert(flat.pixels.end(), {0, 255, 51});
    ImageProcessorConfig config = photoConfig();
    // Different settings per channel reveal a mix-up of channels. With (level / 255 - mean) /
    // deviation, 0 gives 0, 255 gives (1 - 0.5) / 0.5 = 1, and 51 gives (0.2 - 0.25) / 0.25 =
    // -0.2.
    config.mean = {0.0, 0.5, 0.25};
    config.deviation = {1.0, 0.5, 0.25};
    ProcessedImage got = processImage(flat, config);
    const float* v = got.pixels.data<float>();
    EXPECT_FLOAT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[1], 1.0f);
    EXPECT_FLOAT_EQ(v[2], -0.2f);
    // Two before the end is the middle channel of the last pixel, whose level 255 gives 1.
    EXPECT_FLOAT_EQ(v[got.pixels.size() - 2], 1.0f) << "the last pixel is normalised too";
}

TEST(ImageProcessorTest, SettingsThatWouldSpoilThePixelsAreRefused)
{
    struct Case {
        const char* fault;
        const char* key;
        nlohmann::json value;
        const char* mentions;
    };
    // 2147483648 is one more than a signed 32-bit integer holds, so it has to be checked before it
    // is narrowed; otherwise it could turn negative and slip under an upper limit.
    const Case cases[] = {
        {"a zero rescale factor", "rescale_factor", 0, "rescale_factor"},
        {"a negative rescale factor", "rescale_factor", -1.0 / 255, "rescale_factor"},
        {"a rescale factor as text", "rescale_factor", "1/255", "rescale_factor"},
        {"a zero standard deviation", "image_std", {0.5, 0.0, 0.5}, "image_std"},
        {"two means", "image_mean", {0.5, 0.5}, "image_mean"},
        {"a tile size past the limit", "max_image_size", {{"longest_edge", 100000}}, "max_image_size.longest_edge"},
        {"a tile size past 32 bits", "max_image_size", {{"longest_edge", 2147483648}}, "max_image_size.longest_edge"},
        {"a working size past the limit", "size", {{"longest_edge", 134217728}}, "size.longest_edge"},
        {"a size without its edge", "size", {{"height", 512}}, "size.longest_edge"},
        {"another resampling filter", "resample", 3, "resample"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        nlohmann::json config = photoConfigJson();
        // Replaces the whole value of the key, so the "size" that holds only a height has lost its
        // "longest_edge".
        config[c.key] = c.value;
        try {
            (void)ImageProcessorConfig::read(config, "preprocessor_config.json");
            ADD_FAILURE() << "accepted";
        } catch (const LoadError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
        }
    }

    // A factor that passes the checks but overflows once normalised.
    ImageProcessorConfig huge = photoConfig();
    // Set directly, without the reader. Both numbers are finite and positive, but a level of 1
    // gives 1e308 / 1e-300, far beyond a double, so only processImage() can notice it.
    huge.rescaleFactor = 1e308;
    huge.deviation = {1e-300, 1e-300, 1e-300};
    EXPECT_THROW((void)processImage(picture("gradient", 8, 8), huge), LoadError);
}

TEST(ImagePromptTest, SplitPicturesListTheirTilesRowByRowBeforeTheGlobalImage)
{
    // Two image tokens per tile keep the expected strings short enough to read.
    ImageTokens tokens{.image = "<image>", .fakeAround = "<f>", .global = "<g>", .perTile = 2};
    // With 0 rows and 0 columns there is only the global image, between two <f> marks.
    EXPECT_EQ(expandImagePrompt("A<image>B", 0, 0, tokens), "A<f><g><image><image><f>B");
    // One row of two tiles plus the global image makes 3 * 2 = 6 image tokens. A blank line sets
    // the tiles apart from the global image, and <f> closes the whole.
    EXPECT_EQ(expandImagePrompt("<image>", 1, 2, tokens),
        "<f><row_1_col_1><image><image><f><row_1_col_2><image><image>\n\n<f><g><image><image><f>");
    // Without a placeholder the text is returned unchanged, even though a grid is given.
    EXPECT_EQ(expandImagePrompt("no picture", 1, 1, tokens), "no picture");
}

}
}
