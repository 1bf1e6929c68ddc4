#include "HttpClient.h"

#include "CurlHandle.h"

#include <array>
#include <cerrno>
#include <mutex>

// How the URL-session behaviour the downloads rely on maps onto libcurl:
//
// | URL session                         | libcurl                                                      |
// |-------------------------------------|--------------------------------------------------------------|
// | request timeout (idle)              | CURLOPT_CONNECTTIMEOUT_MS, and the poll loop ends the request |
// |                                     | as timedOut once no header or body byte came for that long   |
// |                                     | (libcurl's low-speed check averages over seconds: too loose) |
// | (none: a drip resets the idle wait) | the poll loop ends the request as tooSlow once fewer bytes   |
// |                                     | than the request's low-speed limit came in one of its windows |
// | resource timeout (whole exchange)   | CURLOPT_TIMEOUT_MS, less the time spent waiting for a network |
// | waiting for connectivity            | a connect that fails with ENETUNREACH or ENETDOWN is tried   |
// |                                     | again every second until the resource timeout, then timedOut |
// | no cache, ephemeral                 | libcurl keeps neither; one easy handle per request           |
// | connection reuse                    | each thread keeps one multi handle, whose connection cache   |
// |                                     | keeps a connection the server left open for that thread's    |
// |                                     | next request; DNS answers and TLS sessions are shared by all |
// |                                     | threads through one share handle with a lock per kind. (The  |
// |                                     | share's connection cache is not safe across threads here.)  |
// | redirects followed                  | CURLOPT_FOLLOWLOCATION, http and https only                  |
// | cancelling the task                 | curl_multi_wakeup() from a stop callback ends the poll loop  |
//
// | libcurl result                                         | NetworkError            |
// |--------------------------------------------------------|-------------------------|
// | CURLE_OPERATION_TIMEDOUT                               | timedOut                |
// | CURLE_PARTIAL_FILE, RECV_ERROR, SEND_ERROR, GOT_NOTHING | networkConnectionLost   |
// | CURLE_COULDNT_CONNECT with ENETUNREACH or ENETDOWN     | notConnectedToInternet  |
// | CURLE_COULDNT_CONNECT otherwise                        | cannotConnectToHost     |
// | CURLE_COULDNT_RESOLVE_HOST                             | cannotFindHost          |
// | CURLE_COULDNT_RESOLVE_PROXY                            | dnsLookupFailed         |
// | CURLE_SSL_CONNECT_ERROR, PEER_FAILED_VERIFICATION, ... | secureConnectionFailed  |
// | CURLE_TOO_MANY_REDIRECTS                               | tooManyRedirects        |
// | CURLE_WEIRD_SERVER_REPLY, HTTP2, HTTP2_STREAM, ...     | badServerResponse       |
// | CURLE_UNSUPPORTED_PROTOCOL for an http or https URL     | badServerResponse       |
// | (a redirect to another scheme, or an HTTP/0.9 answer)   |                         |
// | CURLE_URL_MALFORMAT, UNSUPPORTED_PROTOCOL otherwise    | badURL                  |
// | anything else                                          | unknown                 |

