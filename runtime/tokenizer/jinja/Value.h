#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace jinja {

class Value;
using Array = std::vector<Value>;
// Keys keep their insertion order, as Python dicts do: `tojson` of a tool definition
// must print its fields in the order they were given.
using Object = std::vector<std::pair<std::string, Value>>;

struct Arguments;
// A function a template can call: a built-in global (`range`, `namespace`) or a macro.
using Function = std::function<Value(Arguments&)>;

// One template value with Python's semantics: truthiness, str(), equality, JSON form.
// Arrays and objects are shared and immutable once built; a namespace is the one object
// that `{% set ns.name = ... %}` may change in place.
class Value {
public:
    enum class Kind { Undefined, None, Boolean, Integer, Float, String, List, Dict, Namespace, Callable };

    Value() = default;
    Value(std::nullptr_t) : payload_(nullptr) {}
    Value(bool value) : payload_(value) {}
    Value(int value) : payload_(static_cast<std::int64_t>(value)) {}
    Value(std::int64_t value) : payload_(value) {}
    Value(double value) : payload_(value) {}
    // Strings, lists and dicts built while rendering are charged to the render's budget
    // (RenderBudget.h), and throw std::length_error past it.
    Value(const char* value) : Value(std::string(value)) {}
    Value(std::string value);
    Value(std::string_view value) : Value(std::string(value)) {}
    Value(Array value);
    Value(Object value);
    Value(Function function) : payload_(std::make_shared<const Function>(std::move(function))) {}

    static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }
    static Value object(std::initializer_list<std::pair<std::string, Value>> entries) { return Value(Object(entries)); }
    static Value makeNamespace(Object attributes);

    [[nodiscard]] Kind kind() const;
    [[nodiscard]] bool isUndefined() const { return kind() == Kind::Undefined; }
    [[nodiscard]] bool isNone() const { return kind() == Kind::None; }
    [[nodiscard]] bool isBoolean() const { return kind() == Kind::Boolean; }
    [[nodiscard]] bool isInteger() const { return kind() == Kind::Integer; }
    [[nodiscard]] bool isFloat() const { return kind() == Kind::Float; }
    [[nodiscard]] bool isNumber() const { return isInteger() || isFloat(); }
    [[nodiscard]] bool isString() const { return kind() == Kind::String; }
    [[nodiscard]] bool isArray() const { return kind() == Kind::List; }
    [[nodiscard]] bool isObject() const { return kind() == Kind::Dict; }
    [[nodiscard]] bool isNamespace() const { return kind() == Kind::Namespace; }
    [[nodiscard]] bool isFunction() const { return kind() == Kind::Callable; }

    // Accessors; the caller has checked the kind.
    [[nodiscard]] bool asBoolean() const { return std::get<bool>(payload_); }
    [[nodiscard]] std::int64_t asInteger() const { return std::get<std::int64_t>(payload_); }
    [[nodiscard]] double asNumber() const;
    [[nodiscard]] const std::string& asString() const { return *std::get<std::shared_ptr<const std::string>>(payload_); }
    [[nodiscard]] const Array& asArray() const { return *std::get<ArrayHolder>(payload_).items; }
    // Objects and namespaces.
    [[nodiscard]] const Object& asObject() const { return *std::get<ObjectHolder>(payload_).entries; }
    [[nodiscard]] const Function& asFunction() const { return *std::get<std::shared_ptr<const Function>>(payload_); }

    // The entry of an object or namespace, or null.
    [[nodiscard]] const Value* find(std::string_view key) const;
    // Adds or replaces an attribute of a namespace.
    void setAttribute(const std::string& name, Value value) const;
    // Drops every attribute of a namespace, which ends any reference cycle through it
    // (`{% set ns.self = ns %}`).
    void clearAttributes() const;
    // How deep lists and dicts nest inside this value: 0 for a scalar or a namespace.
    [[nodiscard]] int depth() const;

    [[nodiscard]] bool truthy() const;
    // Python's str(): strings as they are, None as "None", lists and dicts in repr form.
    [[nodiscard]] std::string str() const;
    [[nodiscard]] std::string repr() const;
    // json.dumps of the value. Throws std::length_error past the render's text budget or
    // when namespaces nest too deep.
    struct JsonFormat {
        std::int64_t indent = -1; // < 0: everything on one line
        std::string itemSeparator; // empty: ", " on one line, "," with an indent
        std::string keySeparator = ": ";
        bool sortKeys = false;
        bool ensureAscii = false;
    };
    [[nodiscard]] std::string toJson(const JsonFormat& format) const;
    [[nodiscard]] std::string toJson() const { return toJson(JsonFormat{}); }

    friend bool operator==(const Value& a, const Value& b);

private:
    struct Undefined {};
    struct ArrayHolder {
        std::shared_ptr<const Array> items;
        int depth;
    };
    struct ObjectHolder {
        std::shared_ptr<Object> entries;
        bool isNamespace;
        int depth;
    };
    // Strings are shared: copying a value never copies its text.
    using Payload = std::variant<Undefined, std::nullptr_t, bool, std::int64_t, double, std::shared_ptr<const std::string>,
        ArrayHolder, ObjectHolder, std::shared_ptr<const Function>>;

    Payload payload_;
};

// Arguments of a call: positional first, then keywords in the order written.
struct Arguments {
    std::vector<Value> positional;
    Object keywords;
};

} // namespace jinja
