#pragma once

#include <QString>

#include <stdexcept>

// Transport failures, named after the URL-loading error codes the download rules refer to.
// HttpClient.cpp maps libcurl's results onto them.
enum class NetworkError {
    timedOut,
    tooSlow, // data kept arriving, slower than the request's low-speed limit
    networkConnectionLost,
    notConnectedToInternet,
    cannotConnectToHost,
    cannotFindHost,
    dnsLookupFailed,
    secureConnectionFailed,
    tooManyRedirects,
    badServerResponse,
    badURL,
    unknown,
};

class NetworkFailure : public std::runtime_error {
public:
    NetworkFailure(NetworkError code, const QString& description)
        : std::runtime_error(description.toStdString())
        , code_(code)
    {
    }

    [[nodiscard]] NetworkError code() const { return code_; }
    [[nodiscard]] QString description() const { return QString::fromStdString(what()); }

private:
    NetworkError code_;
};
