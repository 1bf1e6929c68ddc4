/*
 * Measures reference speeds and builds random model weights for the speech engine benchmarks. The
 * two speed functions time a workload through bestSeconds and divide the known amount of work by
 * the best time. randomWeights assembles a complete safetensors image in memory and parses it, and
 * writeRandomWeights serialises that parsed result to disk. QuietStandardError redirects file
 * descriptor 2, which the whole process shares, so it silences other threads as well.
 */
#include "BenchSupport.h"

#include "ops/MatrixOps.h"
#include "ops/Random.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace velmio::speech_engine::bench {

// The inputs are drawn and the output allocated before timing, so only the multiplication is
// measured.
double sgemmGflops(runtime::ThreadPool& pool, std::int64_t m, std::int64_t n, std::int64_t k)
{
    runtime::Tensor a = runtime::ops::randn({m, k}, 1.0f);
    runtime::Tensor b = runtime::ops::randn({k, n}, 1.0f);
    std::vector<float> c(static_cast<std::size_t>(m * n));
    double seconds = bestSeconds(5, [&] {
        runtime::ops::parallelSgemm(pool, false, m, n, k, a.data<float>(), k, b.data<float>(), n, c.data(), n);
    });
    // Each of the m * n * k inner steps counts as a multiplication and an addition: 512 x 16 x
    // 3584 gives 29,360,128 steps, or about 58.7 million operations.
    return 2.0 * static_cast<double>(m * n * k) / seconds / 1e9;
}

// Names in constants must occur in tensors, since header.at throws on an unknown one.
std::shared_ptr<const runtime::SafetensorsFile> randomWeights(
    const std::vector<std::pair<std::string, runtime::Shape>>& tensors, float stddev,
    const std::map<std::string, float>& constants)
{
    nlohmann::json header = nlohmann::json::object();
    std::size_t total = 0;
    for (const auto& [name, shape] : tensors) {
        std::size_t bytes = static_cast<std::size_t>(runtime::elementCount(shape)) * sizeof(float);
        // Offsets count from the start of the data, not of the file: shapes {2, 3} and {4} get [0,
        // 24] and [24, 40].
        header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {total, total + bytes}}};
        total += bytes;
    }
    std::string text = header.dump();
    auto file = std::make_shared<std::string>();
    std::uint64_t length = text.size();
    // The format wants a little-endian 64-bit header length first; copying the host's bytes relies
    // on a little-endian machine.
    file->append(reinterpret_cast<const char*>(&length), 8);
    file->append(text);
    std::size_t dataStart = file->size();
    file->resize(dataStart + total);
    runtime::Tensor values = runtime::ops::randn({static_cast<std::int64_t>(total / sizeof(float))}, stddev);
    std::memcpy(file->data() + dataStart, values.bytes(), total);
    for (const auto& [name, value] : constants) {
        auto offsets = header.at(name)["data_offsets"];
        auto* target = reinterpret_cast<float*>(file->data() + dataStart + offsets[0].get<std::size_t>());
        std::fill(target, target + (offsets[1].get<std::size_t>() - offsets[0].get<std::size_t>()) / sizeof(float), value);
    }
    return std::make_shared<const runtime::SafetensorsFile>(
        runtime::SafetensorsFile::parse(std::move(file), "random weights"));
}

void writeRandomWeights(const std::filesystem::path& path,
    const std::vector<std::pair<std::string, runtime::Shape>>& tensors, float stddev,
    const std::map<std::string, float>& constants)
{
    auto file = randomWeights(tensors, stddev, constants);
    std::string header = "{";
    std::string data;
    for (const auto& [name, entry] : file->entries()) {
        runtime::Tensor tensor = file->tensor(name);
        // Offsets are recomputed as the data is appended, so header and data agree whatever order
        // entries() yields.
        std::size_t begin = data.size();
        data.append(reinterpret_cast<const char*>(tensor.bytes()), tensor.nbytes());
        std::string shape;
        for (std::size_t i = 0; i < entry.shape.size(); ++i)
            shape += (i ? "," : "") + std::to_string(entry.shape[i]);
        // Names go into the JSON unescaped, so they must hold no quotes or backslashes.
        header += (header.size() > 1 ? "," : "") + std::string("\"") + name + "\":{\"dtype\":\"F32\",\"shape\":["
            + shape + "],\"data_offsets\":[" + std::to_string(begin) + "," + std::to_string(data.size()) + "]}";
    }
    header += "}";
    std::uint64_t length = header.size();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&length), 8);
    out << header << data;
}

// The duplicate is taken before the redirection, so the destructor can put the earlier target
// back.
QuietStandardError::QuietStandardError()
    : saved_(::dup(2))
{
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 2);
    ::close(null);
}

QuietStandardError::~QuietStandardError()
{
    ::dup2(saved_, 2);
    ::close(saved_);
}

double triadBandwidth(runtime::ThreadPool& pool)
{
    constexpr std::int64_t count = 32 << 20;  // 128 MB per array
    std::vector<float> a(count), b(count, 1.0f), c(count, 2.0f);
    double seconds = bestSeconds(4, [&] {
        pool.run([&](int thread, int threads) {
            auto [begin, end] = runtime::rowRange(count, thread, threads);
            for (std::int64_t i = begin; i < end; ++i)
                a[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i)] + 3.0f * c[static_cast<std::size_t>(i)];
        });
    });
    // Counts two arrays read and one written, about 403 MB a pass; a pass of 0.02 s would give
    // about 20 GB/s.
    return 3.0 * count * sizeof(float) / seconds / 1e9;
}

}
