/*
 * Converts the inline markdown of a message to rich text and decides which link destinations may
 * become anchors. richText runs an InlineParser over the message; its cursor moves forward and
 * each position is offered to the try functions. A match returns finished markup and moves the
 * cursor past its source, while a failure leaves the cursor alone and the character becomes plain
 * text. Link labels and delimited content go through nested parsers, so markup can nest. Plain
 * text passes through escaped, so tags in the result come from the parser, not from the message.
 */
#include "MessageText.h"

#include <QUrl>

namespace MessageText {

namespace {

// Serves backslash escapes. Being limited to ASCII, it leaves a backslash before a typographic
// quote in the text.
bool isPunctuation(QChar c)
{
    return c.unicode() < 128 && c.isPunct();
}

bool isPunctuationOrSymbol(QChar c)
{
    return c.unicode() < 128 && (c.isPunct() || c.isSymbol());
}

// Plain text for rich text: markup characters escaped, spaces kept apart from one another.
// `before` is the character ahead of `text` in the message; a space after a space, a line
// break or the start becomes a no-break space so that it is not collapsed.
QString escaped(QStringView text, QChar before = u'\n')
{
    // The test for spaces looks at the source, not at the output, so in a longer run each space
    // after the first becomes a no-break space: "a  b" keeps its first space and changes the
    // second.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'"')
            out += QStringLiteral("&quot;");
        else if (c == u'\n')
            out += QStringLiteral("<br/>");
        else if (c == u' ' && ((i == 0 ? before : text[i - 1]) == u' ' || (i == 0 ? before : text[i - 1]) == u'\n'))
            out += QStringLiteral("&nbsp;");
        else
            out += c;
    }
    return out;
}

// Holds a view, not a copy, so the text must outlive the parser. Every try function keeps one
// contract: on success it sets `out` and advances pos_, on failure it changes neither.
class InlineParser {
public:
    explicit InlineParser(QStringView text)
        : text_(text)
    {
    }

    QString parse() { return parseUntil(text_.size()); }

private:
    // `end` is an absolute index into text_, not a length. The text from plainStart to pos_ is
    // plain and still waits to be written.
    QString parseUntil(qsizetype end)
    {
        QString out;
        qsizetype plainStart = pos_;
        // Passes on the source character before the stretch, so a space right after closing markup
        // is not taken for one at the start of a line.
        const auto flush = [&] {
            out += escaped(text_.mid(plainStart, pos_ - plainStart), plainStart > 0 ? text_[plainStart - 1] : QChar(u'\n'));
        };
        while (pos_ < end) {
            const qsizetype before = pos_;
            QString markup;
            // The functions each require a different first character, so at most one can match
            // here.
            if (tryEscape(end, markup) || tryCode(end, markup) || tryLink(end, markup) || tryAutolink(end, markup)
                || tryDelimited(end, markup)) {
                const qsizetype after = pos_;
                // flush writes up to pos_, so the cursor goes back for a moment; otherwise the
                // source of the markup would also appear as plain text.
                pos_ = before;
                flush();
                out += markup;
                pos_ = after;
                plainStart = pos_;
            } else {
                ++pos_;
            }
        }
        flush();
        return out;
    }

    // A backslash that is the last character before `end` escapes nothing and stays visible.
    bool tryEscape(qsizetype end, QString& out)
    {
        if (text_[pos_] != u'\\' || pos_ + 1 >= end || !isPunctuation(text_[pos_ + 1]))
            return false;
        out = escaped(text_.mid(pos_ + 1, 1));
        pos_ += 2;
        return true;
    }

    qsizetype runLength(qsizetype at, QChar c, qsizetype end) const
    {
        qsizetype n = 0;
        while (at + n < end && text_[at + n] == c)
            ++n;
        return n;
    }

