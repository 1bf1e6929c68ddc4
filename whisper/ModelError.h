#pragma once

#include <stdexcept>

namespace whisper {

// A model folder whose files are missing, unreadable or do not fit a Whisper model; the
// message names the file and what is wrong, in words a user can act on.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}
