#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

// A revision's file list as the hub's revision API gives it (`blobs=true`); also the form
// of the voice-manifest resources and of an asset folder's two manifest files.
struct ModelManifest {
    struct File {
        struct LFS {
            QString sha256; // lower-case hexadecimal
            qint64 size = 0;
            bool operator==(const LFS&) const = default;
        };

        QString rfilename {}; // "/"-separated path in the repository and in the asset folder
        // The repository path to fetch from instead of `rfilename`; only manifests prepared
        // for the application carry it.
        std::optional<QString> remotePath {};
        std::optional<QString> blobId {}; // lower-case hexadecimal git blob SHA-1
        std::optional<qint64> size {};
        std::optional<LFS> lfs {};

        bool operator==(const File&) const = default;

        // The LFS size when there is an LFS record, else `size`.
        [[nodiscard]] std::optional<qint64> expectedSize() const { return lfs ? std::optional(lfs->size) : size; }
        // The path requests fetch: `remotePath` when present, else `rfilename`.
        [[nodiscard]] QString repositoryPath() const { return remotePath.value_or(rfilename); }
    };

    // A body that is not a manifest; names the key and the problem.
    class DecodingError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    QString sha; // the revision described
    std::vector<File> siblings;

    bool operator==(const ModelManifest&) const = default;

    // The siblings the system installs, in order: plain relative paths of one piece, two
    // under "voices/" or "espeak-ng-data/", up to five under "espeak-ng-data/", whose name
    // is one of the known model files or ends in ".json" or ".safetensors", and ONNX files
    // ending in ".onnx" directly under "onnx/". A `remotePath` must be a plain relative path too.
    [[nodiscard]] std::vector<File> files() const;
    // Sum of the expected sizes of files(), 0 for a file without one. Each size counts as
    // at most maximumTotalBytes and so does the sum, so it never overflows.
    [[nodiscard]] qint64 totalBytes() const;

    // The most bytes one manifest may describe (1 PiB), far above any model: decode refuses a
    // `size` below 0 or above it, and sizes whose sum is above it, so that sums and
    // percentages of these sizes stay well inside 64 bits.
    static constexpr qint64 maximumTotalBytes = qint64(1) << 50;

    // The longest document and the most entries decode accepts (8 MiB, 20,000 files), far
    // above any revision's file list.
    static constexpr qsizetype maximumDocumentBytes = 8 * 1'048'576;
    static constexpr std::size_t maximumEntries = 20'000;

    // Whether `path` passes the selection rule above.
    static bool isSelectable(const QString& path);
    // Whether `path` is a plain relative path: at most five pieces, none empty, "." or "..",
    // none with a backslash.
    static bool isPlainRelativePath(const QString& path);

    // Compact JSON, keys in field order, absent optionals left out.
    [[nodiscard]] QByteArray encoded() const;
    // Missing required keys, wrong types, sizes out of range, paths with a NUL byte and
    // documents or lists above the limits fail with DecodingError; unknown keys and null
    // optionals are ignored.
    static ModelManifest decode(const QByteArray& json);
};
