/*
 * Judges a range response by its status: a 200 body begins at byte 0, so it fits only a range
 * covering the whole file, such as 0 to 99 of 100.
 */
#include "DownloadRange.h"

#include "TransferFailure.h"

void DownloadRange::validate(const HttpResponse& response) const
{
    if (response.status == 200) {
        if (start == 0 && end + 1 == total)
            return;
        throw TransferFailure::resumeUnsupported();
    }
    if (response.status == 206) {
        const QByteArray expected = "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end) + '/'
            + QByteArray::number(total);
        if (response.header("Content-Range") != expected)
            throw TransferFailure::invalidRange();
        return;
    }
    throw TransferFailure::http(response.status);
}
