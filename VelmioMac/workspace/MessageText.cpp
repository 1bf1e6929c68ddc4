#include "MessageText.h"

#include <QUrl>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace MessageText {

namespace {

// Links and emphasis inside one another deeper than this show their markup as typed.
constexpr int maximumNesting = 16;

// Steps (characters visited by any parser or closer search) one message may take before it
// is shown as typed. An ordinary reply takes a few steps per character.
constexpr qsizetype workLimit = 1 << 24;

class WorkBudget {
public:
    // Counts `steps`; false once the message has taken more than workLimit.
    bool take(qsizetype steps = 1)
    {
        used_ += steps;
        return used_ <= workLimit;
    }
    [[nodiscard]] bool spent() const { return used_ > workLimit; }

private:
    qsizetype used_ = 0;
};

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

// What every parser of one message looks up instead of scanning ahead, found in one pass
// over the whole message, so that a message full of unclosed brackets, parentheses or
// backticks is still parsed in linear time. A lookup that lands at or past the end of a
// parser's range means "not closed within it".
struct Lookahead {
    static constexpr qsizetype none = std::numeric_limits<qsizetype>::max();

    explicit Lookahead(QStringView text)
        : closing(text.size(), none)
        , nextAngleOrSpace(text.size() + 1, none)
        , runEnd(text.size())
    {
        // Parentheses pair up as typed; a backslash hides the next character from brackets.
        std::vector<qsizetype> open;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'(') {
                open.push_back(i);
            } else if (text[i] == u')' && !open.empty()) {
                closing[open.back()] = i;
                open.pop_back();
            }
        }
        open.clear();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'\\') {
                ++i;
            } else if (text[i] == u'[') {
                open.push_back(i);
            } else if (text[i] == u']' && !open.empty()) {
                closing[open.back()] = i;
                open.pop_back();
            }
        }
        for (qsizetype i = text.size(); i-- > 0;) {
            const QChar c = text[i];
            nextAngleOrSpace[i] = c == u'<' || c == u'>' || c == u' ' ? i : nextAngleOrSpace[i + 1];
            runEnd[i] = i + 1 < text.size() && text[i + 1] == c ? runEnd[i + 1] : i + 1;
        }
        for (qsizetype i = 0; i < text.size();) {
            qsizetype run = 0;
            while (i + run < text.size() && text[i + run] == u'`')
                ++run;
            if (run > 0)
                backtickRuns[run].push_back(i);
            i += std::max<qsizetype>(run, 1);
        }
    }

    // The first run of exactly `length` backticks that starts at or after `from`.
    qsizetype backtickRun(qsizetype length, qsizetype from) const
    {
        const auto runs = backtickRuns.find(length);
        if (runs == backtickRuns.end())
            return none;
        const auto found = std::lower_bound(runs->second.begin(), runs->second.end(), from);
        return found == runs->second.end() ? none : *found;
    }

    std::vector<qsizetype> closing;          // at "[" its "]", at "(" its ")"
    std::vector<qsizetype> nextAngleOrSpace; // the first "<", ">" or space at or after an index
    std::vector<qsizetype> runEnd; // past the last of the equal characters an index stands among
    std::map<qsizetype, std::vector<qsizetype>> backtickRuns; // run length → starts, in order
};

// Parses the range [start, end) of the message. Nested constructs get parsers of their own
// over their content, one level deeper. Characters outside [lowest, end) count as spaces.
class InlineParser {
public:
    InlineParser(QStringView text, const Lookahead& lookahead, WorkBudget& budget)
        : InlineParser(text, lookahead, budget, 0, 0, text.size(), 0)
    {
    }

    QString parse() { return parseUntil(end_); }

private:
    InlineParser(QStringView text, const Lookahead& lookahead, WorkBudget& budget, qsizetype lowest, qsizetype start,
        qsizetype end, int depth)
        : text_(text)
        , lookahead_(lookahead)
        , budget_(budget)
        , lowest_(lowest)
        , end_(end)
        , depth_(depth)
        , pos_(start)
    {
    }

