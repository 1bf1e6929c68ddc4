/*
 * Checks how many CPUs a process may use, given its affinity mask and the cgroup quotas above it.
 * Most tests write small cgroup files into a temporary folder and pass its paths to the functions
 * under test, so the quota does not depend on the machine. The affinity mask cannot be replaced
 * that way, so those tests read the real mask, and one starts a probe program under a narrower
 * mask and parses what it prints. Tests that need two CPUs skip themselves when the process has
 * only one.
 */
#include "AvailableCpus.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using cpus::CpuLimit;

// A temporary folder standing in for /proc/self/cgroup ("self-cgroup") and the cgroup
// mount ("sys/..."), removed at the end of the test.
class CgroupFolder {
public:
    CgroupFolder()
    {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // and is the folder's real name only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmio-cgroup-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        // The mount folder exists even in cases that write no cpu.max into it.
        std::filesystem::create_directories(folder_ / "sys");
    }
    ~CgroupFolder() { std::filesystem::remove_all(folder_); }

    cpus::CgroupFiles files() const { return {folder_ / "self-cgroup", folder_ / "sys"}; }

    // `relative` is taken from the folder itself, so that a case can place a file outside the mount.
    void write(const std::filesystem::path& relative, const std::string& content) const
    {
        std::filesystem::create_directories((folder_ / relative).parent_path());
        // The stream is a temporary that closes at the end of the statement, so the content is in
        // the file before anything reads it.
        std::ofstream(folder_ / relative, std::ios::binary) << content;
    }
    const std::filesystem::path& path() const { return folder_; }

private:
    std::filesystem::path folder_;
};

struct QuotaCase {
    const char* name;
    std::optional<std::string> selfCgroup; // nullopt: no such file
    std::map<std::string, std::string> cpuMax; // group path under the mount ("" = its root) -> content
    // The expected whole number of CPUs, or nullopt when no valid quota applies.
    std::optional<int> quota;
};

// GoogleTest finds this function through the argument's namespace and prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const QuotaCase& quotaCase, std::ostream* out)
{
    *out << quotaCase.name;
}

class CgroupQuotaTest : public testing::TestWithParam<QuotaCase> { };

TEST_P(CgroupQuotaTest, ReadsTheTightestQuotaOfTheGroupAndItsAncestors)
{
    const QuotaCase& test = GetParam();
    CgroupFolder folder;
    if (test.selfCgroup)
        folder.write("self-cgroup", *test.selfCgroup);
    // The group "" adds no folder, so its file is sys/cpu.max, the root of the mount.
    for (const auto& [group, content] : test.cpuMax)
        folder.write(std::filesystem::path("sys") / group / "cpu.max", content);
    EXPECT_EQ(cpus::cgroupCpuQuota(folder.files()), test.quota);
}

