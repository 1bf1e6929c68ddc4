#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

// One HTTP GET. The timeouts follow the URL-session meaning: `requestTimeout` bounds
// connecting and every wait for more data, `resourceTimeout` the whole exchange; `lowSpeed`
// ends an exchange that, from its first byte on, keeps arriving slower than it allows.
struct HttpRequest {
    // Fewer than `bytes` in any `window` (counted in whole windows from the first byte) fails.
    struct LowSpeed {
        qint64 bytes = 1024;
        std::chrono::milliseconds window { std::chrono::seconds(30) };
    };

    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds requestTimeout { std::chrono::seconds(60) };
    std::chrono::milliseconds resourceTimeout { std::chrono::hours(24 * 7) };
    LowSpeed lowSpeed;
    // When the machine has no network, wait for one (up to `resourceTimeout`) instead of failing at once.
    bool waitsForConnectivity = false;
};

// The final response's status and headers (redirects already followed).
struct HttpResponse {
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;

    // The first header called `name`, compared without regard to case.
    [[nodiscard]] std::optional<QByteArray> header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }
};

// Takes a response as it arrives. Either call returns false to abort the exchange at once.
class HttpReceiver {
public:
    virtual ~HttpReceiver() = default;
    // Once the final response's headers are in, before any byte of its body.
    virtual bool receiveResponse(const HttpResponse& response) = 0;
    // Body bytes, in order, only after receiveResponse() accepted the response.
    virtual bool receiveBody(const char* bytes, std::size_t size) = 0;
};