    // A code span closes only at a backtick run as long as the opening one. In "``a`b``" the
    // single backtick is passed over and the code is "a`b".
    bool tryCode(qsizetype end, QString& out)
    {
        if (text_[pos_] != u'`')
            return false;
        const qsizetype open = runLength(pos_, u'`', end);
        for (qsizetype at = pos_ + open; at < end;) {
            const qsizetype run = runLength(at, u'`', end);
            if (run == 0) {
                ++at;
                continue;
            }
            if (run == open) {
                QStringView code = text_.mid(pos_ + open, at - pos_ - open);
                // Dropping one space at each side lets code begin or end with a backtick. Code
                // made only of spaces is kept whole.
                if (code.size() >= 2 && code.front() == u' ' && code.back() == u' ' && code.trimmed().size() > 0)
                    code = code.mid(1, code.size() - 2);
                out = QStringLiteral("<code>") + escaped(code) + QStringLiteral("</code>");
                pos_ = at + run;
                return true;
            }
            at += run;
        }
        return false;
    }

    // [text](destination) or [text](destination "title").
    bool tryLink(qsizetype end, QString& out)
    {
        if (text_[pos_] != u'[')
            return false;
        // The opening bracket itself counts, so in "[a [b] c]" the depth goes 1, 2, 1, 0 and the
        // last bracket closes the label.
        int depth = 0;
        qsizetype close = -1;
        for (qsizetype at = pos_; at < end; ++at) {
            const QChar c = text_[at];
            if (c == u'\\') {
                ++at;
                continue;
            }
            if (c == u'[')
                ++depth;
            else if (c == u']' && --depth == 0) {
                close = at;
                break;
            }
        }
        if (close < 0 || close + 1 >= end || text_[close + 1] != u'(')
            return false;
        // The destination may hold balanced parentheses of its own.
        qsizetype destinationEnd = -1;
        // In "(a(b)c)" the inner parenthesis raises `open` to 1, its partner lowers it to 0, and
        // the next one ends the destination.
        for (qsizetype at = close + 2, open = 0; at < end; ++at) {
            if (text_[at] == u'(')
                ++open;
            else if (text_[at] == u')' && open-- == 0) {
                destinationEnd = at;
                break;
            }
        }
        if (destinationEnd < 0)
            return false;
        QStringView inside = text_.mid(close + 2, destinationEnd - close - 2).trimmed();
        // Whatever follows the first space must be a quoted title, or the whole link stays plain
        // text. The title itself is not shown.
        if (const qsizetype space = inside.indexOf(u' '); space >= 0) {
            const QStringView title = inside.mid(space).trimmed();
            if (title.size() < 2 || title.front() != u'"' || title.back() != u'"')
                return false;
            inside = inside.left(space);
        }
        if (inside.startsWith(u'<') && inside.endsWith(u'>'))
            inside = inside.mid(1, inside.size() - 2);

        // The label is cut out as a text of its own, so its first character counts as the start of
        // a line.
        InlineParser label(text_.mid(pos_ + 1, close - pos_ - 1));
        const QString labelText = label.parse();
        out = anchor(inside.toString(), labelText);
        pos_ = destinationEnd + 1;
        return true;
    }

    // <scheme:...> or <name@host>.
    bool tryAutolink(qsizetype end, QString& out)
    {
        if (text_[pos_] != u'<')
            return false;
        const qsizetype close = text_.indexOf(u'>', pos_ + 1);
        if (close < 0 || close >= end)
            return false;
        const QString inside = text_.mid(pos_ + 1, close - pos_ - 1).toString();
        if (inside.isEmpty() || inside.contains(u' ') || inside.contains(u'<'))
            return false;
        const qsizetype colon = inside.indexOf(u':');
        const bool email = colon < 0 && inside.indexOf(u'@') > 0;
        if (colon < 2 && !email)
            return false;
        out = anchor(email ? QStringLiteral("mailto:") + inside : inside, escaped(inside));
        pos_ = close + 1;
        return true;
    }