// A quota is the first number divided by the second, rounded up: 300001 / 100000 gives 4. The
// smallest along the path wins: 200000 / 50000 = 4 beats the parent's 6. An invalid file counts as
// no limit for its own group only. The largest 64-bit value is clamped to INT_MAX, while a number
// beyond 64 bits is invalid. Several cases place a valid quota where it must not be used: the
// hybrid case would give 1 instead of 3 if it followed the memory or cpu line.
INSTANTIATE_TEST_SUITE_P(Cases, CgroupQuotaTest,
    testing::Values(
        QuotaCase {"NoLimit", "0::/app\n", {{"app", "max 100000\n"}}, std::nullopt},
        QuotaCase {"TwoCpus", "0::/app\n", {{"app", "200000 100000\n"}}, 2},
        QuotaCase {"HalfACpuRoundsUpToOne", "0::/app\n", {{"app", "50000 100000\n"}}, 1},
        QuotaCase {"OneAndAHalfRoundUpToTwo", "0::/app\n", {{"app", "150000 100000\n"}}, 2},
        QuotaCase {"JustOverThreeRoundsUpToFour", "0::/app\n", {{"app", "300001 100000\n"}}, 4},
        QuotaCase {"ZeroQuotaStillOne", "0::/app\n", {{"app", "0 100000\n"}}, 1},
        QuotaCase {"WithoutNewline", "0::/app", {{"app", "400000 100000"}}, 4},
        QuotaCase {"TightestAncestorWins", "0::/a/b/c\n",
            {{"", "800000 100000\n"}, {"a", "100000 100000\n"}, {"a/b", "max 100000\n"},
                {"a/b/c", "300000 100000\n"}},
            1},
        QuotaCase {"LeafTighterThanAncestors", "0::/a/b\n",
            {{"a", "600000 100000\n"}, {"a/b", "200000 50000\n"}}, 4},
        QuotaCase {"RootGroup", "0::/\n", {{"", "250000 100000\n"}}, 3},
        QuotaCase {"RepeatedSlashes", "0:://a//b/\n", {{"a/b", "200000 100000\n"}}, 2},
        QuotaCase {"HybridHierarchyUsesTheUnifiedLine", "4:memory:/x\n1:cpu:/y\n0::/app\n",
            {{"app", "300000 100000\n"}, {"x", "100000 100000\n"}, {"y", "100000 100000\n"}}, 3},
        QuotaCase {"HugeQuotaIsClamped", "0::/app\n", {{"app", "18446744073709551615 1\n"}}, INT_MAX},
        QuotaCase {"MalformedLeafLeavesTheAncestor", "0::/a/b\n",
            {{"a", "200000 100000\n"}, {"a/b", "garbage\n"}}, 2},
        QuotaCase {"NoPeriod", "0::/app\n", {{"app", "100000\n"}}, std::nullopt},
        QuotaCase {"ZeroPeriod", "0::/app\n", {{"app", "100000 0\n"}}, std::nullopt},
        QuotaCase {"NegativeQuota", "0::/app\n", {{"app", "-100000 100000\n"}}, std::nullopt},
        QuotaCase {"ThirdField", "0::/app\n", {{"app", "100000 100000 7\n"}}, std::nullopt},
        QuotaCase {"SecondLine", "0::/app\n", {{"app", "100000 100000\n200000 100000\n"}}, std::nullopt},
        QuotaCase {"NotANumber", "0::/app\n", {{"app", "1e5 100000\n"}}, std::nullopt},
        QuotaCase {"Overflow", "0::/app\n", {{"app", "999999999999999999999999 100000\n"}}, std::nullopt},
        QuotaCase {"EmptyCpuMax", "0::/app\n", {{"app", ""}}, std::nullopt},
        QuotaCase {"OversizedCpuMax", "0::/app\n", {{"app", "100000 100000" + std::string(500, ' ')}},
            std::nullopt},
        QuotaCase {"NoCpuMaxAnywhere", "0::/a/b\n", {}, std::nullopt},
        QuotaCase {"NoSelfCgroup", std::nullopt, {{"", "100000 100000\n"}}, std::nullopt},
        QuotaCase {"OnlyVersionOneLines", "4:memory:/app\n1:cpu:/app\n", {{"app", "100000 100000\n"}},
            std::nullopt},
        QuotaCase {"RelativePath", "0::app\n", {{"app", "100000 100000\n"}}, std::nullopt},
        QuotaCase {"PathLeavesTheMount", "0::/../outside\n", {{"../outside", "100000 100000\n"}},
            std::nullopt},
        QuotaCase {"EmptySelfCgroup", "", {{"", "100000 100000\n"}}, std::nullopt}),
    [](const testing::TestParamInfo<QuotaCase>& quotaCase) { return std::string(quotaCase.param.name); });

// The leaf's cpu.max is a directory and the root's is a FIFO, so only the middle group has a quota
// to read: 300000 / 100000 = 3.
TEST(CgroupQuotaFilesTest, IgnoresCpuMaxThatIsNoRegularFile)
{
    CgroupFolder folder;
    folder.write("self-cgroup", "0::/a/b\n");
    folder.write("sys/a/cpu.max", "300000 100000\n");
    std::filesystem::create_directories(folder.path() / "sys/a/b/cpu.max");
    // An ordinary blocking open of a FIFO waits for a writer, and none ever comes here, so a
    // reader that does not check the file type first could hang.
    ASSERT_EQ(::mkfifo((folder.path() / "sys/cpu.max").c_str(), 0600), 0);
    EXPECT_EQ(cpus::cgroupCpuQuota(folder.files()), 3);
}

TEST(CgroupQuotaFilesTest, IgnoresAnOversizedSelfCgroup)
{
    CgroupFolder folder;
    // The valid line comes after 71,680 newlines. The expected nullopt means that the oversized
    // file is rejected as a whole, although it names a group with a quota of 1.
    folder.write("self-cgroup", std::string(70 * 1024, '\n') + "0::/app\n");
    folder.write("sys/app/cpu.max", "100000 100000\n");
    EXPECT_EQ(cpus::cgroupCpuQuota(folder.files()), std::nullopt);
}

// Counts the CPUs the calling thread may run on, which is the number the code under test should
// arrive at without a tighter quota. Returns 0 when the mask cannot be read.
int ownAffinityCount()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) != 0)
        return 0;
    return CPU_COUNT(&mask);
}

TEST(AvailableCpusTest, AQuotaBelowTheAffinityMaskLimitsTheCount)
{
    // The quota below is one CPU. With a mask of one CPU it would not be the tighter limit, and
    // the expected rule would not hold.
    if (ownAffinityCount() < 2)
        GTEST_SKIP() << "needs a process that may run on two CPUs";
    CgroupFolder folder;
    folder.write("self-cgroup", "0::/app\n");
    folder.write("sys/app/cpu.max", "100000 100000\n");
    const cpus::AvailableCpus found = cpus::availableCpus(folder.files());
    EXPECT_EQ(found.count, 1);
    EXPECT_EQ(found.limit, CpuLimit::cgroupQuota);
}

