// Fetches a 1 GiB file from the loopback hub with ResumableTransfer (32 MiB ranges, each
// body kept in the temporary folder, appended and flushed) and with curl into a file, in
// the same run, and prints both throughputs.
#include "AvailableCpus.h"
#include "LoopbackHub.h"
#include "PatternFile.h"
#include "ResumableTransfer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

constexpr qint64 fileBytes = qint64(1) << 30;

double seconds(std::chrono::steady_clock::duration elapsed)
{
    return std::chrono::duration<double>(elapsed).count();
}

// The size is fixed at 1024 MiB, so 2 seconds gives 512 MiB/s.
double mebibytesPerSecond(double seconds)
{
    return static_cast<double>(fileBytes) / (1024.0 * 1024.0) / seconds;
}

}

int main(int argc, char** argv)
{
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    QCoreApplication application(argc, argv);
    // The served file and the downloads have separate folders, both removed when main returns.
    QTemporaryDir served;
    QTemporaryDir local;
    if (!writePatternFile(served.filePath(QStringLiteral("big.bin")), fileBytes)) {
        std::fprintf(stderr, "couldn't write the served file\n");
        return 1;
    }
    LoopbackHub hub(served.path());
    const QUrl url = hub.url(QStringLiteral("/big.bin"));

    // The clock starts before the process does, so curl's start-up counts towards its time.
    auto started = std::chrono::steady_clock::now();
    QProcess curl;
    // -sS hides the progress meter but keeps error messages, which the failure branch below
    // prints.
    curl.start(QStringLiteral("curl"), { QStringLiteral("-sS"), QStringLiteral("-o"),
        local.filePath(QStringLiteral("curl.bin")), url.toString() });
    // -1 waits without a limit; the default would give up after 30 seconds.
    curl.waitForFinished(-1);
    const double curlSeconds = seconds(std::chrono::steady_clock::now() - started);
    // The size is checked as well as the exit code, so a short file can't produce a throughput
    // figure.
    if (curl.exitCode() != 0 || QFile(local.filePath(QStringLiteral("curl.bin"))).size() != fileBytes) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return 1;
    }
    // Frees 1 GiB before the second download, so the folders don't have to hold the served file
    // and two copies at once.
    QFile::remove(local.filePath(QStringLiteral("curl.bin")));

    ResumableTransfer transfer;
    started = std::chrono::steady_clock::now();
    // A failed fetch ends the run with exit code 1 before any rate is printed, because the
    // comparison needs both times.
    try {
        transfer.fetch(url, local.filePath(QStringLiteral("big.bin.partial")), fileBytes, 0, fileBytes,
            QStringLiteral("Downloading your AI"), [](const DownloadUpdate&) {}, {});
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "transfer failed: %s\n", failure.what());
        return 1;
    }
    // Taken after fetch() returns, so everything it does before returning is included.
    const double transferSeconds = seconds(std::chrono::steady_clock::now() - started);

    const double curlRate = mebibytesPerSecond(curlSeconds);
    const double transferRate = mebibytesPerSecond(transferSeconds);
    std::printf("curl      loopback  1 GiB  one request, -o file             %7.0f MiB/s  %.2f s\n", curlRate,
        curlSeconds);
    // The last figure is a ratio of rates: above 1 means the transfer was faster than curl, and
    // 0.5 means half its speed.
    std::printf("transfer  loopback  1 GiB  32 MiB ranges, append + fsync   %7.0f MiB/s  %.2f s  %.2f of curl\n",
        transferRate, transferSeconds, transferRate / curlRate);
    return 0;
}
