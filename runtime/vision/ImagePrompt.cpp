/*
 * Builds the text of one picture from its grid size, then copies the prompt with that text in
 * place of each image token; a 2 × 3 grid with 64 tokens per tile holds (6 + 1) · 64 = 448 image
 * tokens.
 */
#include "ImagePrompt.h"

namespace velmio::runtime::vision {

namespace {

std::string repeated(const std::string& token, int count)
{
    std::string out;
    out.reserve(token.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out += token;
    return out;
}

}

std::string expandImagePrompt(std::string_view prompt, int rows, int cols, const ImageTokens& tokens)
{
    std::string tileTokens = repeated(tokens.image, tokens.perTile);
    std::string picture;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c)
            picture += tokens.fakeAround + "<row_" + std::to_string(r) + "_col_" + std::to_string(c) + ">" + tileTokens;
        picture += "\n";
    }
    if (rows > 0 || cols > 0)
        picture += "\n";
    picture += tokens.fakeAround + tokens.global + tileTokens + tokens.fakeAround;

    std::string out;
    for (std::size_t at = 0;;) {
        std::size_t found = prompt.find(tokens.image, at);
        if (found == std::string_view::npos) {
            out += prompt.substr(at);
            return out;
        }
        out.append(prompt.substr(at, found - at)).append(picture);
        // The search goes on in the prompt, not in `out`: the inserted text contains image tokens
        // itself and would be expanded again.
        at = found + tokens.image.size();
    }
}

}
