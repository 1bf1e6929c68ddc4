#pragma once

#include <filesystem>

namespace velmio::runtime::testing {

// The tiny photo model folder written by make_tiny_smolvlm.py (run once per test program
// with Debian's /usr/bin/python3), with its reference.safetensors.
const std::filesystem::path& tinySmolVlmFolder();

// A copy of the tiny model's files, without the reference, in `folder`.
void copyTinySmolVlm(const std::filesystem::path& folder);

}
