/*
 * Builds a tree of statements from the token list by recursive descent, using a single token
 * cursor. Statements and bodies call each other: parseBody collects nodes until it meets a keyword
 * its caller named, and the caller then finishes that tag. Expressions descend through one method
 * per precedence level, from the conditional and "or" down to names and literals, so the deeper a
 * method sits, the tighter its operator binds. A nesting counter bounds the parser's own
 * recursion, and a height kept on each expression bounds the trees that loops build. Errors throw
 * at a token's offset, so no partial tree is returned.
 */
#include "Parser.h"

#include "Lexer.h"
#include "RenderBudget.h"
#include "TemplateError.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace jinja {

namespace {

class Parser {
public:
    // The whole source is tokenized before parsing starts, so a lexical error near the end is
    // reported ahead of a syntax error near the beginning.
    Parser(std::string_view source, const std::string& name)
        : source_(source), name_(name), tokens_(tokenize(source, name)) {}

    Body run()
    {
        std::string terminator;
        // With no terminators the body ends at the End token alone. A stray "{% endif %}" is then
        // handled as a statement and fails as an unknown tag.
        Body body = parseBody({}, terminator);
        return body;
    }

private:
    using Kind = Token::Kind;

    // Clamping to the last token, which is End, makes any lookahead valid. tokens_ does not change
    // after construction, so the references returned here stay usable while the cursor moves on.
    const Token& peek(std::size_t ahead = 0) const { return tokens_[std::min(index_ + ahead, tokens_.size() - 1)]; }
    const Token& next() { return tokens_[std::min(index_++, tokens_.size() - 1)]; }

    [[noreturn]] void fail(const Token& at, const std::string& detail) const
    {
        throw TemplateError(name_, source_, at.offset, detail);
    }

    static std::string describe(const Token& token)
    {
        // Delimiters, the end and strings are named by kind: the first two carry no text, and a
        // string's decoded value could be long or span lines.
        switch (token.kind) {
        case Kind::End: return "end of template";
        case Kind::BlockEnd: return "'%}'";
        case Kind::OutputEnd: return "'}}'";
        case Kind::String: return "string literal";
        default: return "'" + token.text + "'";
        }
    }

    bool isOperator(std::string_view op, std::size_t ahead = 0) const
    {
        return peek(ahead).kind == Kind::Operator && peek(ahead).text == op;
    }
    bool isName(std::string_view name, std::size_t ahead = 0) const
    {
        return peek(ahead).kind == Kind::Name && peek(ahead).text == name;
    }
    bool acceptOperator(std::string_view op)
    {
        if (!isOperator(op))
            return false;
        // The accept methods move the cursor only on a match, so callers can try one alternative
        // after another.
        ++index_;
        return true;
    }
    bool acceptName(std::string_view name)
    {
        if (!isName(name))
            return false;
        ++index_;
        return true;
    }
    void expectOperator(std::string_view op)
    {
        if (!acceptOperator(op))
            fail(peek(), "expected '" + std::string(op) + "', found " + describe(peek()));
    }
    std::string expectName()
    {
        // Only the token kind is checked, so words such as "if" or "none" are accepted as names
        // too. This is what lets "x is none" read its test name.
        if (peek().kind != Kind::Name)
            fail(peek(), "expected a name, found " + describe(peek()));
        return next().text;
    }
    void expectBlockEnd()
    {
        if (peek().kind != Kind::BlockEnd)
            fail(peek(), "expected '%}', found " + describe(peek()));
        ++index_;
    }

