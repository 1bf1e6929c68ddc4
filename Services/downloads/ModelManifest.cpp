#include "ModelManifest.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace {

using Json = nlohmann::json;

constexpr const char* knownFileNames[] = { "model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt",
    "lexicon-gb-en.txt", "tokenizer.model", "merges.txt", "chat_template.jinja" };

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

qint64 integer(const Json& value, const char* key, const std::string& where)
{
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
    const std::string where = " in sibling " + std::to_string(index);
    if (!json.is_object())
        refuse("sibling " + std::to_string(index) + " is not an object");
    ModelManifest::File file;
    file.rfilename = text(required(json, "rfilename", where), "rfilename", where);
    if (const Json* value = optional(json, "remotePath"))
        file.remotePath = text(*value, "remotePath", where);
    if (const Json* value = optional(json, "blobId"))
        file.blobId = text(*value, "blobId", where);
    if (const Json* value = optional(json, "size"))
        file.size = byteCount(*value, "size", where);
    if (const Json* value = optional(json, "lfs")) {
        if (!value->is_object())
            refuse("\"lfs\" is not an object" + where);
        file.lfs = ModelManifest::File::LFS { text(required(*value, "sha256", where), "sha256", where),
            byteCount(required(*value, "size", where), "size", where) };
    }
    return file;
}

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
        || (pieces.size() == 2 && (pieces[0] == u"voices" || pieces[0] == u"espeak-ng-data"))
        || (pieces.size() >= 3 && pieces.size() <= 5 && pieces[0] == u"espeak-ng-data");
    if (!shapeAllowed || !piecesArePlain(pieces))
        return false;
    if (path.startsWith(u"espeak-ng-data/") || path.endsWith(u".json") || path.endsWith(u".safetensors"))
        return true;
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
        if (isSelectable(file.rfilename) && (!file.remotePath || isPlainRelativePath(*file.remotePath)))
            selected.push_back(file);
    }
    return selected;
}

qint64 ModelManifest::totalBytes() const
{
    qint64 total = 0;
    for (const File& file : files()) {
        const qint64 size = std::clamp<qint64>(file.expectedSize().value_or(0), 0, maximumTotalBytes);
        total = std::min(total + size, maximumTotalBytes);
    }
    return total;
}

QByteArray ModelManifest::encoded() const
{
    nlohmann::ordered_json json;
    json["sha"] = sha.toStdString();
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
    const Json json = Json::parse(document.begin(), document.end(), nullptr, false);
    if (json.is_discarded())
        refuse("it is not JSON");
    if (!json.is_object())
        refuse("it is not a JSON object");
    ModelManifest manifest;
    manifest.sha = text(required(json, "sha", ""), "sha", "");
    const Json& siblings = required(json, "siblings", "");
    if (!siblings.is_array())
        refuse("\"siblings\" is not a list");
    qint64 total = 0;
    for (std::size_t index = 0; index < siblings.size(); ++index) {
        manifest.siblings.push_back(decodeFile(siblings[index], index));
        // Each size is at most maximumTotalBytes, so this sum cannot overflow.
        total += manifest.siblings.back().expectedSize().value_or(0);
        if (total > maximumTotalBytes)
            refuse("the file sizes add up to more than " + std::to_string(maximumTotalBytes) + " bytes");
    }
    return manifest;
}
