// A chat template parsed and rendered with a conversation that touches every context name
// real templates read. Any failure other than a TemplateError is a fault.
#include "FuzzSupport.h"

#include "jinja/Template.h"
#include "jinja/TemplateError.h"

namespace {

// Each input is compiled as a template and rendered once against a fixed conversation, so the
// template text alone varies between runs. The conversation is built on the first call and the
// same const object serves each later render. The clock handed to the render is fixed too, so a
// template that reads the time through it gives a repeatable result.
const jinja::Object& context()
{
    using jinja::Value;
    static const jinja::Object context = [] {
        const Value toolCall = Value::object({{"type", "function"},
            {"function", Value::object({{"name", "search"}, {"arguments", Value::object({{"query", "weather"}, {"limit", 3}})}})}});
        // Content is a plain string in the first four messages and an array of parts in the last,
        // so a template that branches on the type of content can reach both branches in one
        // render.
        const Value messages = Value::array({
            Value::object({{"role", "system"}, {"content", "You are helpful."}}),
            Value::object({{"role", "user"}, {"content", "Hi <b>&amp; \"quotes\" 'single' \\ \n tab\t é 你好 🎉"}}),
            Value::object({{"role", "assistant"}, {"content", "<think>\nhm\n</think>\n\nHello"}, {"tool_calls", Value::array({toolCall})}}),
            Value::object({{"role", "tool"}, {"content", "{\"temp\": 21.5}"}, {"name", "search"}}),
            Value::object({{"role", "user"}, {"content", Value::array({Value::object({{"type", "text"}, {"text", "and?"}})})}}),
        });
        const Value tool = Value::object({{"type", "function"},
            {"function", Value::object({{"name", "search"}, {"description", "Search the web"},
                             {"parameters", Value::object({{"type", "object"},
                                                {"properties", Value::object({{"query", Value::object({{"type", "string"}})}})},
                                                {"required", Value::array({"query"})}})}})}});
        return jinja::Object{{"messages", messages}, {"tools", Value::array({tool})}, {"add_generation_prompt", true},
            {"bos_token", "<s>"}, {"eos_token", "</s>"}, {"enable_thinking", false}};
    }();
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        // The explicit size keeps NUL bytes inside the template text, and the input has no
        // terminator to rely on.
        const jinja::Template compiled(std::string(fuzz::text(data, size)), "fuzz.jinja");
        (void)compiled.render(context(), [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1721952000)); });
    } catch (const jinja::TemplateError&) {
    }
    return 0;
}
