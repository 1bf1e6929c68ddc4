#pragma once

#include "HttpRequest.h"
#include "MonotonicClock.h"
#include "NetworkFailure.h"

#include <optional>
#include <stop_token>

// How one exchange ended.
struct HttpOutcome {
    enum class Ending {
        completed, // the whole body arrived
        aborted,   // the receiver refused the response or its body
        cancelled, // the stop token was requested; ends within a fraction of a second
        failed,    // a transport failure, in `failure`
    };
    Ending ending = Ending::failed;
    // The final response, once its headers arrived.
    std::optional<HttpResponse> response;
    std::optional<NetworkFailure> failure;
};

// HTTP over libcurl: one easy handle per request, performed on the calling thread; a
// connection the server keeps open is reused by the thread's next request to it.
namespace HttpClient {

// Sends `request` and hands the response to `receiver` as it arrives. Blocks until the
// exchange ends; never throws. `clock` paces the waits for connectivity.
HttpOutcome perform(const HttpRequest& request, HttpReceiver& receiver, std::stop_token stop,
    MonotonicClock& clock = MonotonicClock::system());

}
