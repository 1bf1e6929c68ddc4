/*
 * Turns an AppData into compact JSON bytes and back, driven by one field table per record, so both
 * directions share the same keys. Encoding walks a table with writeField, which picks a writeValue
 * overload by member type and feeds JsonWriter; decoding walks the same table with readField and
 * readValue, while Fields checks presence and type. Records and vectors recurse through these
 * overloads down to plain values. Problems travel as EncodeError or DecodeError, which encode()
 * and decode() turn into an error text without a result, so a half-read AppData is not handed out.
 */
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
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// ---- Writing ------------------------------------------------------------------------

struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Compact JSON written in the order the fields are given.
class JsonWriter {
public:
    // Moves the buffer out, so this comes last, once the outermost object is closed.
    QByteArray take() { return std::move(out_); }

    void beginObject() { separate(); out_ += '{'; needsComma_ = false; }
    void endObject() { out_ += '}'; needsComma_ = true; }
    void beginArray() { separate(); out_ += '['; needsComma_ = false; }
    void endArray() { out_ += ']'; needsComma_ = true; }

    // Clears needsComma_ after the colon so that the value that follows gets no comma. The name is
    // written unescaped, so it must hold no quote, backslash or control character; the keys in the
    // tables below hold none.
    void key(const char* name)
    {
        separate();
        out_ += '"';
        out_ += name;
        out_ += "\":";
        needsComma_ = false;
    }

