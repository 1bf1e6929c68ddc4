// Built only under ThreadSanitizer. Each planted race runs in a child process of this program
// (`--plant <name>`), under the options and suppressions the test command gives the checker: a
// race of our own, also one through Qt's or ONNX Runtime's calls on our memory, must end the child
// with a report; one inside Qt alone, on Qt's own memory, must not.
#include "OrtSession.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Orders two threads for real while the checker sees no order between them: a relaxed flag
// (no happens-before for the checker) behind compiler-only fences (x86 keeps stores in order).
class UnseenOrder {
public:
    void done()
    {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        flag_.store(true, std::memory_order_relaxed);
    }
    void await()
    {
        while (!flag_.load(std::memory_order_relaxed))
            std::this_thread::yield();
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }

private:
    std::atomic<bool> flag_ { false };
};

// Runs `first` on one thread and then `second` on another, unordered for the checker.
void onTwoThreads(const std::function<void()>& first, const std::function<void()>& second)
{
    UnseenOrder order;
    std::thread one([&] {
        first();
        order.done();
    });
    std::thread two([&] {
        order.await();
        second();
    });
    one.join();
    two.join();
}

void ourBufferCopiedByQtAfterWeWroteIt()
{
    std::vector<char> buffer(256, 'a');
    QByteArray target;
    onTwoThreads([&] { std::fill(buffer.begin(), buffer.end(), 'b'); },
        [&] { target.append(buffer.data(), qsizetype(buffer.size())); });
}

void qtBufferReallocatedAfterWeReadIt()
{
    QByteArray bytes(64, 'a');
    const char* data = bytes.constData();
    volatile char seen = 0;
    onTwoThreads([&] {
        for (int i = 0; i < 64; ++i)
            seen = data[i];
    },
        [&] { bytes.reserve(1 << 20); });
}

void tensorReleasedThroughTheRuntimeAfterWeReadIt()
{
    const std::vector<float> values(1024, 1.0f);
    const std::array<std::int64_t, 1> shape { 1024 };
    auto tensor = std::make_unique<ort::Tensor>(ort::Tensor::floats(values, shape));
    const std::span<const float> data = tensor->floatData();
    volatile float seen = 0;
    onTwoThreads([&] {
        for (float value : data)
            seen = value;
    },
        [&] { tensor.reset(); });
}

void ourCodeOnBothSides()
{
    std::vector<int> shared(16, 0);
    onTwoThreads([&] { shared[3] = 1; }, [&] { shared[3] = 2; });
}

// Only Qt's own code touches the array's buffer: each append is one call into Qt, which
// reallocates the buffer and copies into it, as Qt does under its own locks.
void qtAloneOnItsOwnMemory()
{
    QByteArray handedOver(8, 'x');
    const QByteArray first(64, 'a');
    const QByteArray second(1 << 16, 'b');
    onTwoThreads([&] { handedOver.append(first); }, [&] { handedOver.append(second); });
}

const std::map<std::string, void (*)()>& plants()
{
    static const std::map<std::string, void (*)()> all {
        { "ourBufferCopiedByQtAfterWeWroteIt", ourBufferCopiedByQtAfterWeWroteIt },
        { "qtBufferReallocatedAfterWeReadIt", qtBufferReallocatedAfterWeReadIt },
        { "tensorReleasedThroughTheRuntimeAfterWeReadIt", tensorReleasedThroughTheRuntimeAfterWeReadIt },
        { "ourCodeOnBothSides", ourCodeOnBothSides },
        { "qtAloneOnItsOwnMemory", qtAloneOnItsOwnMemory },
    };
    return all;
}

struct Outcome {
    int status = -1;
    std::string output;
};

constexpr std::string_view droppedRaceNotice = "ThreadSanitizer: dropped a data race that cannot show our code at fault";

// The children's environment: the test command's options for the checker, with each report on
// the standard error and ending the child, and the report hook telling of each race it drops.
void prepareChildEnvironment()
{
    const char* given = std::getenv("TSAN_OPTIONS");
    const std::string options = std::string(given ? given : "") + ":log_path=stderr:halt_on_error=1:exitcode=66";
    setenv("TSAN_OPTIONS", options.c_str(), 1);
    setenv("VELMIO_SHOW_DROPPED_RACES", "1", 1);
}

Outcome runPlant(const std::string& name)
{
    QTemporaryDir folder;
    const std::string log = folder.filePath(QStringLiteral("plant.log")).toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string self = "/proc/self/exe", flag = "--plant", plant = name;
    std::array<char*, 4> arguments { self.data(), flag.data(), plant.data(), nullptr };
    pid_t child = 0;
    const int failure = posix_spawn(&child, self.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (failure != 0)
        return outcome;
    int status = 0;
    pid_t ended = -1;
    while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) { }
    if (ended != child)
        return outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream file(log);
    std::ostringstream text;
    text << file.rdbuf();
    outcome.output = text.str();
    return outcome;
}

struct Case {
    const char* plant;
    bool reported;
};

void PrintTo(const Case& testCase, std::ostream* out)
{
    *out << testCase.plant;
}

class ThreadCheckerReportsTest : public testing::TestWithParam<Case> { };

TEST_P(ThreadCheckerReportsTest, ARaceIsReportedExactlyWhenOurCodeIsOnASideOfIt)
{
    const Outcome outcome = runPlant(GetParam().plant);
    const bool reported = outcome.output.find("WARNING: ThreadSanitizer: data race") != std::string::npos;
    const bool dropped = outcome.output.find(droppedRaceNotice) != std::string::npos;
    EXPECT_EQ(reported, GetParam().reported) << outcome.output;
    // A race the checker did see, and the hook dropped.
    EXPECT_EQ(dropped, !GetParam().reported) << outcome.output;
    EXPECT_EQ(outcome.status == 0, !GetParam().reported) << "exit status " << outcome.status << "\n"
                                                         << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(Plants, ThreadCheckerReportsTest,
    testing::Values(Case { "ourBufferCopiedByQtAfterWeWroteIt", true },
        Case { "qtBufferReallocatedAfterWeReadIt", true },
        Case { "tensorReleasedThroughTheRuntimeAfterWeReadIt", true },
        Case { "ourCodeOnBothSides", true },
        Case { "qtAloneOnItsOwnMemory", false }),
    [](const testing::TestParamInfo<Case>& plantInfo) { return std::string(plantInfo.param.plant); });

}

// With --plant <name>, runs that planted race instead of the tests.
int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--plant") {
        const auto plant = plants().find(argv[2]);
        if (plant == plants().end())
            return 2;
        plant->second();
        return 0;
    }
    prepareChildEnvironment();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
