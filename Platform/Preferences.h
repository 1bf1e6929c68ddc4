#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The user's settings as typed values (Boolean, string, number), so that a stored
// Boolean can be told from a stored string. Backed by one JSON object written whole and
// atomically after every change, or held in memory only. Main-actor only.
class Preferences {
public:
    // In memory only: nothing is read or written.
    Preferences() = default;
    // Backed by `file`; an absent, unreadable or malformed file starts empty and is
    // replaced at the first change.
    explicit Preferences(QString file);

    // The store of the running application: Velmio/preferences.json under the user's
    // configuration folder (~/.config).
    static Preferences& standard();

    // The value stored under `key` exactly as stored; Undefined when absent.
    [[nodiscard]] QJsonValue value(const QString& key) const { return values_.value(key); }
    // Absent unless the stored value has that type.
    [[nodiscard]] std::optional<bool> boolean(const QString& key) const;
    [[nodiscard]] std::optional<QString> string(const QString& key) const;

    // Write failures are not reported: a setting that cannot be kept is lost at exit.
    void setValue(const QString& key, const QJsonValue& value);
    void remove(const QString& key);

    [[nodiscard]] const std::optional<QString>& file() const { return file_; }

private:
    void write() const;

    std::optional<QString> file_;
    QJsonObject values_;
};
