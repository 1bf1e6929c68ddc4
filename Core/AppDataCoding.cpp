#include "AppDataCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QVariant>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// ---- Writing ------------------------------------------------------------------------

struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Compact JSON written in the order the fields are given.
class JsonWriter {
public:
    QByteArray take() { return std::move(out_); }

    void beginObject() { separate(); out_ += '{'; needsComma_ = false; }
    void endObject() { out_ += '}'; needsComma_ = true; }
    void beginArray() { separate(); out_ += '['; needsComma_ = false; }
    void endArray() { out_ += ']'; needsComma_ = true; }

    void key(const char* name)
    {
        separate();
        out_ += '"';
        out_ += name;
        out_ += "\":";
        needsComma_ = false;
    }

    void string(const QString& text)
    {
        separate();
        out_ += '"';
        for (const char c : text.toUtf8()) {
            const auto byte = static_cast<unsigned char>(c);
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (byte < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                    out_ += escape;
                } else {
                    out_ += c;
                }
            }
        }
        out_ += '"';
        needsComma_ = true;
    }

    void boolean(bool value) { raw(value ? "true" : "false"); }

    template <typename Integer>
    void integer(Integer value)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        raw(QByteArray(digits, end - digits));
    }

    void number(double value, const char* field)
    {
        if (!std::isfinite(value))
            throw EncodeError(std::string("non-finite number in ") + field);
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr; // shortest round trip
        raw(QByteArray(digits, end - digits));
    }

    void uuid(const QUuid& id) { string(id.toString(QUuid::WithoutBraces).toUpper()); }

private:
    void separate()
    {
        if (needsComma_)
            out_ += ',';
    }
    void raw(const QByteArray& token)
    {
        separate();
        out_ += token;
        needsComma_ = true;
    }

    QByteArray out_;
    bool needsComma_ = false;
};

void write(JsonWriter& w, const ChatAttachment& a)
{
    w.beginObject();
    w.key("id"), w.uuid(a.id);
    w.key("name"), w.string(a.name);
    w.key("fileExtension"), w.string(a.fileExtension);
    w.key("isImage"), w.boolean(a.isImage);
    w.key("extractedText"), w.string(a.extractedText);
    w.key("note"), w.string(a.note);
    if (a.visualDescription)
        w.key("visualDescription"), w.string(*a.visualDescription);
    w.endObject();
}

void write(JsonWriter& w, const Message& m)
{
    w.beginObject();
    w.key("id"), w.uuid(m.id);
    w.key("role"), w.string(m.role == Message::Role::user ? QStringLiteral("user") : QStringLiteral("assistant"));
    w.key("text"), w.string(m.text);
    w.key("created"), w.number(m.created, "Message.created");
    w.key("interrupted"), w.boolean(m.interrupted);
    if (m.attachments) {
        w.key("attachments");
        w.beginArray();
        for (const auto& attachment : *m.attachments)
            write(w, attachment);
        w.endArray();
    }
    w.endObject();
}

void write(JsonWriter& w, const Conversation& c)
{
    w.beginObject();
    w.key("id"), w.uuid(c.id);
    w.key("created"), w.number(c.created, "Conversation.created");
    w.key("updated"), w.number(c.updated, "Conversation.updated");
    w.key("messages");
    w.beginArray();
    for (const auto& message : c.messages)
        write(w, message);
    w.endArray();
    w.key("pinned"), w.boolean(c.pinned);
    if (c.customTitle)
        w.key("customTitle"), w.string(*c.customTitle);
    if (c.automaticTitle)
        w.key("automaticTitle"), w.string(*c.automaticTitle);
    if (c.titledUserTurns)
        w.key("titledUserTurns"), w.integer(*c.titledUserTurns);
    if (c.archivedAt)
        w.key("archivedAt"), w.number(*c.archivedAt, "Conversation.archivedAt");
    w.endObject();
}

