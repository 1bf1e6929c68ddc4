/*
 * Installs, checks and removes one hub asset in its own folder. install() obtains a manifest,
 * saves it, keeps the files that already verify, then fetches the others as ".partial" files that
 * get their final name only after their digest matches. The verified manifest is written last and
 * marks a finished installation; verifiedInstallation() trusts it together with file sizes and
 * hashes nothing. Bundled assets take their file list from the resource folder, others from the
 * saved manifest or the hub.
 */
#include "ModelDownload.h"

#include "CancellationError.h"
#include "Digest.h"
#include "ExecutorCall.h"
#include "FileError.h"
#include "FileHandle.h"
#include "Files.h"
#include "HttpClient.h"
#include "ModelFailure.h"
#include "NetworkFailure.h"
#include "PinnedAssets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Written before the first fetch, so that a retry can reuse the file list. The verified manifest
// carries the same content but appears only once the listed files have passed.
const QString downloadManifestName = QStringLiteral("download-manifest.json");
const QString verifiedManifestName = QStringLiteral("verified-manifest.json");
using PinnedAssets::pocketRevision;
using PinnedAssets::previousPocketRevision;
const std::set<QString> pocketPaths { QStringLiteral("model.safetensors"), QStringLiteral("tokenizer.model"),
    QStringLiteral("voices/eponine.safetensors"), QStringLiteral("voices/azelma.safetensors") };

// An asset installed from a manifest bundled with the application: the voice packs and the
// speech-recognition model.
struct BundledAsset {
    ModelAsset asset;
    QString resource; // file name in the resource folder
    std::set<QString> paths;
    // Its manifest lists exactly `paths`; else any of them.
    bool listsEveryPath = true;

    // Whether `listed` is what this asset's manifest may list.
    [[nodiscard]] bool admits(const std::set<QString>& listed) const
    {
        // std::includes needs sorted ranges, which std::set provides. For the Kokoro pack,
        // "model.onnx" with "tokens.txt" is admitted, but one further name outside the three is
        // not. An empty list would count as a subset, so callers reject that case first.
        if (listsEveryPath)
            return listed == paths;
        return std::includes(paths.begin(), paths.end(), listed.begin(), listed.end());
    }
};

// The table is built on first use and not changed afterwards, so the pointers that the two lookups
// below return stay valid.
const std::vector<BundledAsset>& bundledAssets()
{
    static const std::vector<BundledAsset> assets {
        { PinnedAssets::pocketVoicePack(), QStringLiteral("voice-manifest.json"), pocketPaths },
        { PinnedAssets::kokoroVoicePack(), QStringLiteral("kokoro-manifest.json"),
            { QStringLiteral("model.onnx"), QStringLiteral("voices.bin"), QStringLiteral("tokens.txt") }, false },
        { PinnedAssets::speechRecognitionModel(), QStringLiteral("whisper-manifest.json"),
            { QStringLiteral("onnx/encoder_model_quantized.onnx"), QStringLiteral("onnx/decoder_model_merged_quantized.onnx"),
                QStringLiteral("config.json"), QStringLiteral("generation_config.json"),
                QStringLiteral("preprocessor_config.json"), QStringLiteral("tokenizer.json"),
                QStringLiteral("tokenizer_config.json") } },
    };
    return assets;
}

// The bundled asset installed into `folder`, or at `revision`; null for the chat and photo models.
const BundledAsset* bundledAssetIn(const QString& folder)
{
    const auto& assets = bundledAssets();
    const auto found = std::find_if(assets.begin(), assets.end(), [&](const BundledAsset& b) { return b.asset.folder == folder; });
    return found == assets.end() ? nullptr : &*found;
}

// Serves verifiedInstallation(), which is given a folder path and a revision but no asset.
const BundledAsset* bundledAssetAt(const QString& revision)
{
    const auto& assets = bundledAssets();
    const auto found
        = std::find_if(assets.begin(), assets.end(), [&](const BundledAsset& b) { return b.asset.revision == revision; });
    return found == assets.end() ? nullptr : &*found;
}

constexpr std::size_t hashChunkBytes = 1'048'576;
constexpr qint64 hashProgressStep = 67'108'864; // 64 MiB
constexpr auto manifestTimeout = 45s;

