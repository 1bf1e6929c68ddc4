/*
 * Renders a parsed template by walking its tree and appending to one output string. Template's
 * constructor normalises the source and parses it once; each render() opens a budget scope and
 * runs a fresh Renderer, which holds all the state that changes. Inside it, execute() handles
 * nodes and evaluate() handles expressions, each wrapping an unchecked twin that does the work
 * with a depth guard and a catch that gives plain exceptions a source position. Names are looked
 * up in a stack of frames, then in the caller's context, then among the globals. Break and
 * continue travel up as Flow values until a loop takes them.
 */
#include "Template.h"

#include "Builtins.h"
#include "Parser.h"
#include "RenderBudget.h"
#include "TemplateError.h"

#include <ctime>
#include <stdexcept>

namespace jinja {

namespace {

// The state of one render. It borrows the template, context and clock by reference, so it must not
// outlive the render() call that made it, and neither may the macros and globals it hands out,
// since they capture it.
class Renderer {
public:
    Renderer(const Template& owner, const Object& context, const Template::Clock& clock)
        : owner_(owner), context_(context), clock_(clock)
    {
        // The bottom frame holds the template's top-level names. assign() writes to the last frame
        // and macro calls copy the first, so both need the stack to be non-empty from here on.
        frames_.emplace_back();
    }

    // Namespaces may refer to themselves; emptying them lets every value go.
    ~Renderer()
    {
        for (const Value& made : namespaces_)
            made.clearAttributes();
    }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    std::string run(const Body& body)
    {
        std::string out;
        execute(body, out);
        return out;
    }

private:
    // What a node tells its parent after running. Anything but Normal makes the enclosing bodies
    // stop early and pass it up.
    enum class Flow { Normal, Break, Continue };

    // Counts how deep rendering recurses: expressions, blocks and macro calls.
    class DepthGuard {
    public:
        DepthGuard(Renderer& renderer, std::size_t offset) : renderer_(renderer)
        {
            if (++renderer_.depth_ > RenderLimits::maxRenderDepth) {
                // A constructor that throws gets no destructor call, so the count is taken back
                // here by hand. Without this, the depth would stay one too high after the failure.
                --renderer_.depth_;
                renderer_.fail(offset, "template nested or recursing more than " + std::to_string(RenderLimits::maxRenderDepth) + " deep");
            }
        }
        ~DepthGuard() { --renderer_.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        Renderer& renderer_;
    };

    void emit(std::string& out, std::string_view text, std::size_t offset) const
    {
        // Tested before appending, so the string does not pass the limit. The limit applies to the
        // string being written: text captured by a set or filter block is measured on its own,
        // then again if it is emitted.
        if (out.size() + text.size() > RenderLimits::maxTextBytes)
            fail(offset, "output longer than a template may build (" + std::to_string(RenderLimits::maxTextBytes) + " bytes)");
        out += text;
    }

    // Turns a byte offset in the source into a TemplateError. As it does not return, callers with
    // a result type can end on it without a return statement.
    [[noreturn]] void fail(std::size_t offset, const std::string& detail) const
    {
        throw TemplateError(owner_.name(), owner_.source(), offset, detail);
    }

    // Searches the innermost frame first, so a loop variable hides an outer name, and the context
    // last, so a template can shadow what the caller passed. The pointer leads into a frame or the
    // context and should be used before anything is assigned again. Null means the name is in
    // neither, which leaves the globals to evaluateUnchecked().
    const Value* lookup(const std::string& name) const
    {
        for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
            for (const auto& [key, value] : *frame) {
                if (key == name)
                    return &value;
            }
        }
        for (const auto& [key, value] : context_) {
            if (key == name)
                return &value;
        }
        return nullptr;
    }

    // Writes to the innermost frame alone, even when an outer frame has the same name. A set
    // inside a loop therefore hides the outer variable until the loop's frame is popped; to carry
    // a value out of a loop, a template sets a namespace attribute instead.
    void assign(const std::string& name, Value value)
    {
        for (auto& entry : frames_.back()) {
            if (entry.first == name) {
                entry.second = std::move(value);
                return;
            }
        }
        frames_.back().emplace_back(name, std::move(value));
    }

