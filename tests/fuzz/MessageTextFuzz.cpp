// Inline Markdown of a reply, rendered on every update of a streaming reply: bounded
// nesting, time linear in the length.
#include "FuzzSupport.h"

#include "MessageText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString markdown = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)MessageText::richText(markdown);
    (void)MessageText::isOpenableLink(markdown);
    return 0;
}
