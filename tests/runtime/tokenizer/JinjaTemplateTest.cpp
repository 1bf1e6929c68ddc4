// Python semantics that the JavaScript reference does not share or does not implement;
// the expected texts are what Python's Jinja2 renders in the chat-template environment.
#include "jinja/Template.h"
#include "jinja/TemplateError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

using testing::HasSubstr;

// The name test.jinja is what error texts start with. No clock is passed, so strftime_now reads
// the system clock.
std::string render(const std::string& source, const jinja::Object& context = {})
{
    return jinja::Template(source, "test.jinja").render(context);
}

TEST(JinjaTemplate, RendersWithPythonSemantics)
{
    struct Case {
        const char* fault;
        const char* source;
        const char* expected;
    };
    // -7 // 2 rounds down to -4, and -7 % 3 takes the divisor's sign and gives 2. 3 > 2 > 2 means
    // 3 > 2 and 2 > 2, hence False. split(' ') keeps the empty piece between two spaces, while
    // split(none, 1) cuts once at whitespace. 'héllo' has 5 characters in 6 bytes, and upper turns
    // one ß into two letters. The macro prints a name that is set after its definition, since the
    // name is looked up at the call.
    const Case cases[] = {
        {"chained comparisons", "{{ 1 < 2 < 3 }} {{ 3 > 2 > 2 }}", "True False"},
        {"strip with characters, split with a separator or a limit",
            "{{ '--a--'.strip('-') }}|{{ 'xxaxx'.lstrip('x') }}|{{ 'a b  c'.split(' ') }}|{{ 'a b c'.split(none, 1) }}",
            "a|axx|['a', 'b', '', 'c']|['a', 'b c']"},
        {"raw blocks are not evaluated", "{% raw %}{{ not evaluated }}{% endraw %}after", "{{ not evaluated }}after"},
        {"integer and float arithmetic",
            "{{ 9 is divisibleby 3 }} {{ 'ab' * 3 }} {{ -7 // 2 }} {{ -7 % 3 }} {{ 7 / 2 }} {{ 1.0 }} {{ 1e20 }} {{ 0.1 + 0.2 }} {{ 2 ** -1 }}",
            "True ababab -4 2 3.5 1.0 1e+20 0.30000000000000004 0.5"},
        {"printing values as Python's str()", "{{ true }} {{ none }} {{ [1, 'a', none, true] }} {{ {'k': 'v'} }} {{ undefined_name }}|",
            "True None [1, 'a', None, True] {'k': 'v'} |"},
        {"characters, not bytes, and full case mapping",
            "{{ 'héllo' | length }} {{ 'ß' | upper }} {{ 'hello wORLD' | capitalize }} {{ 'it\\'s' | title }}", "5 SS Hello world It's"},
        {"dictsort ignores case", "{{ {'b': 1, 'A': 2} | dictsort | tojson }}", "[[\"A\", 2], [\"b\", 1]]"},
        {"indent skips blank lines and the first line", "{{ 'a\\nb\\n\\nc' | indent(2) }}|{{ 'a\\nb' | indent(2, true) }}", "a\n  b\n\n  c|  a\n  b"},
        {"unpacking and iterating a dict", "{% for a, b in [[1, 2], [3, 4]] %}{{ a + b }}{% endfor %} {% for k in {'x': 1, 'y': 2} %}{{ k }}{% endfor %}", "37 xy"},
        {"macros see top-level names",
            "{% macro m(x) %}{{ x }}{{ outer }}{% endmacro %}{% set outer = '!' %}{% for i in [1] %}{{ m(i) }}{% endfor %}", "1!"},
        {"equality across numbers and containers",
            "{{ 'abc' is lower }} {{ 'x' in {'x': 1} }} {{ [1, 2] == [1, 2] }} {{ 1 == 1.0 }} {{ true == 1 }}", "True True True True True"},
        {"range and a conditional without else", "{{ range(3) | list }} {{ range(1, 7, 2) | list }} {{ 'x' if none }}|", "[0, 1, 2] [1, 3, 5] |"},
        {"literal concatenation and conversions", "{{ '%s' }}{{ 'a' 'b' }} {{ 3 | float }} {{ '2.5' | float }} {{ 'q' | int }} {{ 1.5 | string }}",
            "%sab 3.0 2.5 0 1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(render(c.source), c.expected);
    }
}

TEST(JinjaTemplate, SourceNewlinesBlocksAndGlobalsOfTheHubEnvironment)
{
    setenv("TZ", "UTC", 1); // strftime_now formats local time
    // Without tzset the C library may go on using a time zone it read earlier.
    tzset();
    const auto clock = [] { return std::chrono::system_clock::from_time_t(1721986200); }; // 2024-07-26 09:30:00 UTC
    struct Case {
        const char* fault;
        const char* source;
        const char* expected;
    };
    // trim_blocks drops the newline right after a block tag: in the CRLF case the line end after
    // the if tag goes, while the one after yes stays. In the filter chain, replace gives bonono
    // split and title then capitalises both words. With ensure_ascii the emoji, which lies beyond
    // 16 bits, is written as a surrogate pair of two escapes. Without sort_keys the keys keep
    // their order, b before a.
    const Case cases[] = {
        {"one trailing newline of the source is dropped", "{{ 'a' }}\n", "a"},
        {"only one", "{{ 'a' }}\n\n", "a\n"},
        {"carriage returns read as newlines, in text and in literals", "a\r\nb\rc\n{{ 'x\r\ny' }}", "a\nb\nc\nx\ny"},
        {"trim_blocks after a CRLF line end", "{% if true %}\r\n  yes\r\n{% endif %}\r\n", "  yes\n"},
        {"filter blocks, with arguments and chains",
            "{% filter upper %}hello {{ 'world' }}{% endfilter %}|{% filter replace('a', 'o') | title %}banana split{% endfilter %}",
            "HELLO WORLD|Bonono Split"},
        {"filter block after trim_blocks", "{% filter indent(2, true) %}\na\nb{% endfilter %}", "  a\n  b"},
        {"generation blocks render their body", "{% for m in ['x', 'y'] %}{% generation %}<{{ m }}>{% endgeneration %}{% endfor %}",
            "<x><y>"},
        {"strftime_now on the injected clock",
            "{{ strftime_now('%d %B %Y') }}|{{ strftime_now('%Y-%m-%d %H:%M') }}|{{ strftime_now('%-d %b') }}|{{ 'defined' if strftime_now is defined }}",
            "26 July 2024|2024-07-26 09:30|26 Jul|defined"},
        {"strftime_now with an empty format", "[{{ strftime_now('') }}]", "[]"},
        {"tojson with the hub's options",
            "{{ {'b': 1, 'a': [1, 'é🎉']} | tojson(sort_keys=true) }}|{{ {'b': 1, 'a': [1]} | tojson(separators=(',', ':')) }}|"
            "{{ ['é🎉'] | tojson(ensure_ascii=true) }}|{{ {'a': [1]} | tojson(indent=1) }}",
            "{\"a\": [1, \"é🎉\"], \"b\": 1}|{\"b\":1,\"a\":[1]}|[\"\\u00e9\\ud83c\\udf89\"]|{\n \"a\": [\n  1\n ]\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Uses Template directly because render() takes no clock.
        EXPECT_EQ(jinja::Template(c.source, "test.jinja").render({}, clock), c.expected);
    }
}

// Takes the expected year from the C library in local time, as strftime_now does, so both agree in
// whatever zone an earlier test left set.
TEST(JinjaTemplate, StrftimeNowDefaultsToTheSystemClock)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char year[8];
    std::strftime(year, sizeof year, "%Y", &local);
    EXPECT_EQ(render("{{ strftime_now('%Y') }}"), year);
}

TEST(JinjaTemplate, NamespaceIsSharedAcrossIterationsButLoopVariablesAreNot)
{
    // last goes from -1 to 0 and then 1 for the two user messages, and the assistant message
    // leaves it alone. seen is set inside the loop body, so it is gone after endfor and the text
    // ends in False.
    const auto text = render(
        "{% set ns = namespace(last=-1) %}{% for m in messages %}{% if m.role == 'user' %}{% set ns.last = loop.index0 %}{% endif %}"
        "{% set seen = true %}{% endfor %}{{ ns.last }}{{ seen is defined }}",
        {{"messages", jinja::Value::array({jinja::Value::object({{"role", "user"}}), jinja::Value::object({{"role", "user"}}),
                          jinja::Value::object({{"role", "assistant"}})})}});
    EXPECT_EQ(text, "1False");
}

TEST(JinjaTemplate, ErrorsNameTheTemplateAndThePosition)
{
    // line and column count from 1 and are checked as numbers through error.line() and
    // error.column(); the error text is matched for the message and the template name.
    struct Case {
        const char* fault;
        const char* source;
        const char* mentions;
        int line;
        int column;
    };
    const Case cases[] = {
        {"unknown filter", "line one\n{{ x | frobnicate }}", "unknown filter 'frobnicate'", 2, 6},
        {"block never closed", "{% if x %}\nnever closed", "missing 'endif'", 2, 13},
        {"expression cut short", "{{ 1 + }}", "unexpected '}}'", 1, 8},
        {"unknown tag", "ok\n  {% frobnicate %}", "unknown tag 'frobnicate'", 2, 6},
        {"unclosed string", "{{ 'abc }}", "unclosed string literal", 1, 4},
        {"method of an undefined value", "{{ missing.upper() }}", "undefined value has no attribute 'upper'", 1, 11},
        {"method a value does not have", "{{ 'text'.frobnicate() }}", "no method 'frobnicate'", 1, 10},
        {"attribute set on a plain variable", "{% set x = 1 %}{% set x.y = 2 %}", "not a namespace", 1, 19},
        {"adding a string to a number", "\n\n   {{ 'a' + 1 }}", "unsupported operand kinds for +", 3, 11},
        {"raise_exception", "{{ raise_exception('Only user and assistant roles are supported!') }}",
            "Only user and assistant roles are supported!", 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // ADD_FAILURE does not stop the test, so the remaining cases still run after a template
        // that wrongly renders.
        try {
            render(c.source);
            ADD_FAILURE() << "no error";
        } catch (const jinja::TemplateError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
            EXPECT_THAT(error.what(), testing::StartsWith("test.jinja:"));
            EXPECT_EQ(error.line(), c.line);
            EXPECT_EQ(error.column(), c.column);
        }
    }
}

} // namespace