    Flow execute(const Body& body, std::string& out)
    {
        for (const auto& node : body) {
            const Flow flow = execute(*node, out);
            // The rest of the body is skipped, and the flow goes on up through If and Generation
            // nodes to the nearest executeFor().
            if (flow != Flow::Normal)
                return flow;
        }
        return Flow::Normal;
    }

    Flow execute(const Node& node, std::string& out)
    {
        const DepthGuard guard(*this, node.offset);
        try {
            return executeUnchecked(node, out);
        } catch (const TemplateError&) {
            // An error from deeper down already has its position. Passing it on untouched keeps
            // the innermost one, while other exceptions get this node's offset below.
            throw;
        } catch (const std::exception& error) {
            fail(node.offset, error.what());
        }
    }

    Flow executeUnchecked(const Node& node, std::string& out)
    {
        switch (node.type) {
        case Node::Type::Text:
            emit(out, node.text, node.offset);
            return Flow::Normal;
        case Node::Type::Output:
            emit(out, evaluate(*node.expression).str(), node.offset);
            return Flow::Normal;
        case Node::Type::If:
            for (const auto& [condition, body] : node.branches) {
                // An absent condition marks the else branch. Branches are tried in order and the
                // first match returns, so later conditions are not evaluated.
                if (!condition || evaluate(*condition).truthy())
                    return execute(body, out);
            }
            return Flow::Normal;
        case Node::Type::For:
            return executeFor(node, out);
        case Node::Type::Set:
            executeSet(node);
            return Flow::Normal;
        case Node::Type::SetBlock: {
            // The body writes to its own string, so nothing reaches the output; the text becomes
            // the variable's value.
            std::string captured;
            execute(node.body, captured);
            assign(node.targets[0], std::move(captured));
            return Flow::Normal;
        }
        case Node::Type::Macro:
            // A macro is stored like any variable in the current frame. It can be called once this
            // node has run, and a later set of the same name replaces it.
            assign(node.text, makeMacro(node));
            return Flow::Normal;
        case Node::Type::FilterBlock: {
            std::string captured;
            execute(node.body, captured);
            Value value = std::move(captured);
            // Filters run in list order, each taking the result of the one before. The value
            // becomes text again after the last one.
            for (const auto& filter : node.filters)
                value = applyFilter(*filter, value);
            emit(out, value.str(), node.offset);
            return Flow::Normal;
        }
        case Node::Type::Generation:
            return execute(node.body, out);
        case Node::Type::Break:
            return Flow::Break;
        case Node::Type::Continue:
            return Flow::Continue;
        }
        return Flow::Normal;
    }

    // Gives one name the whole value, or spreads an array over several. With targets k and v, the
    // item ['a', 1] sets k to 'a' and v to 1, while ['a'] fails because the counts differ.
    void bindTargets(const std::vector<std::string>& targets, const Value& value, std::size_t offset)
    {
        if (targets.size() == 1) {
            assign(targets[0], value);
            return;
        }
        // A value that is not an array becomes an empty one, so it fails the count check below
        // with the same message as an array of the wrong length.
        const Array parts = value.isArray() ? value.asArray() : Array{};
        if (parts.size() != targets.size())
            fail(offset, "cannot unpack " + value.repr() + " into " + std::to_string(targets.size()) + " names");
        for (std::size_t i = 0; i < targets.size(); ++i)
            assign(targets[i], parts[i]);
    }

