#pragma once

#include "ChatModel.h"

#include <filesystem>

namespace velmio::runtime::bench {

// The catalogue row whose folder the chat benchmarks write: Qwen3 1.7B.
const ChatModel& qwen3ChatRow();

// A folder the chat engine loads as that row: the 1.7B shape's random weights, whose
// replies are short words (about 3.7 characters a token, near English text's), config.json,
// the reference package's Qwen3 tokenizer files and the verified manifest.
void writeQwen3ChatFolder(const std::filesystem::path& folder);

}
