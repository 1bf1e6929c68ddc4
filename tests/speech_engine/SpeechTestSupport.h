#pragma once

#include "RuntimeTestSupport.h"
#include "Safetensors.h"
#include "ThreadPool.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmio::speech_engine::testing {

using runtime::testing::TemporaryFolder;

// The folder that tests/speech_engine/reference/<script>, run with Debian's
// /usr/bin/python3, wrote its references into. The script runs once per version of the
// reference scripts: its folder in the build tree is named after a hash of their text,
// so every test process of one run shares it. Throws when the script fails.
const std::filesystem::path& referenceFolder(const std::string& script);

// A safetensors file opened once and shared.
std::shared_ptr<const runtime::SafetensorsFile> openShared(const std::filesystem::path& path);

// A safetensors file in memory holding `tensors` under their names.
std::shared_ptr<const runtime::SafetensorsFile> weightsOf(
    const std::vector<std::pair<std::string, runtime::Tensor>>& tensors);

// max |actual − expected| ÷ max |expected| (or the plain difference when expected is all zero).
double relativeError(const runtime::Tensor& actual, const runtime::Tensor& expected);

// A pool of two threads, so that the parallel splits run in every test.
runtime::ThreadPool& testPool();

}
