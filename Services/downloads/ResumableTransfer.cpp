/*
 * Downloads the missing tail of a file range by range: a fetch takes the partial file's length as
 * its resume point and loops over requests until the expected size is reached. Each answer goes
 * first into a separate body file, is measured there, and only then is appended to the partial
 * file. Failures found while data arrives are stored in the observer and rethrown after the HTTP
 * call, so that the loop alone decides between retrying, starting over and giving up. The public
 * calls pass through one executor, which keeps the network byte counter to a single thread.
 */
#include "ResumableTransfer.h"

#include "CancellationError.h"
#include "DownloadRange.h"
#include "DownloadStorage.h"
#include "ExecutorCall.h"
#include "FileCopy.h"
#include "FileError.h"
#include "HttpClient.h"
#include "NetworkFailure.h"
#include "TransferFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>
#include <QUuid>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Retries after the first try, so a range that keeps failing is requested four times in a row
// before its error is passed on.
constexpr int maximumRetries = 3;
constexpr double reportInterval = 0.15; // seconds between reports of a range in flight

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}


// A file that cannot be examined counts as 0 bytes. The value feeds only the progress shown during
// a repair; the resume point is measured on the open descriptor instead.
qint64 fileSize(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_size : 0;
}

// Watches one range request while it arrives: refuses the response as soon as its status,
// "Content-Range" or length does not match the range, and writes the body to a range body
// in `folder`.
class RangeObserver final : public HttpReceiver {
public:
    using BytesCallback = std::function<void(qint64 written, double uptime)>;

    RangeObserver(DownloadRange range, QString folder, BytesCallback onBytes, MonotonicClock& clock)
        : range_(range)
        , folder_(std::move(folder))
        , onBytes_(std::move(onBytes))
        , clock_(clock)
    {
    }

    // Returns the downloaded body, still locked, with its removal.
    // Throws the rejection, the NetworkFailure, or CancellationError.
    DownloadStorage::RangeBody download(const HttpRequest& request, std::stop_token stop)
    {
        const HttpOutcome outcome = HttpClient::perform(request, *this, stop, clock_);
        // The order of these tests decides which error the caller sees. A stored refusal comes
        // before the transport's failure, so the precise reason wins even when breaking off the
        // transfer is itself reported as a failure.
        if (outcome.ending == HttpOutcome::Ending::cancelled)
            throw CancellationError();
        if (rejected_)
            std::rethrow_exception(rejected_);
        if (outcome.ending == HttpOutcome::Ending::failed)
            throw *outcome.failure;
        // Counts as an interrupted transfer, which may be retried. A body that is merely too short
        // is not noticed here; fetchOnExecutor() measures it.
        if (!outcome.response || !body_)
            throw TransferFailure::incomplete();
        // Moves the body out, so an observer serves one download; the fetch loop builds a new one
        // for each attempt.
        return std::move(*body_);
    }

    // Stays readable after download() has thrown, which is how the bytes of a failed attempt still
    // reach the network count.
    [[nodiscard]] qint64 transferred() const { return transferred_; }

    bool receiveResponse(const HttpResponse& response) override
    {
        try {
            range_.validate(response);
            // An absent header is accepted. Text that is no number converts to 0 and is refused as
            // a wrong length, since a range requested here has at least one byte.
            if (const auto length = response.header("Content-Length"); length && length->toLongLong() != range_.length())
                throw TransferFailure::wrongLength();
        } catch (const TransferFailure&) {
            rejected_ = std::current_exception();
            return false;
        }
        try {
            // Created only once the headers have passed, so a refused response leaves no body file
            // behind.
            body_.emplace(folder_);
        } catch (const FileError&) {
            rejected_ = std::current_exception();
            return false;
        }
        return true;
    }

    bool receiveBody(const char* bytes, std::size_t size) override
    {
        // Tested before writing, so the body file never outgrows its range: with 90 of 100 bytes
        // written, a piece of 20 would make 110 and is refused whole.
        const qint64 written = transferred_ + static_cast<qint64>(size);
        if (written > range_.length()) {
            rejected_ = std::make_exception_ptr(TransferFailure::invalidRange());
            return false;
        }
        try {
            FileCopy::writeAll(body_->descriptor(), bytes, size, body_->path());
        } catch (const FileError&) {
            rejected_ = std::current_exception();
            return false;
        }
        transferred_ = written;
        const double now = clock_.uptimeSeconds();
        // The piece that completes the range is reported even inside the interval, so the display
        // does not stop short of the range's end.
        if (now - lastReport_ >= reportInterval || written == range_.length()) {
            lastReport_ = now;
            onBytes_(written, now);
        }
        return true;
    }

private:
    const DownloadRange range_;
    const QString folder_;
    const BytesCallback onBytes_;
    MonotonicClock& clock_;
    qint64 transferred_ = 0;
    std::exception_ptr rejected_;
    double lastReport_ = 0;
    // Empty until receiveResponse() has accepted the headers; receiveBody() uses it unchecked and
    // depends on that order.
    std::optional<DownloadStorage::RangeBody> body_;
};

