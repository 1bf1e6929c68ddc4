#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace velmio::runtime {

// A tensor operation refused its operands: mismatched shapes or widths, an axis the
// tensor lacks, an index outside a table. Unlike VELMIO_ASSERT this is a checked
// failure of data that came from outside (a model file, a caller), never an abort.
class TensorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value or the message of the failure that prevented it.
template <class T> class Result {
public:
    Result(T value)
        : state_(std::move(value))
    {
    }
    static Result failure(std::string message) { return Result(Failure{std::move(message)}); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // The message of a failed result; empty for a value.
    const std::string& error() const
    {
        static const std::string none;
        return ok() ? none : std::get<1>(state_).message;
    }
    // The value; a failed result throws its message as a TensorError, so that code
    // inside attempt() can chain results without checking each one.
    T& value() &
    {
        if (!ok())
            throw TensorError(error());
        return std::get<0>(state_);
    }
    T&& value() && { return std::move(value()); }
    const T& value() const&
    {
        if (!ok())
            throw TensorError(error());
        return std::get<0>(state_);
    }

private:
    struct Failure {
        std::string message;
    };
    explicit Result(Failure failure)
        : state_(std::move(failure))
    {
    }
    std::variant<T, Failure> state_;
};

// The success of an operation with no value.
struct Done {};

// Runs `work`; its value, or the message of the TensorError it raised.
template <class Work> auto attempt(Work&& work) -> Result<decltype(work())>
{
    using Value = decltype(work());
    try {
        return Result<Value>(work());
    } catch (const TensorError& error) {
        return Result<Value>::failure(error.what());
    }
}

[[noreturn]] inline void failTensor(std::string message)
{
    throw TensorError(std::move(message));
}

}
