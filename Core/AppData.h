#pragma once

#include "AIProfile.h"
#include "Conversation.h"
#include "SavedMemory.h"
#include "UserProfile.h"

#include <QString>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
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

    // The first conversation with the id, or none.
    [[nodiscard]] const Conversation* conversation(const std::optional<QUuid>& id) const
    {
        const auto found = std::find_if(conversations.begin(), conversations.end(),
            [&id](const Conversation& conversation) { return conversation.id == id; });
        return found == conversations.end() ? nullptr : &*found;
    }
    [[nodiscard]] Conversation* conversation(const std::optional<QUuid>& id)
    {
        return const_cast<Conversation*>(std::as_const(*this).conversation(id));
    }
    // The conversation selectedConversation names, or none.
    [[nodiscard]] const Conversation* selected() const { return conversation(selectedConversation); }

    bool operator==(const AppData&) const = default;
};
