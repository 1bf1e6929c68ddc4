/*
 * Holds the fixed table of chat models, looks rows up by id, and turns a row into display text or
 * into JSON and back. The table is built once inside all(), and original() and find() return
 * references into it, so their results stay valid while the program runs. encoded() and decode()
 * form a pair that must agree on key names and number types.
 */
#include "ChatModel.h"

#include <QLocale>

#include <nlohmann/json.hpp>

const std::vector<ChatModel>& ChatModel::all()
{
    // Each row fills the struct by position, so its values must follow the field order. The first
    // row reads as 351383618 bytes to download, 1.0 to 2.0 GB of RAM and 6 GB recommended.
    static const std::vector<ChatModel> rows {
        { "Qwen3-0.6B", "Qwen3 · 0.6B", "Lightweight", "Quick, simple everyday questions.",
            "mlx-community/Qwen3-0.6B-4bit", "73e3e38d981303bc594367cd910ea6eb48349da8", 351383618, 1.0, 2.0, 6 },
        { "Qwen3-1.7B", "Qwen3 · 1.7B", "Lightweight", "A small everyday assistant.",
            "mlx-community/Qwen3-1.7B-4bit", "3b1b1768f8f8cf8351c712464f906e86c2b8269e", 984013244, 2.0, 3.0, 6 },
        { "Qwen3-4B", "Qwen3 · 4B", "Balanced", "More detail without the largest download.",
            "mlx-community/Qwen3-4B-4bit", "4dcb3d101c2a062e5c1d4bb173588c54ea6c4d25", 2278969756, 3.5, 5.0, 8 },
        { "Gemma4-E2B", "Gemma 4 · E2B", "Balanced", "Google’s smaller Gemma 4 for local chat.",
            "mlx-community/gemma-4-E2B-it-4bit", "238767527555cb75a05732a84dff5d6ba0dd6809", 3583086498, 4.5, 6.0, 8 },
        { "Qwen3-8B", "Qwen3 · 8B", "More capable", "The original model, with more room for complex questions.",
            "mlx-community/Qwen3-8B-4bit", "545dc4251c05440727734bcd94334791f6ab0192", 4623782544, 6.0, 8.0, 12 },
        { "Gemma4-E4B", "Gemma 4 · E4B", "More capable", "Larger Gemma 4; best on devices with more memory.",
            "mlx-community/gemma-4-E4B-it-4bit", "475b9088d29754a3379866cf5aeb6b41acd313c2", 5179239349, 6.5, 9.0, 12 },
    };
    return rows;
}

const ChatModel& ChatModel::original()
{
    // The search result is dereferenced without a check against end(), so a row with exactly this
    // id has to stay in the table.
    static const ChatModel& row = *std::find_if(all().begin(), all().end(),
        [](const ChatModel& model) { return model.id == QLatin1String("Qwen3-8B"); });
    return row;
}

const ChatModel& ChatModel::find(const std::optional<QString>& id)
{
    if (id) {
        for (const ChatModel& model : all()) {
            if (model.id == *id)
                return model;
        }
    }
    return original();
}

QString ChatModel::ramDescription() const
{
    // A default-constructed QLocale follows the application's default locale, so 3.5 may print as
    // "3.5" or "3,5", while 6.0 prints as "6".
    const QLocale locale;
    return QStringLiteral("Estimated RAM: %1–%2 GB")
        .arg(locale.toString(ramLow, 'g', QLocale::FloatingPointShortest),
            locale.toString(ramHigh, 'g', QLocale::FloatingPointShortest));
}

QByteArray ChatModel::encoded() const
{
    // The ordered variant keeps keys in insertion order; plain nlohmann::json would sort them by
    // name.
    nlohmann::ordered_json json;
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["tier"] = tier.toStdString();
    json["summary"] = summary.toStdString();
    json["repository"] = repository.toStdString();
    json["revision"] = revision.toStdString();
    json["downloadBytes"] = downloadBytes;
    json["ramLow"] = ramLow;
    json["ramHigh"] = ramHigh;
    json["recommendedDeviceRAM"] = recommendedDeviceRAM;
    return QByteArray::fromStdString(json.dump());
}

std::optional<ChatModel> ChatModel::decode(const QByteArray& document)
{
    // With exceptions switched off, malformed text gives a discarded value. That is not an object,
    // so the next check covers bad syntax as well as a top-level array or number.
    const auto json = nlohmann::json::parse(document.begin(), document.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto text = [&](const char* key) -> std::optional<QString> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string())
            return std::nullopt;
        return QString::fromStdString(found->get<std::string>());
    };
    const auto integer = [&](const char* key) -> std::optional<qint64> {
        const auto found = json.find(key);
        // A value written as 6.0 is a float to the parser and is refused here; 6 is accepted.
        if (found == json.end() || !found->is_number_integer())
            return std::nullopt;
        return found->get<qint64>();
    };
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto found = json.find(key);
        // Integers count as numbers too, so both 1 and 1.0 are accepted for the RAM figures.
        if (found == json.end() || !found->is_number())
            return std::nullopt;
        return found->get<double>();
    };
    const auto id = text("id"), name = text("name"), tier = text("tier"), summary = text("summary"),
               repository = text("repository"), revision = text("revision");
    const auto downloadBytes = integer("downloadBytes"), recommendedDeviceRAM = integer("recommendedDeviceRAM");
    const auto ramLow = number("ramLow"), ramHigh = number("ramHigh");
    if (!id || !name || !tier || !summary || !repository || !revision || !downloadBytes || !ramLow || !ramHigh
        || !recommendedDeviceRAM)
        return std::nullopt;
    return ChatModel { *id, *name, *tier, *summary, *repository, *revision, *downloadBytes, *ramLow, *ramHigh,
        *recommendedDeviceRAM };
}
