#pragma once

#include "AppData.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The data file's JSON form: compact, keys in declaration order, UUIDs upper-case, times
// as seconds since 2001-01-01 UTC, bytes as padded Base64, absent optionals left out.
namespace AppDataCoding {

struct Encoded {
    std::optional<QByteArray> document;
    QString error; // set when document is absent: names the field that could not be written
};

struct Decoded {
    std::optional<AppData> data;
    QString error; // set when data is absent: names the field and the problem
};

// Fails only for a double that is not finite.
Encoded encode(const AppData& data);

// Refuses the whole document for any bad value (a string holding a lone surrogate escape
// among them), missing required key or a schemaVersion other than 1; keys that name no
// field are ignored. Whatever it accepts, encode() writes back so that it decodes equal.
Decoded decode(const QByteArray& document);

}