TEST(AvailableCpusTest, WithoutATighterQuotaTheAffinityMaskOrTheMachineDecides)
{
    const int machine = static_cast<int>(std::thread::hardware_concurrency());
    const int own = ownAffinityCount();
    // Three ways to have no effective quota: 100000000 / 100000 = 1000 CPUs, more than an ordinary
    // machine has, an explicit "max", and content that cannot be parsed.
    for (const char* cpuMax : {"100000000 100000\n", "max 100000\n", "garbage\n"}) {
        SCOPED_TRACE(cpuMax);
        CgroupFolder folder;
        folder.write("self-cgroup", "0::/app\n");
        folder.write("sys/app/cpu.max", cpuMax);
        const cpus::AvailableCpus found = cpus::availableCpus(folder.files());
        EXPECT_EQ(found.count, own);
        EXPECT_EQ(found.machineCount, machine);
        // The affinity mask is named as the limit only if it takes CPUs away; a mask covering the
        // whole machine counts as no limit.
        EXPECT_EQ(found.limit, own < machine ? CpuLimit::affinity : CpuLimit::machine);
    }
}

TEST(AvailableCpusTest, DescribesTheCountAndTheRule)
{
    // The values are the usable count, the machine's count and the rule, in that order.
    EXPECT_EQ(cpus::describe({4, 15, CpuLimit::affinity}), "CPUs: 4 of the machine's 15, limited by the affinity mask");
    EXPECT_EQ(cpus::describe({2, 15, CpuLimit::cgroupQuota}),
        "CPUs: 2 of the machine's 15, limited by the cgroup's cpu.max quota");
    EXPECT_EQ(cpus::describe({15, 15, CpuLimit::machine}), "CPUs: 15 of the machine's 15, all of them");
}

// Runs the probe with its affinity narrowed to the first `cpuCount` CPUs of this process's
// mask and returns what it prints.
std::string probeUnderMask(int cpuCount)
{
    cpu_set_t own;
    CPU_ZERO(&own);
    if (::sched_getaffinity(0, sizeof own, &own) != 0)
        throw std::runtime_error("sched_getaffinity failed");
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    // Takes the lowest CPUs that are in the process's own mask, since their numbers need not start
    // at 0 or be consecutive: from a mask of 2, 5 and 7, a count of 2 picks 2 and 5.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpuCount; ++cpu)
        if (CPU_ISSET(cpu, &own)) {
            CPU_SET(cpu, &narrow);
            ++taken;
        }
    int output[2];
    if (::pipe(output) != 0)
        throw std::runtime_error("pipe failed");
    // The mask is narrowed in a child process, so the test process keeps its own for the tests
    // that follow.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        // The affinity mask survives execv, so the probe starts with the narrow one. If either
        // call fails, the child leaves with status 127 through _exit, which skips the exit
        // handlers and stream buffers copied from the parent.
        if (::sched_setaffinity(0, sizeof narrow, &narrow) == 0) {
            char* const arguments[] = {const_cast<char*>(AVAILABLE_CPUS_PROBE), nullptr};
            ::execv(AVAILABLE_CPUS_PROBE, arguments);
        }
        ::_exit(127);
    }
    ::close(output[1]);
    std::string printed;
    char buffer[256];
    // A read of 0 means that every write end is closed, which is why the parent gives up its own
    // copy before this loop; otherwise it would wait for itself. An interrupted read is repeated,
    // and another error ends the loop with what has arrived so far.
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) != 0;)
        if (got > 0)
            printed.append(buffer, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    ::close(output[0]);
    int status = 0;
    // Waits only after the output is drained, so the child cannot block on a full pipe. The wait
    // also collects the child, and it is repeated if a signal interrupts it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
    return printed;
}

TEST(AvailableCpusTest, AChildUnderANarrowerMaskCountsItsCpusAndSizesItsPoolByThem)
{
    const int own = ownAffinityCount();
    // The quota of the cgroup this process really runs in. The child inherits that cgroup, so the
    // expected values have to allow for it.
    const std::optional<int> quota = cpus::cgroupCpuQuota({});
    for (int mask = 1; mask <= 2; ++mask) {
        // A mask as wide as the process's own narrows nothing. With two CPUs only the mask of 1 is
        // tried, and with one CPU neither is.
        if (mask >= own)
            continue;
        SCOPED_TRACE("mask of " + std::to_string(mask) + " CPUs");
        std::istringstream printed(probeUnderMask(mask));
        int count = 0;
        // -1 is not expected as a rule number, so a value that was never read cannot pass for one.
        int limit = -1;
        int poolThreads = 0;
        ASSERT_TRUE(printed >> count >> limit >> poolThreads) << printed.str();
        // The quota counts as the limit only if it is strictly smaller. With a mask of 2, a quota
        // of 1 gives a count of 1 limited by the cgroup, while a quota of 2 gives 2 limited by the
        // affinity mask.
        const bool quotaLimits = quota && *quota < mask;
        EXPECT_EQ(count, quotaLimits ? *quota : mask);
        EXPECT_EQ(limit, static_cast<int>(quotaLimits ? CpuLimit::cgroupQuota : CpuLimit::affinity));
        // The default pool must follow the usable count, not the number of CPUs in the machine.
        EXPECT_EQ(poolThreads, count);
    }
    // Here the loop has checked nothing, so the test reports itself as skipped instead of passed.
    if (own < 2)
        GTEST_SKIP() << "the process may run on one CPU only: no narrower mask";
}

}