namespace {

using namespace std::chrono_literals;

constexpr long receiveBufferBytes = 256 * 1024;
constexpr long maximumRedirects = 16;
constexpr auto connectivityPollInterval = 1s;
constexpr int pollMilliseconds = 100; // how often the idle timeout is checked

// DNS answers and TLS sessions shared by the requests of every thread.
class SharedCaches {
public:
    SharedCaches()
        : share_(curl_share_init())
    {
        if (!share_)
            return;
        curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    // Lives as long as the process: a request on another thread may still use it at exit.
    static CURLSH* shared()
    {
        static SharedCaches* const caches = new SharedCaches;
        return caches->share_.get();
    }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<SharedCaches*>(self)->mutexes_[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<SharedCaches*>(self)->mutexes_[data].unlock();
    }

    CurlShareHandle share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// The calling thread's multi handle: its connection cache carries connections from one of
// the thread's requests to the next.
CURLM* threadMulti()
{
    thread_local const CurlMultiHandle multi(curl_multi_init());
    return multi.get();
}

struct Exchange {
    explicit Exchange(HttpReceiver& target)
        : receiver(target)
    {
    }

    HttpReceiver& receiver;
    HttpResponse pending;
    std::optional<HttpResponse> delivered;
    bool aborted = false;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    qint64 received = 0; // header and body bytes
};

// The request's low-speed limit, checked at the end of each window from the first byte on.
class SpeedWatch {
public:
    explicit SpeedWatch(const HttpRequest::LowSpeed& limit)
        : limit_(limit)
    {
    }

    // False once a whole window has passed with fewer bytes than the limit.
    bool fastEnough(qint64 received, std::chrono::steady_clock::time_point now)
    {
        if (received == 0)
            return true;
        if (!windowStart_) {
            windowStart_ = now;
            windowBytes_ = 0;
            return true;
        }
        if (now - *windowStart_ < limit_.window)
            return true;
        if (received - windowBytes_ < limit_.bytes)
            return false;
        windowStart_ = now;
        windowBytes_ = received;
        return true;
    }

private:
    const HttpRequest::LowSpeed limit_;
    std::optional<std::chrono::steady_clock::time_point> windowStart_;
    qint64 windowBytes_ = 0;
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* context)
{
    auto& exchange = *static_cast<Exchange*>(context);
    const size_t length = size * count;
    exchange.lastActivity = std::chrono::steady_clock::now();
    exchange.received += static_cast<qint64>(length);
    if (exchange.delivered)
        return length; // trailers
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        exchange.pending = {};
        exchange.pending.status = line.split(' ').value(1).toInt();
        return length;
    }
    if (!line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            exchange.pending.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
        return length;
    }
    // The blank line that ends one response's headers. Interim answers and redirects
    // that libcurl follows are not the final response.
    const int status = exchange.pending.status;
    if (status < 200 || (status >= 300 && status < 400 && exchange.pending.header("Location")))
        return length;
    exchange.delivered = exchange.pending;
    if (!exchange.receiver.receiveResponse(*exchange.delivered)) {
        exchange.aborted = true;
        return 0;
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* context)
{
    auto& exchange = *static_cast<Exchange*>(context);
    const size_t length = size * count;
    exchange.lastActivity = std::chrono::steady_clock::now();
    exchange.received += static_cast<qint64>(length);
    if (!exchange.delivered)
        return length; // the body of a redirect
    if (!exchange.receiver.receiveBody(data, length)) {
        exchange.aborted = true;
        return 0;
    }
    return length;
}

NetworkFailure failureFor(CURLcode code, long osError, const char* detail, const QUrl& url)
{
    const auto failure = [&](NetworkError error, const char* sentence) {
        QString text = QString::fromUtf8(sentence);
        if (detail[0] != '\0')
            text += QStringLiteral(" (%1)").arg(QString::fromUtf8(detail));
        return NetworkFailure(error, text);
    };
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return failure(NetworkError::timedOut, "The request timed out.");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return failure(NetworkError::networkConnectionLost, "The network connection was lost.");
    case CURLE_COULDNT_CONNECT:
        if (osError == ENETUNREACH || osError == ENETDOWN)
            return failure(NetworkError::notConnectedToInternet, "The computer is not connected to a network.");
        return failure(NetworkError::cannotConnectToHost, "Couldn't connect to the server.");
    case CURLE_COULDNT_RESOLVE_HOST:
        return failure(NetworkError::cannotFindHost, "The server's name couldn't be found.");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return failure(NetworkError::dnsLookupFailed, "The name lookup failed.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return failure(NetworkError::secureConnectionFailed, "A secure connection to the server couldn't be made.");
    case CURLE_TOO_MANY_REDIRECTS:
        return failure(NetworkError::tooManyRedirects, "The server redirected too many times.");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return failure(NetworkError::badServerResponse, "The server sent a response that couldn't be read.");
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Only http and https are asked for: another scheme can only come from the server.
        if (url.scheme() == u"http" || url.scheme() == u"https")
            return failure(NetworkError::badServerResponse, "The server sent a response that couldn't be read.");
        return failure(NetworkError::badURL, "The address is not valid.");
    case CURLE_URL_MALFORMAT:
        return failure(NetworkError::badURL, "The address is not valid.");
    default:
        return failure(NetworkError::unknown, curl_easy_strerror(code));
    }
}

HttpOutcome performOnce(const HttpRequest& request, HttpReceiver& receiver, std::stop_token stop,
    std::chrono::milliseconds resourceTimeout)
{
    HttpOutcome outcome;
    CurlEasyHandle easy(curl_easy_init());
    CURLM* const multi = threadMulti();
    if (!easy || !multi) {
        outcome.failure = NetworkFailure(NetworkError::unknown, QStringLiteral("Couldn't start a request."));
        return outcome;
    }

    Exchange exchange(receiver);
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toEncoded();
    curl_slist* headerLines = nullptr;
    for (const auto& [name, value] : request.headers) {
        if (curl_slist* extended = curl_slist_append(headerLines, (name + ": " + value).constData()))
            headerLines = extended;
    }
    const CurlHeaderList headers(headerLines);

    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SHARE, SharedCaches::shared());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maximumRedirects);
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.requestTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(resourceTimeout, 1ms).count()));
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);

    curl_multi_add_handle(multi, handle);
    bool cancelled = false;
    bool idle = false;
    bool slow = false;
    SpeedWatch speed(request.lowSpeed);
    CURLMcode multiCode = CURLM_OK;
    {
        std::stop_callback wake(stop, [target = multi] { curl_multi_wakeup(target); });
        for (;;) {
            int running = 0;
            multiCode = curl_multi_perform(multi, &running);
            if (multiCode != CURLM_OK || running == 0)
                break;
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            multiCode = curl_multi_poll(multi, nullptr, 0, pollMilliseconds, nullptr);
            if (multiCode != CURLM_OK)
                break;
            const auto now = std::chrono::steady_clock::now();
            if (now - exchange.lastActivity >= request.requestTimeout) {
                idle = true;
                break;
            }
            if (!speed.fastEnough(exchange.received, now)) {
                slow = true;
                break;
            }
        }
        cancelled = cancelled || stop.stop_requested();
    }

    CURLcode result = CURLE_OK;
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
            result = message->data.result;
            done = true;
        }
    }
    long osError = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
    curl_multi_remove_handle(multi, handle);

    outcome.response = exchange.delivered;
    if (cancelled) {
        outcome.ending = HttpOutcome::Ending::cancelled;
    } else if (exchange.aborted) {
        outcome.ending = HttpOutcome::Ending::aborted;
    } else if (idle) {
        outcome.failure = failureFor(CURLE_OPERATION_TIMEDOUT, 0, "", request.url);
    } else if (slow) {
        const auto window = std::chrono::duration<double>(request.lowSpeed.window).count();
        outcome.failure = NetworkFailure(NetworkError::tooSlow,
            QStringLiteral("The server sent data too slowly (fewer than %1 bytes in %2 s).")
                .arg(request.lowSpeed.bytes)
                .arg(window));
    } else if (multiCode != CURLM_OK || !done) {
        outcome.failure = NetworkFailure(NetworkError::unknown, QString::fromUtf8(curl_multi_strerror(multiCode)));
    } else if (result == CURLE_OK) {
        outcome.ending = HttpOutcome::Ending::completed;
    } else {
        outcome.failure = failureFor(result, osError, errorText, request.url);
    }
    return outcome;
}

}

HttpOutcome HttpClient::perform(const HttpRequest& request, HttpReceiver& receiver, std::stop_token stop,
    MonotonicClock& clock)
{
    static std::once_flag globalSetup;
    std::call_once(globalSetup, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const auto started = clock.uptime();
    for (;;) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - started);
        HttpOutcome outcome = performOnce(request, receiver, stop, request.resourceTimeout - waited);
        const bool offline = outcome.failure && outcome.failure->code() == NetworkError::notConnectedToInternet;
        if (!request.waitsForConnectivity || !offline || outcome.response)
            return outcome;
        if (clock.uptime() - started + connectivityPollInterval >= request.resourceTimeout) {
            outcome.failure = NetworkFailure(NetworkError::timedOut, QStringLiteral("The request timed out."));
            return outcome;
        }
        if (!clock.sleep(connectivityPollInterval, stop)) {
            outcome.ending = HttpOutcome::Ending::cancelled;
            outcome.failure.reset();
            return outcome;
        }
    }
}
