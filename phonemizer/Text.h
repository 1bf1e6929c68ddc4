#pragma once

#include <string>
#include <string_view>

// UTF-8 text helpers of the phonemizer. A character is one Unicode code point: every phoneme
// symbol is one, and the rules compare letters one by one.
namespace Text {

std::u32string toUtf32(std::string_view text);
char32_t decodeNext(std::string_view text, std::size_t& position);  // advances past one code point
std::string toUtf8(std::u32string_view text);
void appendUtf8(std::string& out, char32_t character);
std::size_t length(std::string_view text);  // in code points

bool isAscii(std::string_view text);
bool isLetter(char32_t character);     // general category L
bool isUppercase(char32_t character);  // the Uppercase property
bool isNumeric(char32_t character);    // has a numeric value
bool isAsciiLetter(char32_t character);
bool isWhitespace(char32_t character);

std::string lower(std::string_view text);
std::string upper(std::string_view text);
std::string capitalizedWords(std::string_view text);  // first letter of each word upper, the rest lower
std::string upperFirst(std::string_view text);        // first character upper, the rest unchanged
std::string nfkc(std::string_view text);
std::string nfc(std::string_view text);
std::string withoutDiacritics(std::string_view text);  // NFD with the combining marks dropped, then NFC

bool endsWith(std::string_view text, std::string_view suffix);
bool startsWith(std::string_view text, std::string_view prefix);
std::string replaceAll(std::string text, std::string_view from, std::string_view to);
std::string removeAll(std::string_view text, char character);

}  // namespace Text