void write(JsonWriter& w, const SavedMemory& m)
{
    w.beginObject();
    w.key("id"), w.uuid(m.id);
    w.key("text"), w.string(m.text);
    w.key("created"), w.number(m.created, "SavedMemory.created");
    w.endObject();
}

void write(JsonWriter& w, const AIProfile& p)
{
    w.beginObject();
    w.key("name"), w.string(p.name);
    w.key("instructions"), w.string(p.instructions);
    w.key("formality"), w.number(p.formality, "AIProfile.formality");
    w.key("humor"), w.number(p.humor, "AIProfile.humor");
    w.key("expressiveness"), w.number(p.expressiveness, "AIProfile.expressiveness");
    w.key("talkativeness"), w.number(p.talkativeness, "AIProfile.talkativeness");
    w.key("responseLength"), w.string(p.responseLength);
    w.key("emoji"), w.boolean(p.emoji);
    w.key("slang"), w.boolean(p.slang);
    w.endObject();
}

void write(JsonWriter& w, const UserProfile& p)
{
    w.beginObject();
    w.key("name"), w.string(p.name);
    w.key("about"), w.string(p.about);
    if (p.photo)
        w.key("photo"), w.string(QString::fromLatin1(p.photo->toBase64()));
    w.endObject();
}

void write(JsonWriter& w, const AppData& d)
{
    w.beginObject();
    w.key("schemaVersion"), w.integer(d.schemaVersion);
    w.key("onboardingComplete"), w.boolean(d.onboardingComplete);
    if (d.walkthroughCompleted)
        w.key("walkthroughCompleted"), w.boolean(*d.walkthroughCompleted);
    w.key("ai"), write(w, d.ai);
    w.key("user"), write(w, d.user);
    w.key("memoryEnabled"), w.boolean(d.memoryEnabled);
    w.key("memories");
    w.beginArray();
    for (const auto& memory : d.memories)
        write(w, memory);
    w.endArray();
    w.key("conversations");
    w.beginArray();
    for (const auto& conversation : d.conversations)
        write(w, conversation);
    w.endArray();
    if (d.selectedConversation)
        w.key("selectedConversation"), w.uuid(*d.selectedConversation);
    w.key("lightAppearance"), w.boolean(d.lightAppearance);
    w.key("accent"), w.string(d.accent);
    w.key("haptics"), w.boolean(d.haptics);
    w.key("aiHaptics"), w.boolean(d.aiHaptics);
    if (d.voiceID)
        w.key("voiceID"), w.integer(*d.voiceID);
    w.endObject();
}

// ---- Reading ------------------------------------------------------------------------

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One JSON object being decoded, with the path that names its fields in errors.
class Fields {
public:
    Fields(const QJsonValue& value, QString path)
        : path_(std::move(path))
    {
        if (!value.isObject())
            fail(path_, "is not an object");
        object_ = value.toObject();
    }

    [[noreturn]] static void fail(const QString& path, const char* problem)
    {
        throw DecodeError((path + u' ').toStdString() + problem);
    }

    QString path(const char* key) const { return path_ + u'.' + QLatin1String(key); }

