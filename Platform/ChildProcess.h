#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <stop_token>

// Runs one of our own helper programs to its end and collects its standard output: the
// program is started directly (no shell, no search path) with standard input and error on
// /dev/null and no other descriptor of ours, and killed as soon as its time is up, `stop` is
// requested or it writes more than it may. It is reaped before `run` returns, in every case.
namespace ChildProcess {

struct Result {
    enum class Outcome {
        exited, // `exitCode` holds its status, -1 when a signal ended it
        timedOut,
        cancelled,
        outputTooLong,
        failed, // it could not be started or watched
    };
    Outcome outcome = Outcome::failed;
    int exitCode = -1;
    QByteArray output;
};

Result run(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeLimit, qsizetype outputLimit,
    const std::stop_token& stop);

}
