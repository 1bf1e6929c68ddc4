/*
 * Supplies the speech tests with reference data, in-memory weight files and an error measure. A
 * reference folder is looked up in a map of this process, then on disk, and only then produced by
 * running the script into a staging folder that is renamed into place. The rename comes last, so a
 * folder under its final name holds the output of a script that succeeded.
 */
#include "SpeechTestSupport.h"

#include "ops/TensorOps.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace velmio::speech_engine::testing {

namespace {

std::string scriptsHash()
{
    std::uint64_t hash = 1469598103934665603ull;
    std::vector<std::filesystem::path> scripts;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VELMIO_SOURCE_DIR)
             + "/tests/speech_engine/reference"))
        if (entry.path().extension() == ".py")
            scripts.push_back(entry.path());
    // Directory iteration has no fixed order and the hash depends on order, so unsorted paths
    // could name a different folder for the same scripts.
    std::sort(scripts.begin(), scripts.end());
    for (const auto& script : scripts)
        for (char c : runtime::testing::readFile(script)) {
            // Plain char may be signed; without the cast a byte above 127 would be sign-extended
            // and flip the upper bits too.
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}

const std::filesystem::path& referenceFolder(const std::string& script)
{
    static std::mutex mutex;
    static std::map<std::string, std::filesystem::path> folders;
    std::lock_guard lock(mutex);
    auto found = folders.find(script);
    if (found != folders.end())
        return found->second;
    std::filesystem::path base = SPEECH_REFERENCE_DIR;
    std::filesystem::path folder = base / (std::filesystem::path(script).stem().string() + "-" + scriptsHash());
    if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directories(base);
        std::filesystem::path staging = folder;
        // The process id keeps test processes that run the same script at once out of each other's
        // staging folder.
        staging += ".partial-" + std::to_string(::getpid());
        std::filesystem::remove_all(staging);
        std::filesystem::create_directories(staging);
        std::string command = std::string("/usr/bin/python3 ") + VELMIO_SOURCE_DIR + "/tests/speech_engine/reference/"
            + script + " " + staging.string();
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error(script + " failed");
        std::error_code error;
        std::filesystem::rename(staging, folder, error);
        if (error)  // another test process finished first
            std::filesystem::remove_all(staging);
    }
    // The returned reference outlives the lock: map entries stay where they are when others are
    // added, and none is removed here.
    return folders.emplace(script, folder).first->second;
}

std::shared_ptr<const runtime::SafetensorsFile> openShared(const std::filesystem::path& path)
{
    return std::make_shared<const runtime::SafetensorsFile>(runtime::SafetensorsFile::open(path));
}

std::shared_ptr<const runtime::SafetensorsFile> weightsOf(
    const std::vector<std::pair<std::string, runtime::Tensor>>& tensors)
{
    // Offsets count from the start of the data, end excluded: shapes {2, 3} and {4} take 24 and 16
    // bytes, giving [0, 24] and [24, 40].
    nlohmann::json header = nlohmann::json::object();
    std::string data;
    for (const auto& [name, tensor] : tensors) {
        runtime::Tensor values = runtime::ops::contiguousF32(tensor);
        std::size_t begin = data.size();
        data.append(reinterpret_cast<const char*>(values.bytes()), values.nbytes());
        header[name] = {{"dtype", "F32"}, {"shape", values.shape()}, {"data_offsets", {begin, data.size()}}};
    }
    auto bytes = std::make_shared<const std::string>(runtime::testing::safetensorsBytes(header.dump(), data));
    return std::make_shared<const runtime::SafetensorsFile>(runtime::SafetensorsFile::parse(bytes, "test weights"));
}

double relativeError(const runtime::Tensor& actual, const runtime::Tensor& expected)
{
    if (actual.shape() != expected.shape())
        return INFINITY;
    std::vector<float> a = runtime::ops::toFloats(actual);
    std::vector<float> b = runtime::ops::toFloats(expected);
    double difference = 0.0;
    double magnitude = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double gap = std::abs(static_cast<double>(a[i]) - b[i]);
        // std::max(difference, NaN) returns difference, so without this check a NaN would go
        // unnoticed.
        if (std::isnan(gap))
            return INFINITY;
        difference = std::max(difference, gap);
        magnitude = std::max(magnitude, std::abs(static_cast<double>(b[i])));
    }
    // Expected {1, 2} and actual {1, 2.1} give 0.1 ÷ 2 = 0.05.
    return magnitude > 0.0 ? difference / magnitude : difference;
}

runtime::ThreadPool& testPool()
{
    static runtime::ThreadPool pool(2);
    return pool;
}

}
