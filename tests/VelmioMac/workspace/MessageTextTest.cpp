/*
 * Feeds markdown strings to MessageText::richText and compares the HTML that comes back, mostly as
 * whole strings, so escaping, spaces and line breaks are pinned down along with the tags. Tables
 * of small cases fix which syntax is interpreted and which stays as typed. Generated inputs of up
 * to several hundred thousand characters check that nesting is bounded and that text which cannot
 * become markup is still shown. The link filter and the block format of the displayed HTML are
 * checked on their own. The tests share no state, so they can run in any order.
 */
#include "MessageText.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>

namespace {

TEST(MessageText, InterpretsInlineSyntaxOnly)
{
    struct Case {
        const char* fault;
        const char* markdown;
        const char* rich;
    };
    // Each expected string is the complete output. In "a  b\n\nc" the first space stays, the
    // second becomes &nbsp; and each newline becomes its own <br/>, because HTML would otherwise
    // collapse them. In "*a**" the single opener takes only one asterisk of the closing pair, the
    // inner one being literal, which gives <i>a*</i>.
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
        { "strong around emphasis in one run of three", "***both***", "<b><i>both</i></b>" },
        { "longer closing run closes with its inner delimiters", "*a**", "<i>a*</i>" },
        { "delimiter inside inline code closes nothing", "*a `*` b*", "<i>a <code>*</code> b</i>" },
        { "strong around inline code", "**run `x**y` now**", "<b>run <code>x**y</code> now</b>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Both sides are std::string, so a mismatch prints as readable text next to the case's
        // label.
        EXPECT_EQ(MessageText::richText(QString::fromUtf8(c.markdown)).toStdString(), std::string(c.rich));
    }
}

// A link with a refused target loses its destination and keeps only its label, so the reader still
// sees the words. The scheme is matched without regard to case, yet the href keeps the capitals
// that were typed. An http target also needs a host: "http:relative" has none and is refused.
TEST(MessageText, LinksWithOtherSchemesShowTheirTextPlainly)
{
    struct Case {
        const char* fault;
        const char* markdown;
        const char* rich;
    };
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
    // The filter is also asked directly, without any markdown around the address.
    EXPECT_TRUE(MessageText::isOpenableLink(QStringLiteral("mailto:a@b.org")));
    EXPECT_FALSE(MessageText::isOpenableLink(QStringLiteral("data:text/html,<script>")));
}

}