    // Statements until one of `terminators` opens a block; that keyword is left in
    // `terminator` with the parser just past it.
    Body parseBody(std::initializer_list<std::string_view> terminators, std::string& terminator)
    {
        Body body;
        for (;;) {
            const Token& token = peek();
            switch (token.kind) {
            // Reaching the end inside a block is an error that names the first terminator, so
            // callers list the closing tag first: an open "if" reports a missing 'endif', not
            // 'elif'.
            case Kind::End:
                if (terminators.size() > 0)
                    fail(token, "missing '" + std::string(*terminators.begin()) + "'");
                return body;
            case Kind::Text: {
                auto node = makeNode(Node::Type::Text, token.offset);
                node->text = next().text;
                body.push_back(std::move(node));
                break;
            }
            case Kind::OutputBegin: {
                ++index_;
                auto node = makeNode(Node::Type::Output, token.offset);
                node->expression = parseExpression();
                if (peek().kind != Kind::OutputEnd)
                    fail(peek(), "expected '}}', found " + describe(peek()));
                ++index_;
                body.push_back(std::move(node));
                break;
            }
            case Kind::BlockBegin: {
                // Looks past the opener without consuming it. The keyword reference remains valid
                // through parseStatement, which uses it for offsets and messages.
                const Token& keyword = peek(1);
                if (keyword.kind != Kind::Name)
                    fail(keyword, "expected a tag name, found " + describe(keyword));
                for (const auto candidate : terminators) {
                    if (keyword.text == candidate) {
                        // Skips the opener and the keyword but not the rest of the tag, because
                        // the caller may still have to read something there, such as the condition
                        // of an "elif".
                        index_ += 2;
                        terminator = keyword.text;
                        return body;
                    }
                }
                index_ += 2;
                body.push_back(parseStatement(keyword));
                break;
            }
            default:
                fail(token, "unexpected " + describe(token));
            }
        }
    }

    static NodePointer makeNode(Node::Type type, std::size_t offset)
    {
        auto node = std::make_unique<Node>();
        node->type = type;
        node->offset = offset;
        return node;
    }

    NodePointer parseStatement(const Token& keyword)
    {
        // The guard lives until the statement's body has been parsed, so every enclosing block
        // counts as one level, and expressions inside start from that depth.
        const NestingGuard guard(*this, keyword);
        const std::string& tag = keyword.text;
        if (tag == "if")
            return parseIf(keyword);
        if (tag == "for")
            return parseFor(keyword);
        if (tag == "set")
            return parseSet(keyword);
        if (tag == "macro")
            return parseMacro(keyword);
        if (tag == "filter")
            return parseFilterBlock(keyword);
        if (tag == "generation")
            return parseGeneration(keyword);
        if (tag == "break" || tag == "continue") {
            expectBlockEnd();
            return makeNode(tag == "break" ? Node::Type::Break : Node::Type::Continue, keyword.offset);
        }
        fail(keyword, "unknown tag '" + tag + "'");
    }

    NodePointer parseIf(const Token& keyword)
    {
        auto node = makeNode(Node::Type::If, keyword.offset);
        ExpressionPointer condition = parseExpression();
        // Each turn closes the current tag, reads its body and stores the pair. "{% if a %}1{%
        // elif b %}2{% else %}3{% endif %}" yields (a, 1), (b, 2) and (null, 3).
        for (;;) {
            expectBlockEnd();
            std::string terminator;
            Body body = parseBody({"endif", "elif", "else"}, terminator);
            node->branches.emplace_back(std::move(condition), std::move(body));
            if (terminator == "endif")
                break;
            if (terminator == "else") {
                expectBlockEnd();
                // A null condition marks the else branch, which is the last one: its body accepts
                // nothing but "endif", so a later "elif" fails as an unknown tag.
                node->branches.emplace_back(nullptr, parseBody({"endif"}, terminator));
                break;
            }
            condition = parseExpression();
        }
        expectBlockEnd();
        return node;
    }

    NodePointer parseFor(const Token& keyword)
    {
        auto node = makeNode(Node::Type::For, keyword.offset);
        do {
            node->targets.push_back(expectName());
        } while (acceptOperator(","));
        if (!acceptName("in"))
            fail(peek(), "expected 'in', found " + describe(peek()));
        // parseOr is used because parseExpression would take the "if" of "for x in xs if x" as the
        // start of a conditional expression.
        node->expression = parseOr();
        if (acceptName("if"))
            node->condition = parseExpression();
        // The word has been consumed by now, so the error points one token back.
        if (acceptName("recursive"))
            fail(tokens_[index_ - 1], "recursive loops are not supported");
        expectBlockEnd();
        std::string terminator;
        node->body = parseBody({"endfor", "else"}, terminator);
        if (terminator == "else") {
            expectBlockEnd();
            // The "else" body of a loop is kept apart from the main body and can be closed by
            // "endfor" alone.
            node->otherwise = parseBody({"endfor"}, terminator);
        }
        expectBlockEnd();
        return node;
    }

