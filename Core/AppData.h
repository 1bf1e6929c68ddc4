#pragma once

#include "AIProfile.h"
#include "Conversation.h"
#include "SavedMemory.h"
#include "UserProfile.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

// Everything the user keeps between runs; written whole as the data file.
struct AppData {
    std::int64_t schemaVersion = 1;
    bool onboardingComplete = false;
    std::optional<bool> walkthroughCompleted = false;
    AIProfile ai;
    UserProfile user;
    bool memoryEnabled = false;
    std::vector<SavedMemory> memories; // oldest first
    std::vector<Conversation> conversations; // newest inserted at the front
    std::optional<QUuid> selectedConversation;
    bool lightAppearance = false;
    QString accent = QStringLiteral("Oat");
    bool haptics = true;
    bool aiHaptics = false;
    std::optional<std::uint32_t> voiceID;

    bool operator==(const AppData&) const = default;
};
