// Verifies a 1 GiB file as an install does (ModelDownload::verify: size, then SHA-256 against
// the LFS digest, or the git-blob SHA-1) and prints its throughput beside sha256sum and
// `openssl dgst -sha256` (and `-sha1`) over the same file, measured in the same run, from
// the page cache.
#include "AvailableCpus.h"
#include "Digest.h"
#include "ModelDownload.h"
#include "PatternFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace {

constexpr qint64 fileBytes = qint64(1) << 30;
constexpr int runs = 3; // best of

// Best wall time of `runs` runs of `work`, in seconds; negative when a run failed.
double bestSeconds(const std::function<bool()>& work)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto started = std::chrono::steady_clock::now();
        if (!work())
            return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    return best;
}

// Runs a digest tool on `path`; returns its first word (the hexadecimal digest) or empty.
QString toolDigest(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(600'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    const QString output = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    // sha256sum prints "<digest>  <path>", openssl "SHA2-256(<path>)= <digest>".
    return output.contains(u'=') ? output.section(u'=', -1).trimmed() : output.section(u' ', 0, 0);
}

bool verified(const QString& path, const ModelManifest::File& file)
{
    try {
        ModelDownload::verify(path, file);
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "verify: %s\n", error.what());
        return false;
    }
}

// The git blob id of the file at `path` (untimed; the tests check it against git).
QString blobId(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Digest digest(Digest::Algorithm::sha1);
    digest.add("blob " + QByteArray::number(file.size()) + '\0');
    while (!file.atEnd())
        digest.add(file.read(1 << 20));
    return digest.hexadecimal();
}

void print(const char* what, double seconds)
{
    if (seconds < 0) {
        std::printf("  %-34s failed\n", what);
        return;
    }
    std::printf("  %-34s %7.3f s  %8.1f MiB/s\n", what, seconds, static_cast<double>(fileBytes) / (1 << 20) / seconds);
}

}

int main(int argc, char** argv)
{
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("model.safetensors"));
    if (!folder.isValid() || !writePatternFile(path, fileBytes)) {
        std::fprintf(stderr, "couldn't write the 1 GiB file\n");
        return 1;
    }

    QString sha256;
    const double sha256sum = bestSeconds([&] {
        sha256 = toolDigest(QStringLiteral("sha256sum"), { path });
        return !sha256.isEmpty();
    });
    const double opensslSha256 = bestSeconds([&] {
        return toolDigest(QStringLiteral("openssl"), { QStringLiteral("dgst"), QStringLiteral("-sha256"), path }) == sha256;
    });
    const double opensslSha1 = bestSeconds([&] {
        return !toolDigest(QStringLiteral("openssl"), { QStringLiteral("dgst"), QStringLiteral("-sha1"), path }).isEmpty();
    });

    ModelManifest::File lfsFile { QStringLiteral("model.safetensors") };
    lfsFile.lfs = ModelManifest::File::LFS { sha256, fileBytes };
    const double verifySha256 = bestSeconds([&] { return verified(path, lfsFile); });
    ModelManifest::File blobFile { QStringLiteral("config.json") };
    blobFile.size = fileBytes;
    blobFile.blobId = blobId(path);
    const double verifySha1 = bestSeconds([&] { return verified(path, blobFile); });

    std::printf("Verification of a 1 GiB file from the page cache (best of %d runs):\n", runs);
    print("sha256sum", sha256sum);
    print("openssl dgst -sha256", opensslSha256);
    print("ModelDownload::verify (SHA-256)", verifySha256);
    print("openssl dgst -sha1", opensslSha1);
    print("ModelDownload::verify (blob SHA-1)", verifySha1);
    if (verifySha256 > 0 && opensslSha256 > 0)
        std::printf("verify SHA-256 takes %.2fx the time of openssl dgst -sha256 (goal: at most 1.2x)\n",
            verifySha256 / opensslSha256);
    return verifySha256 > 0 && verifySha1 > 0 ? 0 : 1;
}
