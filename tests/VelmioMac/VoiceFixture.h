/*
 * Builds a voice service whose actors, players and clock belong to the test, and points the data
 * home at a temporary folder for the fixture's lifetime. Packs are installed first where a test
 * needs them, then makeVoice() builds the service, settle() drives it and logged() asks what the
 * fakes were told to do.
 */
#pragma once

#include "VoiceFakes.h"
#include "VoicePackFixture.h"

#include "ManualClock.h"
#include "VoiceService.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

// A voice service over fake synthesis actors and players on a manual clock, with its voice
// packs installed (or not) in a temporary data folder.
class VoiceFixture {
public:
    VoiceFixture()
        : previousHome_(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
        // This flag is static and outlives a test, so it is reset in case an earlier one left it
        // on.
        FakePlayer::refuseStart = false;
    }
    ~VoiceFixture() { qputenv("XDG_DATA_HOME", previousHome_); }

    void installPacks(bool pocket, bool kokoro)
    {
        if (pocket)
            pocketPack().installIn(PinnedAssets::pocketVoicePack().directory());
        if (kokoro)
            kokoroPack().installIn(PinnedAssets::kokoroVoicePack().directory());
    }

    // The service borrows the log, the clock and this fixture, so it must be destroyed before the
    // fixture.
    std::unique_ptr<VoiceService> makeVoice()
    {
        VoiceService::Parts parts;
        parts.pocket = std::make_unique<FakeActor>("pocket", log);
        parts.kokoro = std::make_unique<FakeActor>("kokoro", log);
        parts.makePlayer = [this] {
            auto player = std::make_unique<FakePlayer>(log);
            // The service receives ownership and the list keeps plain pointers, which are valid
            // only while the service keeps those players.
            players.push_back(player.get());
            return player;
        };
        parts.clock = &clock;
        return std::make_unique<VoiceService>(
            PinnedAssets::pocketVoicePack().directory(), PinnedAssets::kokoroVoicePack().directory(), std::move(parts));
    }

    // Runs main-actor work and moves the clock in poll-sized steps until `done` holds.
    bool settle(const std::function<bool()>& done)
    {
        // The condition is checked before the clock moves, so one that already holds costs no
        // time. Otherwise 1000 steps of 5 ms allow 5 seconds on the manual clock, and the short
        // real wait lets work on other threads go on.
        for (int i = 0; i < 1000; ++i) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            clock.advance(std::chrono::milliseconds(5));
            QTest::qWait(1);
        }
        return done();
    }

    bool logged(const std::string& call)
    {
        // The lock keeps the search from running while another thread adds a call.
        std::lock_guard lock(log.mutex);
        return std::find(log.calls.begin(), log.calls.end(), call) != log.calls.end();
    }

    CallLog log;
    ManualClock clock;
    std::vector<FakePlayer*> players;

private:
    QTemporaryDir home_;
    QByteArray previousHome_;
};
