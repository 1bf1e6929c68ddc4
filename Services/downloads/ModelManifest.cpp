/*
 * Turns a revision's file list from JSON into a manifest and back, and selects the entries fit for
 * an asset folder. Decoding hands the parser a callback that converts each sibling as soon as its
 * JSON is complete, so a bad entry or an exceeded limit ends the parse at once. Decoding does not
 * apply the path rules: siblings may hold paths with ".." or extra folders, and files() filters
 * them at each call. Code that writes to disk must therefore work from files(), not from siblings.
 */
#include "ModelManifest.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::json;

constexpr const char* knownFileNames[] = { "model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt",
    "lexicon-gb-en.txt", "tokenizer.model", "merges.txt", "chat_template.jinja" };

// Splitting on "/" turns a leading, trailing or doubled slash into an empty piece, and an empty
// path into one empty piece, so the empty check refuses all of these: "/a" gives "" and "a".
bool piecesArePlain(const QStringList& pieces)
{
    for (const QString& piece : pieces) {
        if (piece.isEmpty() || piece == u"." || piece == u".." || piece.contains(u'\\'))
            return false;
    }
    return true;
}

[[noreturn]] void refuse(const std::string& what)
{
    throw ModelManifest::DecodingError("The model download information couldn't be read: " + what);
}

const Json& required(const Json& object, const char* key, const std::string& where)
{
    // A key whose value is null counts as present here; the caller's type check then refuses it.
    const auto found = object.find(key);
    if (found == object.end())
        refuse("\"" + std::string(key) + "\" is missing" + where);
    return *found;
}

QString text(const Json& value, const char* key, const std::string& where)
{
    if (!value.is_string())
        refuse("\"" + std::string(key) + "\" is not a string" + where);
    return QString::fromStdString(value.get<std::string>());
}

// A file path: a string without NUL bytes, which no file name can hold.
QString path(const Json& value, const char* key, const std::string& where)
{
    // JSON can carry a NUL as an escape, and QString keeps it, so it has to be looked for
    // explicitly.
    const QString path = text(value, key, where);
    if (path.contains(QChar(u'\0')))
        refuse("\"" + std::string(key) + "\" contains a NUL byte" + where);
    return path;
}

qint64 integer(const Json& value, const char* key, const std::string& where)
{
    // A number written with a fraction or exponent, such as 5.0, is parsed as floating point and
    // refused.
    if (!value.is_number_integer())
        refuse("\"" + std::string(key) + "\" is not an integer" + where);
    return value.get<qint64>();
}

// A byte count: a whole number from 0 to maximumTotalBytes.
qint64 byteCount(const Json& value, const char* key, const std::string& where)
{
    // Read unsigned first: a count above the signed range must not wrap to a small one.
    const bool inRange = value.is_number_unsigned()
        ? value.get<std::uint64_t>() <= std::uint64_t(ModelManifest::maximumTotalBytes)
        : integer(value, key, where) >= 0;
    if (!inRange)
        refuse("\"" + std::string(key) + "\" is out of range" + where);
    // The value is at most 2^50 by now, so reading it as signed keeps it exact.
    return value.get<qint64>();
}

// The value at `key`, or nullptr when it is absent or null.
const Json* optional(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

ModelManifest::File decodeFile(const Json& json, std::size_t index)
{
    // Appended to each message to locate the entry, as in: "size" is out of range in sibling 3.
    // The index counts from 0.
    const std::string where = " in sibling " + std::to_string(index);
    if (!json.is_object())
        refuse("sibling " + std::to_string(index) + " is not an object");
    ModelManifest::File file;
    file.rfilename = path(required(json, "rfilename", where), "rfilename", where);
    if (const Json* value = optional(json, "remotePath"))
        file.remotePath = path(*value, "remotePath", where);
    if (const Json* value = optional(json, "blobId"))
        file.blobId = text(*value, "blobId", where);
    if (const Json* value = optional(json, "size"))
        file.size = byteCount(*value, "size", where);
    if (const Json* value = optional(json, "lfs")) {
        if (!value->is_object())
            refuse("\"lfs\" is not an object" + where);
        // Both keys are required once an LFS record is present. Its size may differ from the
        // entry's own; expectedSize() then uses the LFS one.
        file.lfs = ModelManifest::File::LFS { text(required(*value, "sha256", where), "sha256", where),
            byteCount(required(*value, "size", where), "size", where) };
    }
    return file;
}

// Collects the entries of the top-level "siblings" list while the document is parsed.
class SiblingReader {
public:
    std::vector<ModelManifest::File> siblings;

    // A parser callback: false drops `parsed` from the document.
    bool read(int depth, Json::parse_event_t event, const Json& parsed)
    {
        using Event = Json::parse_event_t;
        // Depth 1 is directly inside the top-level object, so a "siblings" key nested deeper is
        // ignored. Any other top-level key clears both flags, which keeps a different list from
        // being taken for this one.
        if (depth == 1 && event == Event::key) {
            inSiblings_ = false;
            atSiblingsKey_ = parsed == "siblings";
        } else if (depth == 1 && event == Event::array_start && atSiblingsKey_) {
            // A repeated key replaces the earlier list, as it would in the whole document.
            inSiblings_ = true;
            siblings.clear();
            total_ = 0;
        } else if (depth == 1 && event == Event::array_end) {
            inSiblings_ = false;
        } else if (inSiblings_ && depth == 2
            && (event == Event::object_end || event == Event::array_end || event == Event::value)) {
            // List elements complete at depth 2; objects inside them, such as "lfs", end at depth
            // 3 and stay until their entry is decoded. Bare values and nested arrays come here
            // too, so that decodeFile refuses them instead of their being skipped.
            add(parsed);
            return false;
        }
        return true;
    }

private:
    bool atSiblingsKey_ = false;
    bool inSiblings_ = false;
    qint64 total_ = 0;

    void add(const Json& entry)
    {
        // Checked before decoding, so entry 20,000 is accepted and the next one refused.
        if (siblings.size() == ModelManifest::maximumEntries)
            refuse("it lists more than " + std::to_string(ModelManifest::maximumEntries) + " files");
        siblings.push_back(decodeFile(entry, siblings.size()));
        // Each size is at most maximumTotalBytes, so this sum cannot overflow.
        total_ += siblings.back().expectedSize().value_or(0);
        if (total_ > ModelManifest::maximumTotalBytes)
            refuse("the file sizes add up to more than " + std::to_string(ModelManifest::maximumTotalBytes) + " bytes");
    }
};

}