    NodePointer parseSet(const Token& keyword)
    {
        auto node = makeNode(Node::Type::Set, keyword.offset);
        node->targets.push_back(expectName());
        // A target is either one name with an attribute, as in "ns.count", or a comma-separated
        // list such as "a, b"; the two forms cannot be mixed.
        if (acceptOperator(".")) {
            node->attribute = expectName();
        } else {
            while (acceptOperator(","))
                node->targets.push_back(expectName());
        }
        // A tag that ends straight after a single plain name is the block form, whose value is the
        // body up to "endset". The other target forms go on to require "=".
        if (peek().kind == Kind::BlockEnd && node->targets.size() == 1 && node->attribute.empty()) {
            ++index_;
            node->type = Node::Type::SetBlock;
            std::string terminator;
            node->body = parseBody({"endset"}, terminator);
            expectBlockEnd();
            return node;
        }
        expectOperator("=");
        node->expression = parseTupleOrExpression();
        expectBlockEnd();
        return node;
    }

    NodePointer parseMacro(const Token& keyword)
    {
        auto node = makeNode(Node::Type::Macro, keyword.offset);
        node->text = expectName();
        expectOperator("(");
        while (!acceptOperator(")")) {
            if (!node->targets.empty())
                expectOperator(",");
            node->targets.push_back(expectName());
            // defaults runs parallel to targets, with null for a parameter that has none: "f(a,
            // b=2)" gives targets a, b and defaults null, 2. Skipping the null would shift later
            // defaults onto the wrong parameter.
            node->defaults.push_back(acceptOperator("=") ? parseExpression() : nullptr);
        }
        expectBlockEnd();
        std::string terminator;
        node->body = parseBody({"endmacro"}, terminator);
        expectBlockEnd();
        return node;
    }

    static ExpressionPointer makeExpression(Expression::Type type, std::size_t offset)
    {
        auto expression = std::make_unique<Expression>();
        expression->type = type;
        expression->offset = offset;
        return expression;
    }

    void noteHeight(Expression& parent, const Expression* child) const
    {
        if (!child)
            return;
        // The parent ends up one higher than its tallest child. Loops such as the one in parseOr
        // add a level per operator without recursing, so a long "a or b or c" chain is caught here
        // and not by NestingGuard.
        parent.height = std::max(parent.height, child->height + 1);
        if (parent.height > RenderLimits::maxNesting)
            throw TemplateError(name_, source_, child->offset,
                "expression nested more than " + std::to_string(RenderLimits::maxNesting) + " deep");
    }

    // Adds an operand (null where a slice part is omitted), keeping the tree's height bounded:
    // rendering and freeing it recurse once per level.
    void attach(Expression& parent, ExpressionPointer child) const
    {
        // The height has to be read before the move empties child.
        noteHeight(parent, child.get());
        parent.operands.push_back(std::move(child));
    }

    // Counts the parser's own recursion (brackets, `not`, unary signs, blocks).
    class NestingGuard {
    public:
        NestingGuard(Parser& parser, const Token& at) : parser_(parser)
        {
            // Exactly maxNesting levels are allowed. When this throws, the destructor does not run
            // and the count stays raised, but the exception ends the parse anyway.
            if (++parser_.nesting_ > RenderLimits::maxNesting)
                parser_.fail(at, "nested more than " + std::to_string(RenderLimits::maxNesting) + " deep");
        }
        ~NestingGuard() { --parser_.nesting_; }
        // A copy would lower the counter a second time on destruction.
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;

    private:
        Parser& parser_;
    };

    ExpressionPointer parseTupleOrExpression()
    {
        const std::size_t offset = peek().offset;
        ExpressionPointer first = parseExpression();
        // Without a comma the expression is returned as it is. With one, as in "set x = 1, 2", the
        // items become a tuple, and an expression must follow each comma.
        if (!isOperator(","))
            return first;
        auto tuple = makeExpression(Expression::Type::Tuple, offset);
        attach(*tuple, std::move(first));
        while (acceptOperator(","))
            attach(*tuple, parseExpression());
        return tuple;
    }

