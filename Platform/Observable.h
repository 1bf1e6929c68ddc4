#pragma once

#include <utility>

// Assigns `value` to `field` and tells whether it changed; setters emit their change
// signal only then.
template <typename T, typename U>
[[nodiscard]] bool assignIfChanged(T& field, U&& value)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    return true;
}
