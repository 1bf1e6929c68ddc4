#pragma once

#include "DownloadUpdate.h"
#include "HubOrigin.h"
#include "ModelAsset.h"
#include "ModelManifest.h"
#include "ResumableTransfer.h"
#include "SerialExecutor.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// Installs one asset into its folder and leaves it verified; checks and removes what is
// there. Operations run one at a time on the download's own executor, fetches on its
// transfer's.
class ModelDownload {
public:
    struct Options {
        // Scheme and host of the model hub.
        QUrl hubOrigin = HubOrigin::standard();
        // Where "voice-manifest.json", "kokoro-manifest.json" and "whisper-manifest.json" are read from.
        QString resourceFolder { QStringLiteral(":/Services") };
        // Free bytes for important use on the volume holding a folder; the volume's
        // available bytes by default.
        std::function<qint64(const QString& folder)> availableCapacity;
    };

    // Bytes that must stay free beyond what remains to be fetched.
    static constexpr qint64 storageReserve = 1'100'000'000;

    // With a new transfer of its own, the standard hub and the application's resources.
    explicit ModelDownload(ModelAsset asset);
    // `transfer` is the asset's own, created together with the download and never shared.
    ModelDownload(ModelAsset asset, std::unique_ptr<ResumableTransfer> transfer);
    ModelDownload(ModelAsset asset, std::unique_ptr<ResumableTransfer> transfer, Options options);

    // Fetches whatever is missing or damaged, verifies it and writes the installed marker.
    // `progress` may be called on any thread. Throws ModelFailure, TransferFailure,
    // NetworkFailure, FileError, ModelManifest::DecodingError, or CancellationError.
    void install(const DownloadProgress& progress, std::stop_token stop);

    // Deletes the asset folder with everything in it; no folder is fine. Throws FileError.
    void remove();

    [[nodiscard]] const ModelAsset& asset() const { return asset_; }
    // The executor install() and remove() run on; callers may queue them there themselves.
    [[nodiscard]] SerialExecutor& executor() { return executor_; }

    // Exact size, then SHA-256 against the LFS digest or the git-blob SHA-1 against the blob
    // id, in 1 MiB reads; `progress` gets the bytes hashed at every 64 MiB and at the end.
    // Throws ModelFailure (integrity for a mismatch), FileError, or CancellationError.
    static void verify(const QString& path, const ModelManifest::File& file,
        const std::function<void(qint64 hashed)>& progress = {}, std::stop_token stop = {});

    // Whether `folder` holds a verified installation at `expectedRevision`, judged from its
    // "verified-manifest.json" and the sizes of the listed files; hashes nothing, never throws.
    static bool verifiedInstallation(const QString& folder, const QString& expectedRevision);

    // Adopts a Pocket voice installation made at the previous revision when every file the
    // current manifest (at `manifestPath`, completed from the hub at `hubOrigin` as install()
    // completes it) needs is there and verifies; rewrites only the installed marker, as the
    // last step. Throws what reading the manifests and verification throw.
    static bool migratePocketInstallation(const QString& folder, const std::optional<QString>& manifestPath,
        std::stop_token stop = {}, const QUrl& hubOrigin = HubOrigin::standard());

    [[nodiscard]] const Options& options() const { return options_; }

private:
    // The verifying-phase reports of one install, against the manifest's total bytes.
    struct VerificationReport {
        const DownloadProgress& progress;
        qint64 totalBytes;
        void operator()(qint64 completed, qint64 networkBytes, const QString& detail) const;
    };

    // The steps of install(), in order.
    void prepareFolder(const QString& folder);
    ModelManifest obtainManifest(const QString& folder, std::stop_token stop);
    void checkManifest(const ModelManifest& manifest, const std::vector<ModelManifest::File>& files) const;
    static void createFileFolders(const QString& folder, const std::vector<ModelManifest::File>& files);
    static void resumeCutShortFiles(const QString& folder, const std::vector<ModelManifest::File>& files);
    // The files still to fetch; adds the bytes of the saved ones that verify to `completed`.
    static std::vector<ModelManifest::File> verifySavedFiles(const QString& folder,
        const std::vector<ModelManifest::File>& files, const VerificationReport& report, qint64& completed,
        std::stop_token stop);
    void checkStorage(const QString& folder, const std::vector<ModelManifest::File>& pending) const;
    // Fetches `file` into its partial file, verifies it and moves it into place.
    void fetchFile(const QString& folder, const ModelManifest::File& file, const VerificationReport& report,
        qint64 completed, std::stop_token stop);
    [[nodiscard]] QUrl fileAddress(const ModelManifest::File& file) const;
    // Installed from a manifest bundled with the application.
    [[nodiscard]] bool isBundled() const;

    const ModelAsset asset_;
    const Options options_;
    const std::unique_ptr<ResumableTransfer> transfer_;
    SerialExecutor executor_ { "com.velmio.model-download" };
};
