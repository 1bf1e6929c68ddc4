/*
 * Lets voice service tests run without speech models, a sound device or real waiting. The
 * constructor redirects the data folder, installPacks fills it, and makeVoice builds the service
 * around fakes that the test can still reach through the public pointers. The fixture must outlive
 * the service, which uses its clock and its player factory.
 */
#pragma once

#include "VoiceFakes.h"
#include "VoicePackFixture.h"

#include "ClockSettling.h"
#include "VoiceService.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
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
        // The flag is static, so a value set by an earlier test would otherwise carry over.
        FakePlayer::refuseStart = false;
    }
    // Runs before the members are destroyed, so the variable no longer names the temporary folder
    // when that is deleted.
    ~VoiceFixture() { qputenv("XDG_DATA_HOME", previousHome_); }

    void installPacks(bool withPocket, bool withKokoro)
    {
        if (withPocket)
            pocketPack().installIn(PinnedAssets::pocketVoicePack().directory());
        if (withKokoro)
            kokoroPack().installIn(PinnedAssets::kokoroVoicePack().directory());
    }

    // With `heard`, replies play through the real player on the system clock instead.
    std::unique_ptr<VoiceService> makeVoice(bool heard = false)
    {
        VoiceService::Parts parts;
        auto pocketActor = std::make_unique<FakeActor>("pocket", log);
        auto kokoroActor = std::make_unique<FakeActor>("kokoro", log);
        // Taken before the move, as the service owns the actors from then on. The pointers are
        // valid only while it keeps them, and another makeVoice overwrites them.
        pocket = pocketActor.get();
        kokoro = kokoroActor.get();
        parts.pocket = std::move(pocketActor);
        parts.kokoro = std::move(kokoroActor);
        parts.makePlayer = [this, heard]() -> std::unique_ptr<AudioPlayer> {
            if (heard)
                return std::make_unique<AudioPlayer>();
            auto player = std::make_unique<FakePlayer>(log);
            // Adds an entry for each fake player the service asks for, in order; the service owns
            // the player.
            players.push_back(player.get());
            return player;
        };
        // Real playback advances in real time, which the manual clock would not follow.
        parts.clock = heard ? &MonotonicClock::system() : &clock;
        return std::make_unique<VoiceService>(
            PinnedAssets::pocketVoicePack().directory(), PinnedAssets::kokoroVoicePack().directory(), std::move(parts));
    }

    // Works on the manual clock, which a service made with `heard` does not read.
    bool settle(const std::function<bool()>& done) { return settleOn(clock, done); }

    bool logged(const std::string& call)
    {
        // The lock keeps the search apart from calls logged on other threads.
        std::lock_guard lock(log.mutex);
        return std::find(log.calls.begin(), log.calls.end(), call) != log.calls.end();
    }

    CallLog log;
    ManualClock clock;
    std::vector<FakePlayer*> players;
    FakeActor* pocket = nullptr;
    FakeActor* kokoro = nullptr;

private:
    QTemporaryDir home_;
    QByteArray previousHome_;
};
