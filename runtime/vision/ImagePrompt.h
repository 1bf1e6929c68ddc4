#pragma once

#include <string>
#include <string_view>

namespace velmio::runtime::vision {

// The image tokens of the idefics3 prompt layout.
struct ImageTokens {
    std::string image = "<image>";
    std::string fakeAround = "<fake_token_around_image>";
    std::string global = "<global-img>";
    int perTile = 64;  // image tokens per tile
};

// The prompt with every `tokens.image` replaced by the text of one picture of rows × cols
// tiles: per row, each tile as the delimiter, "<row_r_col_c>" and its image tokens, then a
// line break; then a line break and the global image between delimiters. A picture of
// 0 × 0 tiles is the global image alone. Expanded as text, before tokenising, so that the
// line breaks meet the tokenizer together.
std::string expandImagePrompt(std::string_view prompt, int rows, int cols, const ImageTokens& tokens = {});

}
