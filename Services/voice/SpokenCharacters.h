#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A text as its user-perceived characters (extended grapheme clusters), each its own string.
class SpokenCharacters {
public:
    SpokenCharacters() = default;
    explicit SpokenCharacters(const QString& text);

    [[nodiscard]] qsizetype size() const { return qsizetype(characters_.size()); }
    [[nodiscard]] bool empty() const { return characters_.empty(); }
    [[nodiscard]] const QString& operator[](qsizetype i) const { return characters_[std::size_t(i)]; }
    [[nodiscard]] const QString& back() const { return characters_.back(); }

    [[nodiscard]] SpokenCharacters left(qsizetype count) const;
    // The `count` characters from `from` on; all of them to the end when `count` is -1.
    [[nodiscard]] SpokenCharacters mid(qsizetype from, qsizetype count = -1) const;
    // The pieces between runs of whitespace, without empty ones.
    [[nodiscard]] std::vector<SpokenCharacters> words() const;

    void append(const QString& character) { characters_.push_back(character); }
    void append(const SpokenCharacters& other);
    void clear() { characters_.clear(); }

    static QString join(const SpokenCharacters& characters);
    // A character with the Unicode White_Space property.
    static bool isWhitespace(const QString& character);

private:
    std::vector<QString> characters_;
};
