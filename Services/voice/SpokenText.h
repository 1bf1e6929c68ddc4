#pragma once

#include <QString>
#include <QStringList>

// Reply text made ready for speech: cleaned of Markdown, code and emoji, and packed into short
// phrases of whole words. Lengths count user-perceived characters.
namespace SpokenText {

// The cleaned phrases of `text` in order, none empty and none longer than `limit` characters.
// Blocked text becomes the refusal sentence; a phrase ends early at a sentence end once it is
// longer than 44 characters.
QStringList chunks(const QString& text, int limit);

// Every phrase of a finished reply, in order.
QStringList readAloudChunks(const QString& text);

}
