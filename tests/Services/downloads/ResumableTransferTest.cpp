/*
 * Downloads files with ResumableTransfer from a local test server and checks how it resumes,
 * retries, gives up and cancels. A test puts random bytes in the served folder, may write a
 * partial file and queue server faults, and only then calls fetch(). Afterwards it compares four
 * traces: the requests the hub saw, the pauses the clock recorded, the progress reports and the
 * bytes in the partial file. The rule behind most checks is that a range is first written to a
 * body file of its own and reaches the partial file only when complete.
 */
#include "CancellationError.h"
#include "FileError.h"
#include "LoopbackHub.h"
#include "ManualClock.h"
#include "NetworkFailure.h"
#include "ResumableTransfer.h"
#include "TransferFailure.h"
#include "TransferFixture.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;
using namespace TransferFixture;
using Phase = DownloadUpdate::Phase;
using ::testing::ElementsAre;

namespace {

constexpr qint64 completedBefore = 5000; // bytes of the asset in place before the file
// Far larger than any file served here, so a report giving the file's size as its total would
// stand out.
constexpr qint64 assetTotal = 900'000'000;
const QString displayName = QStringLiteral("Downloading your AI");

class ResumableTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A temporary folder of its own shows that no range body is written there.
        previousTemporaryFolder_ = qgetenv("TMPDIR");
        // The fixture's members, hub_ and transfer_ among them, are constructed before SetUp()
        // runs, so only what happens from here on sees the new folder.
        qputenv("TMPDIR", QFile::encodeName(temporaryFolder_.path()));
    }
    // GoogleTest runs this even after a fatal assertion, so the setting doesn't leak into later
    // tests of the process.
    void TearDown() override { qputenv("TMPDIR", previousTemporaryFolder_); }

    QByteArray serve(const QString& name, qint64 size)
    {
        QByteArray bytes = randomBytes(size);
        writeFile(served_.filePath(name), bytes);
        return bytes;
    }

    QString partialPath() const { return local_.filePath(QStringLiteral("file.bin.partial")); }

    // Reports count from completedBefore, so a partial file of 10 bytes shows up as 5010
    // completed.
    void fetch(const QUrl& url, qint64 size, std::stop_token stop = {})
    {
        transfer_.fetch(url, partialPath(), size, completedBefore, assetTotal, displayName, reports_.callback(), stop);
    }

    // The "Range" header of every request the hub saw.
    std::vector<QString> requestedRanges()
    {
        // Keeps the order of arrival. Retries and redirect hops are requests of their own and add
        // entries.
        std::vector<QString> ranges;
        for (const auto& request : hub_.requests())
            ranges.push_back(request.toObject().value(QStringLiteral("range")).toString());
        return ranges;
    }

    // Range bodies beside the partial file and any in the temporary folder.
    QStringList leftoverBodies() const
    {
        // The partial file is named file.bin.partial and doesn't match the pattern, so an empty
        // list means no range body is left in either folder.
        return QDir(local_.path()).entryList({ QStringLiteral("velmio-*") }, QDir::Files)
            + QDir(temporaryFolder_.path()).entryList({ QStringLiteral("velmio-*") }, QDir::Files);
    }

    QTemporaryDir temporaryFolder_;
    QByteArray previousTemporaryFolder_;
    QTemporaryDir served_;
    QTemporaryDir local_;
    // Declared after served_, so the folder exists before the server starts and is removed only
    // after the server is gone.
    LoopbackHub hub_ { served_.path() };
    ManualClock clock_;
    // Declared after clock_, which it is given and which records its pauses. The timeout of 1 s
    // keeps the stalled-server test short.
    ResumableTransfer transfer_ { ResumableTransfer::Configuration { .requestTimeout = 1s }, clock_ };
    Reports reports_;
};

}