    // Runs a loop in two passes: the optional condition first picks the items, then the body runs
    // over those kept. The filter has to finish first because loop.length, loop.last and
    // loop.nextitem describe the kept items.
    Flow executeFor(const Node& node, std::string& out)
    {
        Array items;
        // A separate catch makes a value that cannot be iterated point at the loop's expression;
        // the catch in execute() would point at the for node.
        try {
            items = builtins::iterate(evaluate(*node.expression));
        } catch (const TemplateError&) {
            throw;
        } catch (const std::exception& error) {
            fail(node.expression->offset, error.what());
        }
        // Pushed after the iterable is evaluated, so that expression sees the names outside the
        // loop. The frame holds the targets, loop and whatever the body sets, and all of it goes
        // when the loop ends.
        frames_.emplace_back();
        if (node.condition) {
            Array kept;
            for (const Value& item : items) {
                // Items the condition rejects cost a step too, so a long loop that keeps nothing
                // still uses up budget.
                RenderBudget::step();
                bindTargets(node.targets, item, node.offset);
                if (evaluate(*node.condition).truthy())
                    kept.push_back(item);
            }
            items = std::move(kept);
        }
        const auto count = static_cast<std::int64_t>(items.size());
        for (std::int64_t i = 0; i < count; ++i) {
            RenderBudget::step();
            const auto at = static_cast<std::size_t>(i);
            bindTargets(node.targets, items[at], node.offset);
            // With three items and i = 1, index is 2, index0 is 1, revindex is 2 and revindex0 is
            // 1. The object is rebuilt on each pass, and previtem or nextitem is an empty Value at
            // the ends.
            assign("loop", Value::object({
                {"index", i + 1},
                {"index0", i},
                {"revindex", count - i},
                {"revindex0", count - i - 1},
                {"first", i == 0},
                {"last", i == count - 1},
                {"length", count},
                {"previtem", i > 0 ? items[at - 1] : Value()},
                {"nextitem", i + 1 < count ? items[at + 1] : Value()},
            }));
            // Break ends the loop here and goes no further up. Continue needs no case of its own:
            // the body has already stopped early, so the next pass simply begins.
            if (execute(node.body, out) == Flow::Break)
                break;
        }
        // Tested after filtering, so the else body also runs when there were items but the
        // condition kept none.
        if (items.empty())
            execute(node.otherwise, out);
        frames_.pop_back();
        return Flow::Normal;
    }

    void executeSet(const Node& node)
    {
        // Evaluated before the target is looked up, so no pointer into the frames is held while
        // the expression runs.
        Value value = evaluate(*node.expression);
        if (node.attribute.empty()) {
            bindTargets(node.targets, value, node.offset);
            return;
        }
        // An attribute may be set on a namespace alone. The target can live in an outer frame or
        // in the context, since the change is made inside the namespace and the variable itself
        // stays as it is.
        const Value* target = lookup(node.targets[0]);
        if (!target || !target->isNamespace())
            fail(node.offset, "cannot set attribute '" + node.attribute + "' of '" + node.targets[0] + "': not a namespace");
        target->setAttribute(node.attribute, std::move(value));
    }

    // A macro sees its arguments and the template's top-level names, not the caller's loop variables.
    Value makeMacro(const Node& node)
    {
        // The callable keeps a pointer to this renderer and a reference to the node, not copies.
        // Both outlast it as long as it is used within the render.
        return Value(Function([this, &node](Arguments& arguments) -> Value {
            RenderBudget::step();
            // Thrown without a position: the catch around the call adds one, so the message points
            // at the call and not at the macro's definition.
            if (arguments.positional.size() > node.targets.size())
                throw std::runtime_error("macro '" + node.text + "' takes " + std::to_string(node.targets.size()) + " arguments");
            Object parameters;
            for (std::size_t i = 0; i < node.targets.size(); ++i) {
                // For a macro with parameters a and b=2, the call (1) gives a = 1 and b = 2, and a
                // call with no arguments leaves a as an empty Value. Defaults are evaluated at
                // each such call, not once at the definition.
                Value value;
                if (i < arguments.positional.size())
                    value = arguments.positional[i];
                else if (node.defaults[i])
                    value = evaluate(*node.defaults[i]);
                parameters.emplace_back(node.targets[i], std::move(value));
            }
            // Keywords are applied after positions and defaults, so (1, b=5) replaces the default
            // 2 with 5. A name that matches no parameter is an error.
            for (auto& [name, value] : arguments.keywords) {
                bool known = false;
                for (auto& parameter : parameters) {
                    if (parameter.first == name) {
                        parameter.second = value;
                        known = true;
                    }
                }
                if (!known)
                    throw std::runtime_error("macro '" + node.text + "' has no parameter '" + name + "'");
            }
            std::vector<Object> callerFrames;
            // Sets the caller's frames aside and builds a stack of two: a copy of the top-level
            // frame and the parameters. Copying at call time lets the body see top-level names set
            // since the definition, itself included, which makes recursion work. What the body
            // sets lands in the parameter frame and is dropped on return.
            callerFrames.swap(frames_);
            frames_.push_back(callerFrames.front());
            frames_.push_back(std::move(parameters));
            std::string out;
            try {
                execute(node.body, out);
            } catch (...) {
                // The caller's frames must come back on failure as well as on success, because
                // they exist nowhere but in this local variable.
                frames_.swap(callerFrames);
                throw;
            }
            frames_.swap(callerFrames);
            return out;
        }));
    }

