#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// One row of the chat-model catalogue. Immutable constant data.
struct ChatModel {
    QString id; // also the asset's install-folder name and the stored selection
    QString name;
    QString tier;
    QString summary;
    QString repository; // hub "owner/name"
    QString revision;   // pinned 40-digit lower-case commit id
    qint64 downloadBytes = 0;
    double ramLow = 0;  // GB
    double ramHigh = 0; // GB
    qint64 recommendedDeviceRAM = 0; // GB

    bool operator==(const ChatModel&) const = default;

    // The six rows in the order they are offered.
    static const std::vector<ChatModel>& all();
    // The "Qwen3-8B" row: the default selection and the fallback of find().
    static const ChatModel& original();
    // The row whose id equals `id` exactly; original() for no id or an unknown one.
    static const ChatModel& find(const std::optional<QString>& id);

    // "Estimated RAM: 1–2 GB", the numbers in the current default locale's shortest form.
    [[nodiscard]] QString ramDescription() const;

    // JSON object with the ten field names as keys, in field order.
    [[nodiscard]] QByteArray encoded() const;
    // Requires all ten keys with the right types; nullopt otherwise.
    static std::optional<ChatModel> decode(const QByteArray& json);
};
