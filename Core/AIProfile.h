#pragma once

#include <QString>

// The assistant's personality.
struct AIProfile {
    QString name;
    QString instructions;
    double formality = 0.5;
    double humor = 0.5;
    double expressiveness = 0.5;
    double talkativeness = 0.5;
    QString responseLength = QStringLiteral("Balanced"); // "Brief", "Balanced" or "Detailed"
    bool emoji = false;
    bool slang = false;

    // The name unchanged when it holds a non-blank character, otherwise "Velmio".
    QString displayName() const;

    bool operator==(const AIProfile&) const = default;
};