    // Entry point for expressions. Nested operands come back through here, so each level counts
    // towards the depth limit and errors carry the offset of the smallest expression that failed.
    Value evaluate(const Expression& expression)
    {
        const DepthGuard guard(*this, expression.offset);
        try {
            return evaluateUnchecked(expression);
        } catch (const TemplateError&) {
            throw;
        } catch (const std::exception& error) {
            fail(expression.offset, error.what());
        }
    }

    // Evaluates positional operands from the given index, then keywords, each from left to right.
    // Calls, filters and tests pass 1, because operand 0 is the callee or the subject.
    Arguments evaluateArguments(const Expression& expression, std::size_t firstPositional)
    {
        Arguments arguments;
        for (std::size_t i = firstPositional; i < expression.operands.size(); ++i)
            arguments.positional.push_back(evaluate(*expression.operands[i]));
        for (const auto& [name, value] : expression.keywords)
            arguments.keywords.emplace_back(name, evaluate(*value));
        return arguments;
    }

    Value evaluateUnchecked(const Expression& expression)
    {
        const auto& operands = expression.operands;
        switch (expression.type) {
        case Expression::Type::Literal:
            return expression.literal;
        case Expression::Type::Name: {
            if (const Value* value = lookup(expression.name))
                return *value;
            // Globals come last, so a variable named range hides the built-in one. A name found
            // nowhere gives an empty Value, not an error, which lets templates test whether it is
            // defined.
            return global(expression.name);
        }
        case Expression::Type::List:
        case Expression::Type::Tuple: {
            Array items;
            for (const auto& operand : operands)
                items.push_back(evaluate(*operand));
            return items;
        }
        case Expression::Type::Dict: {
            Object entries;
            // Operands alternate between key and value, hence the step of two.
            for (std::size_t i = 0; i + 1 < operands.size(); i += 2) {
                const Value key = evaluate(*operands[i]);
                if (!key.isString())
                    fail(operands[i]->offset, "dict keys must be strings");
                entries.emplace_back(key.asString(), evaluate(*operands[i + 1]));
            }
            return entries;
        }
        case Expression::Type::Attribute:
            return builtins::attribute(evaluate(*operands[0]), expression.name);
        case Expression::Type::Subscript:
            return builtins::subscript(evaluate(*operands[0]), evaluate(*operands[1]));
        case Expression::Type::Slice: {
            // A bound left out of the slice is a null operand and is passed on as an empty Value,
            // so slice() can tell it from a bound of 0.
            const auto optional = [&](const ExpressionPointer& part) { return part ? evaluate(*part) : Value(); };
            return builtins::slice(evaluate(*operands[0]), optional(operands[1]), optional(operands[2]), optional(operands[3]));
        }
        case Expression::Type::Call:
            return call(expression);
        case Expression::Type::Filter:
            return applyFilter(expression, evaluate(*operands[0]));
        case Expression::Type::Test: {
            const Value subject = evaluate(*operands[0]);
            Arguments arguments = evaluateArguments(expression, 1);
            // Comparing with the negated flag flips the answer for "is not": for an undefined x,
            // "x is not defined" tests false, and false != true gives true.
            return builtins::test(expression.name, subject, arguments) != expression.negated;
        }
        case Expression::Type::Unary: {
            const Value operand = evaluate(*operands[0]);
            if (expression.name == "not")
                return !operand.truthy();
            if (expression.name == "-")
                return builtins::negate(operand);
            // What remains is unary plus. It turns a boolean into an integer, so +true is 1, and
            // returns a number unchanged.
            if (operand.isBoolean())
                return std::int64_t{operand.asBoolean()};
            if (operand.isNumber())
                return operand;
            fail(expression.offset, "bad operand for unary " + expression.name);
        }
        case Expression::Type::Binary: {
            Value left = evaluate(*operands[0]);
            // Both "and" and "or" return one of their operands, not a boolean, and evaluate the
            // right side only when the left does not decide: 0 or 'a' gives 'a', and '' and x
            // gives '' without looking at x.
            if (expression.name == "and")
                return left.truthy() ? evaluate(*operands[1]) : left;
            if (expression.name == "or")
                return left.truthy() ? left : evaluate(*operands[1]);
            return builtins::arithmetic(expression.name, left, evaluate(*operands[1]));
        }
        case Expression::Type::Compare: {
            Value left = evaluate(*operands[0]);
            // Comparisons chain, with each right side becoming the next left, so an operand is
            // evaluated at most once. For 1 < 3 < 2, the first holds, then 3 < 2 fails and the
            // result is false. Operands after a failed comparison are not evaluated.
            for (std::size_t i = 0; i < expression.operators.size(); ++i) {
                Value right = evaluate(*operands[i + 1]);
                if (!builtins::compare(expression.operators[i], left, right))
                    return false;
                left = std::move(right);
            }
            return true;
        }
        case Expression::Type::Conditional:
            // Operand 1 is the condition, 0 the value if it holds and 2 the optional else. Only
            // the chosen side is evaluated, so the other may hold an expression that would fail.
            if (evaluate(*operands[1]).truthy())
                return evaluate(*operands[0]);
            return operands[2] ? evaluate(*operands[2]) : Value();
        }
        return {};
    }

