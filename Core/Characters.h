#pragma once

#include <QString>

// User-perceived characters: every length limit counts extended grapheme clusters,
// not bytes or UTF-16 units.
namespace Characters {

qsizetype count(const QString& text);

// The first `limit` user-perceived characters of `text` (all of it when shorter).
QString prefix(const QString& text, qsizetype limit);

}
