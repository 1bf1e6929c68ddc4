#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// A JSON syntax error, naming the file and the byte where reading stopped.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A forward reader over one JSON text, for files read in a single pass. Every read checks the
// syntax and throws JsonError; nesting is bounded.
class JsonReader {
public:
    JsonReader(std::string_view text, std::string name);

    char peek();  // the first character of the next value, after white space; 0 at the end
    void expect(char character);
    bool consumeIf(char character);
    std::string readString();
    void readNull();
    void skipValue(int depth = 0);
    void expectEnd();
    [[noreturn]] void fail(const std::string& what) const;

private:
    void skipWhitespace();
    void readHex4(unsigned& value);

    std::string_view text_;
    std::string name_;
    std::size_t pos_ = 0;
};
