/*
 * Works out how many CPUs the process may use, and which limit decides that number. It starts from
 * the machine's count, lowers it to the scheduler's affinity mask and then to the tightest cgroup
 * v2 CPU quota on the path from the process's own group up to the mount root. The quota comes from
 * small kernel text files that are read with a size cap and parsed strictly; a file that is absent
 * or malformed yields no limit instead of an error. The result carries the deciding limit along,
 * so that it can be put into words for a log line.
 */
#include "AvailableCpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cpus {

namespace {

// /proc/self/cgroup lists one line per hierarchy; cpu.max holds two numbers.
constexpr std::size_t selfCgroupLimit = 64 * 1024;
// Two 64-bit counts of up to 20 digits, a space and a newline need 42 bytes, so a longer file
// isn't a valid cpu.max.
constexpr std::size_t cpuMaxLimit = 128;
// Beyond any kernel's CPU limit; the mask is grown up to it while the kernel's is larger.
constexpr int maskCpuLimit = 1 << 20;

// The whole of a regular file of at most `limit` bytes; nullopt for anything else. Opened
// without blocking so that a FIFO in its place cannot stall the caller.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit)
{
    // Closes the descriptor on each of the early returns below.
    struct Descriptor {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };
    const Descriptor file {::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    const int fd = file.fd;
    if (fd < 0)
        return std::nullopt;
    // Checks the descriptor already open, not the path, so the file examined is the same one that
    // is read.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // One byte more than allowed, so an oversized file shows up as filled > limit instead of being
    // silently cut. The size from fstat can't serve here, as files under /proc report 0.
    std::string content(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        // A read may return less than asked or be interrupted by a signal, so it repeats until end
        // of file or a full buffer.
        const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit)
        return std::nullopt;
    content.resize(filled);
    return content;
}

// Accepts digits only, over the whole text: a sign, a space, trailing characters or a value beyond
// 64 bits gives nullopt.
std::optional<std::uint64_t> parseCount(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// "<quota> <period>" or "max <period>", one line; nullopt for "max" and for anything malformed.
std::optional<int> parseCpuMax(std::string_view text)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view quotaText = text.substr(0, space);
    // Everything after the first space must be one number, so a line with a third field is
    // rejected. A zero period is refused before it can reach the division.
    const auto period = parseCount(text.substr(space + 1));
    if (!period || *period == 0 || quotaText == "max")
        return std::nullopt;
    const auto quota = parseCount(quotaText);
    if (!quota)
        return std::nullopt;
    // Rounds up, so part of a CPU counts as a whole one: "150000 100000" gives 1 + 1 = 2 and
    // "50000 100000" gives 1. Adding the remainder test to the quotient avoids the overflow that
    // quota + period − 1 could cause. The clamp turns a quota of 0 into 1.
    const std::uint64_t cpus = *quota / *period + (*quota % *period != 0 ? 1 : 0);
    return static_cast<int>(std::clamp<std::uint64_t>(cpus, 1, INT_MAX));
}

// The components of the cgroup v2 path in /proc/self/cgroup's "0::<path>" line; nullopt
// when there is no such line or the path is not a plain absolute path.
std::optional<std::vector<std::string>> cgroupPath(std::string_view selfCgroup)
{
    constexpr std::string_view prefix = "0::";
    while (!selfCgroup.empty()) {
        const std::size_t newline = selfCgroup.find('\n');
        const std::string_view line = selfCgroup.substr(0, newline);
        // Moves past the line before it is examined, so the `continue` for other hierarchies can't
        // loop on the same text.
        selfCgroup.remove_prefix(newline == std::string_view::npos ? selfCgroup.size() : newline + 1);
        if (!line.starts_with(prefix))
            continue;
        std::string_view path = line.substr(prefix.size());
        if (!path.starts_with('/') || path.find('\0') != std::string_view::npos)
            return std::nullopt;
        // Empty components are dropped, so "/a//b" gives a and b. The path "/" gives an empty
        // list, which means the root group and is different from nullopt.
        std::vector<std::string> components;
        while (!path.empty()) {
            const std::size_t slash = path.find('/');
            const std::string_view component = path.substr(0, slash);
            path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
            // The components are later appended to the mount root, and ".." would lead out of it.
            if (component == "." || component == "..")
                return std::nullopt;
            if (!component.empty())
                components.emplace_back(component);
        }
        return components;
    }
    return std::nullopt;
}

// Counts the CPUs the calling thread may run on. EINVAL is the kernel's answer to a mask smaller
// than its own, so the size doubles from 1024 and the call is repeated; another error, or reaching
// the cap, ends with nullopt.
std::optional<int> affinityCpuCount()
{
    for (int cpus = 1024; cpus <= maskCpuLimit; cpus *= 2) {
        std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> mask(CPU_ALLOC(cpus), [](cpu_set_t* set) { CPU_FREE(set); });
        if (!mask)
            return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        if (::sched_getaffinity(0, size, mask.get()) == 0) {
            const int count = CPU_COUNT_S(size, mask.get());
            return count > 0 ? std::optional(count) : std::nullopt;
        }
        if (errno != EINVAL)
            return std::nullopt;
    }
    return std::nullopt;
}

}

std::optional<int> cgroupCpuQuota(const CgroupFiles& files)
{
    const auto selfCgroup = readSmallFile(files.selfCgroup, selfCgroupLimit);
    if (!selfCgroup)
        return std::nullopt;
    const auto components = cgroupPath(*selfCgroup);
    if (!components)
        return std::nullopt;
    std::optional<int> tightest;
    // Walks from the process's own group up to the mount root, because an ancestor's quota binds
    // the groups below it. Two components a and b give depths 2, 1 and 0: a/b, a, then the root.
    // The decrement inside the condition lets the unsigned counter reach 0 without wrapping.
    for (std::size_t depth = components->size() + 1; depth-- > 0;) {
        std::filesystem::path group = files.mountRoot;
        for (std::size_t i = 0; i < depth; ++i)
            group /= (*components)[i];
        // A level without a readable cpu.max, or with "max", sets no limit, and the walk goes on
        // to the next one.
        const auto cpuMax = readSmallFile(group / "cpu.max", cpuMaxLimit);
        const auto quota = cpuMax ? parseCpuMax(*cpuMax) : std::nullopt;
        if (quota && (!tightest || *quota < *tightest))
            tightest = quota;
    }
    return tightest;
}

AvailableCpus availableCpus(const CgroupFiles& files)
{
    AvailableCpus cpus;
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1.
    cpus.machineCount = static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, INT_MAX));
    cpus.count = cpus.machineCount;
    // A limit replaces the count only when strictly lower, so on a tie the earlier reason stands.
    // With 16 CPUs, a mask of 8 and a quota of 4, the count goes from 16 to 8 to 4 and the quota
    // is named as the reason.
    if (const auto affinity = affinityCpuCount(); affinity && *affinity < cpus.count)
        cpus = {*affinity, cpus.machineCount, CpuLimit::affinity};
    if (const auto quota = cgroupCpuQuota(files); quota && *quota < cpus.count)
        cpus = {*quota, cpus.machineCount, CpuLimit::cgroupQuota};
    return cpus;
}

std::string describe(const AvailableCpus& cpus)
{
    std::string text = "CPUs: " + std::to_string(cpus.count) + " of the machine's " + std::to_string(cpus.machineCount);
    switch (cpus.limit) {
    case CpuLimit::machine:
        return text + ", all of them";
    case CpuLimit::affinity:
        return text + ", limited by the affinity mask";
    case CpuLimit::cgroupQuota:
        return text + ", limited by the cgroup's cpu.max quota";
    }
    // Reached only if `limit` holds a value outside the cases above; the counts are still
    // reported.
    return text;
}

}
