#pragma once

#include <QString>

// Emoji-free text for voice mode and for titles.
namespace VoiceReplyText {

// `text` without every character that holds a zero-width joiner, variation selector 16, a combining
// enclosing keycap, or a non-ASCII scalar with the Unicode emoji property.
QString plain(const QString& text);

}
