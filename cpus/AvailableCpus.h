#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace cpus {

// The rule that decided how many CPUs the process may use.
enum class CpuLimit { machine, affinity, cgroupQuota };

struct AvailableCpus {
    int count = 1; // at least 1
    int machineCount = 1;
    CpuLimit limit = CpuLimit::machine;
};

// Where the cgroup files are read from; tests point both into a temporary folder.
struct CgroupFiles {
    std::filesystem::path selfCgroup = "/proc/self/cgroup";
    std::filesystem::path mountRoot = "/sys/fs/cgroup";
};

// The CPUs this process may run on: the machine's count, narrowed by the process's
// affinity mask and by the cgroup v2 CPU quota, whichever is smallest. A rule whose
// source is missing or malformed does not narrow the count.
AvailableCpus availableCpus(const CgroupFiles& files = {});

// The tightest `cpu.max` quota of the process's cgroup v2 group and of its ancestors, in
// CPUs rounded up (at least 1); nullopt where none sets one or the files cannot be read.
std::optional<int> cgroupCpuQuota(const CgroupFiles& files);

// For bench headers, e.g. "CPUs: 4 of the machine's 15, limited by the affinity mask".
std::string describe(const AvailableCpus& cpus);

}