namespace {

// The cast brings Qt's wider count type down to int, so that it compares with int bounds without a
// sign or width mismatch.
int count(const QString& text, const QString& piece)
{
    return static_cast<int>(text.count(piece));
}

// Each of these once took time growing with the square of its length, or overflowed the
// stack; now each is parsed in one pass with bounded nesting and keeps its text.
TEST(MessageText, HostileRepliesRenderInOnePassWithBoundedNesting)
{
    constexpr int n = 100'000;
    constexpr int runLength = 320'000;
    struct Case {
        const char* fault;
        QString markdown;
        QString rich;
    };
    // None of these inputs contains a complete construct, so the output equals the input except
    // where < and > are escaped. Openers that never find a closer are the costly shape: a search
    // to the end of the text from each of 100,000 openers would make the time grow quadratically.
    const Case unclosed[] = {
        { "unclosed brackets", QString(n, u'['), QString(n, u'[') },
        { "brackets closed without a destination", QStringLiteral("[a]").repeated(n), QStringLiteral("[a]").repeated(n) },
        { "links without a closing parenthesis", QStringLiteral("[a](b").repeated(n), QStringLiteral("[a](b").repeated(n) },
        { "unclosed emphasis", QStringLiteral("*a ").repeated(n), QStringLiteral("*a ").repeated(n) },
        { "unclosed strong and underscores", QStringLiteral("**a __b ").repeated(n), QStringLiteral("**a __b ").repeated(n) },
        { "unclosed strikethrough", QStringLiteral("~~a ").repeated(n), QStringLiteral("~~a ").repeated(n) },
        { "backtick runs of growing length", QStringLiteral("`a``b"), QStringLiteral("`a``b") },
        { "unclosed autolinks", QStringLiteral("<a").repeated(n), QStringLiteral("&lt;a").repeated(n) },
        { "autolinks broken by a space", QStringLiteral("<a b>").repeated(n), QStringLiteral("&lt;a b&gt;").repeated(n) },
        { "long run of asterisks", QString(runLength, u'*'), QString(runLength, u'*') },
        { "long run of underscores", QString(runLength, u'_'), QString(runLength, u'_') },
        { "long run of tildes", QString(runLength, u'~'), QString(runLength, u'~') },
        { "long run inside a word", u'a' + QString(runLength, u'*') + u'a', u'a' + QString(runLength, u'*') + u'a' },
    };
    for (const Case& c : unclosed) {
        SCOPED_TRACE(c.fault);
        // A plain == inside EXPECT_TRUE keeps a failure from printing strings of several hundred
        // thousand characters; the trace label tells which case failed.
        EXPECT_TRUE(MessageText::richText(c.markdown) == c.rich);
    }

    // 10,000 links inside one another: the outer ones are links, the inner ones plain text.
    constexpr int depth = 10'000;
    const QString nestedLinks = QString(depth, u'[') + u'x' + QStringLiteral("](https://e.org)").repeated(depth);
    const QString links = MessageText::richText(nestedLinks);
    // The range leaves the exact nesting limit open: a change of the limit within 8 to 16 passes
    // here, while unbounded nesting would give 10,000 links.
    EXPECT_GE(count(links, QStringLiteral("<a href")), 8);
    EXPECT_LE(count(links, QStringLiteral("<a href")), 16);
    EXPECT_EQ(count(links, QStringLiteral("<a href")), count(links, QStringLiteral("</a>")));
    // The innermost brackets and the innermost destination must survive as typed, which shows that
    // the limit cuts from the inside and drops no text.
    EXPECT_TRUE(links.contains(QStringLiteral("[[[x](https://e.org)")));

    // A closing run longer than the opening one closes with its innermost delimiters, so one
    // long run on each side nests once per pair.
    const QString nestedStrong = QString(2 * depth, u'*') + u'x' + QString(2 * depth, u'*');
    // The input has 20,000 asterisks on each side of the x, enough for 10,000 nested pairs.
    const QString strong = MessageText::richText(nestedStrong);
    EXPECT_GE(count(strong, QStringLiteral("<b>")), 8);
    EXPECT_LE(count(strong, QStringLiteral("<b>")), 16);
    EXPECT_EQ(count(strong, QStringLiteral("<b>")), count(strong, QStringLiteral("</b>")));
    // The input holds 4 * 10,000 = 40,000 asterisks, and each <b> element uses up two on either
    // side. With 12 elements, for example, 39,952 asterisks must remain, and 39,952 + 4 * 12 is
    // 40,000 again.
    EXPECT_EQ(count(strong, QStringLiteral("*")) + 4 * count(strong, QStringLiteral("<b>")), 4 * depth)
        << "every delimiter not turned into markup stays as typed";
}

// Links nested 14 deep, each label opening every kind of emphasis without closing it: every
// label's search for each closer crosses all the labels inside it.
QString nestedUnclosedLabels(int repeats)
{
    // One opener of each emphasis kind, each followed by a letter so that it can open, and none
    // with a closer. The spaces stay single, so nothing in this text needs &nbsp;.
    const QString unclosed = QStringLiteral("*a **a _a __a ~~a ");
    QString markdown = unclosed.repeated(repeats);
    // Each round wraps the text so far in one more link and puts a fresh set of openers in front
    // of it, so the repeated part ends up in the innermost label.
    for (int level = 0; level < 14; ++level)
        markdown = QStringLiteral("[ ") + unclosed + markdown + QStringLiteral("](https://e.org)");
    return markdown;
}

// The same shape is tried at two sizes: about 18,000 characters are still rendered, about 720,000
// exceed the work allowed and the whole message falls back to plain text.
TEST(MessageText, MessageNeedingMoreWorkThanAnyReplyShowsAsTyped)
{
    const QString small = MessageText::richText(nestedUnclosedLabels(1'000));
    // All 14 levels become links, so the nesting limit may not drop below 14 without breaking this
    // test.
    EXPECT_EQ(count(small, QStringLiteral("<a href")), 14);

    const QString huge = nestedUnclosedLabels(40'000);
    // The input has no character that needs escaping, no double space and no line break, so its
    // plain rendering is identical to it.
    EXPECT_TRUE(MessageText::richText(huge) == huge) << "no markup, every character as typed";
    // The prefix adds what the long text lacks, to show that the fallback still escapes. Returning
    // the input unchanged would pass the check above but fail here.
    const QString typed = QStringLiteral("<b>  x</b>\n") + huge;
    EXPECT_TRUE(MessageText::richText(typed) == QStringLiteral("&lt;b&gt; &nbsp;x&lt;/b&gt;<br/>") + huge)
        << "shown as plain text, escaped, its spaces and line breaks kept";
}

// A run of backticks is closed only by a run of the same length. In "``a` b``" the single backtick
// is therefore content, and in "``a`" nothing closes the pair, so both of its backticks stay.
TEST(MessageText, UnclosedBacktickRunStaysWholeAndAShorterRunDoesNotCloseIt)
{
    EXPECT_EQ(MessageText::richText(QStringLiteral("``a`")).toStdString(), "``a`");
    EXPECT_EQ(MessageText::richText(QStringLiteral("``a` b``")).toStdString(), "<code>a` b</code>");
    EXPECT_EQ(MessageText::richText(QStringLiteral("`a`` b`")).toStdString(), "<code>a`` b</code>");
}

TEST(MessageText, ShownTextSetsItsLinesSixPointsApart)
{
    QTextDocument document;
    document.setHtml(MessageText::shownText(QStringLiteral("**first** line\nsecond line")));
    // The line break has to stay inside one block; with two blocks, the format read from the first
    // would say nothing about the second line.
    ASSERT_EQ(document.blockCount(), 1);
    const QTextBlockFormat format = document.firstBlock().blockFormat();
    // With this height type the value is extra distance between lines, not the height of a line,
    // so type and value must be checked together.
    EXPECT_EQ(format.lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
    EXPECT_DOUBLE_EQ(format.lineHeight(), 6.0);
    const QString shown = document.toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("first line"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("second line"))) << shown.toStdString();
}

}

// A fenced block shows the lines between its fences as code: the opening fence's info string
// ("python") is no line of the code, so it is neither shown nor copied with a selection.
TEST(MessageText, AFencedBlockShowsTheLinesBetweenItsFencesWithoutTheInfoString)
{
    struct Case {
        const char* shape;
        const char* markdown;
        const char* rich;
    };
    // A fence drops the line break before its closing run, while inline code keeps every break.
    // That is why the case with a backtick in its info string, read as inline code, ends in
    // <br/></code> and still shows its first line. A run needs both a line start and a following
    // line break to count as a fence.
    const Case cases[] = {
        { "info string", "```python\nprint(1)\n```", "<code>print(1)</code>" },
        { "no info string", "```\nx = 1\n```", "<code>x = 1</code>" },
        { "info string with words", "```python title=\"a.py\"\nx\n```", "<code>x</code>" },
        { "between paragraphs", "Look:\n```js\nlet a;\nlet b;\n```\nDone", "Look:<br/><code>let a;<br/>let b;</code><br/>Done" },
        { "a longer fence around a shorter one", "````md\n```py\nx\n```\n````", "<code>```py<br/>x<br/>```</code>" },
        { "empty block", "```py\n```", "<code></code>" },
        { "closing run inside the last line", "```python\ncode```", "<code>code</code>" },
        { "a run that starts no line is inline code", "say ```python x``` now", "say <code>python x</code> now" },
        { "a run with no line break is inline code", "```python```", "<code>python</code>" },
        { "an info string with a backtick opens no fence", "```a`b\ny\n```", "<code>a`b<br/>y<br/></code>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(MessageText::richText(QString::fromUtf8(c.markdown)).toStdString(), c.rich);
    }
}