    // `label` must already be rich text, as it is inserted unchanged; the destination is escaped
    // here. If the link may not be opened, only its label remains.
    static QString anchor(const QString& destination, const QString& label)
    {
        if (!isOpenableLink(destination))
            return label;
        return QStringLiteral("<a href=\"") + escaped(destination) + QStringLiteral("\">") + label + QStringLiteral("</a>");
    }

    // **strong**, __strong__, *emphasis*, _emphasis_, ~~strikethrough~~.
    bool tryDelimited(qsizetype end, QString& out)
    {
        const QChar c = text_[pos_];
        if (c != u'*' && c != u'_' && c != u'~')
            return false;
        const qsizetype run = runLength(pos_, c, end);
        // Strikethrough needs two tildes, so "~5" stays as written. For the others a run of three
        // or more opens with two, and the rest belongs to the content.
        const qsizetype width = c == u'~' ? 2 : std::min<qsizetype>(run, 2);
        if (c == u'~' && run != 2)
            return false;
        if (!opens(pos_, pos_ + width, c, end))
            return false;
        for (qsizetype at = pos_ + width; at < end; ++at) {
            if (text_[at] == u'\\') {
                ++at;
                continue;
            }
            if (text_[at] == u'`') {
                const qsizetype skip = runLength(at, u'`', end);
                at += skip - 1;
                continue;
            }
            if (text_[at] != c)
                continue;
            const qsizetype closing = runLength(at, c, end);
            if (closing >= width && closes(at, at + width, c, end) && at > pos_ + width) {
                // With a longer closing run, the delimiters nearest the content close.
                const qsizetype close = at + closing - width;
                // The view keeps the text before the opening, which opens() looks back at, but
                // ends before the closing delimiter. In "***a***" the closing run starts at 4, so
                // `close` is 5 and "*a*" is left for the inner parser: italic within bold.
                InlineParser inner(text_.left(close));
                inner.pos_ = pos_ + width;
                const QString content = inner.parseUntil(close);
                const char* tag = c == u'~' ? "s" : width == 2 ? "b" : "i";
                out = QStringLiteral("<%1>").arg(QLatin1String(tag)) + content + QStringLiteral("</%1>").arg(QLatin1String(tag));
                pos_ = close + width;
                return true;
            }
            at += closing - 1;
        }
        // The caller then moves on by one character and tries again: "**a*" shows its first
        // asterisk and sets "a" in italics.
        return false;
    }

    // Positions outside the text read as a space, so delimiters at either edge behave as if next
    // to white space.
    QChar at(qsizetype index) const { return index >= 0 && index < text_.size() ? text_[index] : QChar(u' '); }

    // A run opens when the character after it is not white space, and for "_" when it does not
    // stand inside a word.
    bool opens(qsizetype start, qsizetype stop, QChar c, qsizetype) const
    {
        const QChar next = at(stop);
        if (next.isSpace())
            return false;
        if (c == u'_' && at(start - 1).isLetterOrNumber())
            return false;
        // Directly after a letter or digit, a run before punctuation does not open, so "2*(3+4)*5"
        // keeps its asterisks. The delimiter itself is exempt, since a longer run goes on with it.
        return !(isPunctuationOrSymbol(next) && next != c && at(start - 1).isLetterOrNumber());
    }

    bool closes(qsizetype start, qsizetype stop, QChar c, qsizetype) const
    {
        if (at(start - 1).isSpace())
            return false;
        // Keeps the inner underscore of "_snake_case_" from ending the emphasis early.
        if (c == u'_' && at(stop).isLetterOrNumber())
            return false;
        return true;
    }

    QStringView text_;
    qsizetype pos_ = 0;
};

}

// Accepts only web addresses with a host and mail addresses with a recipient part. A relative
// destination has no scheme and is refused.
bool isOpenableLink(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == u"mailto")
        return !parsed.path().isEmpty();
    return (scheme == u"http" || scheme == u"https") && !parsed.host().isEmpty();
}

QString richText(const QString& markdown)
{
    return InlineParser(markdown).parse();
}

}