    ExpressionPointer parseExpression()
    {
        const NestingGuard guard(*this, peek());
        ExpressionPointer value = parseOr();
        // The operands are stored as value, condition, alternative, with null when "else" is
        // absent. The alternative recurses, so "a if c else b if d else e" reads as "a if c else
        // (b if d else e)".
        while (isName("if")) {
            auto conditional = makeExpression(Expression::Type::Conditional, next().offset);
            attach(*conditional, std::move(value));
            attach(*conditional, parseOr());
            attach(*conditional, acceptName("else") ? parseExpression() : nullptr);
            value = std::move(conditional);
        }
        return value;
    }

    ExpressionPointer binary(std::string op, std::size_t offset, ExpressionPointer left, ExpressionPointer right)
    {
        // Operand 0 is the left side and operand 1 the right. The offset is that of the operator,
        // so an error can point at it.
        auto node = makeExpression(Expression::Type::Binary, offset);
        node->name = std::move(op);
        attach(*node, std::move(left));
        attach(*node, std::move(right));
        return node;
    }

    ExpressionPointer parseOr()
    {
        ExpressionPointer left = parseAnd();
        while (isName("or")) {
            // The operator is consumed in its own statement because the order in which function
            // arguments are evaluated is not fixed: inside the call, parseAnd could run before
            // next. The other binary loops do the same.
            const std::size_t offset = next().offset;
            // Feeding the result back in as the left side makes the operator left-associative.
            left = binary("or", offset, std::move(left), parseAnd());
        }
        return left;
    }

    ExpressionPointer parseAnd()
    {
        ExpressionPointer left = parseNot();
        while (isName("and")) {
            const std::size_t offset = next().offset;
            left = binary("and", offset, std::move(left), parseNot());
        }
        return left;
    }

    ExpressionPointer parseNot()
    {
        if (isName("not")) {
            // Each "not" recurses, so a long run of them is limited by the guard. The operand
            // reaches down to comparisons, which makes "not a in b" mean "not (a in b)".
            const NestingGuard guard(*this, peek());
            auto node = makeExpression(Expression::Type::Unary, next().offset);
            node->name = "not";
            attach(*node, parseNot());
            return node;
        }
        return parseCompare();
    }

    ExpressionPointer parseCompare()
    {
        const std::size_t offset = peek().offset;
        ExpressionPointer first = parseAdditive();
        std::unique_ptr<Expression> compare;
        for (;;) {
            std::string op;
            // A chain is kept in one node: "1 < x <= 5" stores operands 1, x, 5 and operators "<",
            // "<=". There is thus one more operand than there are operators, and operator i sits
            // between operands i and i + 1.
            if (peek().kind == Kind::Operator
                && (peek().text == "==" || peek().text == "!=" || peek().text == "<" || peek().text == ">"
                    || peek().text == "<=" || peek().text == ">=")) {
                op = next().text;
            } else if (acceptName("in")) {
                // Needs the second token of lookahead, since a "not" without "in" does not belong
                // to a comparison and must be left unread.
                op = "in";
            } else if (isName("not") && isName("in", 1)) {
                index_ += 2;
                op = "not in";
            } else {
                break;
            }
            // The node is created at the first operator, so a plain operand passes through without
            // a wrapper.
            if (!compare) {
                compare = makeExpression(Expression::Type::Compare, offset);
                attach(*compare, std::move(first));
            }
            compare->operators.push_back(std::move(op));
            attach(*compare, parseAdditive());
        }
        return compare ? std::move(compare) : std::move(first);
    }

    ExpressionPointer parseAdditive()
    {
        // Operands come from parseConcat, so "~" binds tighter than "+": "a ~ b + c" is "(a ~ b) +
        // c".
        ExpressionPointer left = parseConcat();
        while (isOperator("+") || isOperator("-")) {
            const Token& op = next();
            left = binary(op.text, op.offset, std::move(left), parseConcat());
        }
        return left;
    }

    ExpressionPointer parseConcat()
    {
        ExpressionPointer left = parseMultiplicative();
        while (isOperator("~")) {
            const std::size_t offset = next().offset;
            left = binary("~", offset, std::move(left), parseMultiplicative());
        }
        return left;
    }

    ExpressionPointer parseMultiplicative()
    {
        ExpressionPointer left = parsePower();
        while (isOperator("*") || isOperator("/") || isOperator("//") || isOperator("%")) {
            const Token& op = next();
            left = binary(op.text, op.offset, std::move(left), parsePower());
        }
        return left;
    }