    // A Filter expression applied to `subject` in place of its first operand.
    Value applyFilter(const Expression& filter, const Value& subject)
    {
        Arguments arguments = evaluateArguments(filter, 1);
        // Filter blocks come here without passing through evaluate(), so this catch is what makes
        // their errors point at the filter and not at the whole block.
        try {
            return builtins::filter(filter.name, subject, arguments);
        } catch (const TemplateError&) {
            throw;
        } catch (const std::exception& error) {
            fail(filter.offset, error.what());
        }
    }

    // Calls a method or a plain callable. Arguments are evaluated before the callee in both cases.
    Value call(const Expression& expression)
    {
        const Expression& callee = *expression.operands[0];
        Arguments arguments = evaluateArguments(expression, 1);
        if (callee.type == Expression::Type::Attribute) {
            const Value object = evaluate(*callee.operands[0]);
            // Built-in methods are tried first. Without one of that name, an attribute holding a
            // function is called instead, such as a macro stored in a namespace.
            if (auto result = builtins::callMethod(object, callee.name, arguments))
                return *result;
            const Value method = builtins::attribute(object, callee.name);
            if (!method.isFunction())
                fail(callee.offset, "no method '" + callee.name + "' on this value");
            return method.asFunction()(arguments);
        }
        const Value function = evaluate(callee);
        if (!function.isFunction())
            fail(callee.offset, callee.type == Expression::Type::Name ? "'" + callee.name + "' is not callable" : "value is not callable");
        return function.asFunction()(arguments);
    }

    // Makes a new callable at each lookup. Those that need the renderer's clock or its list of
    // namespaces capture it; range and raise_exception need neither and are static.
    Value global(const std::string& name)
    {
        if (name == "range")
            return Value(Function(&range));
        if (name == "namespace")
            return Value(Function([this](Arguments& arguments) { return makeNamespace(arguments); }));
        if (name == "raise_exception")
            return Value(Function(&raiseException));
        if (name == "strftime_now")
            return Value(Function([this](Arguments& arguments) { return strftimeNow(arguments); }));
        return {};
    }

    static Value range(Arguments& arguments)
    {
        std::vector<std::int64_t> bounds;
        for (const Value& v : arguments.positional) {
            if (!v.isInteger() && !v.isBoolean())
                throw std::runtime_error("range needs integers");
            // Booleans count as integers, so range(true) is range(1).
            bounds.push_back(v.isBoolean() ? std::int64_t{v.asBoolean()} : v.asInteger());
        }
        if (bounds.empty() || bounds.size() > 3)
            throw std::runtime_error("range takes one to three arguments");
        // A single argument is the stop, with start 0 and step 1.
        const std::int64_t start = bounds.size() > 1 ? bounds[0] : 0;
        const std::int64_t stop = bounds.size() > 1 ? bounds[1] : bounds[0];
        const std::int64_t step = bounds.size() > 2 ? bounds[2] : 1;
        if (step == 0)
            throw std::runtime_error("range step cannot be zero");
        // Counted in 128 bits: start, stop and step may each be anywhere in 64 bits.
        const __int128 span = step > 0 ? __int128{stop} - start : __int128{start} - stop;
        const __int128 stride = step > 0 ? __int128{step} : -__int128{step};
        const __int128 count = span <= 0 ? 0 : (span + stride - 1) / stride;
        // The count is clamped to one past the limit before narrowing, since a huge 128-bit count
        // could wrap to a small size_t and slip under the budget. The check comes before reserve()
        // so that no memory is claimed for a refused range.
        RenderBudget::items(count > RenderLimits::maxItems ? RenderLimits::maxItems + 1 : static_cast<std::size_t>(count));
        Array items;
        items.reserve(static_cast<std::size_t>(count));
        for (__int128 k = 0; k < count; ++k)
            items.emplace_back(static_cast<std::int64_t>(start + k * step));
        return items;
    }

