/*
 * Turns the bytes of a JSON notices file into notices in array order, all or nothing: one bad
 * element discards those already decoded.
 */
#include "MacNotice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

std::vector<MacNotice> MacNotice::decodeAll(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    std::vector<MacNotice> notices;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject())
            return {};
        const QJsonObject object = element.toObject();
        const QJsonValue title = object.value(QStringLiteral("title"));
        const QJsonValue source = object.value(QStringLiteral("source"));
        const QJsonValue text = object.value(QStringLiteral("text"));
        // A missing key gives an undefined value, so isString() refuses it just as it does a
        // number or null; an empty string passes.
        if (!title.isString() || !source.isString() || !text.isString())
            return {};
        notices.push_back({ title.toString(), source.toString(), text.toString() });
    }
    return notices;
}