// Rethrows the stored exception to recover its type. Anything other than a network or transfer
// failure, such as a file error or a cancellation, is final.
bool isRetryable(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkFailure& network) {
        switch (network.code()) {
        case NetworkError::timedOut:
        case NetworkError::tooSlow:
        case NetworkError::networkConnectionLost:
        case NetworkError::notConnectedToInternet:
        case NetworkError::cannotConnectToHost:
        case NetworkError::cannotFindHost:
        case NetworkError::dnsLookupFailed:
            return true;
        default:
            return false;
        }
    } catch (const TransferFailure& transfer) {
        // The fetch loop answers resumeUnsupported by starting over when the range begins past 0,
        // so here it means that even the first range was refused.
        if (transfer.kind() == TransferFailure::Case::resumeUnsupported
            || transfer.kind() == TransferFailure::Case::wrongLength)
            return false;
        if (transfer.kind() != TransferFailure::Case::http)
            return true;
        // Request timeout, too many requests and server errors may pass with time; a 404, for
        // example, ends the fetch at once.
        return transfer.status() == 408 || transfer.status() == 429 || transfer.status() > 499;
    } catch (...) {
        return false;
    }
}

bool ignoresRange(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TransferFailure& transfer) {
        return transfer.kind() == TransferFailure::Case::resumeUnsupported;
    } catch (...) {
        return false;
    }
}

// Keeps the query items already in `url` and adds a new identifier on each call, so a retry never
// repeats an earlier address. Both ends of "Range" are inclusive: a first full range reads
// "bytes=0-33554431".
HttpRequest rangeRequest(const QUrl& url, const DownloadRange& range, const ResumableTransfer::Configuration& configuration)
{
    QUrl address = url;
    QUrlQuery query(address);
    query.addQueryItem(QStringLiteral("download"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("request"), newUuid());
    address.setQuery(query);

    HttpRequest request;
    request.url = address;
    // "identity" asks for the bytes unencoded; a compressed body would match neither the range's
    // length nor its offsets in the file.
    request.headers = {
        { "Range", "bytes=" + QByteArray::number(range.start) + '-' + QByteArray::number(range.end) },
        { "Accept-Encoding", "identity" },
    };
    request.requestTimeout = configuration.requestTimeout;
    request.resourceTimeout = configuration.resourceTimeout;
    request.lowSpeed = configuration.lowSpeed;
    request.waitsForConnectivity = configuration.waitsForConnectivity;
    return request;
}

// Appends the downloaded body to the partial file at its end (the range's start) and
// flushes it to stable storage. On any failure the partial file is cut back to the
// range's start.
void appendBody(const DownloadStorage::RangeBody& body, int partial, const QString& partialPath, qint64 rangeStart,
    std::stop_token stop)
{
    try {
        CancellationError::check(stop);
        // The caller has just measured the body by seeking to its end, so without this rewind
        // nothing would be copied.
        if (::lseek(body.descriptor(), 0, SEEK_SET) != 0)
            throw FileError::system(errno, QStringLiteral("read"), body.path());
        FileCopy::copyRest(body.descriptor(), body.path(), partial, partialPath, stop);
        if (::fsync(partial) != 0)
            throw FileError::system(errno, QStringLiteral("flush"), partialPath);
    } catch (...) {
        (void)::ftruncate(partial, rangeStart);
        (void)::lseek(partial, rangeStart, SEEK_SET);
        throw;
    }
}

}

ResumableTransfer::ResumableTransfer(MonotonicClock& clock)
    : ResumableTransfer(Configuration(), clock)
{
}

ResumableTransfer::ResumableTransfer(Configuration configuration, MonotonicClock& clock)
    : configuration_(configuration)
    , clock_(clock)
{
}

void ResumableTransfer::fetch(const QUrl& url, const QString& partial, qint64 size, qint64 completed, qint64 total,
    const QString& name, const DownloadProgress& progress, std::stop_token stop)
{
    // The arguments are captured by reference, which relies on callOn() not returning before the
    // work is done.
    callOn(executor_, [&] { fetchOnExecutor(url, partial, size, completed, total, name, progress, stop); });
}

qint64 ResumableTransfer::networkBytes()
{
    return callOn(executor_, [this] { return networkBytes_; });
}

void ResumableTransfer::resetNetworkBytes()
{
    callOn(executor_, [this] { networkBytes_ = 0; });
}