    // Collects attributes from dicts and keywords into a new namespace.
    Value makeNamespace(Arguments& arguments)
    {
        Object attributes;
        for (const Value& initial : arguments.positional) {
            if (!initial.isObject())
                throw std::runtime_error("namespace takes a dict or keyword arguments");
            attributes.insert(attributes.end(), initial.asObject().begin(), initial.asObject().end());
        }
        attributes.insert(attributes.end(), arguments.keywords.begin(), arguments.keywords.end());
        // The list keeps a handle on each namespace so that the destructor can empty it, even
        // after the template has dropped its own.
        namespaces_.push_back(Value::makeNamespace(std::move(attributes)));
        return namespaces_.back();
    }

    // datetime.now().strftime(format): the C library's format in the local time zone.
    Value strftimeNow(Arguments& arguments) const
    {
        if (arguments.positional.size() != 1 || !arguments.positional[0].isString())
            throw std::runtime_error("strftime_now takes one format string");
        const std::string& format = arguments.positional[0].asString();
        if (format.size() > 256)
            throw std::runtime_error("strftime_now format is longer than 256 bytes");
        // An empty clock means the system time; tests or callers can pass their own to get a fixed
        // result.
        const std::time_t seconds = std::chrono::system_clock::to_time_t(clock_ ? clock_() : std::chrono::system_clock::now());
        std::tm local{};
        localtime_r(&seconds, &local);
        // A leading space tells an empty result from a buffer too small.
        std::string buffer(64 + format.size() * 32, '\0');
        const std::string spaced = " " + format;
        // strftime returns 0 both for an empty result and for one that does not fit. With the
        // added space, an empty result has length 1, so 0 can only mean the buffer was too small.
        // The space is cut off again on return.
        const std::size_t written = std::strftime(buffer.data(), buffer.size(), spaced.c_str(), &local);
        if (written == 0)
            throw std::runtime_error("strftime_now format gives too long a text");
        return buffer.substr(1, written - 1);
    }

    // Lets a template stop its own render. The exception has no position here; evaluate() adds
    // that of the call.
    [[noreturn]] static Value raiseException(Arguments& arguments)
    {
        throw std::runtime_error(arguments.positional.empty() ? "raise_exception called" : arguments.positional[0].str());
    }

    const Template& owner_;
    const Object& context_;
    const Template::Clock& clock_;
    // Innermost scope last. Each frame is a list of name and value pairs searched in order, and
    // the first frame is the template's top level.
    std::vector<Object> frames_;
    std::vector<Value> namespaces_; // every namespace this render made
    int depth_ = 0;
};

// Jinja2's newline handling: "\r\n" and "\r" read as "\n", and one newline at the very
// end goes (keep_trailing_newline is off).
std::string normalizeNewlines(std::string source)
{
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\r') {
            out += '\n';
            // A "\r\n" pair gives one newline, so the "\n" is skipped: "a\r\n\rb" becomes
            // "a\n\nb".
            if (i + 1 < source.size() && source[i + 1] == '\n')
                ++i;
        } else {
            out += source[i];
        }
    }
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

// Members are initialised in the order the class declares them. body_ has to stay last there,
// because parse() reads source_ and name_.
Template::Template(std::string source, std::string name)
    : source_(normalizeNewlines(std::move(source))), name_(std::move(name)), body_(parse(source_, name_))
{
}

std::string Template::render(const Object& context, const Clock& clock) const
{
    // Opened before the renderer exists and closed after it is gone, so the budget calls made
    // while rendering fall inside this scope.
    const RenderBudget::Scope budget(context);
    return Renderer(*this, context, clock).run(body_);
}

} // namespace jinja
