/*
 * Turns a text into a list of grapheme clusters once, on construction, so that counting, cutting
 * and joining never split an accent or emoji the way UTF-16 offsets could. The slicing methods
 * copy their characters into a new object, so a part stays valid when its source changes. Joining
 * all characters gives back the text they were cut from.
 */
#include "SpokenCharacters.h"

#include <QTextBoundaryFinder>

#include <algorithm>

SpokenCharacters::SpokenCharacters(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder gives -1 once no boundary is left, which also ends the loop at once for an empty
    // text.
    for (qsizetype end = finder.toNextBoundary(); end != -1 && end > start; end = finder.toNextBoundary()) {
        characters_.push_back(text.mid(start, end - start));
        start = end;
    }
}

SpokenCharacters SpokenCharacters::left(qsizetype count) const
{
    SpokenCharacters part;
    // Only the upper end is capped, so `count` must not be negative.
    part.characters_.assign(characters_.begin(), characters_.begin() + std::min(count, size()));
    return part;
}

SpokenCharacters SpokenCharacters::mid(qsizetype from, qsizetype count) const
{
    SpokenCharacters part;
    if (from < size()) {
        // With 10 characters, from 8 and count 5, the end is capped at 10 and two characters come
        // back.
        const qsizetype end = count < 0 ? size() : std::min(size(), from + count);
        part.characters_.assign(characters_.begin() + from, characters_.begin() + end);
    }
    return part;
}

std::vector<SpokenCharacters> SpokenCharacters::words() const
{
    std::vector<SpokenCharacters> pieces;
    SpokenCharacters word;
    for (const QString& character : characters_) {
        if (isWhitespace(character)) {
            if (!word.empty())
                pieces.push_back(std::move(word));
            // A moved-from vector has no promised content, so it is emptied before the next word.
            word.clear();
        } else {
            word.append(character);
        }
    }
    if (!word.empty())
        pieces.push_back(std::move(word));
    return pieces;
}

void SpokenCharacters::append(const SpokenCharacters& other)
{
    characters_.insert(characters_.end(), other.characters_.begin(), other.characters_.end());
}

QString SpokenCharacters::join(const SpokenCharacters& characters)
{
    QString text;
    for (const QString& character : characters.characters_)
        text += character;
    return text;
}

bool SpokenCharacters::isWhitespace(const QString& character)
{
    // QChar::isSpace: the space, line and paragraph separators, tab to carriage return and U+0085.
    return character.size() == 1 && character.front().isSpace();
}