    // Works on UTF-8 bytes: quotes, backslashes and control characters are escaped, and the bytes
    // of multi-byte characters go out as they are.
    void string(const QString& text)
    {
        separate();
        out_ += '"';
        for (const char c : text.toUtf8()) {
            // Where char is signed, a byte such as 0xC3 is negative and would pass the test for
            // control characters below; the unsigned copy prevents that.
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
        // The longest value, the lowest 64-bit integer, takes 20 characters, so to_chars cannot
        // run out of room and its error code is not looked at.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        raw(QByteArray(digits, end - digits));
    }

    // `record` and `key` name the field in the error.
    void number(double value, const char* record, const char* key)
    {
        // JSON has no form for NaN or infinity, so the whole encoding is given up here.
        if (!std::isfinite(value))
            throw EncodeError(std::string("non-finite number in ") + record + '.' + key);
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr; // shortest round trip
        raw(QByteArray(digits, end - digits));
    }

    void uuid(const QUuid& id) { string(id.toString(QUuid::WithoutBraces).toUpper()); }

private:
    // Puts a comma before a key or value when something precedes it at the same level. For [1,2],
    // beginArray clears the flag, 1 is written bare and sets it, and 2 then gets its comma.
    // Closing a container sets it again for the next sibling.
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

// ---- Reading ------------------------------------------------------------------------

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One JSON object being decoded, with the path that names its fields in errors.
class Fields {
public:
    // Reads path_ rather than path in the body, since the parameter has already been moved from.
    Fields(const QJsonValue& value, QString path)
        : path_(std::move(path))
    {
        if (!value.isObject())
            fail(path_, "is not an object");
        object_ = value.toObject();
    }

    // Marked noreturn because it always throws, which lets the checks below go on without an else
    // branch.
    [[noreturn]] static void fail(const QString& path, const char* problem)
    {
        throw DecodeError((path + u' ').toStdString() + problem);
    }

    QString path(const char* key) const { return path_ + u'.' + QLatin1String(key); }

    // Tells a missing key from an explicit null so that the error can say which it was; neither is
    // accepted for a member that is not optional.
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
    // Takes two routes: a value held as a 64-bit integer is range-checked exactly, and anything
    // else is checked as a double.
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
        // The upper bound is exclusive and built as a power of two, because the largest 64-bit
        // integer has no exact double. For uint32 the bound is 2^32, so 4294967295 passes and
        // 4294967296 fails. The check must precede the cast, which is undefined for values outside
        // the type.
        if (number < static_cast<double>(std::numeric_limits<Integer>::min())
            || number >= std::ldexp(1.0, std::numeric_limits<Integer>::digits))
            fail(path, "is out of range");
        return static_cast<Integer>(number);
    }
    static QUuid asUuid(const QJsonValue& value, const QString& path)
    {
        // Checked before parsing because QUuid::fromString() reports bad text by returning a null
        // id, which would otherwise be stored as if it had been read. Static, so the pattern is
        // built once.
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

// ---- Field tables: each record's keys, in the order they are written ------------------

// One JSON field of a record: its key and the member it holds. An optional member is left
// out when absent and read as absent when its key is missing or null.
template <auto Member>
struct Field {
    // Must match the text in the data file; renaming a member leaves the file format alone as long
    // as this string stays.
    const char* key;
};

// Left undefined on purpose: a type without a specialization has no fields, and that is how Tabled
// tells records from plain values.
template <typename Record>
struct Table;

template <>
struct Table<ChatAttachment> {
    static constexpr const char* name = "ChatAttachment";
    // The member pointer is a template argument, so each entry has its own type and the tuple can
    // be walked at compile time.
    static constexpr auto fields = std::tuple {
        Field<&ChatAttachment::id> { "id" },
        Field<&ChatAttachment::name> { "name" },
        Field<&ChatAttachment::fileExtension> { "fileExtension" },
        Field<&ChatAttachment::isImage> { "isImage" },
        Field<&ChatAttachment::extractedText> { "extractedText" },
        Field<&ChatAttachment::note> { "note" },
        Field<&ChatAttachment::visualDescription> { "visualDescription" },
    };
};

template <>
struct Table<Message> {
    static constexpr const char* name = "Message";
    // The attachments member nests further records, whose own table is found through the vector
    // overloads.
    static constexpr auto fields = std::tuple {
        Field<&Message::id> { "id" },
        Field<&Message::role> { "role" },
        Field<&Message::text> { "text" },
        Field<&Message::created> { "created" },
        Field<&Message::interrupted> { "interrupted" },
        Field<&Message::attachments> { "attachments" },
    };
};

template <>
struct Table<Conversation> {
    static constexpr const char* name = "Conversation";
    static constexpr auto fields = std::tuple {
        Field<&Conversation::id> { "id" },
        Field<&Conversation::created> { "created" },
        Field<&Conversation::updated> { "updated" },
        Field<&Conversation::messages> { "messages" },
        Field<&Conversation::pinned> { "pinned" },
        Field<&Conversation::customTitle> { "customTitle" },
        Field<&Conversation::automaticTitle> { "automaticTitle" },
        Field<&Conversation::titledUserTurns> { "titledUserTurns" },
        Field<&Conversation::archivedAt> { "archivedAt" },
    };
};

template <>
struct Table<SavedMemory> {
    static constexpr const char* name = "SavedMemory";
    static constexpr auto fields = std::tuple {
        Field<&SavedMemory::id> { "id" },
        Field<&SavedMemory::text> { "text" },
        Field<&SavedMemory::created> { "created" },
    };
};

template <>
struct Table<AIProfile> {
    static constexpr const char* name = "AIProfile";
    static constexpr auto fields = std::tuple {
        Field<&AIProfile::name> { "name" },
        Field<&AIProfile::instructions> { "instructions" },
        Field<&AIProfile::formality> { "formality" },
        Field<&AIProfile::humor> { "humor" },
        Field<&AIProfile::expressiveness> { "expressiveness" },
        Field<&AIProfile::talkativeness> { "talkativeness" },
        Field<&AIProfile::responseLength> { "responseLength" },
        Field<&AIProfile::emoji> { "emoji" },
        Field<&AIProfile::slang> { "slang" },
    };
};

template <>
struct Table<UserProfile> {
    static constexpr const char* name = "UserProfile";
    static constexpr auto fields = std::tuple {
        Field<&UserProfile::name> { "name" },
        Field<&UserProfile::about> { "about" },
        Field<&UserProfile::photo> { "photo" },
    };
};

// schemaVersion is checked against 1 once everything else has been read.
template <>
struct Table<AppData> {
    static constexpr const char* name = "AppData";
    // A member without an entry here is not saved and comes back at its default after a reload. A
    // new member that is not optional makes documents written before it fail with "is missing", so
    // it needs an optional type or a way to convert them.
    static constexpr auto fields = std::tuple {
        Field<&AppData::schemaVersion> { "schemaVersion" },
        Field<&AppData::onboardingComplete> { "onboardingComplete" },
        Field<&AppData::walkthroughCompleted> { "walkthroughCompleted" },
        Field<&AppData::ai> { "ai" },
        Field<&AppData::user> { "user" },
        Field<&AppData::memoryEnabled> { "memoryEnabled" },
        Field<&AppData::memories> { "memories" },
        Field<&AppData::conversations> { "conversations" },
        Field<&AppData::selectedConversation> { "selectedConversation" },
        Field<&AppData::lightAppearance> { "lightAppearance" },
        Field<&AppData::accent> { "accent" },
        Field<&AppData::haptics> { "haptics" },
        Field<&AppData::aiHaptics> { "aiHaptics" },
        Field<&AppData::voiceID> { "voiceID" },
    };
};

// Limits the record overloads of writeValue and readValue to types with a table, so they do not
// compete with those for strings, numbers or vectors.
template <typename T>
concept Tabled = requires { Table<T>::fields; };

template <typename T>
constexpr bool isOptional = false;
// Matches a bare std::optional, so callers strip const and references from the member's type
// first.
template <typename T>
constexpr bool isOptional<std::optional<T>> = true;

// ---- Values: how each member type is written and read ----------------------------------

// The record and key a value belongs to, for the writer's error.
struct Place {
    const char* record;
    const char* key;
};

void writeValue(JsonWriter& w, const QUuid& value, Place) { w.uuid(value); }
void writeValue(JsonWriter& w, const QString& value, Place) { w.string(value); }
void writeValue(JsonWriter& w, bool value, Place) { w.boolean(value); }
// The one overload that uses its Place, since a double is the one value that can fail to be
// written.
void writeValue(JsonWriter& w, double value, Place place) { w.number(value, place.record, place.key); }
void writeValue(JsonWriter& w, std::int64_t value, Place) { w.integer(value); }
void writeValue(JsonWriter& w, std::uint32_t value, Place) { w.integer(value); }
// Every role other than user is written as "assistant", so a further role would need its own
// branch here and in readValue.
void writeValue(JsonWriter& w, Message::Role role, Place)
{
    w.string(role == Message::Role::user ? QStringLiteral("user") : QStringLiteral("assistant"));
}
// Bytes as padded Base64.
void writeValue(JsonWriter& w, const QByteArray& bytes, Place) { w.string(QString::fromLatin1(bytes.toBase64())); }
// Declared ahead of the bodies because records hold vectors and vectors hold records, so the two
// templates call each other.
template <typename Element>
void writeValue(JsonWriter& w, const std::vector<Element>& items, Place place);
template <Tabled Record>
void writeValue(JsonWriter& w, const Record& record, Place);

// Writes one member under its key. With voiceID set to 7 the output is "voiceID":7; with it absent
// nothing is written, not even the key.
template <typename Record, auto Member>
void writeField(JsonWriter& w, const Record& record, Field<Member> field)
{
    const auto& member = record.*Member;
    const Place place { Table<Record>::name, field.key };
    if constexpr (isOptional<std::remove_cvref_t<decltype(member)>>) {
        // Must come before key(), or the output would hold a key without a value.
        if (!member)
            return;
        w.key(field.key);
        writeValue(w, *member, place);
    } else {
        w.key(field.key);
        writeValue(w, member, place);
    }
}

template <Tabled Record>
void writeValue(JsonWriter& w, const Record& record, Place)
{
    w.beginObject();
    // The fold over the comma operator runs left to right, which is what makes the table order the
    // key order in the file.
    std::apply([&](const auto&... field) { (writeField(w, record, field), ...); }, Table<Record>::fields);
    w.endObject();
}

template <typename Element>
void writeValue(JsonWriter& w, const std::vector<Element>& items, Place place)
{
    w.beginArray();
    // Items share the vector's Place, so a bad number in a list is reported under the list's key,
    // without an index.
    for (const Element& item : items)
        writeValue(w, item, place);
    w.endArray();
}

void readValue(const QJsonValue& value, const QString& path, QUuid& out) { out = Fields::asUuid(value, path); }
void readValue(const QJsonValue& value, const QString& path, QString& out) { out = Fields::asString(value, path); }
void readValue(const QJsonValue& value, const QString& path, bool& out) { out = Fields::asBool(value, path); }
void readValue(const QJsonValue& value, const QString& path, double& out) { out = Fields::asDouble(value, path); }
void readValue(const QJsonValue& value, const QString& path, std::int64_t& out)
{
    out = Fields::asInteger<std::int64_t>(value, path);
}
void readValue(const QJsonValue& value, const QString& path, std::uint32_t& out)
{
    out = Fields::asInteger<std::uint32_t>(value, path);
}
// The match is exact and case-sensitive, so "User" is refused.
void readValue(const QJsonValue& value, const QString& path, Message::Role& out)
{
    const QString role = Fields::asString(value, path);
    if (role == QLatin1String("user"))
        out = Message::Role::user;
    else if (role == QLatin1String("assistant"))
        out = Message::Role::assistant;
    else
        Fields::fail(path, "is neither \"user\" nor \"assistant\"");
}
void readValue(const QJsonValue& value, const QString& path, QByteArray& out)
{
    const QByteArray text = Fields::asString(value, path).toLatin1();
    // The abort option turns characters outside the alphabet into a failure; by default they would
    // be skipped and the bytes would silently differ.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Qt also decodes text whose padding is missing, so the length is tested as well: "TQ==" gives
    // the byte M, while "TQ" is refused.
    if (text.size() % 4 != 0 || !decoded)
        Fields::fail(path, "is not padded Base64");
    out = *decoded;
}
template <typename Element>
void readValue(const QJsonValue& value, const QString& path, std::vector<Element>& out);
template <Tabled Record>
void readValue(const QJsonValue& value, const QString& path, Record& out);

template <typename Record, auto Member>
void readField(const Fields& f, Record& record, Field<Member> field)
{
    auto& member = record.*Member;
    using Member_t = std::remove_cvref_t<decltype(member)>;
    if constexpr (isOptional<Member_t>) {
        // Clears the default first. walkthroughCompleted starts as false, so without this a
        // missing key would read as false and be written back on the next save, instead of staying
        // absent.
        member = std::nullopt;
        if (const auto value = f.optional(field.key)) {
            // Read into a fresh value, so a vector inside an optional starts empty, as readValue
            // for vectors expects.
            typename Member_t::value_type read {};
            readValue(*value, f.path(field.key), read);
            member = std::move(read);
        }
    } else {
        readValue(f.required(field.key), f.path(field.key), member);
    }
}

template <Tabled Record>
void readValue(const QJsonValue& value, const QString& path, Record& out)
{
    const Fields f(value, path);
    // Runs in table order, and the first bad field throws, so an error names the earliest problem
    // and leaves the later fields of out untouched.
    std::apply([&](const auto&... field) { (readField(f, out, field), ...); }, Table<Record>::fields);
}

// Appends without clearing, so out must arrive empty; it does, because decoding starts from a new
// AppData.
template <typename Element>
void readValue(const QJsonValue& value, const QString& path, std::vector<Element>& out)
{
    if (!value.isArray())
        Fields::fail(path, "is not an array");
    const QJsonArray items = value.toArray();
    for (qsizetype i = 0; i < items.size(); ++i) {
        Element item {};
        // The index becomes part of the path, giving errors such as
        // "AppData.conversations[0].messages[2].text is missing".
        readValue(items[i], path + QStringLiteral("[%1]").arg(i), item);
        out.push_back(std::move(item));
    }
}

AppData readAppData(const QJsonValue& value)
{
    const QString path = QStringLiteral("AppData");
    AppData data;
    readValue(value, path, data);
    // Comes after the fields are read, so a document with another version and a missing key is
    // reported for the missing key.
    if (data.schemaVersion != 1)
        Fields::fail(path + QStringLiteral(".schemaVersion"), "is not 1");
    return data;
}
}

// The writer is local, so output gathered before a failure is dropped with it.
AppDataCoding::Encoded AppDataCoding::encode(const AppData& data)
{
    try {
        JsonWriter writer;
        writeValue(writer, data, { Table<AppData>::name, "" });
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
        // A root that is not an object is passed on as an array, so that Fields refuses it with
        // "AppData is not an object" instead of it being read as an empty object with missing
        // keys.
        return { readAppData(json.isObject() ? QJsonValue(json.object()) : QJsonValue(json.array())), {} };
    } catch (const DecodeError& error) {
        return { std::nullopt, QString::fromStdString(error.what()) };
    }
}
