/*
 * Passes JSON to an outside program through a temporary file and parses what the program prints,
 * so that tests can compare results with another implementation.
 */
#include "ReferenceProcess.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace velmio::runtime::testing {

nlohmann::json runReference(const std::string& command, const nlohmann::json& input)
{
    auto inputFile = std::filesystem::temp_directory_path() / ("velmio-reference-" + std::to_string(std::random_device{}()));
    std::ofstream(inputFile) << input.dump();
    // The shell interprets the command as it stands, so callers have to quote paths in it.
    std::FILE* pipe = popen((command + " < \"" + inputFile.string() + "\"").c_str(), "r");
    std::string output;
    if (pipe) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        pclose(pipe);
    }
    std::filesystem::remove(inputFile);
    // Parsing an empty string would throw, hence the separate null.
    return output.empty() ? nlohmann::json() : nlohmann::json::parse(output);
}

}
