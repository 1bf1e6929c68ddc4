/*
 * Runs real programs through ChildProcess::run and checks the outcome, exit code and captured
 * output for normal ends, limits and stop requests. After the runs it counts this process's
 * children through /proc, so a child left running or unreaped fails the test. That count covers
 * the whole process, so the tests need it to be zero before they start.
 */
#include "ChildProcess.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>

#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using Outcome = ChildProcess::Result::Outcome;

// Children of this process not yet reaped.
int children()
{
    // Linux lists children per thread, so the lists of all threads are added up. Pids are
    // separated by single spaces after simplified(), so two pids give one space and a count of 2.
    int count = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(::getpid());
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks + u'/' + task + QStringLiteral("/children"));
        const QByteArray pids = list.open(QIODevice::ReadOnly) ? list.readAll().simplified() : QByteArray();
        if (!pids.isEmpty())
            count += static_cast<int>(pids.count(' ')) + 1;
    }
    return count;
}

QStringList shell(const char* script) { return { QStringLiteral("-c"), QString::fromLatin1(script) }; }

TEST(ChildProcessTest, EndsAsTheProgramOrItsLimitsDecideAndLeavesNoChild)
{
    struct Case {
        const char* fault;
        QString program;
        QStringList arguments;
        std::chrono::milliseconds timeLimit;
        Outcome outcome;
        int exitCode;
        QByteArray output;
    };
    // The descriptor case prints 4 because ls opens one more descriptor to read the directory. An
    // end by signal still counts as exited, but with code -1. The program that closes its output
    // shows that end of output is not taken for the end of the program.
    const Case cases[] = {
        { "output and status", "/bin/sh", shell("printf 'two\\nlines'; exit 3"), 1min, Outcome::exited, 3, "two\nlines" },
        { "standard input is empty", "/bin/cat", {}, 1min, Outcome::exited, 0, "" },
        { "no descriptor but the three standard ones", "/bin/sh", shell("ls /proc/self/fd | wc -l"), 1min, Outcome::exited,
            0, "4\n" },
        { "a signal ends it", "/bin/sh", shell("kill -9 $$"), 1min, Outcome::exited, -1, "" },
        { "runs past its time", "/bin/sleep", { QStringLiteral("60") }, 100ms, Outcome::timedOut, -1, "" },
        { "closes its output and runs on", "/bin/sh", shell("exec >&-; sleep 60"), 100ms, Outcome::timedOut, -1, "" },
        { "writes without end", "/usr/bin/yes", {}, 1min, Outcome::outputTooLong, -1, "" },
        { "no such program", "/nonexistent/velmio-helper", {}, 1min, Outcome::failed, -1, "" },
    };
    // A descriptor of ours that would be inherited on its own.
    const int inheritable = ::dup(STDERR_FILENO);
    // dup leaves close-on-exec unset on the copy, so it would reach the child and raise the
    // descriptor count to 5.
    ASSERT_GE(inheritable, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const ChildProcess::Result result = ChildProcess::run(c.program, c.arguments, c.timeLimit, 1 << 20, {});
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.output.toStdString(), c.output.toStdString());
        EXPECT_EQ(children(), 0);
    }
    ::close(inheritable);
}

TEST(ChildProcessTest, StopKillsTheProgramWhileItRuns)
{
    std::stop_source stop;
    std::thread stopper([&] {
        // Waits until the child exists, so the stop arrives during the run and not before it.
        while (children() == 0)
            std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });
    const ChildProcess::Result result
        = ChildProcess::run(QStringLiteral("/bin/sleep"), { QStringLiteral("60") }, 10min, 1 << 20, stop.get_token());
    stopper.join();
    EXPECT_EQ(result.outcome, Outcome::cancelled);
    EXPECT_EQ(children(), 0);

    // A stop asked before the start starts nothing.
    EXPECT_EQ(ChildProcess::run(QStringLiteral("/bin/sleep"), { QStringLiteral("60") }, 10min, 1 << 20, stop.get_token()).outcome,
        Outcome::cancelled);
}

}