    ExpressionPointer parsePower()
    {
        ExpressionPointer left = parseUnary(true);
        // Powers group from the left as well: "2 ** 3 ** 2" is (2 ** 3) ** 2, or 64. Filters are
        // read as part of each operand, so "2 ** x|abs" raises 2 to "x|abs".
        while (isOperator("**")) {
            const std::size_t offset = next().offset;
            left = binary("**", offset, std::move(left), parseUnary(true));
        }
        return left;
    }

    ExpressionPointer parseUnary(bool withFilters)
    {
        if (isOperator("-") || isOperator("+")) {
            const NestingGuard guard(*this, peek());
            const Token& op = next();
            auto node = makeExpression(Expression::Type::Unary, op.offset);
            node->name = op.text;
            // The inner operand is parsed without filters so that they apply to the signed value:
            // "-x|abs" is "(-x)|abs". Passing true here would negate the filtered result instead.
            attach(*node, parseUnary(false));
            return withFilters ? parseFilters(std::move(node)) : std::move(node);
        }
        ExpressionPointer value = parsePostfix(parsePrimary());
        return withFilters ? parseFilters(std::move(value)) : std::move(value);
    }

    ExpressionPointer parsePrimary()
    {
        const Token& token = next();
        switch (token.kind) {
        case Kind::Name: {
            // These words are ordinary Name tokens, so they are told apart here, where a value is
            // expected. After a dot or "is", the same words are read as plain names.
            static const std::pair<std::string_view, Value> constants[] = {
                {"true", true}, {"True", true}, {"false", false}, {"False", false},
                {"none", nullptr}, {"None", nullptr}};
            for (const auto& [name, value] : constants) {
                if (token.text == name) {
                    auto literal = makeExpression(Expression::Type::Literal, token.offset);
                    literal->literal = value;
                    return literal;
                }
            }
            auto node = makeExpression(Expression::Type::Name, token.offset);
            node->name = token.text;
            return node;
        }
        case Kind::String: {
            auto literal = makeExpression(Expression::Type::Literal, token.offset);
            std::string text = token.text;
            while (peek().kind == Kind::String) // adjacent literals concatenate
                text += next().text;
            literal->literal = std::move(text);
            return literal;
        }
        case Kind::Integer: {
            std::int64_t number = 0;
            // The lexer has left nothing but digits, so range is what can fail:
            // 9223372036854775807 fits and the next integer does not.
            const auto result = std::from_chars(token.text.data(), token.text.data() + token.text.size(), number);
            if (result.ec != std::errc())
                fail(token, "integer literal out of range");
            auto literal = makeExpression(Expression::Type::Literal, token.offset);
            literal->literal = number;
            return literal;
        }
        case Kind::Float: {
            const double number = std::strtod(token.text.c_str(), nullptr); // underflow reads as 0, as in Python
            // strtod returns infinity when the value is too large, as with 1e999, and that is
            // rejected here.
            if (std::isinf(number))
                fail(token, "float literal out of range");
            auto literal = makeExpression(Expression::Type::Literal, token.offset);
            literal->literal = number;
            return literal;
        }
        case Kind::Operator:
            if (token.text == "(")
                return parseParenthesised(token);
            if (token.text == "[")
                return parseSequence(Expression::Type::List, token, "]");
            if (token.text == "{")
                return parseDict(token);
            // Any other operator, such as a stray ")" or ",", falls through to the error after the
            // switch.
            break;
        default:
            break;
        }
        fail(token, "unexpected " + describe(token));
    }

    ExpressionPointer parseParenthesised(const Token& open)
    {
        if (acceptOperator(")"))
            return makeExpression(Expression::Type::Tuple, open.offset);
        ExpressionPointer first = parseExpression();
        // Parentheses around one expression leave no node of their own. It takes a comma to make a
        // tuple, so "(a)" is a while "(a,)" is a tuple of one.
        if (acceptOperator(")"))
            return first;
        auto tuple = makeExpression(Expression::Type::Tuple, open.offset);
        attach(*tuple, std::move(first));
        while (acceptOperator(",")) {
            // Permits a trailing comma before the closing parenthesis.
            if (isOperator(")"))
                break;
            attach(*tuple, parseExpression());
        }
        expectOperator(")");
        return tuple;
    }

