/*
 * Sends real requests through HttpClient::perform to a LoopbackHub that serves a temporary folder.
 * A test writes a file there, may queue a fault such as a redirect or a stall, and then performs a
 * request with a Collector as the receiver. The outcome's ending or failure code is checked
 * together with what the Collector was given. The last test also reads the hub's request log to
 * see which connection each request used.
 */
#include "HttpClient.h"
#include "LoopbackHub.h"
#include "TransferFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Keeps what arrives; refuses the response or the body when told to.
class Collector final : public HttpReceiver {
public:
    bool refuseResponse = false;
    // A negative value means the body is never refused.
    qsizetype refuseBodyAfter = -1;
    std::vector<HttpResponse> responses;
    QByteArray body;

    bool receiveResponse(const HttpResponse& response) override
    {
        responses.push_back(response);
        return !refuseResponse;
    }
    bool receiveBody(const char* bytes, std::size_t size) override
    {
        body.append(bytes, static_cast<qsizetype>(size));
        // The bytes are kept before the decision, so the body can go past the limit by part of a
        // chunk: with a limit of 1000, a first chunk of 4096 leaves 4096 bytes here and returns
        // false.
        return refuseBodyAfter < 0 || body.size() <= refuseBodyAfter;
    }
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort()
{
    // The address keeps port 0, so the system picks a free port on bind and getsockname reads it
    // back. Without a call to listen, and with the socket closed, a connection there is refused.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

class HttpClientTest : public ::testing::Test {
protected:
    HttpRequest request(const QString& path) const
    {
        HttpRequest request;
        request.url = hub_.url(path);
        // Short enough that a stalled answer ends the test quickly, where the stall itself is set
        // to 30 seconds.
        request.requestTimeout = 1s;
        return request;
    }

    // Declared before the hub, which takes this folder's path when it is built and is destroyed
    // first.
    QTemporaryDir served_;
    LoopbackHub hub_ { served_.path() };
};

}

TEST_F(HttpClientTest, OnlyTheFinalResponseAfterRedirectsReachesTheReceiver)
{
    const QByteArray bytes = TransferFixture::randomBytes(5000);
    TransferFixture::writeFile(served_.filePath(QStringLiteral("f.bin")), bytes);
    hub_.addFault({ { "path", "/f.bin" }, { "kind", "redirect" } });
    HttpRequest ranged = request(QStringLiteral("/f.bin"));
    // Both ends of a range are included, so 10-19 asks for 10 bytes. The 206 status shows that the
    // header was still sent after the redirect.
    ranged.headers = { { "Range", "bytes=10-19" } };
    Collector collector;

    const HttpOutcome outcome = HttpClient::perform(ranged, collector, {});

    EXPECT_EQ(outcome.ending, HttpOutcome::Ending::completed);
    // The redirect's own response must not be counted, and the check has to stop the test here
    // before the first element is read.
    ASSERT_EQ(collector.responses.size(), 1u);
    EXPECT_EQ(collector.responses[0].status, 206);
    EXPECT_EQ(collector.responses[0].header("content-range"), QByteArray("bytes 10-19/5000"));
    EXPECT_EQ(collector.body, bytes.mid(10, 10));
}

TEST_F(HttpClientTest, ReceiverRefusalAbortsAtOnce)
{
    TransferFixture::writeFile(served_.filePath(QStringLiteral("f.bin")), TransferFixture::randomBytes(4 << 20));
    Collector refusesHeaders;
    refusesHeaders.refuseResponse = true;
    EXPECT_EQ(HttpClient::perform(request(QStringLiteral("/f.bin")), refusesHeaders, {}).ending,
        HttpOutcome::Ending::aborted);
    // Once the response is refused, not a single body byte may be delivered.
    EXPECT_TRUE(refusesHeaders.body.isEmpty());

    Collector refusesBody;
    refusesBody.refuseBodyAfter = 1000;
    const HttpOutcome outcome = HttpClient::perform(request(QStringLiteral("/f.bin")), refusesBody, {});
    EXPECT_EQ(outcome.ending, HttpOutcome::Ending::aborted);
    // The exact amount depends on the chunk sizes, so the test only asks that the transfer stopped
    // short of the full 4 MiB.
    EXPECT_LT(refusesBody.body.size(), 4 << 20);
}

TEST_F(HttpClientTest, TransportFailuresMapOntoTheirCodes)
{
    TransferFixture::writeFile(served_.filePath(QStringLiteral("f.bin")), TransferFixture::randomBytes(100'000));
    hub_.addFault({ { "path", "/f.bin" }, { "kind", "stall" }, { "seconds", 30 } });
    Collector stalled;
    const HttpOutcome idle = HttpClient::perform(request(QStringLiteral("/f.bin")), stalled, {});
    // Stops the test if there is no failure, since the next line reads through it.
    ASSERT_TRUE(idle.failure);
    EXPECT_EQ(idle.failure->code(), NetworkError::timedOut);

    hub_.addFault({ { "path", "/f.bin" }, { "kind", "drop" } });
    Collector dropped;
    const HttpOutcome lost = HttpClient::perform(request(QStringLiteral("/f.bin")), dropped, {});
    ASSERT_TRUE(lost.failure);
    EXPECT_EQ(lost.failure->code(), NetworkError::networkConnectionLost);

    HttpRequest refused = request(QStringLiteral("/f.bin"));
    // Only the port changes, so the host is still reachable and the connection itself is what
    // fails.
    refused.url.setPort(closedPort());
    Collector nobody;
    const HttpOutcome unreachable = HttpClient::perform(refused, nobody, {});
    ASSERT_TRUE(unreachable.failure);
    EXPECT_EQ(unreachable.failure->code(), NetworkError::cannotConnectToHost);
}

TEST_F(HttpClientTest, RequestsOnOneThreadReuseAConnectionOnlyWhileTheServerKeepsItOpen)
{
    const QByteArray bytes = TransferFixture::randomBytes(5000);
    TransferFixture::writeFile(served_.filePath(QStringLiteral("f.bin")), bytes);
    // Checks the body on each call, so a reused connection that delivered bytes of an earlier
    // answer would show. Range 1000 to 1999 must equal the 1000 bytes from offset 1000.
    const auto fetchRange = [&](int start, int end) {
        HttpRequest ranged = request(QStringLiteral("/f.bin"));
        ranged.headers = { { "Range", "bytes=" + QByteArray::number(start) + '-' + QByteArray::number(end) } };
        Collector collector;
        EXPECT_EQ(HttpClient::perform(ranged, collector, {}).ending, HttpOutcome::Ending::completed);
        EXPECT_EQ(collector.body, bytes.mid(start, end - start + 1));
    };

    fetchRange(0, 999);
    fetchRange(1000, 1999);
    hub_.addFault({ { "path", "/f.bin" }, { "kind", "whole" } }); // answered with "Connection: close"
    // This range spans all 5000 bytes, so an answer with the whole file still passes the body
    // check.
    fetchRange(0, 4999);
    fetchRange(2000, 2999);

    const QJsonArray seen = hub_.requests();
    // One log entry per fetch; a hidden retry would add a fifth and shift the indexes used below.
    ASSERT_EQ(seen.size(), 4);
    const auto peer = [&](int index) { return seen[index].toObject().value(QStringLiteral("peer")).toInt(); };
    EXPECT_EQ(peer(1), peer(0)) << "the second range reuses the first one's connection";
    // The closing answer still travels over the old connection; only the request after it needs a
    // new one.
    EXPECT_EQ(peer(2), peer(0));
    EXPECT_NE(peer(3), peer(0)) << "a connection the server closed is not reused";
}