    QJsonValue required(const char* key) const
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (value.isUndefined())
            fail(path(key), "is missing");
        if (value.isNull())
            fail(path(key), "is null");
        return value;
    }

    // Absent for a missing key or null.
    std::optional<QJsonValue> optional(const char* key) const
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return value;
    }

    QString string(const char* key) const { return asString(required(key), path(key)); }
    bool boolean(const char* key) const { return asBool(required(key), path(key)); }
    double number(const char* key) const { return asDouble(required(key), path(key)); }
    QUuid uuid(const char* key) const { return asUuid(required(key), path(key)); }
    QJsonArray array(const char* key) const
    {
        const QJsonValue value = required(key);
        if (!value.isArray())
            fail(path(key), "is not an array");
        return value.toArray();
    }

    static QString asString(const QJsonValue& value, const QString& path)
    {
        if (!value.isString())
            fail(path, "is not a string");
        // A "\ud800" escape without its pair parses, but no text can hold it: UTF-8 cannot
        // write it back, so accepting it would change the data on the next save.
        QString text = value.toString();
        if (!text.isValidUtf16())
            fail(path, "holds a lone surrogate escape");
        return text;
    }
    static bool asBool(const QJsonValue& value, const QString& path)
    {
        if (!value.isBool())
            fail(path, "is not a Boolean");
        return value.toBool();
    }
    static double asDouble(const QJsonValue& value, const QString& path)
    {
        if (!value.isDouble())
            fail(path, "is not a number");
        const double number = value.toDouble();
        if (!std::isfinite(number))
            fail(path, "is not a finite number");
        return number;
    }
    template <typename Integer>
    static Integer asInteger(const QJsonValue& value, const QString& path)
    {
        if (!value.isDouble())
            fail(path, "is not a number");
        const QVariant exact = value.toVariant();
        if (exact.typeId() == QMetaType::LongLong) {
            const qlonglong whole = exact.toLongLong();
            if (!std::in_range<Integer>(whole))
                fail(path, "is out of range");
            return static_cast<Integer>(whole);
        }
        const double number = value.toDouble();
        // Any JSON number form of a whole number is accepted (1, 1.0, 1e0).
        if (!std::isfinite(number) || std::trunc(number) != number)
            fail(path, "is not a whole number");
        if (number < static_cast<double>(std::numeric_limits<Integer>::min())
            || number >= std::ldexp(1.0, std::numeric_limits<Integer>::digits))
            fail(path, "is out of range");
        return static_cast<Integer>(number);
    }
    static QUuid asUuid(const QJsonValue& value, const QString& path)
    {
        static const QRegularExpression form(QStringLiteral(
            "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
        const QString text = asString(value, path);
        if (!form.match(text).hasMatch())
            fail(path, "is not a UUID");
        return QUuid::fromString(text);
    }

private:
    QString path_;
    QJsonObject object_;
};

ChatAttachment readAttachment(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    ChatAttachment a;
    a.id = f.uuid("id");
    a.name = f.string("name");
    a.fileExtension = f.string("fileExtension");
    a.isImage = f.boolean("isImage");
    a.extractedText = f.string("extractedText");
    a.note = f.string("note");
    if (const auto v = f.optional("visualDescription"))
        a.visualDescription = Fields::asString(*v, f.path("visualDescription"));
    return a;
}

Message readMessage(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    Message m;
    m.id = f.uuid("id");
    const QString role = f.string("role");
    if (role == QLatin1String("user"))
        m.role = Message::Role::user;
    else if (role == QLatin1String("assistant"))
        m.role = Message::Role::assistant;
    else
        Fields::fail(f.path("role"), "is neither \"user\" nor \"assistant\"");
    m.text = f.string("text");
    m.created = f.number("created");
    m.interrupted = f.boolean("interrupted");
    if (const auto v = f.optional("attachments")) {
        if (!v->isArray())
            Fields::fail(f.path("attachments"), "is not an array");
        std::vector<ChatAttachment> attachments;
        const QJsonArray items = v->toArray();
        for (qsizetype i = 0; i < items.size(); ++i)
            attachments.push_back(readAttachment(items[i], f.path("attachments") + QStringLiteral("[%1]").arg(i)));
        m.attachments = std::move(attachments);
    }
    return m;
}

Conversation readConversation(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    Conversation c;
    c.id = f.uuid("id");
    c.created = f.number("created");
    c.updated = f.number("updated");
    const QJsonArray messages = f.array("messages");
    for (qsizetype i = 0; i < messages.size(); ++i)
        c.messages.push_back(readMessage(messages[i], f.path("messages") + QStringLiteral("[%1]").arg(i)));
    c.pinned = f.boolean("pinned");
    if (const auto v = f.optional("customTitle"))
        c.customTitle = Fields::asString(*v, f.path("customTitle"));
    if (const auto v = f.optional("automaticTitle"))
        c.automaticTitle = Fields::asString(*v, f.path("automaticTitle"));
    if (const auto v = f.optional("titledUserTurns"))
        c.titledUserTurns = Fields::asInteger<std::int64_t>(*v, f.path("titledUserTurns"));
    if (const auto v = f.optional("archivedAt"))
        c.archivedAt = Fields::asDouble(*v, f.path("archivedAt"));
    return c;
}

SavedMemory readMemory(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    SavedMemory m;
    m.id = f.uuid("id");
    m.text = f.string("text");
    m.created = f.number("created");
    return m;
}

AIProfile readAIProfile(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    AIProfile p;
    p.name = f.string("name");
    p.instructions = f.string("instructions");
    p.formality = f.number("formality");
    p.humor = f.number("humor");
    p.expressiveness = f.number("expressiveness");
    p.talkativeness = f.number("talkativeness");
    p.responseLength = f.string("responseLength");
    p.emoji = f.boolean("emoji");
    p.slang = f.boolean("slang");
    return p;
}

UserProfile readUserProfile(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    UserProfile p;
    p.name = f.string("name");
    p.about = f.string("about");
    if (const auto v = f.optional("photo")) {
        const QByteArray text = Fields::asString(*v, f.path("photo")).toLatin1();
        auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (text.size() % 4 != 0 || !decoded)
            Fields::fail(f.path("photo"), "is not padded Base64");
        p.photo = *decoded;
    }
    return p;
}

AppData readAppData(const QJsonValue& value)
{
    const Fields f(value, QStringLiteral("AppData"));
    AppData d;
    d.schemaVersion = Fields::asInteger<std::int64_t>(f.required("schemaVersion"), f.path("schemaVersion"));
    d.onboardingComplete = f.boolean("onboardingComplete");
    d.walkthroughCompleted = std::nullopt;
    if (const auto v = f.optional("walkthroughCompleted"))
        d.walkthroughCompleted = Fields::asBool(*v, f.path("walkthroughCompleted"));
    d.ai = readAIProfile(f.required("ai"), f.path("ai"));
    d.user = readUserProfile(f.required("user"), f.path("user"));
    d.memoryEnabled = f.boolean("memoryEnabled");
    const QJsonArray memories = f.array("memories");
    for (qsizetype i = 0; i < memories.size(); ++i)
        d.memories.push_back(readMemory(memories[i], f.path("memories") + QStringLiteral("[%1]").arg(i)));
    const QJsonArray conversations = f.array("conversations");
    for (qsizetype i = 0; i < conversations.size(); ++i)
        d.conversations.push_back(
            readConversation(conversations[i], f.path("conversations") + QStringLiteral("[%1]").arg(i)));
    if (const auto v = f.optional("selectedConversation"))
        d.selectedConversation = Fields::asUuid(*v, f.path("selectedConversation"));
    d.lightAppearance = f.boolean("lightAppearance");
    d.accent = f.string("accent");
    d.haptics = f.boolean("haptics");
    d.aiHaptics = f.boolean("aiHaptics");
    if (const auto v = f.optional("voiceID"))
        d.voiceID = Fields::asInteger<std::uint32_t>(*v, f.path("voiceID"));
    if (d.schemaVersion != 1)
        Fields::fail(f.path("schemaVersion"), "is not 1");
    return d;
}

}

AppDataCoding::Encoded AppDataCoding::encode(const AppData& data)
{
    try {
        JsonWriter writer;
        write(writer, data);
        return { writer.take(), {} };
    } catch (const EncodeError& error) {
        return { std::nullopt, QString::fromStdString(error.what()) };
    }
}

AppDataCoding::Decoded AppDataCoding::decode(const QByteArray& document)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return { std::nullopt, QStringLiteral("not JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString()) };
    try {
        return { readAppData(json.isObject() ? QJsonValue(json.object()) : QJsonValue(json.array())), {} };
    } catch (const DecodeError& error) {
        return { std::nullopt, QString::fromStdString(error.what()) };
    }
}
