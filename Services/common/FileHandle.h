/*
 * Makes a descriptor a move-only value, with a negative number standing for "nothing held", so
 * that one handle at a time is responsible for closing it.
 */
#pragma once

#include <unistd.h>
#include <utility>

// Owns one POSIX file descriptor and closes it on destruction.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int descriptor)
        : descriptor_(descriptor)
    {
    }
    FileHandle(FileHandle&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, -1))
    {
    }
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        // Without this test a self-move would close the descriptor and leave the handle empty.
        if (this != &other) {
            close();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    // The result of closing is dropped here; call close() first where a failure matters.
    ~FileHandle() { close(); }

    [[nodiscard]] int descriptor() const { return descriptor_; }
    [[nodiscard]] bool isOpen() const { return descriptor_ >= 0; }

    // Returns ::close()'s result; 0 when nothing was open.
    int close()
    {
        if (descriptor_ < 0)
            return 0;
        // The member becomes -1 before the call, so even a failed close isn't repeated on a number
        // the system may have reused.
        return ::close(std::exchange(descriptor_, -1));
    }

private:
    int descriptor_ = -1;
};
