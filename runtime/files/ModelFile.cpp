/*
 * Opens, reads and parses files within bounds, and reports a refusal as a ModelFileError whose
 * kind tells the cause. readJson() chains the steps: openRegular() gives a descriptor and a size,
 * read() holds that size against the limit before it allocates, and parseJson() watches the
 * nesting while it parses.
 */
#include "ModelFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmio::modelfile {

namespace {

// Closes the descriptor on every way out of read(), thrown errors included. Copying is deleted
// because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int descriptor)
        : descriptor_(descriptor)
    {
    }
    ~Descriptor() { ::close(descriptor_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return descriptor_; }

private:
    int descriptor_;
};

[[noreturn]] void failSystem(const char* action, int error)
{
    throw ModelFileError(error == ENOENT ? ModelFileError::Kind::missing : ModelFileError::Kind::unreadable,
        std::string(action) + ": " + std::strerror(error));
}

struct DepthExceeded { };

}

RegularFile openRegular(const std::filesystem::path& path)
{
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        failSystem("cannot open", errno);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        failSystem("cannot open", error);
    }
    // Tested on the open descriptor rather than the path, so the file checked is the file read.
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        throw ModelFileError(ModelFileError::Kind::notRegular, "is not a regular file");
    }
    return { descriptor, static_cast<std::uintmax_t>(status.st_size) };
}

std::string read(const std::filesystem::path& path, std::uintmax_t limit, std::size_t padding)
{
    const RegularFile opened = openRegular(path);
    const Descriptor file(opened.descriptor);
    const std::uintmax_t size = opened.size;
    if (size > limit)
        throw ModelFileError(ModelFileError::Kind::tooLarge,
            "is " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " it may have");
    std::string bytes;
    // Reserved before the resize so that the padding lies within the capacity: a 100-byte file
    // with padding 64 gets room for at least 164 bytes while size() stays 100.
    bytes.reserve(static_cast<std::size_t>(size) + padding);
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    // One call may return only part of the file, so each pass asks for what is left; an
    // interrupted call is repeated.
    while (done < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            failSystem("cannot be read", errno);
        if (count == 0)
            throw ModelFileError(ModelFileError::Kind::unreadable, "cannot be read: it shrank while it was read");
        done += static_cast<std::size_t>(count);
    }
    return bytes;
}

nlohmann::json parseJson(const std::string& text)
{
    const nlohmann::json::parser_callback_t bounded = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        // An event at depth 64 passes; one at 65 throws, which ends the parse there.
        if (static_cast<std::size_t>(depth) > jsonDepthLimit)
            throw DepthExceeded {};
        return true;
    };
    nlohmann::json json;
    try {
        // With false, a syntax error gives a discarded value instead of an exception;
        // DepthExceeded still comes through from the callback.
        json = nlohmann::json::parse(text, bounded, false);
    } catch (const DepthExceeded&) {
        throw ModelFileError(ModelFileError::Kind::invalidJson,
            "nests deeper than the " + std::to_string(jsonDepthLimit) + " levels it may have");
    }
    if (json.is_discarded())
        throw ModelFileError(ModelFileError::Kind::invalidJson, "is not valid JSON");
    return json;
}

nlohmann::json readJson(const std::filesystem::path& path, std::uintmax_t limit)
{
    return parseJson(read(path, limit));
}

}