    ExpressionPointer parseSequence(Expression::Type type, const Token& open, std::string_view close)
    {
        auto node = makeExpression(type, open.offset);
        while (!acceptOperator(close)) {
            // A comma is required before every item but the first, and one trailing comma is
            // allowed: "[1, 2,]" is accepted, "[,]" is not.
            if (!node->operands.empty()) {
                expectOperator(",");
                if (acceptOperator(close))
                    break;
            }
            attach(*node, parseExpression());
        }
        return node;
    }

    ExpressionPointer parseDict(const Token& open)
    {
        auto node = makeExpression(Expression::Type::Dict, open.offset);
        while (!acceptOperator("}")) {
            if (!node->operands.empty()) {
                expectOperator(",");
                if (acceptOperator("}"))
                    break;
            }
            // Keys and values alternate in one operand list: {'a': 1, 'b': 2} is stored as 'a', 1,
            // 'b', 2, so the count is even and entry i starts at operand 2 * i.
            attach(*node, parseExpression());
            expectOperator(":");
            attach(*node, parseExpression());
        }
        return node;
    }

    ExpressionPointer parsePostfix(ExpressionPointer value)
    {
        // Each suffix wraps what has been read so far, so "a.b[0](c)" becomes a call of a
        // subscript of an attribute of a.
        for (;;) {
            if (isOperator(".")) {
                const std::size_t offset = next().offset;
                auto node = makeExpression(Expression::Type::Attribute, offset);
                // "items.0" is turned into the same Subscript node as "items[0]", with the integer
                // as its second operand.
                if (peek().kind == Kind::Integer) {
                    node->type = Expression::Type::Subscript;
                    attach(*node, std::move(value));
                    attach(*node, parsePrimary());
                } else {
                    node->name = expectName();
                    attach(*node, std::move(value));
                }
                value = std::move(node);
            } else if (isOperator("[")) {
                value = parseSubscript(std::move(value));
            } else if (isOperator("(")) {
                value = parseCall(std::move(value));
            } else {
                return value;
            }
        }
    }

    ExpressionPointer parseSubscript(ExpressionPointer object)
    {
        const std::size_t offset = next().offset;
        // Holds start, stop and step. A part left out stays null: "a[:3]" fills the second slot
        // alone, and "a[1:5:2]" fills all three.
        ExpressionPointer parts[3];
        int part = 0;
        bool isSlice = false;
        while (!acceptOperator("]")) {
            if (acceptOperator(":")) {
                isSlice = true;
                // Must be checked before the next write, since a third ":" would move part beyond
                // the array.
                if (++part > 2)
                    fail(peek(), "too many ':' in slice");
                continue;
            }
            // A filled slot means two expressions without a ":" between them, as in "a[1 2]".
            if (parts[part])
                fail(peek(), "expected ']', found " + describe(peek()));
            parts[part] = parseExpression();
        }
        auto node = makeExpression(isSlice ? Expression::Type::Slice : Expression::Type::Subscript, offset);
        attach(*node, std::move(object));
        if (!isSlice) {
            if (!parts[0])
                fail(tokens_[index_ - 1], "empty subscript");
            attach(*node, std::move(parts[0]));
            return node;
        }
        // A slice gets four operands, the object and three parts, with null for those omitted, so
        // each part can be found by its position.
        for (auto& p : parts)
            attach(*node, std::move(p));
        return node;
    }

    // Arguments after an opening parenthesis: positional first, then `name=value`.
    void parseArguments(Expression& node)
    {
        expectOperator("(");
        bool first = true;
        while (!acceptOperator(")")) {
            if (!first) {
                expectOperator(",");
                if (acceptOperator(")"))
                    break;
            }
            first = false;
            // Two tokens tell a keyword argument from an expression. "==" is a token of its own,
            // so "f(x == 1)" is still positional.
            if (peek().kind == Kind::Name && isOperator("=", 1)) {
                std::string name = next().text;
                ++index_;
                ExpressionPointer value = parseExpression();
                // Keyword values do not pass through attach, so their height has to be recorded by
                // hand or deep nesting could build up in them unnoticed.
                noteHeight(node, value.get());
                node.keywords.emplace_back(std::move(name), std::move(value));
            } else {
                if (!node.keywords.empty())
                    fail(peek(), "positional argument after keyword argument");
                attach(node, parseExpression());
            }
        }
    }