const QString incompleteInformation
    = QStringLiteral("The model download information is incomplete. Please try again later.");

// Size of the item at `path`; nullopt when it cannot be read.
std::optional<qint64> sizeOnDisk(const QString& path)
{
    // stat follows symbolic links and leaves errno set on failure; verify() reports that errno.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info.st_size;
}

bool exists(const QString& path)
{
    // lstat looks at the entry itself, so a dangling symbolic link still counts as occupying the
    // name.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isModelFile(const ModelManifest::File& file)
{
    return file.rfilename.endsWith(u".safetensors") || file.rfilename.endsWith(u".onnx");
}

std::set<QString> pathsOf(const std::vector<ModelManifest::File>& files)
{
    std::set<QString> paths;
    for (const auto& file : files)
        paths.insert(file.rfilename);
    return paths;
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError::described(QStringLiteral("Couldn't read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

// The folder and name are simply joined, so `folder` must end in a slash.
void writeManifest(const QString& folder, const QString& name, const ModelManifest& manifest)
{
    if (const FileResult written = Files::writeAtomically(folder + name, manifest.encoded()); written.failed())
        throw FileError::described(written.message());
}

// A missing, unreadable or malformed manifest gives nullopt, so callers treat a damaged one as if
// none had been saved.
std::optional<ModelManifest> readManifest(const QString& path)
{
    try {
        return ModelManifest::decode(readWhole(path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

qint64 volumeCapacity(const QString& folder)
{
    QStorageInfo volume(folder);
    volume.refresh();
    // An unknown volume counts as having no space, which makes checkStorage() refuse the download.
    return volume.isValid() ? volume.bytesAvailable() : 0;
}

// Collects a manifest's body, stopping one byte past the longest manifest, so that a longer
// answer holds that much memory only and fails to decode as too large.
class BodyCollector final : public HttpReceiver {
public:
    int status = 0;
    QByteArray body;
    bool receiveResponse(const HttpResponse& response) override
    {
        status = response.status;
        return true;
    }
    bool receiveBody(const char* bytes, std::size_t size) override
    {
        // If the body is 10 bytes short of the limit and 100 arrive, room is 11: the body ends one
        // byte over the limit and the return value stops the exchange.
        const qsizetype room = ModelManifest::maximumDocumentBytes + 1 - body.size();
        body.append(bytes, std::min(room, static_cast<qsizetype>(size)));
        return body.size() <= ModelManifest::maximumDocumentBytes;
    }
};

void rename(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw FileError::system(errno, QStringLiteral("move"), from);
}

ModelManifest requestRevisionManifest(
    const QUrl& hubOrigin, const HttpRequest::LowSpeed& lowSpeed, const ModelAsset& asset, std::stop_token stop)
{
    // Dropping a trailing slash gives the same address whether the origin was written with one or
    // without.
    const QString origin = hubOrigin.toString(QUrl::StripTrailingSlash);
    HttpRequest request;
    // The blobs=true query asks the hub for file sizes and digests, which the later checks need.
    request.url = QUrl(origin + QStringLiteral("/api/models/") + asset.repository + QStringLiteral("/revision/")
            + asset.revision + QStringLiteral("?blobs=true"),
        QUrl::StrictMode);
    request.requestTimeout = manifestTimeout;
    request.lowSpeed = lowSpeed;
    const QString unreachable
        = QStringLiteral("Couldn't reach the model library. Check your connection and try again.");
    if (!request.url.isValid())
        throw ModelFailure::message(unreachable);
    BodyCollector collector;
    const HttpOutcome outcome = HttpClient::perform(request, collector, stop);
    // Cancellation and transport failure are told apart before the status is looked at, since
    // neither promises that a response arrived.
    if (outcome.ending == HttpOutcome::Ending::cancelled)
        throw CancellationError();
    if (outcome.ending == HttpOutcome::Ending::failed)
        throw *outcome.failure;
    if (collector.status != 200)
        throw ModelFailure::message(unreachable);
    // An aborted exchange is one whose body passed the limit: decode refuses it as too large.
    return ModelManifest::decode(collector.body);
}

// Whether a bundled asset's manifest lists what the asset installs: the pinned revision, every
// entry kept by the file selection, and paths the asset admits.
bool namesBundledAsset(const ModelManifest& manifest, const BundledAsset& bundled)
{
    const auto files = manifest.files();
    if (manifest.sha != bundled.asset.revision || files.empty() || files.size() != manifest.siblings.size())
        return false;
    return bundled.admits(pathsOf(files));
}

// ... and gives each of them a size of at least 1 byte and a digest to verify it by.
bool describesBundledAsset(const ModelManifest& manifest, const BundledAsset& bundled)
{
    const auto files = manifest.files();
    return namesBundledAsset(manifest, bundled)
        && std::all_of(files.begin(), files.end(), [](const ModelManifest::File& file) {
               return file.expectedSize().value_or(0) >= 1 && (file.lfs || file.blobId);
           });
}

// A bundled asset's manifest: the bundled one when it describes the asset. One that only names
// the asset's files (sizes and digests could not be fetched where the application was built)
// is completed from the hub's manifest of the pinned revision: each bundled file with the
// hub's entry for its repository path, under its own path.
ModelManifest completeBundledManifest(const ModelManifest& bundled, const BundledAsset& asset, const QUrl& hubOrigin,
    const HttpRequest::LowSpeed& lowSpeed, std::stop_token stop)
{
    // A fully described manifest is used as it stands, without a request to the hub.
    if (describesBundledAsset(bundled, asset))
        return bundled;
    if (!namesBundledAsset(bundled, asset))
        throw ModelFailure::message(incompleteInformation);
    const ModelManifest answer = requestRevisionManifest(hubOrigin, lowSpeed, asset.asset, stop);
    ModelManifest completed;
    // Taking the revision from the answer, not from the bundled manifest, lets the final check
    // refuse an answer for another revision.
    completed.sha = answer.sha;
    for (const auto& wanted : bundled.siblings) {
        // Without a remotePath, the file has the same path in the repository as in the install
        // folder.
        const QString remote = wanted.remotePath.value_or(wanted.rfilename);
        const auto found = std::find_if(answer.siblings.begin(), answer.siblings.end(),
            [&](const ModelManifest::File& file) { return file.rfilename == remote; });
        if (found == answer.siblings.end())
            throw ModelFailure::message(incompleteInformation);
        ModelManifest::File file = *found;
        // The hub's entry is named by its repository path. Restoring the bundled name keeps the
        // file where the asset expects it, and lets admits() recognise it.
        file.rfilename = wanted.rfilename;
        file.remotePath = wanted.remotePath;
        completed.siblings.push_back(std::move(file));
    }
    // Checked again because the hub's entries may themselves lack a size or digest.
    if (!describesBundledAsset(completed, asset))
        throw ModelFailure::message(incompleteInformation);
    return completed;
}

}

ModelDownload::ModelDownload(ModelAsset asset)
    : ModelDownload(std::move(asset), std::make_unique<ResumableTransfer>())
{
}

ModelDownload::ModelDownload(ModelAsset asset, std::unique_ptr<ResumableTransfer> transfer)
    : ModelDownload(std::move(asset), std::move(transfer), Options())
{
}

// The shorter constructors end here after filling in a default transfer and default options. The
// object takes sole ownership of the transfer.
ModelDownload::ModelDownload(ModelAsset asset, std::unique_ptr<ResumableTransfer> transfer, Options options)
    : asset_(std::move(asset))
    , options_(std::move(options))
    , transfer_(std::move(transfer))
{
}

bool ModelDownload::isBundled() const
{
    return bundledAssetIn(asset_.folder) != nullptr;
}

// Bundled assets return early and do not consult the saved manifest. The other assets avoid a hub
// request when an earlier attempt left a usable one.
ModelManifest ModelDownload::obtainManifest(const QString& folder, std::stop_token stop)
{
    if (const BundledAsset* bundled = bundledAssetIn(asset_.folder)) {
        const QString resource = options_.resourceFolder + u'/' + bundled->resource;
        if (!QFileInfo::exists(resource))
            throw ModelFailure::message(QStringLiteral("Voice download information is missing. Rebuild the app."));
        return completeBundledManifest(ModelManifest::decode(readWhole(resource)), *bundled, options_.hubOrigin,
            transfer_->configuration().lowSpeed, stop);
    }
    // The revision must match, so a manifest saved for a different pinned commit is passed over
    // and a new one requested.
    if (auto cached = readManifest(folder + downloadManifestName); cached && cached->sha == asset_.revision)
        return *cached;
    return requestRevisionManifest(options_.hubOrigin, transfer_->configuration().lowSpeed, asset_, stop);
}

void ModelDownload::install(const DownloadProgress& progress, std::stop_token stop)
{
    // The lambda borrows the arguments and locals by reference, so it has to finish before
    // install() returns.
    callOn(executor_, [&] {
        const QString folder = asset_.directory();
        prepareFolder(folder);
        const ModelManifest manifest = obtainManifest(folder, stop);
        const std::vector<ModelManifest::File> files = manifest.files();
        // Must come before the steps below: they dereference expectedSize() without a check, and
        // an unusable manifest should not be saved for the next attempt.
        checkManifest(manifest, files);
        writeManifest(folder, downloadManifestName, manifest);
        createFileFolders(folder, files);
        // Has to run before the saved files are verified; otherwise a short file would merely fail
        // its check and its bytes would not be resumed.
        resumeCutShortFiles(folder, files);
        // Decoding bounds every size and their sum by maximumTotalBytes, so the sums and
        // percentages below stay far inside 64 bits.
        const VerificationReport report { progress, manifest.totalBytes() };
        // Counts the bytes of verified files only. With a saved file of 700 bytes and a pending
        // one of 300, it is 700 when the fetch starts and 1000 after it.
        qint64 completed = 0;
        const std::vector<ModelManifest::File> pending = verifySavedFiles(folder, files, report, completed, stop);
        checkStorage(folder, pending);
        for (const auto& file : pending) {
            CancellationError::check(stop);
            fetchFile(folder, file, report, completed, stop);
            completed += *file.expectedSize();
        }
        // Reached only when each listed file has passed verification, because a failure or
        // cancellation leaves the lambda by an exception.
        writeManifest(folder, verifiedManifestName, manifest);
    });
}

void ModelDownload::prepareFolder(const QString& folder)
{
    if (const FileResult made = Files::createFolders(folder); made.failed())
        throw FileError::described(made.message());
    if (const FileResult marked = Files::markExcludedFromBackup(folder); marked.failed())
        throw FileError::described(marked.message());
    // Clears the transfer's count so that the network figures cover this installation alone.
    transfer_->resetNetworkBytes();
}

void ModelDownload::checkManifest(const ModelManifest& manifest, const std::vector<ModelManifest::File>& files) const
{
    const std::set<QString> paths = pathsOf(files);
    // The manifest must be for the pinned revision, have a total above zero and give each selected
    // file a size. A bundled asset may have no entry dropped by the selection; other models need
    // their configuration and tokenizer. At least one ".safetensors" or ".onnx" file is required
    // in both cases.
    const bool checksHold = manifest.sha == asset_.revision && manifest.totalBytes() > 0
        && std::all_of(files.begin(), files.end(), [](const auto& file) { return file.expectedSize().has_value(); })
        && (isBundled() ? files.size() == manifest.siblings.size()
                          : paths.contains(QStringLiteral("config.json")) && paths.contains(QStringLiteral("tokenizer.json")))
        && std::any_of(files.begin(), files.end(), isModelFile);
    if (!checksHold)
        throw ModelFailure::message(incompleteInformation);
}

void ModelDownload::createFileFolders(const QString& folder, const std::vector<ModelManifest::File>& files)
{
    for (const auto& file : files) {
        // Files can lie in subfolders: "voices/azelma.safetensors" needs "voices" to exist before
        // its partial file can be created.
        if (const FileResult made = Files::createFolders(QFileInfo(folder + file.rfilename).absolutePath()); made.failed())
            throw FileError::described(made.message());
    }
}

// A final file cut short becomes the partial file again, so that the fetch resumes it.
void ModelDownload::resumeCutShortFiles(const QString& folder, const std::vector<ModelManifest::File>& files)
{
    for (const auto& file : files) {
        const QString finalPath = folder + file.rfilename;
        const QString partialPath = finalPath + QStringLiteral(".partial");
        const auto size = sizeOnDisk(finalPath);
        // With 1000 bytes expected, a final file of 400 is moved back. One of full or greater size
        // stays for verify() to judge, and an existing partial file is kept because the rename
        // would overwrite it.
        if (size && *size >= 1 && *size < file.expectedSize().value_or(0) && !exists(partialPath))
            rename(finalPath, partialPath);
    }
}

// Sorts the files into those that verify, whose sizes are added to the caller's `completed`, and
// those still to fetch, which are returned in manifest order.
std::vector<ModelManifest::File> ModelDownload::verifySavedFiles(const QString& folder,
    const std::vector<ModelManifest::File>& files, const VerificationReport& report, qint64& completed,
    std::stop_token stop)
{
    std::vector<ModelManifest::File> pending;
    for (const auto& file : files) {
        CancellationError::check(stop);
        const QString finalPath = folder + file.rfilename;
        if (!exists(finalPath)) {
            pending.push_back(file);
            continue;
        }
        // The network figure is 0 here because this runs before the first file transfer.
        report(completed, 0, QStringLiteral("Checking saved ") + file.rfilename);
        try {
            verify(finalPath, file, {}, stop);
            completed += *file.expectedSize();
        } catch (...) {
            // A failed check normally just means fetching the file again. Once a stop was
            // requested, though, the exception has to end the installation instead of adding to
            // the pending list.
            if (stop.stop_requested())
                throw CancellationError();
            pending.push_back(file);
        }
    }
    return pending;
}

// Applied only when bytes remain to be fetched: a complete installation needs no space.
void ModelDownload::checkStorage(const QString& folder, const std::vector<ModelManifest::File>& pending) const
{
    if (pending.empty())
        return;
    qint64 needed = 0;
    for (const auto& file : pending) {
        // Bytes already in a partial file need no new space: 1000 expected with 400 held leaves
        // 600. A partial file longer than expected counts as 0, so it cannot reduce what the other
        // files need.
        const qint64 held = sizeOnDisk(folder + file.rfilename + QStringLiteral(".partial")).value_or(0);
        needed += std::max<qint64>(0, *file.expectedSize() - held);
    }
    const qint64 capacity = options_.availableCapacity ? options_.availableCapacity(folder) : volumeCapacity(folder);
    // Free space must exceed the need plus the reserve; being exactly equal is refused.
    if (needed + storageReserve >= capacity) {
        throw ModelFailure::message(QStringLiteral(
            "There isn't enough free storage. Free up space for the remaining model download plus 1 GB, then retry."));
    }
}

// Takes one file from download to final name. `completed` covers the files before this one, so
// adding this file's bytes gives progress over the whole asset.
void ModelDownload::fetchFile(const QString& folder, const ModelManifest::File& file, const VerificationReport& report,
    qint64 completed, std::stop_token stop)
{
    const QString finalPath = folder + file.rfilename;
    const QString partialPath = finalPath + QStringLiteral(".partial");
    const qint64 expected = *file.expectedSize();
    const QString name = file.rfilename.endsWith(u".safetensors") ? QStringLiteral("Downloading your AI")
                                                                  : QStringLiteral("Downloading setup files");
    transfer_->fetch(fileAddress(file), partialPath, expected, completed, report.totalBytes, name, report.progress, stop);

    // All of this file's bytes are in place by now, so the byte count stays fixed during hashing,
    // and -1 keeps these reports out of the speed calculation.
    report(completed + expected, -1, QStringLiteral("Checking file integrity"));
    try {
        verify(partialPath, file, [&](qint64 hashed) {
            // Integer division rounds down: 67108864 of 351383618 bytes shows as 19%. An empty
            // file is not reported, because verify() stops before its first progress call, so
            // there is no division by zero.
            report(completed + expected, -1, QStringLiteral("Checking file integrity · %1%").arg(hashed * 100 / expected));
        }, stop);
    } catch (const ModelFailure& failure) {
        // Content that failed its digest or size check is deleted, since resuming from it would
        // carry the bad bytes along. After other errors the partial file stays for the next
        // attempt.
        if (failure.kind() == ModelFailure::Case::integrity)
            ::unlink(QFile::encodeName(partialPath).constData());
        throw;
    }
    CancellationError::check(stop);
    // An older file that failed its check may still be here. It is removed only now, when its
    // verified replacement is ready.
    if (exists(finalPath) && ::unlink(QFile::encodeName(finalPath).constData()) != 0)
        throw FileError::system(errno, QStringLiteral("remove"), finalPath);
    rename(partialPath, finalPath);
}

QUrl ModelDownload::fileAddress(const ModelManifest::File& file) const
{
    QStringList encodedPieces;
    // Each path piece is encoded by itself so that the slashes between them survive: "voices/a
    // b.bin" becomes "voices/a%20b.bin".
    for (const QString& piece : file.repositoryPath().split(u'/'))
        encodedPieces.append(QString::fromLatin1(QUrl::toPercentEncoding(piece)));
    return QUrl(options_.hubOrigin.toString(QUrl::StripTrailingSlash) + u'/' + asset_.repository
        + QStringLiteral("/resolve/") + asset_.revision + u'/' + encodedPieces.join(u'/'));
}

void ModelDownload::VerificationReport::operator()(qint64 completed, qint64 networkBytes, const QString& detail) const
{
    // The values follow the field order of DownloadUpdate. The phase is fixed because these
    // reports come only from checking; the transfer is handed the progress callback itself.
    progress({ completed, totalBytes, networkBytes, DownloadUpdate::Phase::verifying, detail,
        MonotonicClock::system().uptimeSeconds() });
}

void ModelDownload::remove()
{
    callOn(executor_, [this] {
        QDir folder(asset_.directory());
        // A folder that does not exist counts as removed, so calling this twice does no harm.
        if (folder.exists() && !folder.removeRecursively())
            throw FileError::described(QStringLiteral("Couldn't remove %1").arg(folder.path()));
    });
}

// Compares the size first, which is cheap, and reads the content only when it matches. It returns
// normally on success and throws otherwise: ModelFailure for a mismatch or missing digest,
// FileError when the file can't be read.
void ModelDownload::verify(const QString& path, const ModelManifest::File& file,
    const std::function<void(qint64 hashed)>& progress, std::stop_token stop)
{
    const auto size = sizeOnDisk(path);
    if (!size)
        throw FileError::system(errno, QStringLiteral("read"), path);
    const auto expected = file.expectedSize();
    if (!expected || *size != *expected)
        throw ModelFailure::integrity(QStringLiteral("A model file was incomplete. Please retry the download."));

    const FileHandle reader(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!reader.isOpen())
        throw FileError::system(errno, QStringLiteral("read"), path);
    (void)::posix_fadvise(reader.descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::optional<Digest> digest;
    qint64 hashedSize = 0;
    // Large files carry a SHA-256 of their plain content. The rest are identified by their Git
    // blob id, a SHA-1 that also covers a short header.
    if (file.lfs) {
        digest.emplace(Digest::Algorithm::sha256);
        hashedSize = file.lfs->size;
    } else if (file.blobId) {
        digest.emplace(Digest::Algorithm::sha1);
        hashedSize = file.size.value_or(0);
        // Git hashes the word "blob", the size and one zero byte ahead of the content. For a
        // 12-byte file the header is "blob 12" plus the zero, 8 bytes in all; leaving it out would
        // change the digest.
        digest->add("blob " + QByteArray::number(hashedSize) + '\0');
    } else {
        throw ModelFailure::message(QStringLiteral("Missing model integrity information. Please try again later."));
    }

    std::vector<char> buffer(hashChunkBytes);
    qint64 hashed = 0;
    for (;;) {
        // Checked before each read, so a stop takes effect after at most one chunk of 1 MiB.
        CancellationError::check(stop);
        const ssize_t count = ::read(reader.descriptor(), buffer.data(), buffer.size());
        if (count < 0) {
            // A signal interrupted the read before data arrived; nothing was lost, so it is simply
            // repeated.
            if (errno == EINTR)
                continue;
            throw FileError::system(errno, QStringLiteral("read"), path);
        }
        if (count == 0)
            break;
        digest->add(buffer.data(), static_cast<std::size_t>(count));
        const qint64 before = hashed;
        hashed += count;
        // The quotient changes when a 64 MiB boundary is crossed: from 67000000 to 68048576 bytes
        // it goes from 0 to 1 and a report is sent. The second condition adds a report at the end.
        if (progress && (hashed / hashProgressStep != before / hashProgressStep || hashed == hashedSize))
            progress(hashed);
    }
    // The size matched before reading, so a different count here means that the file grew or
    // shrank in between, or that the manifest's sizes disagree.
    if (hashed != hashedSize)
        throw ModelFailure::integrity(QStringLiteral("A model file changed during verification. Please retry."));
    const QString digestText = digest->hexadecimal();
    if (file.lfs && digestText != file.lfs->sha256)
        throw ModelFailure::integrity(QStringLiteral("A model file failed its integrity check. Please retry."));
    // blobId is known to be set here, because a file with neither digest was refused above. The
    // text comparison is case-sensitive.
    if (!file.lfs && digestText != *file.blobId)
        throw ModelFailure::integrity(QStringLiteral("A model configuration file failed verification. Please retry."));
}

// A quick test that reads the manifest and file sizes only; a change that keeps a file's size goes
// unnoticed here.
bool ModelDownload::verifiedInstallation(const QString& folder, const QString& expectedRevision)
{
    const QString root = folder.endsWith(u'/') ? folder : folder + u'/';
    const auto manifest = readManifest(root + verifiedManifestName);
    if (!manifest || manifest->sha != expectedRevision)
        return false;
    const auto files = manifest->files();
    if (files.empty() || std::none_of(files.begin(), files.end(), isModelFile))
        return false;
    // The lookup gives null for a revision outside the bundled table, and the path check is then
    // skipped.
    if (const BundledAsset* bundled = bundledAssetAt(expectedRevision); bundled && !bundled->admits(pathsOf(files)))
        return false;
    return std::all_of(files.begin(), files.end(), [&](const ModelManifest::File& file) {
        const auto expected = file.expectedSize();
        const auto held = sizeOnDisk(root + file.rfilename);
        return expected && held && *held == *expected;
    });
}

// Moves an older Pocket installation to the current revision without downloading its files again.
// When the old and new manifests agree, the files are hashed in place and only the verified
// manifest is rewritten. False means that the installation doesn't qualify; read errors, failed
// digests and cancellation are thrown.
bool ModelDownload::migratePocketInstallation(const QString& folder, const std::optional<QString>& manifestPath,
    std::stop_token stop, const QUrl& hubOrigin)
{
    const QString root = folder.endsWith(u'/') ? folder : folder + u'/';
    if (verifiedInstallation(root, pocketRevision))
        return true;
    if (!manifestPath)
        return false;
    const auto old = readManifest(root + verifiedManifestName);
    if (!old || old->sha != previousPocketRevision)
        return false;
    // Unlike the old manifest above, a bundled one that can't be read or decoded throws instead of
    // returning false.
    const ModelManifest bundled = ModelManifest::decode(readWhole(*manifestPath));
    if (bundled.sha != pocketRevision || pathsOf(bundled.files()) != pocketPaths)
        return false;
    // This may ask the hub for sizes and digests when the bundled manifest has only names. The
    // lookup can be dereferenced because the table contains the Pocket voice pack.
    const ModelManifest current = completeBundledManifest(
        bundled, *bundledAssetIn(PinnedAssets::pocketVoicePack().folder), hubOrigin, HttpRequest::LowSpeed {}, stop);
    const auto files = current.files();

    const auto oldFiles = old->files();
    for (const auto& file : files) {
        const bool matched = std::any_of(oldFiles.begin(), oldFiles.end(), [&](const ModelManifest::File& previous) {
            // Files with a SHA-256 must agree on it. For the others only path and size are
            // compared here, and verify() then checks their blob id against the new manifest.
            return previous.rfilename == file.rfilename
                && previous.expectedSize().value_or(0) == file.expectedSize().value_or(0)
                && previous.lfs.has_value() == file.lfs.has_value()
                && (!file.lfs || previous.lfs->sha256 == file.lfs->sha256);
        });
        if (!matched)
            return false;
        verify(root + file.rfilename, file, {}, stop);
    }
    CancellationError::check(stop);
    // Written only after the whole loop has passed, so a failure midway leaves the old manifest in
    // place and the migration can be tried again.
    writeManifest(root, verifiedManifestName, current);
    // Reads the result back from disk, so true means that a later check of the same unchanged
    // folder will accept it too.
    return verifiedInstallation(root, pocketRevision);
}
