/*
 * Tells when a title is due, condenses the conversation for the title model, and turns the model's
 * answer into a title or rejects it; the rule-based title needs only the user's messages. Nothing
 * here changes the conversation: needsUpdate() compares the stored checkpoint with the current
 * one, so a caller that stores an automatic title must also record the checkpoint, or the title
 * stays due.
 */
#include "ConversationTitle.h"

#include "Characters.h"
#include "FamilyFriendly.h"
#include "VoiceReplyText.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

bool hasAttachments(const Message& message)
{
    return message.attachments && !message.attachments->empty();
}

bool hasImage(const Message& message)
{
    return hasAttachments(message)
        && std::any_of(message.attachments->begin(), message.attachments->end(),
                       [](const ChatAttachment& attachment) { return attachment.isImage; });
}

QString transcriptLine(const Message& message)
{
    QString line = message.role == Message::Role::user ? QStringLiteral("user") : QStringLiteral("assistant");
    // The tag is added after the cut, so a long text cannot push it out. A message with both a
    // photo and a document is tagged as a photo.
    line += QStringLiteral(": ") + Characters::prefix(message.text, 260);
    if (hasImage(message))
        line += QStringLiteral(" [Photo attached]");
    else if (hasAttachments(message))
        line += QStringLiteral(" [Document attached]");
    return line;
}

// `text` without the leading and trailing characters for which `strip` holds.
template <typename Strip>
QString trimmedBy(const QString& text, Strip strip)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && strip(text[begin]))
        ++begin;
    while (end > begin && strip(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool isTitleDecoration(QChar c)
{
    static const QString decoration = QStringLiteral("\"'\u201C\u201D\u2018\u2019 .!#*\n\t");
    return decoration.contains(c);
}

QStringList whiteSpaceSeparatedWords(const QString& text)
{
    QStringList words;
    QString word;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else {
            word += c;
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

bool containsLetter(const QString& text)
{
    // Letters beyond the 16-bit range are surrogate pairs, whose halves are not letters, so the
    // test runs on whole code points.
    const QList<uint> scalars = text.toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), [](uint scalar) { return QChar::isLetter(scalar); });
}

// Maximal runs of letters; every other character separates words.
QSet<QString> letterWords(const QString& text)
{
    QSet<QString> words;
    QString word;
    Characters::forEach(text, [&](QStringView cluster, qsizetype) {
        // A cluster is judged by its first code point, so an accent written as a combining mark
        // stays inside its word. An apostrophe separates: "don't" gives "don" and "t".
        if (QChar::isLetter(Characters::firstCodePoint(cluster))) {
            word += cluster;
        } else if (!word.isEmpty()) {
            words.insert(std::exchange(word, QString()));
        }
    });
    if (!word.isEmpty())
        words.insert(word);
    return words;
}

}

std::int64_t ConversationTitle::checkpoint(const Conversation& conversation)
{
    const auto userMessages = std::count_if(conversation.messages.begin(), conversation.messages.end(),
                                            [](const Message& message) { return message.role == Message::Role::user; });
    if (userMessages < 4)
        return userMessages;
    // As messages are added, a title therefore comes due at the 1st, 2nd, 3rd, 4th and 8th user
    // message, and not after that.
    return userMessages < 8 ? 4 : 5;
}

bool ConversationTitle::needsUpdate(const Conversation& conversation)
{
    if (conversation.customTitle)
        return false;
    const std::int64_t current = checkpoint(conversation);
    if (current == 0)
        return false;
    // Without a recorded checkpoint the optional is empty, which differs from every number.
    return conversation.titledUserTurns != current;
}

QString ConversationTitle::transcript(const Conversation& conversation)
{
    std::vector<const Message*> eligible;
    for (const Message& message : conversation.messages) {
        if (!message.interrupted && (!message.text.isEmpty() || hasAttachments(message)))
            eligible.push_back(&message);
    }
    if (eligible.size() >= 5) {
        // With 5 eligible messages a tail of 2 would start before the fifth and make the range run
        // backwards. With 9, messages 1 to 4, 8 and 9 remain.
        const std::size_t tail = eligible.size() == 5 ? 1 : 2;
        eligible.erase(eligible.begin() + 4, eligible.end() - tail);
    }
    QStringList lines;
    for (const Message* message : eligible)
        lines.append(transcriptLine(*message));
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> ConversationTitle::clean(const QString& answer)
{
    if (FamilyFriendly::blocked(answer))
        return std::nullopt;
    QString title = VoiceReplyText::plain(answer).trimmed();
    if (title.toLower().startsWith(QStringLiteral("title:")))
        title.remove(0, Characters::prefix(title, 6).size());
    // An answer of Title: "Lunch plans." has lost its label in the step above, and loses the
    // space, the quotes and the full stop here. Line feeds at the ends go too, so one found below
    // lies inside the title.
    title = trimmedBy(title, isTitleDecoration);
    if (title.contains(QLatin1Char('\n')) || title.contains(QLatin1Char('<')) || title.contains(QStringLiteral("```"))
        || title.contains(QStringLiteral("://")))
        return std::nullopt;
    const QStringList words = whiteSpaceSeparatedWords(title);
    if (words.isEmpty() || words.size() > 7)
        return std::nullopt;
    if (Characters::count(title) > 55)
        return std::nullopt;
    if (!containsLetter(title))
        return std::nullopt;
    // Joining the words turns runs of white space into single spaces, which can only shorten the
    // title counted above.
    return words.join(QLatin1Char(' '));
}

QString ConversationTitle::fallback(const std::vector<Message>& messages)
{
    std::vector<const Message*> userMessages;
    for (const Message& message : messages) {
        if (message.role == Message::Role::user)
            userMessages.push_back(&message);
    }
    if (userMessages.empty())
        return QStringLiteral("A fresh page");
    // Attachments outrank words, and a photo outranks a document, whichever user message holds
    // them.
    if (std::any_of(userMessages.begin(), userMessages.end(), [](const Message* m) { return hasImage(*m); }))
        return QStringLiteral("Photo discussion");
    if (std::any_of(userMessages.begin(), userMessages.end(), [](const Message* m) { return hasAttachments(*m); }))
        return QStringLiteral("Document discussion");

    QStringList texts;
    for (const Message* message : userMessages)
        texts.append(message->text);
    const QString joined = texts.join(QLatin1Char(' ')).toLower();
    // Whole words are compared, so "this" does not count as "hi".
    const QSet<QString> words = letterWords(joined);

    // Greetings are tested before the question mark: a lone "Hi, how are you?" gives "A quick
    // hello".
    if (words.contains(QStringLiteral("hello")) || words.contains(QStringLiteral("hey")) || words.contains(QStringLiteral("hi")))
        return userMessages.size() == 1 ? QStringLiteral("A quick hello") : QStringLiteral("Catching up");
    if (joined.contains(QLatin1Char('?')))
        return QStringLiteral("A quick question");
    if (words.contains(QStringLiteral("thanks")) || words.contains(QStringLiteral("thank")))
        return QStringLiteral("A little appreciation");
    return QStringLiteral("Casual conversation");
}