    QString parseUntil(qsizetype end)
    {
        QString out;
        qsizetype plainStart = pos_;
        const auto flush = [&] {
            out += escaped(text_.mid(plainStart, pos_ - plainStart), plainStart > lowest_ ? text_[plainStart - 1] : QChar(u'\n'));
        };
        while (pos_ < end && budget_.take()) {
            const qsizetype before = pos_;
            QString markup;
            if (tryEscape(end, markup) || tryCode(end, markup) || tryLink(end, markup) || tryAutolink(end, markup)
                || tryDelimited(end, markup)) {
                const qsizetype after = pos_;
                pos_ = before;
                flush();
                out += markup;
                pos_ = after;
                plainStart = pos_;
            } else if (text_[pos_] == u'`') {
                pos_ += runLength(pos_, end); // an unclosed run stays as typed, whole
            } else {
                ++pos_;
            }
        }
        flush();
        return out;
    }

    [[nodiscard]] bool mayNest() const { return depth_ + 1 < maximumNesting; }

    bool tryEscape(qsizetype end, QString& out)
    {
        if (text_[pos_] != u'\\' || pos_ + 1 >= end || !isPunctuation(text_[pos_ + 1]))
            return false;
        out = escaped(text_.mid(pos_ + 1, 1));
        pos_ += 2;
        return true;
    }

    // The equal characters from `at` on, before `end`.
    qsizetype runLength(qsizetype at, qsizetype end) const { return std::min(lookahead_.runEnd[at], end) - at; }

    bool tryCode(qsizetype end, QString& out)
    {
        if (text_[pos_] != u'`')
            return false;
        const qsizetype open = runLength(pos_, end);
        const qsizetype at = lookahead_.backtickRun(open, pos_ + open);
        if (at >= end)
            return false;
        QStringView code = text_.mid(pos_ + open, at - pos_ - open);
        if (const std::optional<QStringView> lines = fencedLines(pos_, open, at))
            code = *lines;
        else if (code.size() >= 2 && code.front() == u' ' && code.back() == u' ' && code.trimmed().size() > 0)
            code = code.mid(1, code.size() - 2);
        budget_.take(code.size());
        out = QStringLiteral("<code>") + escaped(code) + QStringLiteral("</code>");
        pos_ = at + open;
        return true;
    }

    // A code fence: a run of three or more backticks that starts a line, its closing run at `close`.
    // The code is the lines between the fences: the rest of the opening line (the info string, as
    // "python" in "```python") and the line break before a closing run that starts its line are
    // left out. None when the run opens no fence (an info string holds no backtick).
    std::optional<QStringView> fencedLines(qsizetype at, qsizetype open, qsizetype close) const
    {
        const auto startsLine = [&](qsizetype index) { return index == 0 || text_[index - 1] == u'\n'; };
        if (open < 3 || !startsLine(at))
            return std::nullopt;
        const QStringView inside = text_.mid(at + open, close - at - open);
        const qsizetype lineEnd = inside.indexOf(u'\n');
        if (lineEnd < 0 || inside.left(lineEnd).contains(u'`'))
            return std::nullopt;
        const qsizetype first = at + open + lineEnd + 1;
        const qsizetype last = startsLine(close) && close > first ? close - 1 : close;
        return text_.mid(first, last - first);
    }