    ExpressionPointer parseCall(ExpressionPointer callee)
    {
        // The callee's offset is read before the pointer is moved away on the next line. Operand 0
        // is the callee, and the positional arguments follow it.
        auto node = makeExpression(Expression::Type::Call, callee->offset);
        attach(*node, std::move(callee));
        parseArguments(*node);
        return node;
    }

    ExpressionPointer parseFilters(ExpressionPointer value)
    {
        // Filters and tests share one loop and apply from left to right, so "x|length is
        // divisibleby 2" tests the filtered value.
        for (;;) {
            if (isOperator("|")) {
                const std::size_t offset = next().offset;
                value = parseFilterCall(offset, std::move(value));
            } else if (isName("is")) {
                const std::size_t offset = next().offset;
                auto node = makeExpression(Expression::Type::Test, offset);
                // "not" is taken before the name, so "x is not none" becomes the test none with
                // negated set.
                node->negated = acceptName("not");
                node->name = expectName();
                attach(*node, std::move(value));
                if (isOperator("(")) {
                    parseArguments(*node);
                } else if (startsTestArgument()) {
                    // The bare argument is read without filters, so in "x is divisibleby 3|string"
                    // the filter applies to the result of the test.
                    attach(*node, parsePostfix(parsePrimary()));
                }
                value = std::move(node);
            } else {
                return value;
            }
        }
    }

    // A filter's name and arguments after the `|`, applied to `subject`.
    ExpressionPointer parseFilterCall(std::size_t offset, ExpressionPointer subject)
    {
        auto node = makeExpression(Expression::Type::Filter, offset);
        node->name = expectName();
        // Joins a dotted name into one string, so "a.b" is stored as a single filter name.
        while (acceptOperator("."))
            node->name += "." + expectName();
        // The subject is attached even when null, which keeps it at operand 0 and makes the
        // arguments start at operand 1 in both uses of this method.
        attach(*node, std::move(subject));
        if (isOperator("("))
            parseArguments(*node);
        return node;
    }

    // `{% filter upper | indent(2) %}…{% endfilter %}`
    NodePointer parseFilterBlock(const Token& keyword)
    {
        auto node = makeNode(Node::Type::FilterBlock, keyword.offset);
        do {
            // The subject is null because the input is the body, which has not been parsed yet.
            // Filters are stored in written order, so "upper | indent(2)" puts upper first.
            node->filters.push_back(parseFilterCall(peek().offset, nullptr));
        } while (acceptOperator("|"));
        expectBlockEnd();
        std::string terminator;
        node->body = parseBody({"endfilter"}, terminator);
        expectBlockEnd();
        return node;
    }

    NodePointer parseGeneration(const Token& keyword)
    {
        auto node = makeNode(Node::Type::Generation, keyword.offset);
        // The tag takes no arguments: anything between the keyword and "%}" is an error.
        expectBlockEnd();
        std::string terminator;
        node->body = parseBody({"endgeneration"}, terminator);
        expectBlockEnd();
        return node;
    }

    // `x is divisibleby 3`: a test may take one argument without parentheses.
    bool startsTestArgument() const
    {
        const Token& token = peek();
        switch (token.kind) {
        case Kind::String:
        case Kind::Integer:
        case Kind::Float:
            return true;
        case Kind::Name:
            // These words continue the surrounding expression, so in "x is defined and y" the
            // "and" must not be read as an argument. Any other name is taken as one.
            return token.text != "else" && token.text != "or" && token.text != "and" && token.text != "if"
                && token.text != "is" && token.text != "in" && token.text != "not";
        case Kind::Operator:
            // "(" is missing because parseFilters checks for it first. A sign does not start an
            // argument either, so it is left for the arithmetic operators.
            return token.text == "[" || token.text == "{";
        default:
            return false;
        }
    }

    std::string_view source_;
    const std::string& name_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    // Levels of blocks, expressions, "not" and signs currently open. They share one counter
    // because they use the same call stack.
    int nesting_ = 0;
};

} // namespace

Body parse(std::string_view source, const std::string& templateName)
{
    // The parser is a temporary that borrows source and templateName, which therefore need to live
    // until this call returns.
    return Parser(source, templateName).run();
}

} // namespace jinja
