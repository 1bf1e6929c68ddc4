#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace velmio::runtime::testing {

// Runs the shell command `command` with `input` as JSON on its standard input and reads its
// standard output as JSON; null when the command wrote nothing (it failed or is missing).
nlohmann::json runReference(const std::string& command, const nlohmann::json& input);

}