    // [text](destination) or [text](destination "title").
    bool tryLink(qsizetype end, QString& out)
    {
        if (text_[pos_] != u'[' || !mayNest())
            return false;
        const qsizetype close = lookahead_.closing[pos_];
        if (close >= end || close + 1 >= end || text_[close + 1] != u'(')
            return false;
        // The destination may hold balanced parentheses of its own.
        const qsizetype destinationEnd = lookahead_.closing[close + 1];
        if (destinationEnd >= end)
            return false;
        QStringView inside = text_.mid(close + 2, destinationEnd - close - 2).trimmed();
        if (const qsizetype space = inside.indexOf(u' '); space >= 0) {
            const QStringView title = inside.mid(space).trimmed();
            if (title.size() < 2 || title.front() != u'"' || title.back() != u'"')
                return false;
            inside = inside.left(space);
        }
        if (inside.startsWith(u'<') && inside.endsWith(u'>'))
            inside = inside.mid(1, inside.size() - 2);

        InlineParser label(text_, lookahead_, budget_, pos_ + 1, pos_ + 1, close, depth_ + 1);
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
        // The first ">" must come before any space or "<".
        const qsizetype close = lookahead_.nextAngleOrSpace[pos_ + 1];
        if (close >= end || text_[close] != u'>' || close == pos_ + 1)
            return false;
        const QString inside = text_.mid(pos_ + 1, close - pos_ - 1).toString();
        const qsizetype colon = inside.indexOf(u':');
        const bool email = colon < 0 && inside.indexOf(u'@') > 0;
        if (colon < 2 && !email)
            return false;
        out = anchor(email ? QStringLiteral("mailto:") + inside : inside, escaped(inside));
        pos_ = close + 1;
        return true;
    }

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
        const int kind = c == u'*' ? 0 : c == u'_' ? 1 : c == u'~' ? 2 : -1;
        if (kind < 0 || !mayNest())
            return false;
        const qsizetype run = runLength(pos_, end);
        const qsizetype width = c == u'~' ? 2 : std::min<qsizetype>(run, 2);
        if (c == u'~' && run != 2)
            return false;
        if (!opens(pos_, pos_ + width, c, end))
            return false;
        // A search that found no closer from some point finds none from any later point
        // either (it sees a subset of the same runs), so each is made once per range.
        qsizetype& unclosedFrom = unclosedFrom_[kind][width - 1];
        if (pos_ + width >= unclosedFrom)
            return false;
        for (qsizetype at = pos_ + width; at < end; ++at) {
            if (!budget_.take())
                return false;
            if (text_[at] == u'\\') {
                ++at;
                continue;
            }
            if (text_[at] == u'`') {
                // A code span binds tighter than emphasis: a delimiter inside it closes nothing.
                const qsizetype ticks = runLength(at, end);
                const qsizetype code = lookahead_.backtickRun(ticks, at + ticks);
                at = (code < end ? code + ticks : at + ticks) - 1;
                continue;
            }
            if (text_[at] != c)
                continue;
            const qsizetype closing = runLength(at, end);
            if (closing >= width && closes(at, at + width, c, end) && at > pos_ + width) {
                // With a longer closing run, the delimiters nearest the content close.
                const qsizetype close = at + closing - width;
                InlineParser inner(text_, lookahead_, budget_, lowest_, pos_ + width, close, depth_ + 1);
                const QString content = inner.parse();
                const char* tag = c == u'~' ? "s" : width == 2 ? "b" : "i";
                out = QStringLiteral("<%1>").arg(QLatin1String(tag)) + content + QStringLiteral("</%1>").arg(QLatin1String(tag));
                pos_ = close + width;
                return true;
            }
            at += closing - 1;
        }
        unclosedFrom = pos_ + width;
        return false;
    }

    QChar at(qsizetype index) const { return index >= lowest_ && index < end_ ? text_[index] : QChar(u' '); }

    // A run opens when the character after it is not white space, and for "_" when it does not
    // stand inside a word.
    bool opens(qsizetype start, qsizetype stop, QChar c, qsizetype) const
    {
        const QChar next = at(stop);
        if (next.isSpace())
            return false;
        if (c == u'_' && at(start - 1).isLetterOrNumber())
            return false;
        return !(isPunctuationOrSymbol(next) && next != c && at(start - 1).isLetterOrNumber());
    }

    bool closes(qsizetype start, qsizetype stop, QChar c, qsizetype) const
    {
        if (at(start - 1).isSpace())
            return false;
        if (c == u'_' && at(stop).isLetterOrNumber())
            return false;
        return true;
    }

    const QStringView text_;
    const Lookahead& lookahead_;
    WorkBudget& budget_;
    const qsizetype lowest_;
    const qsizetype end_;
    const int depth_;
    qsizetype pos_;
    qsizetype unclosedFrom_[3][2] = { { Lookahead::none, Lookahead::none }, { Lookahead::none, Lookahead::none },
        { Lookahead::none, Lookahead::none } };
};

}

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
    const Lookahead lookahead(markdown);
    WorkBudget budget;
    const QString rich = InlineParser(markdown, lookahead, budget).parse();
    return budget.spent() ? escaped(markdown) : rich;
}

QString shownText(const QString& markdown)
{
    return QStringLiteral("<p style=\"-qt-line-height-type: line-distance; line-height: %1px;\">").arg(lineSpacing)
        + richText(markdown) + QStringLiteral("</p>");
}

}
