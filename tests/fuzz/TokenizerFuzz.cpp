// A model folder's tokenizer files, given as one input: tokenizer_config.json, a NUL byte,
// tokenizer.json, and optionally another NUL byte and chat_template.jinja. What loads is
// used as a model would use it. Any failure other than the loader's and the template's
// own errors is a fault.
#include "FuzzSupport.h"

#include "TokenizerErrors.h"
#include "TokenizerLoading.h"
#include "jinja/TemplateError.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::text(data, size);
    const auto firstBreak = input.find('\0');
    const auto secondBreak = firstBreak == std::string_view::npos ? firstBreak : input.find('\0', firstBreak + 1);
    fuzz::writeScratchFile("tokenizer_config.json", input.substr(0, firstBreak));
    fuzz::writeScratchFile("tokenizer.json",
        firstBreak == std::string_view::npos ? std::string_view() : input.substr(firstBreak + 1, secondBreak - firstBreak - 1));
    std::filesystem::remove(fuzz::scratchFolder() / "chat_template.jinja");
    if (secondBreak != std::string_view::npos)
        fuzz::writeScratchFile("chat_template.jinja", input.substr(secondBreak + 1));
    try {
        const auto tokenizer = loadTokenizer(fuzz::scratchFolder());
        const auto ids = tokenizer->encode("Hello world! <|im_start|>user\n12345 é 你好 🎉\t\r\n  <|im_end|>", false);
        (void)tokenizer->decode(ids, true);
        (void)tokenizer->decode(std::vector<int>{-1, 0, 1, 1 << 30}, false);
        for (const int id : ids)
            (void)tokenizer->idToToken(id);
        try {
            (void)tokenizer->applyChatTemplate({jinja::Value::object({{"role", "user"}, {"content", "Hi"}})});
        } catch (const jinja::TemplateError&) {
        } catch (const MissingChatTemplateError&) {
        }
    } catch (const TokenizerError&) {
    } catch (const jinja::TemplateError&) {
    }
    return 0;
}
