#pragma once

#include "HttpRequest.h"

#include <QtGlobal>

// One byte range of a file: offsets `start` to `end`, both inclusive, of `total` bytes.
struct DownloadRange {
    qint64 start = 0;
    qint64 end = 0;
    qint64 total = 0;

    [[nodiscard]] qint64 length() const { return end - start + 1; }

    // Accepts 200 only for the whole file and 206 only with "Content-Range" exactly
    // "bytes <start>-<end>/<total>". Throws TransferFailure: `invalidRange` for a 206 that
    // does not match, `http` with the status for everything else.
    void validate(const HttpResponse& response) const;
};
