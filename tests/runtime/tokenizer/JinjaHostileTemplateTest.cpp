// A chat template comes from the downloaded model folder: every hostile one must end in a
// TemplateError with its position, quickly and in bounded memory, never in a crash.
#include "jinja/RenderBudget.h"
#include "jinja/Template.h"
#include "jinja/TemplateError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::HasSubstr;

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Parses and renders with no variables, so errors from both stages reach the caller. The template
// name given here is the start of each error text, which the tests match.
std::string render(const std::string& source)
{
    return jinja::Template(source, "hostile.jinja").render({});
}

TEST(JinjaHostileTemplate, EndsInAnErrorWithItsPosition)
{
    struct Case {
        const char* fault;
        std::string source;
        const char* mentions;
    };
    // 9223372036854775807 is the largest 64-bit integer; the smallest is written as its negative
    // minus 1, and dividing that by -1 or negating it gives a value one too large. Other sources
    // grow past a bound in a few steps: 40 doublings of one letter ask for 2^40 bytes, and the
    // replace case would go from 1,000 to 10^6 to 10^12 bytes in two rounds. Splitting at
    // 2,000,000 separators gives 2,000,001 pieces, the nested loops ask for 10^10 steps, and
    // U+110000 is one past the last code point.
    const Case cases[] = {
        {"floor division of the smallest integer by -1", "{{ (-9223372036854775807 - 1) // -1 }}", "integer result out of range"},
        {"addition overflow", "{{ 9223372036854775807 + 1 }}", "integer result out of range"},
        {"subtraction overflow", "{{ -9223372036854775807 - 2 }}", "integer result out of range"},
        {"multiplication overflow", "{{ 4294967296 * 4294967296 }}", "integer result out of range"},
        {"power overflow", "{{ 2 ** 10**18 }}", "integer result out of range"},
        {"unary minus of the smallest integer", "{{ -(-9223372036854775807 - 1) }}", "integer result out of range"},
        {"abs of the smallest integer", "{{ (-9223372036854775807 - 1) | abs }}", "integer result out of range"},
        {"float beyond 64-bit integers", "{{ 1e300 | int }}", "cannot convert float"},
        {"infinite float to integer", "{{ (1e308 * 10) | int }}", "cannot convert float inf"},
        {"float literal out of range", "{{ 1e999 }}", "float literal out of range"},
        {"10,000 parentheses", "{{ " + repeated("(", 10000) + "1" + repeated(")", 10000) + " }}", "nested more than 200 deep"},
        {"10,000 nested ifs", repeated("{% if true %}", 10000), "nested more than 200 deep"},
        {"10,000 nots", "{{ " + repeated("not ", 10000) + "1 }}", "nested more than 200 deep"},
        {"a chain of 10,000 additions", "{{ 1" + repeated(" + 1", 10000) + " }}", "expression nested more than 200 deep"},
        {"a chain of 10,000 filters", "{{ 1" + repeated(" | string", 10000) + " }}", "expression nested more than 200 deep"},
        {"recursive macro", "{% macro f(n) %}{{ f(n) }}{% endmacro %}{{ f(1) }}", "recursing more than 500 deep"},
        {"namespace that contains itself, as JSON", "{% set ns = namespace() %}{% set ns.self = ns %}{{ ns | tojson }}",
            "nested too deeply"},
        {"lists nested in a loop", "{% set ns = namespace(l=[]) %}{% for i in range(1000) %}{% set ns.l = [ns.l] %}{% endfor %}",
            "nested more than 128 deep"},
        {"range(10**11)", "{% for i in range(10**11) %}{% endfor %}", "longer than a template may build"},
        {"'a' * 10**9", "{{ 'a' * 10**9 }}", "longer than a template may build"},
        {"text doubled in a loop", "{% set ns = namespace(s='a') %}{% for i in range(40) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}",
            "longer than a template may build"},
        {"nested loops", "{% for a in range(100000) %}{% for b in range(100000) %}{% endfor %}{% endfor %}", "loop iterations and calls"},
        {"indent(10**12)", "{{ 'a\\nb' | indent(10**12) }}", "longer than a template may build"},
        {"tojson(indent=2*10**9)", "{{ [[1]] | tojson(indent=2*10**9) }}", "wider than a template may ask for"},
        {"replace that multiplies the text",
            "{% set ns = namespace(s='a' * 1000) %}{% for i in range(5) %}{% set ns.s = ns.s.replace('a', ns.s) %}{% endfor %}",
            "longer than a template may build"},
        {"split into more pieces than a list may hold", "{{ ('x' * 2000000).split('x') | length }}", "longer than a template may build"},
        {"output past the bound", "{% for i in range(100) %}{{ 'a' * 1000000 }}{% endfor %}", "output longer than a template may build"},
        {"escape past the last code point", "{{ '\\U00110000' }}", "names no Unicode character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The rendered text is dropped, as a render that returns at all fails the case. An
        // exception of another type leaves the test and fails it too.
        try {
            render(c.source);
            ADD_FAILURE() << "no error";
        } catch (const jinja::TemplateError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
            EXPECT_THAT(error.what(), testing::StartsWith("hostile.jinja:1:"));
        }
    }
}

TEST(JinjaHostileTemplate, HarmlessExtremesRenderAsPythonDoes)
{
    struct Case {
        const char* fault;
        std::string source;
        const char* expected;
    };
    // The remainder of the smallest integer by -1 is 0, although the quotient does not fit in 64
    // bits, which C++ leaves undefined. 10**18 + 1 is odd, hence -1. The range steps by 2^62, so
    // its third value, 2^63, would not fit. The needle has 100,001 characters, and comparing it
    // afresh at each of some 900,000 places would take about 9 * 10^10 steps.
    const Case cases[] = {
        {"modulo of the smallest integer by -1", "{{ (-9223372036854775807 - 1) % -1 }}", "0"},
        {"1 ** 10**18 at once", "{{ 1 ** 10**18 }} {{ (-1) ** (10**18 + 1) }} {{ 0 ** 0 }}", "1 -1 1"},
        {"range steps near the end of 64 bits", "{{ range(0, 9223372036854775807, 4611686018427387904) | list }}",
            "[0, 4611686018427387904]"},
        {"slice step near the end of 64 bits", "{{ [1, 2, 3][::9223372036854775807] }}", "[1]"},
        {"long needle with many partial matches", "{{ ('a' * 100000 ~ 'b') in ('a' * 1000000) }}", "False"},
        {"a tiny float literal is zero", "{{ 1e-999 }}", "0.0"},
        {"an empty text repeated 9**9 times at once", "[{{ 'a' * 0 * 9**9 }}]", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(render(c.source), c.expected);
    }
}

// The content is one byte over maxTextBytes, so a render that counted the caller's values against
// that limit would throw here instead of giving x.
TEST(JinjaHostileTemplate, ValuesBuiltOutsideARenderAreNotCharged)
{
    // A caller's long message content is the caller's to bound.
    const std::string content(jinja::RenderLimits::maxTextBytes + 1, 'x');
    const jinja::Value message = jinja::Value::object({{"content", content}});
    EXPECT_EQ(jinja::Template("{{ 'x' if m.content }}", "t").render({{"m", message}}), "x");
}

TEST(JinjaHostileTemplate, LongContextRaisesTheStepBudgetOnlyUpToItsCeiling)
{
    struct Case {
        const char* fault;
        std::size_t contentBytes;
        const char* mentions;
    };
    // Visiting all pairs takes the square of the length: 1,000 characters ask for 1,000,000 inner
    // iterations and are refused, 1,000,000 characters ask for 10^12. The second error must name
    // 2000000, the ceiling that a longer context does not lift.
    const Case cases[] = {
        {"every pair of characters of a short message", 1'000, "loop iterations and calls"},
        {"every pair of characters of a 1 MB message", 1'000'000, "more than 2000000 loop iterations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const jinja::Value message = jinja::Value::object({{"content", std::string(c.contentBytes, 'x')}});
        try {
            // Calls Template directly because render() passes no variables.
            const std::string text
                = jinja::Template("{% for a in m.content %}{% for b in m.content %}{% endfor %}{% endfor %}", "hostile.jinja")
                      .render({{"m", message}});
            ADD_FAILURE() << "no error, " << text.size() << " bytes";
        } catch (const jinja::TemplateError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.mentions));
        }
    }
}

} // namespace
