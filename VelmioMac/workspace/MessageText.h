#pragma once

#include <QString>

// A message's text as Qt rich text, with only inline Markdown interpreted: emphasis, strong,
// inline code, links and strikethrough. Block syntax (headings, lists, quotes, tables) keeps its
// characters as typed, and every space and line break is kept; a fenced code block is code of
// the lines between its fences, without the opening fence's info string ("```python").
namespace MessageText {

// Only these schemes become live links; a link with any other scheme shows its text plainly.
bool isOpenableLink(const QString& url);

// Work grows linearly with the length; a message that would take more work than any ordinary
// reply needs is shown as typed: plain text, escaped, its spaces and line breaks kept.
QString richText(const QString& markdown);

// Extra space between the lines of a message, in points.
constexpr int lineSpacing = 6;

// The message as its row shows it: richText() in one paragraph whose lines stand lineSpacing apart.
QString shownText(const QString& markdown);

}