TEST_F(ResumableTransferTest, SeventyMebibytesResumeAfterConnectionDropsInSecondRange)
{
    const qint64 size = 70 * 1024 * 1024;
    const QByteArray source = serve(QStringLiteral("big.bin"), size);
    // The fault names the start of the second range, so the first range gets through untouched.
    hub_.addFault({ { "path", "/big.bin" }, { "start", 33554432 }, { "kind", "drop" } });

    fetch(hub_.url(QStringLiteral("/big.bin")), size);

    EXPECT_TRUE(readFile(partialPath()) == source);
    // 70 MiB are 73400320 bytes: two ranges of 33554432 and a rest of 6291456, with inclusive
    // ends. The dropped range is asked for again from its own start, not from where it broke off,
    // because its half body was never appended.
    EXPECT_THAT(requestedRanges(), ElementsAre("bytes=0-33554431", "bytes=33554432-67108863",
                                       "bytes=33554432-67108863", "bytes=67108864-73400319"));
    EXPECT_THAT(clock_.sleeps(), ElementsAre(1s));
    const auto connecting = reports_.withPhase(Phase::connecting);
    // Three for four requests: one for each range, while the repeat is announced by the retrying
    // phase.
    ASSERT_EQ(connecting.size(), 3u);
    // 5000 + 33554432 = 33559432, the state after the first range was appended.
    EXPECT_EQ(connecting[1].completed, completedBefore + 33554432);
    EXPECT_EQ(connecting[1].detail, QStringLiteral("Connecting · Downloading your AI"));
    const auto retrying = reports_.withPhase(Phase::retrying);
    ASSERT_EQ(retrying.size(), 1u);
    EXPECT_EQ(retrying[0].detail, QStringLiteral("Connection interrupted · retry 1 of 3"));
    const DownloadUpdate last = reports_.all().back();
    EXPECT_EQ(last.phase, Phase::downloading);
    EXPECT_EQ(last.completed, completedBefore + size);
    EXPECT_EQ(last.total, assetTotal);
    // The dropped half range counts as received over the network too.
    EXPECT_GT(transfer_.networkBytes(), size);
    EXPECT_TRUE(leftoverBodies().isEmpty());
}

