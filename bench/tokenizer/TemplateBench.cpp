// Render time of the real chat templates (the reference packages' templates, as the
// conformance test lists them) on a 200-message conversation: the slowest three of ours,
// each beside Python's Jinja2 rendering the same template on the same input.
// Usage: velmio_template_bench
#include "AvailableCpus.h"
#include "ChatTurns.h"
#include "Timing.h"
#include "jinja/Template.h"
#include "jinja/TemplateError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::filesystem::path sourceDir = VELMIO_SOURCE_DIR;
constexpr int messageCount = 200;

// Returns what the command writes to standard output. The exit status is dropped, so callers
// detect failure from empty or unparsable output; a failed popen also gives an empty string.
std::string run(const std::string& command)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[65536];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        output.append(buffer, n);
    return output;
}

// A system prompt and 199 alternating turns of everyday length, ending with the user.
nlohmann::json conversation(bool withSystem)
{
    nlohmann::json messages = nlohmann::json::array();
    if (withSystem)
        messages.push_back({{"role", "system"}, {"content", "You are a helpful assistant. Answer clearly and briefly."}});
    // `i` counts turns apart from the system message, so the first turn is the user's either way
    // and the parity of `i` matches the speaker in chatTurns. With a system message the last turn
    // is i = 198, already the user's; without one it is i = 199, an assistant turn, which is
    // replaced below.
    for (int i = 0; static_cast<int>(messages.size()) < messageCount; ++i)
        messages.push_back({{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", chatTurns[i % 4]}});
    if (messages.back()["role"] == "assistant")
        messages.back() = {{"role", "user"}, {"content", chatTurns[0]}};
    return messages;
}

// Converts recursively. nlohmann::json iterates an object in key order, so entries arrive sorted,
// "content" before "role". Kinds without a branch here, such as a null bos_token, become null.
jinja::Value toValue(const nlohmann::json& json)
{
    if (json.is_string())
        return json.get<std::string>();
    if (json.is_boolean())
        return json.get<bool>();
    if (json.is_array()) {
        jinja::Array items;
        for (const auto& item : json)
            items.push_back(toValue(item));
        return items;
    }
    if (json.is_object()) {
        jinja::Object entries;
        for (const auto& [key, value] : json.items())
            entries.emplace_back(key, toValue(value));
        return entries;
    }
    return nullptr;
}

// The variables stay as JSON because they are used twice: converted for our renderer, and written
// out unchanged for Python.
struct Candidate {
    std::string name;
    std::string source;
    nlohmann::json variables;
    Timing timing{};
};

} // namespace

int main()
{
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    const auto here = sourceDir / "tests/runtime/tokenizer";
    // The single quotes keep paths with spaces as one shell argument.
    const std::string listing = run("node '" + (here / "list-templates.mjs").string() + "' '" + (sourceDir / "tools/npm").string() + "'");
    if (listing.empty()) {
        std::fprintf(stderr, "listing the templates failed (run tools/install-deps)\n");
        return 1;
    }
    // A fixed time, so a template that prints the date renders the same text on each run.
    const auto clock = [] { return std::chrono::system_clock::from_time_t(1721986200); };
    std::vector<Candidate> measured;
    for (const auto& entry : nlohmann::json::parse(listing)) {
        // The conversation with a system message is tried first. The break after a success keeps
        // at most one measurement per template, and a template that refuses both forms is left out
        // of the results.
        for (const bool withSystem : {true, false}) {
            // `entry` is const, so operator[] can't insert a missing key: the listing has to
            // supply name, source, bos_token and eos_token for each template.
            Candidate candidate{entry["name"], entry["source"],
                {{"messages", conversation(withSystem)}, {"add_generation_prompt", true}, {"bos_token", entry["bos_token"]},
                    {"eos_token", entry["eos_token"]}}};
            const auto variables = toValue(candidate.variables).asObject();
            try {
                // Compiling and a first render happen before the timing, so a refusal shows up
                // here and the 30 measured runs cover rendering alone.
                const jinja::Template compiled(candidate.source, candidate.name);
                (void)compiled.render(variables, clock);
                candidate.timing = measure(30, [&] { (void)compiled.render(variables, clock); });
            } catch (const jinja::TemplateError&) {
                continue; // refuses this conversation (a system message, say): try the other
            }
            measured.push_back(std::move(candidate));
            break;
        }
    }
    std::sort(measured.begin(), measured.end(), [](const auto& a, const auto& b) { return a.timing.median > b.timing.median; });
    std::printf("templates rendered  %zu of the reference packages, %d messages each\n", measured.size(), messageCount);
    // The bound keeps the loop inside the vector when fewer than three templates rendered.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, measured.size()); ++i) {
        const auto& slowest = measured[i];
        const auto job = std::filesystem::temp_directory_path() / "velmio-template-bench.json";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Python opens it. A named stream still open at that point could leave the
        // script reading a truncated job.
        std::ofstream(job) << nlohmann::json{{"source", slowest.source}, {"variables", slowest.variables}, {"runs", 30}}.dump();
        double pythonMedian = 0;
        double pythonFastest = 0;
        const std::string answer = run("/usr/bin/python3 '" + (sourceDir / "bench/tokenizer/jinja2_render_time.py").string() + "' < '" + job.string() + "'");
        std::filesystem::remove(job);
        // The script must print median and minimum in milliseconds, in that order. If no number
        // can be read, pythonMedian stays 0 and the ratio prints as 0.00 instead of dividing by
        // zero. Otherwise 2 ms of ours against 8 ms of Jinja2 prints 0.25x.
        if (std::sscanf(answer.c_str(), "%lf %lf", &pythonMedian, &pythonFastest) != 2)
            std::fprintf(stderr, "Jinja2 failed on %s\n", slowest.name.c_str());
        std::printf("render  %-58s  %d messages  threads=1  %.3f ms median (min %.3f) of 30  Jinja2 %.3f ms (min %.3f)  %.2fx of Jinja2's time\n",
            slowest.name.c_str(), messageCount, slowest.timing.median, slowest.timing.minimum, pythonMedian, pythonFastest,
            pythonMedian > 0 ? slowest.timing.median / pythonMedian : 0.0);
    }
    return 0;
}
