/*
 * Pins the conversion of message Markdown to rich text with tables of inputs and exact outputs.
 * The first test covers inline styling, escaping and spacing, and the second decides which links
 * stay clickable. Each row is converted on its own, so rows can be added or moved freely.
 */
#include "MessageText.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageText, InterpretsInlineSyntaxOnly)
{
    struct Case {
        // Names the behaviour that is broken when the row fails; it is shown through the trace and
        // never converted.
        const char* fault;
        const char* markdown;
        const char* rich;
    };
    // HTML collapses runs of spaces and ignores newlines, so in "a  b" the second space becomes
    // &nbsp; and each newline becomes one <br/>. A doubled backslash here is a single one in the
    // Markdown.
    const Case cases[] = {
        { "plain text", "Hello there", "Hello there" },
        { "strong with asterisks", "a **bold** word", "a <b>bold</b> word" },
        { "strong with underscores", "__bold__", "<b>bold</b>" },
        { "emphasis", "an *emphasised* word", "an <i>emphasised</i> word" },
        { "emphasis inside strong", "**very *much* so**", "<b>very <i>much</i> so</b>" },
        { "strikethrough", "~~gone~~", "<s>gone</s>" },
        { "inline code keeps its markup characters", "run `a **b** <c>`", "run <code>a **b** &lt;c&gt;</code>" },
        { "unclosed code stays as typed", "a `b", "a `b" },
        { "heading stays as typed", "# Title", "# Title" },
        { "list and quote stay as typed", "- one\n> two", "- one<br/>&gt; two" },
        { "line breaks and double spaces kept", "a  b\n\nc", "a &nbsp;b<br/><br/>c" },
        { "snake_case is no emphasis", "snake_case_name", "snake_case_name" },
        { "lone asterisks stay", "2 * 3 * 4", "2 * 3 * 4" },
        { "escaped asterisk", "\\*not\\*", "*not*" },
        { "markup in text is escaped", "<b>x</b> & \"y\"", "&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;" },
        { "https link", "[site](https://example.org/a?b=1&c=2)",
            "<a href=\"https://example.org/a?b=1&amp;c=2\">site</a>" },
        { "link with a title", "[site](http://example.org \"Example\")", "<a href=\"http://example.org\">site</a>" },
        { "mailto link", "[me](mailto:me@example.org)", "<a href=\"mailto:me@example.org\">me</a>" },
        { "autolink", "<https://example.org>", "<a href=\"https://example.org\">https://example.org</a>" },
        { "email autolink", "<me@example.org>", "<a href=\"mailto:me@example.org\">me@example.org</a>" },
        { "bold link text", "[**go**](https://example.org)", "<a href=\"https://example.org\"><b>go</b></a>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Compared as standard strings so that a failure prints both texts readably.
        EXPECT_EQ(MessageText::richText(QString::fromUtf8(c.markdown)).toStdString(), std::string(c.rich));
    }
}

TEST(MessageText, LinksWithOtherSchemesShowTheirTextPlainly)
{
    struct Case {
        const char* fault;
        const char* markdown;
        const char* rich;
    };
    // A refused link loses its anchor but keeps its text, and a refused autolink shows its address
    // as that text. The scheme is matched without regard to case, yet HTTPS stays as typed in the
    // href. An http address also needs a host.
    const Case cases[] = {
        { "javascript link", "[click](javascript:alert(1))", "click" },
        { "file link", "[open](file:///etc/passwd)", "open" },
        { "custom scheme autolink", "<velmio:reset>", "velmio:reset" },
        { "scheme in upper case still http", "[x](HTTPS://example.org)", "<a href=\"HTTPS://example.org\">x</a>" },
        { "http without host", "[x](http:relative)", "x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(MessageText::richText(QString::fromUtf8(c.markdown)).toStdString(), std::string(c.rich));
    }
    // The same rule asked directly, for one address that may be opened and one that may not.
    EXPECT_TRUE(MessageText::isOpenableLink(QStringLiteral("mailto:a@b.org")));
    EXPECT_FALSE(MessageText::isOpenableLink(QStringLiteral("data:text/html,<script>")));
}

}