TEST_F(ResumableTransferTest, EveryRequestAsksForIdentityWithItsOwnRequestIdAfterExistingQueryItems)
{
    const QByteArray source = serve(QStringLiteral("small.bin"), 300);
    // The 503 forces a second request, so the ids of two attempts can be compared.
    hub_.addFault({ { "path", "/small.bin" }, { "kind", "status" }, { "status", 503 } });

    fetch(hub_.url(QStringLiteral("/small.bin?revision=main&x=1")), 300);

    const QJsonArray requests = hub_.requests();
    ASSERT_EQ(requests.size(), 2);
    // The caller's query items must stay in front, unchanged and in order, with download=true and
    // an upper-case UUID added behind them.
    const QRegularExpression query(QStringLiteral(
        "^revision=main&x=1&download=true&request=[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QStringList requestIds;
    for (const auto& entry : requests) {
        const QJsonObject request = entry.toObject();
        EXPECT_EQ(request.value("acceptEncoding").toString(), QStringLiteral("identity"));
        const QString text = request.value("query").toString();
        EXPECT_TRUE(query.match(text).hasMatch()) << text.toStdString();
        // The id is the last item, so the text after the last equals sign is the id alone.
        requestIds.append(text.section(u'=', -1));
    }
    // A retry must get a fresh id instead of repeating the URL of the failed attempt.
    EXPECT_NE(requestIds[0], requestIds[1]);
    EXPECT_TRUE(readFile(partialPath()) == source);
}

TEST_F(ResumableTransferTest, ResumesFromWhatThePartialFileHolds)
{
    const QByteArray source = serve(QStringLiteral("f.bin"), 100);
    writeFile(partialPath(), source.left(10));

    fetch(hub_.url(QStringLiteral("/f.bin")), 100);

    // Ten bytes are in place, so the first missing offset is 10, and the inclusive end of a
    // 100-byte file is 99.
    EXPECT_THAT(requestedRanges(), ElementsAre("bytes=10-99"));
    const DownloadUpdate first = reports_.all().front();
    EXPECT_EQ(first.phase, Phase::connecting);
    EXPECT_EQ(first.completed, completedBefore + 10);
    // Bytes already on disk count as completed but not as network traffic; at the end only the 90
    // fetched ones do.
    EXPECT_EQ(first.networkBytes, 0);
    EXPECT_EQ(first.timestamp, clock_.uptimeSeconds());
    EXPECT_TRUE(readFile(partialPath()) == source);
    EXPECT_EQ(transfer_.networkBytes(), 90);
}

TEST_F(ResumableTransferTest, CompletePartialFileNeedsNoRequestAndNoReport)
{
    const QByteArray source = serve(QStringLiteral("f.bin"), 100);
    writeFile(partialPath(), source);

    fetch(hub_.url(QStringLiteral("/f.bin")), 100);

    // The size comparison comes before everything else: with nothing left to fetch, not even a
    // connecting report goes out.
    EXPECT_TRUE(requestedRanges().empty());
    EXPECT_TRUE(reports_.all().empty());
}

TEST_F(ResumableTransferTest, PartialFileLongerThanTheFileFailsWithoutRequest)
{
    serve(QStringLiteral("f.bin"), 100);
    // One byte more than the file's 100 is enough. The excess is an error found before a request
    // is made, not something to cut off.
    writeFile(partialPath(), randomBytes(101));

    EXPECT_THROW(fetch(hub_.url(QStringLiteral("/f.bin")), 100), TransferFailure);
    EXPECT_TRUE(requestedRanges().empty());
}

TEST_F(ResumableTransferTest, WholeFileAnswerIsAcceptedOnlyForTheWholeFile)
{
    const QByteArray source = serve(QStringLiteral("f.bin"), 200);
    // The hub answers with the entire file despite the Range header. That is acceptable here
    // because the range, 0 to 199, covers the whole file.
    hub_.addFault({ { "path", "/f.bin" }, { "kind", "whole" } });
    fetch(hub_.url(QStringLiteral("/f.bin")), 200);
    EXPECT_THAT(requestedRanges(), ElementsAre("bytes=0-199"));
    EXPECT_TRUE(readFile(partialPath()) == source);
}

TEST_F(ResumableTransferTest, ServerIgnoringRangeStartsTheFileOver)
{
    const QByteArray source = serve(QStringLiteral("f.bin"), 300'000);
    writeFile(partialPath(), source.left(1000));
    // The fault has to last for two requests, so that the restarted one is also answered with the
    // whole file.
    hub_.addFault({ { "path", "/f.bin" }, { "kind", "whole" }, { "times", 2 } });

    fetch(hub_.url(QStringLiteral("/f.bin")), source.size());

    // A whole file can't be appended at offset 1000, so the transfer starts again at 0. There the
    // range spans all 300000 bytes and the same kind of answer fits.
    EXPECT_THAT(requestedRanges(), ElementsAre("bytes=1000-299999", "bytes=0-299999"));
    EXPECT_TRUE(readFile(partialPath()) == source);
    // Starting over is not a retry and must not cost a pause.
    EXPECT_TRUE(clock_.sleeps().empty());
    EXPECT_TRUE(leftoverBodies().isEmpty());
}

TEST_F(ResumableTransferTest, ServerIgnoringRangeForAFileOfSeveralRangesFailsInItsSentence)
{
    // One range plus 1000 bytes, so no single range can cover the file.
    const qint64 size = ResumableTransfer::chunkSize + 1000;
    const QByteArray source = serve(QStringLiteral("f.bin"), size);
    writeFile(partialPath(), source.left(1000));
    hub_.addFault({ { "path", "/f.bin" }, { "kind", "whole" }, { "times", 4 } });

    std::optional<TransferFailure> failure;
    try {
        fetch(hub_.url(QStringLiteral("/f.bin")), size);
    } catch (const TransferFailure& error) {
        failure = error;
    }

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(),
        QStringLiteral("The model server doesn't support resuming downloads, so this file can't be downloaded from it. "
                       "Please try again later."));
    // The first range starts at 1000 and is a full 33554432 bytes long, ending at 33555431. After
    // the restart, 0 to 33554431 still leaves 1000 bytes out, so a whole-file answer can't match
    // it, and a third request would not help.
    EXPECT_THAT(requestedRanges(), ElementsAre("bytes=1000-33555431", "bytes=0-33554431"));
    EXPECT_EQ(QFileInfo(partialPath()).size(), 0) << "the file starts over on the next try";
    EXPECT_TRUE(clock_.sleeps().empty());
    EXPECT_TRUE(leftoverBodies().isEmpty());
}

TEST_F(ResumableTransferTest, RedirectIsFollowedToTheFinalAnswer)
{
    const QByteArray source = serve(QStringLiteral("f.bin"), 200);
    writeFile(partialPath(), source.left(50));
    hub_.addFault({ { "path", "/f.bin" }, { "kind", "redirect" } });

    fetch(hub_.url(QStringLiteral("/f.bin")), 200);

    const QJsonArray requests = hub_.requests();
    // The original request and the one to the new location. As there are just these two, the
    // complete file below also shows that the range starting at 50 was kept across the redirect.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].toObject().value("path").toString(), QStringLiteral("/_redirected/f.bin"));
    EXPECT_TRUE(readFile(partialPath()) == source);
}

// Each misbehaviour on every attempt: either thrown at once or retried three times with
// pauses of 1, 2 and 4 s, and the partial file keeps exactly the bytes it held.
TEST_F(ResumableTransferTest, MisbehavingServerEndsInItsOutcome)
{
    struct Misbehaviour {
        const char* fault;
        QJsonObject injected;
        bool retried;
        const char* sentence; // TransferFailure's, or empty for a network failure
        // Read only in rows whose sentence is empty.
        NetworkError network = NetworkError::unknown;
    };
    // Retried are 408, 429, 500, 503, a wrong or missing Content-Range and a lost connection. A
    // 404 or an announced length other than that of the range ends the fetch at the first answer,
    // since those rows expect a single request.
    const Misbehaviour cases[] = {
        { "404", { { "kind", "status" }, { "status", 404 } }, false,
            "The model server returned an error (404). Your saved progress is safe. Please retry." },
        { "408", { { "kind", "status" }, { "status", 408 } }, true,
            "The model server returned an error (408). Your saved progress is safe. Please retry." },
        { "429", { { "kind", "status" }, { "status", 429 } }, true,
            "The model server returned an error (429). Your saved progress is safe. Please retry." },
        { "500", { { "kind", "status" }, { "status", 500 } }, true,
            "The model server returned an error (500). Your saved progress is safe. Please retry." },
        { "503", { { "kind", "status" }, { "status", 503 } }, true,
            "The model server returned an error (503). Your saved progress is safe. Please retry." },
        { "wrong Content-Range total", { { "kind", "wrongRange" } }, true,
            "The server sent a different part of the file than requested. Your saved progress is safe. Please retry." },
        { "206 without Content-Range", { { "kind", "noRange" } }, true,
            "The server sent a different part of the file than requested. Your saved progress is safe. Please retry." },
        { "body longer than the range", { { "kind", "long" } }, false,
            "The model server announced a different length than the part of the file requested. Your saved progress is "
            "safe. Please retry." },
        { "body shorter than the range", { { "kind", "short" } }, false,
            "The model server announced a different length than the part of the file requested. Your saved progress is "
            "safe. Please retry." },
        { "Content-Length of 10^15", { { "kind", "hugeLength" } }, false,
            "The model server announced a different length than the part of the file requested. Your saved progress is "
            "safe. Please retry." },
        { "connection dropped mid-range", { { "kind", "drop" } }, true, "", NetworkError::networkConnectionLost },
    };
    const QByteArray source = serve(QStringLiteral("f.bin"), 300'000);
    for (const Misbehaviour& c : cases) {
        SCOPED_TRACE(c.fault);
        // Also empties the request list, so the count below belongs to this case alone.
        hub_.clear();
        writeFile(partialPath(), source.left(1000));
        QJsonObject fault = c.injected;
        fault.insert("path", "/f.bin");
        // The first attempt and three retries, so none of them meets a healthy server.
        fault.insert("times", 4);
        hub_.addFault(fault);
        // The clock's list keeps growing over the cases; this marks where the current one begins.
        const auto sleepsBefore = clock_.sleeps().size();

        std::optional<QString> transferSentence;
        std::optional<NetworkError> networkError;
        try {
            fetch(hub_.url(QStringLiteral("/f.bin")), source.size());
        } catch (const TransferFailure& failure) {
            transferSentence = failure.description();
        } catch (const NetworkFailure& failure) {
            networkError = failure.code();
        }

        // An empty sentence selects the network error. If nothing or the other type was thrown,
        // the optional compared here is empty and the check fails.
        if (c.sentence[0] != '\0') {
            EXPECT_EQ(transferSentence, QString::fromUtf8(c.sentence));
        } else {
            EXPECT_EQ(networkError, c.network);
        }
        EXPECT_EQ(hub_.requests().size(), c.retried ? 4 : 1);
        const auto sleeps = clock_.sleeps();
        const std::vector<MonotonicClock::Duration> paused(sleeps.begin() + static_cast<long>(sleepsBefore), sleeps.end());
        if (c.retried)
            EXPECT_THAT(paused, ElementsAre(1s, 2s, 4s));
        else
            EXPECT_TRUE(paused.empty());
        EXPECT_TRUE(readFile(partialPath()) == source.left(1000));
        EXPECT_TRUE(leftoverBodies().isEmpty());
    }
}

TEST_F(ResumableTransferTest, StallPastTheRequestTimeoutIsRetried)
{
    const QByteArray source = serve(QStringLiteral("f.bin"), 300'000);
    // The stall of 30 s outlasts the request timeout of 1 s. Without "times" the fault hits one
    // request, so the second succeeds after a single pause.
    hub_.addFault({ { "path", "/f.bin" }, { "kind", "stall" }, { "seconds", 30 } });

    fetch(hub_.url(QStringLiteral("/f.bin")), source.size());

    EXPECT_EQ(hub_.requests().size(), 2);
    EXPECT_THAT(clock_.sleeps(), ElementsAre(1s));
    EXPECT_TRUE(readFile(partialPath()) == source);
}

TEST_F(ResumableTransferTest, CancellingDuringARangeStopsQuicklyWithoutRetryOrAppending)
{
    const QByteArray source = serve(QStringLiteral("f.bin"), 300'000);
    writeFile(partialPath(), source.left(1000));
    hub_.addFault({ { "path", "/f.bin" }, { "kind", "stall" }, { "seconds", 30 }, { "times", 4 } });

    std::stop_source stop;
    std::promise<void> firstBytes;
    // Runs on another thread so the test can cancel in the middle of a range. stop and firstBytes
    // are declared before the future, whose destructor waits for the thread, so they outlive their
    // use there.
    auto fetched = std::async(std::launch::async, [&] {
        bool signalled = false;
        transfer_.fetch(hub_.url(QStringLiteral("/f.bin")), partialPath(), source.size(), 0, source.size(),
            displayName, [&](const DownloadUpdate& update) {
                // Downloading reports can come more than once, and a second set_value() would
                // throw, so only the first signals.
                if (update.phase == Phase::downloading && !std::exchange(signalled, true))
                    firstBytes.set_value();
            }, stop.get_token());
    });
    // Waits until bytes have arrived; cancelling earlier could miss the range and its body file.
    ASSERT_EQ(firstBytes.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(QDir(local_.path()).entryList({ QStringLiteral("velmio-*") }, QDir::Files).size(), 1)
        << "the range in flight is written beside the partial file";
    EXPECT_TRUE(QDir(temporaryFolder_.path()).isEmpty());
    const auto cancelled = std::chrono::steady_clock::now();
    stop.request_stop();

    // The 5 s only keep a hang from blocking the test; the limit being checked is the 1 s below.
    ASSERT_EQ(fetched.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
    EXPECT_THROW(fetched.get(), CancellationError);
    // One request and no pause: cancellation must not be taken for a network failure and retried.
    EXPECT_EQ(hub_.requests().size(), 1);
    EXPECT_TRUE(clock_.sleeps().empty());
    EXPECT_TRUE(readFile(partialPath()) == source.left(1000));
    EXPECT_TRUE(leftoverBodies().isEmpty());
}

TEST_F(ResumableTransferTest, FailedAppendCutsThePartialFileBackAndIsNotRetried)
{
    const QByteArray source = serve(QStringLiteral("f.bin"), 3000);
    writeFile(partialPath(), source.left(1000));

    // Files may grow to 2000 bytes: the range body (2000 bytes) fits, appending it does not.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limited.rlim_cur = 2000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::optional<FileError> failure;
    try {
        fetch(hub_.url(QStringLiteral("/f.bin")), source.size());
    } catch (const FileError& error) {
        // Stored for later, because the old limit is put back before the checks run.
        failure = error;
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);

    ASSERT_TRUE(failure);
    // Going over the limit raises SIGXFSZ, which ends the process by default. As it is ignored,
    // the write fails with EFBIG instead.
    EXPECT_EQ(failure->errorNumber(), EFBIG);
    EXPECT_EQ(hub_.requests().size(), 1);
    // The append has room for 1000 of its 2000 bytes before it hits the limit, so the file equals
    // its old content only if those are cut off again.
    EXPECT_TRUE(readFile(partialPath()) == source.left(1000));
    EXPECT_TRUE(leftoverBodies().isEmpty());
}

TEST_F(ResumableTransferTest, FetchRemovesStaleBodiesAndKeepsItsRangesOnOneConnection)
{
    // Left a moment ago by a run killed during a range.
    const QString stale = QDir(local_.path()).filePath(QStringLiteral("velmio-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
    // The name has the form of a range body, and the file lies beside the partial file, where
    // fetch() must find and delete it.
    writeFile(stale, "left by a killed process");
    const qint64 size = ResumableTransfer::chunkSize + 1000;
    const QByteArray source = serve(QStringLiteral("two.bin"), size);

    fetch(hub_.url(QStringLiteral("/two.bin")), size);

    EXPECT_TRUE(readFile(partialPath()) == source);
    EXPECT_TRUE(leftoverBodies().isEmpty());
    const QJsonArray seen = hub_.requests();
    ASSERT_EQ(seen.size(), 2);
    // Equal peers for both requests mean the same client end of the connection.
    EXPECT_EQ(seen[0].toObject().value(QStringLiteral("peer")), seen[1].toObject().value(QStringLiteral("peer")))
        << "the second range reuses the first one's connection";
}

TEST_F(ResumableTransferTest, ADripSlowerThanTheLowSpeedLimitFailsEachAttemptAndIsRetried)
{
    const QByteArray source = serve(QStringLiteral("f.bin"), 300'000);
    writeFile(partialPath(), source.left(1000));
    hub_.addFault({ { "path", "/f.bin" }, { "kind", "drip" }, { "times", 4 } });
    // The timeout of 10 s is well above the 300 ms window, so the low-speed rule and not the
    // timeout ends an attempt. It shares clock_ with the fixture's transfer, so its pauses are
    // recorded there.
    ResumableTransfer slowIntolerant(
        ResumableTransfer::Configuration { .requestTimeout = 10s, .lowSpeed = { .bytes = 1000, .window = 300ms } }, clock_);

    std::optional<NetworkFailure> failure;
    try {
        slowIntolerant.fetch(hub_.url(QStringLiteral("/f.bin")), partialPath(), source.size(), completedBefore, assetTotal,
            displayName, reports_.callback(), {});
    } catch (const NetworkFailure& network) {
        failure = network;
    }

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), NetworkError::tooSlow);
    // The sentence is built from the configuration: 1000 bytes, and 300 ms written as 0.3 s.
    EXPECT_EQ(failure->description(), QStringLiteral("The server sent data too slowly (fewer than 1000 bytes in 0.3 s)."));
    EXPECT_EQ(hub_.requests().size(), 4);
    EXPECT_THAT(clock_.sleeps(), ElementsAre(1s, 2s, 4s));
    // The few bytes that dripped in during four attempts are dropped with their range bodies.
    EXPECT_TRUE(readFile(partialPath()) == source.left(1000));
}