void ResumableTransfer::fetchOnExecutor(const QUrl& url, const QString& partial, qint64 size, qint64 completed,
    qint64 total, const QString& name, const DownloadProgress& progress, std::stop_token stop)
{
    const auto report = [&](qint64 done, DownloadUpdate::Phase phase, const QString& detail) {
        progress({ done, total, networkBytes_, phase, detail, clock_.uptimeSeconds() });
    };
    // Range bodies live beside the partial file. One transfer at a time writes it, so any
    // body there that no lock holds was left by a killed run, however recent.
    const QString bodyFolder = QFileInfo(partial).absolutePath();
    DownloadStorage::removeStaleRangeBodies(bodyFolder, 0s);

    FileHandle handle = DownloadStorage::openPartialForWriting(partial, [&] {
        report(completed + fileSize(partial), DownloadUpdate::Phase::connecting,
            QStringLiteral("Repairing saved download…"));
    }, stop);
    // Gives the resume point and also leaves the write position at the end, where appendBody()
    // continues.
    const off_t held = ::lseek(handle.descriptor(), 0, SEEK_END);
    if (held < 0)
        throw FileError::system(errno, QStringLiteral("read"), partial);
    if (held > size)
        throw TransferFailure::invalidRange();
    if (held == size)
        return;

    // With a size of 80,000,000 the ranges start at 0, 33,554,432 and 67,108,864, and the last is
    // cut to end at byte 79,999,999. `start` must be below `size`, which the checks above and at
    // the end of the loop ensure.
    const auto rangeFrom = [&](qint64 start) { return DownloadRange { start, std::min(start + chunkSize, size) - 1, size }; };
    DownloadRange range = rangeFrom(held);
    int attempt = 0;
    for (;;) {
        CancellationError::check(stop);
        if (attempt == 0) {
            report(range.start + completed, DownloadUpdate::Phase::connecting, QStringLiteral("Connecting · ") + name);
        } else {
            report(range.start + completed, DownloadUpdate::Phase::retrying,
                QStringLiteral("Connection interrupted · retry %1 of %2").arg(attempt).arg(maximumRetries));
            // Waits 1, 2 and 4 seconds before the first, second and third retry. A wait that is
            // broken off ends the fetch as cancelled.
            if (!clock_.sleep(std::chrono::seconds(1 << (attempt - 1)), stop))
                throw CancellationError();
        }

        // `written` is a running total for the attempt, so each report adds it to this fixed
        // count; networkBytes_ itself changes only when the attempt has ended.
        const qint64 networkAtStart = networkBytes_;
        RangeObserver observer(range, bodyFolder, [&](qint64 written, double uptime) {
            progress({ range.start + completed + written, total, networkAtStart + written,
                DownloadUpdate::Phase::downloading, name, uptime });
        }, clock_);
        qint64 accepted = 0;
        try {
            const DownloadStorage::RangeBody body = observer.download(rangeRequest(url, range, configuration_), stop);
            // Measures the file itself, because a connection can close early without a failure
            // being reported. Only a body of exactly the range's length goes on to be appended.
            accepted = ::lseek(body.descriptor(), 0, SEEK_END);
            if (accepted != range.length())
                throw TransferFailure::incomplete();
            appendBody(body, handle.descriptor(), partial, range.start, stop);
        } catch (...) {
            // Bytes of a failed attempt did cross the network, so they count here even though they
            // never reach the partial file.
            networkBytes_ += observer.transferred();
            // Comes before the retry decision, so an error that arrives during a stop is reported
            // as a cancellation and not tried again.
            if (stop.stop_requested())
                throw CancellationError();
            // At start 0 there is nothing to discard, so the same failure falls through to
            // isRetryable(), which refuses it and ends the fetch.
            if (range.start > 0 && ignoresRange(std::current_exception())) {
                // The server sends whole files only: what the partial file holds cannot be
                // resumed, so the file starts over from its first byte.
                if (::ftruncate(handle.descriptor(), 0) != 0 || ::lseek(handle.descriptor(), 0, SEEK_SET) != 0)
                    throw FileError::system(errno, QStringLiteral("write"), partial);
                range = rangeFrom(0);
                attempt = 0;
                continue;
            }
            if (attempt >= maximumRetries || !isRetryable(std::current_exception()))
                throw;
            ++attempt;
            continue;
        }

        networkBytes_ += std::max(observer.transferred(), accepted);
        const qint64 offset = range.start + accepted;
        report(offset + completed, DownloadUpdate::Phase::downloading, name);
        if (offset >= size)
            return;
        CancellationError::check(stop);
        range = rangeFrom(offset);
        // Each appended range restores the full number of retries, so a long download is not ended
        // by scattered interruptions.
        attempt = 0;
    }
}