bool ModelManifest::isPlainRelativePath(const QString& path)
{
    const QStringList pieces = path.split(u'/');
    return pieces.size() <= 5 && piecesArePlain(pieces);
}

bool ModelManifest::isSelectable(const QString& path)
{
    const QStringList pieces = path.split(u'/');
    const bool shapeAllowed = pieces.size() == 1
        || (pieces.size() == 2 && (pieces[0] == u"voices" || pieces[0] == u"espeak-ng-data" || pieces[0] == u"onnx"))
        || (pieces.size() >= 3 && pieces.size() <= 5 && pieces[0] == u"espeak-ng-data");
    if (!shapeAllowed || !piecesArePlain(pieces))
        return false;
    // Decides for "onnx/" before the general endings are tried: "onnx/model.onnx" passes,
    // "onnx/config.json" does not.
    if (pieces.size() == 2 && pieces[0] == u"onnx")
        return path.endsWith(u".onnx");
    // Under "espeak-ng-data/" the name and ending do not matter, as the shape and pieces were
    // checked above.
    if (path.startsWith(u"espeak-ng-data/") || path.endsWith(u".json") || path.endsWith(u".safetensors"))
        return true;
    // Compares the whole path, so these names count only at the top level: "tokens.txt" passes,
    // "voices/tokens.txt" does not.
    for (const char* name : knownFileNames) {
        if (path == QLatin1String(name))
            return true;
    }
    return false;
}

std::vector<ModelManifest::File> ModelManifest::files() const
{
    std::vector<File> selected;
    for (const File& file : siblings) {
        // Entries that fail are left out silently, not reported. The remote path gets the looser
        // rule, with no limit on folders or endings.
        if (isSelectable(file.rfilename) && (!file.remotePath || isPlainRelativePath(*file.remotePath)))
            selected.push_back(file);
    }
    return selected;
}

qint64 ModelManifest::totalBytes() const
{
    qint64 total = 0;
    for (const File& file : files()) {
        // Decoded sizes are already in range; the clamp covers manifests filled in by code, whose
        // sizes nothing has checked.
        const qint64 size = std::clamp<qint64>(file.expectedSize().value_or(0), 0, maximumTotalBytes);
        total = std::min(total + size, maximumTotalBytes);
    }
    return total;
}

QByteArray ModelManifest::encoded() const
{
    // The ordered type keeps keys as inserted; the plain one would sort them.
    nlohmann::ordered_json json;
    json["sha"] = sha.toStdString();
    // Set explicitly so that an empty list is written as [] and not null, which decode would
    // refuse.
    json["siblings"] = nlohmann::ordered_json::array();
    for (const File& file : siblings) {
        nlohmann::ordered_json entry;
        entry["rfilename"] = file.rfilename.toStdString();
        if (file.remotePath)
            entry["remotePath"] = file.remotePath->toStdString();
        if (file.blobId)
            entry["blobId"] = file.blobId->toStdString();
        if (file.size)
            entry["size"] = *file.size;
        if (file.lfs) {
            nlohmann::ordered_json lfs;
            lfs["sha256"] = file.lfs->sha256.toStdString();
            lfs["size"] = file.lfs->size;
            entry["lfs"] = lfs;
        }
        json["siblings"].push_back(entry);
    }
    return QByteArray::fromStdString(json.dump());
}

ModelManifest ModelManifest::decode(const QByteArray& document)
{
    if (document.size() > maximumDocumentBytes)
        refuse("it is larger than " + std::to_string(maximumDocumentBytes / 1'048'576) + " MiB");
    SiblingReader reader;
    // Each entry of the top-level "siblings" list is decoded as soon as it is parsed and
    // dropped from the document, so memory holds one entry's JSON at a time.
    const Json json = Json::parse(document.begin(), document.end(),
        [&reader](int depth, Json::parse_event_t event, Json& parsed) { return reader.read(depth, event, parsed); },
        false);
    // With exceptions turned off, a syntax error yields a discarded value; DecodingError thrown
    // inside the callback still passes through.
    if (json.is_discarded())
        refuse("it is not JSON");
    if (!json.is_object())
        refuse("it is not a JSON object");
    ModelManifest manifest;
    manifest.sha = text(required(json, "sha", ""), "sha", "");
    if (!required(json, "siblings", "").is_array())
        refuse("\"siblings\" is not a list");
    // The parsed document's own list is empty by now, since the callback dropped each entry; the
    // reader holds the files.
    manifest.siblings = std::move(reader.siblings);
    return manifest;
}
