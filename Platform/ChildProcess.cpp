/*
 * Runs a program and collects its standard output under a time limit, an output limit and a stop
 * token. After spawning the child, run() sleeps in poll() on three descriptors: the output pipe, a
 * pidfd that turns readable when the child exits, and an eventfd written on a stop request. The
 * normal end needs both the pipe closed and the child gone; an early end kills and reaps the
 * child.
 */
#include "ChildProcess.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
// glibc 2.36 declares pidfd_open without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor, with -1 for none. Copies are barred because a second close could hit
// a number already reused.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1)
        : descriptor_(descriptor)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    [[nodiscard]] int get() const { return descriptor_; }
    void reset()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = -1;
    }

private:
    int descriptor_;
};

// Kills the child unless it was reaped, and reaps it: no path out of `run` leaves it behind.
class Child {
public:
    explicit Child(pid_t pid)
        : pid_(pid)
    {
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (pid_ > 0)
            kill();
    }
    void kill()
    {
        ::kill(pid_, SIGKILL);
        reap();
    }
    // The exit status, -1 when a signal ended it.
    int reap()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        // Once reaped, the pid may be given to another process, so the destructor must no longer
        // signal it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_;
};

struct SpawnActions {
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t actions {};
};

}

ChildProcess::Result ChildProcess::run(const QString& program, const QStringList& arguments,
    std::chrono::milliseconds timeLimit, qsizetype outputLimit, const std::stop_token& stop)
{
    const Clock::time_point deadline = Clock::now() + timeLimit;
    Result result;
    if (stop.stop_requested()) {
        result.outcome = Result::Outcome::cancelled;
        return result;
    }

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return result;
    Descriptor output(ends[0]);
    Descriptor outputWriter(ends[1]);
    const Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0)
        return result;

    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 does not carry close-on-exec, so the child keeps its standard output
    // while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&spawn.actions, outputWriter.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> words { path };
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    // argv points into the arrays in words, so words must stay unchanged until the spawn.
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.constData(), &spawn.actions, nullptr, argv.data(), environ) != 0)
        return result;
    Child child(pid);
    // While the parent held this write end, the pipe would never report end of file and the loop
    // below could not finish.
    outputWriter.reset();
    // The child is not reaped yet, so its pid cannot have passed to another process.
    const Descriptor exited(::pidfd_open(pid, 0));
    if (exited.get() < 0)
        return result;

    // May run on another thread, or right here if stop was already requested. Declared after wake,
    // it is destroyed first, so it never writes to a closed descriptor.
    const std::stop_callback wakeOnStop(stop, [&wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
    });
    auto endWith = [&](Result::Outcome outcome) {
        child.kill();
        result.outcome = outcome;
        result.output.clear();
        return result;
    };

    bool outputOpen = true;
    bool running = true;
    char chunk[65'536];
    // Either can come first: a child may close its output and run on, or exit with output still
    // unread in the pipe.
    while (outputOpen || running) {
        if (stop.stop_requested())
            return endWith(Result::Outcome::cancelled);
        // Rounded up so that 0.4 ms left waits 1 ms instead of counting as timed out.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return endWith(Result::Outcome::timedOut);
        // poll() skips negative descriptors. A finished source left in would be ready every time
        // and keep the loop spinning.
        pollfd watched[] = {
            { outputOpen ? output.get() : -1, POLLIN, 0 },
            { running ? exited.get() : -1, POLLIN, 0 },
            { wake.get(), POLLIN, 0 },
        };
        // The cap keeps the wait within int; a longer limit just takes several rounds. After EINTR
        // the revents are still 0, so the loop starts again.
        if (::poll(watched, 3, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000))) < 0 && errno != EINTR)
            return endWith(Result::Outcome::failed);
        if (watched[0].revents != 0) {
            const ssize_t count = ::read(output.get(), chunk, sizeof chunk);
            if (count > 0) {
                // Output of exactly outputLimit bytes is accepted; with a limit of 100 and 90
                // held, a read of 20 ends the run.
                if (result.output.size() + count > outputLimit)
                    return endWith(Result::Outcome::outputTooLong);
                result.output.append(chunk, count);
            } else if (count == 0 || errno != EINTR) {
                // Reached at end of file, when no process holds the write end any more, or on a
                // read error.
                outputOpen = false;
            }
        }
        if (watched[1].revents != 0)
            running = false;
    }
    // The pidfd has already reported the exit, so this does not block. A child ended by a signal
    // still counts as exited, with code -1.
    result.exitCode = child.reap();
    result.outcome = Result::Outcome::exited;
    return result;
}
