/*
 * Loads the JSON object once, at construction, and answers reads from that copy; a change updates
 * the copy first, then rewrites the file from it. Edits made to the file meanwhile are not seen
 * and are overwritten.
 */
#include "Preferences.h"

#include "Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

Preferences::Preferences(QString file)
    : file_(std::move(file))
{
    QFile stored(*file_);
    if (!stored.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(stored.readAll());
    if (document.isObject())
        values_ = document.object();
}

Preferences& Preferences::standard()
{
    static Preferences shared(
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("Velmio/preferences.json")));
    return shared;
}

std::optional<bool> Preferences::boolean(const QString& key) const
{
    // A missing key yields Undefined, which fails the type test just as a stored string does.
    const QJsonValue stored = values_.value(key);
    if (!stored.isBool())
        return std::nullopt;
    return stored.toBool();
}

std::optional<QString> Preferences::string(const QString& key) const
{
    const QJsonValue stored = values_.value(key);
    if (!stored.isString())
        return std::nullopt;
    return stored.toString();
}

void Preferences::setValue(const QString& key, const QJsonValue& value)
{
    values_.insert(key, value);
    write();
}

void Preferences::remove(const QString& key)
{
    values_.remove(key);
    write();
}

void Preferences::write() const
{
    if (!file_)
        return;
    // The folder must exist before the file can be written; if it cannot be made, the change stays
    // in memory.
    if (Files::createFolders(QFileInfo(*file_).absolutePath()).failed())
        return;
    (void)Files::writeAtomically(*file_, QJsonDocument(values_).toJson(QJsonDocument::Compact));
}
