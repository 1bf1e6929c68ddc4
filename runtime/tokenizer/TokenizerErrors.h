#pragma once

#include <stdexcept>
#include <string>

// A model folder's tokenizer files are missing, unreadable or inconsistent. The message
// names the file and the field or value at fault.
class TokenizerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The files ask for a tokenizer class or component this library does not implement. Kept
// apart so that a caller never mistakes it for a damaged file, and never falls back to a
// generic tokenizer.
class UnsupportedTokenizerError : public TokenizerError {
public:
    using TokenizerError::TokenizerError;
};

// The folder has no chat template: neither chat_template.jinja nor a "chat_template" in
// tokenizer_config.json.
class MissingChatTemplateError : public TokenizerError {
public:
    MissingChatTemplateError() : TokenizerError("This model has no chat template.") {}
};
