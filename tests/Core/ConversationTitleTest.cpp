/*
 * Checks the stages of naming a conversation: deciding when a title is due, building the
 * transcript, cleaning the answer and choosing a fallback from simple rules. The helpers build
 * small conversations in which the position of each message can be read from its text. Most tests
 * are tables whose scoped trace names the failing row.
 */
#include "ConversationTitle.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

Message message(Message::Role role, const QString& text)
{
    Message result;
    result.role = role;
    result.text = text;
    return result;
}

Message user(const QString& text) { return message(Message::Role::user, text); }
Message reply(const QString& text) { return message(Message::Role::assistant, text); }

// Replaces the whole attachment list with one file, so a second call on the same message would not
// add to the first. The extracted text is a marker that would break the exact transcript
// comparisons if it leaked into them.
Message withAttachment(Message message, bool isImage)
{
    ChatAttachment file;
    file.name = isImage ? QStringLiteral("beach.jpg") : QStringLiteral("report.pdf");
    file.fileExtension = isImage ? QStringLiteral("jpg") : QStringLiteral("pdf");
    file.isImage = isImage;
    file.extractedText = QStringLiteral("never in the transcript");
    message.attachments = std::vector<ChatAttachment>{file};
    return message;
}

// Adds a greeting and a reply after each user message, so the total differs from the user count: 2
// user messages make 5 in all. A checkpoint that counted assistant messages would fail.
Conversation withUserMessages(int count)
{
    Conversation conversation;
    conversation.messages.push_back(reply("Hello, how can I help?"));
    for (int i = 0; i < count; ++i) {
        conversation.messages.push_back(user(QString::number(i)));
        conversation.messages.push_back(reply("ok"));
    }
    return conversation;
}

// Odd numbers come from the user and even ones from the assistant, starting at 1.
Conversation numbered(int count)
{
    Conversation conversation;
    for (int i = 1; i <= count; ++i)
        conversation.messages.push_back(i % 2 ? user(QString::number(i)) : reply(QString::number(i)));
    return conversation;
}

}

TEST(ConversationTitleCheckpoint, FollowsTheUserMessageCount)
{
    // The index is the number of user messages. The checkpoint follows it up to 4, holds there
    // through 7 and moves to 5 at the eighth.
    const std::int64_t expected[] = {0, 1, 2, 3, 4, 4, 4, 4, 5, 5};
    for (int users = 0; users < 10; ++users)
        EXPECT_EQ(ConversationTitle::checkpoint(withUserMessages(users)), expected[users]) << users << " user messages";
}

TEST(ConversationTitleNeedsUpdate, DueAtEachNewCheckpoint)
{
    struct Case {
        const char* what;
        int users;
        std::optional<std::int64_t> titledAt;
        std::optional<QString> customTitle;
        bool due;
    };
    // titledAt holds a checkpoint, not a message count. Titled at 4, a seventh user message still
    // gives checkpoint 4 and nothing is due, while the eighth gives 5 and a new title is due. A
    // custom title blocks the update whatever the checkpoint says.
    const Case cases[] = {
        {"never titled, one user message", 1, std::nullopt, std::nullopt, true},
        {"no user message", 0, std::nullopt, std::nullopt, false},
        {"custom title", 3, std::nullopt, QStringLiteral("Mine"), false},
        {"custom title beats a stale checkpoint", 8, 1, QStringLiteral("Mine"), false},
        {"titled at the current checkpoint", 2, 2, std::nullopt, false},
        {"second user message after the first title", 2, 1, std::nullopt, true},
        {"titled at 4, seventh user message", 7, 4, std::nullopt, false},
        {"titled at 4, eighth user message", 8, 4, std::nullopt, true},
        {"titled at 5, many more messages", 20, 5, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conversation conversation = withUserMessages(c.users);
        conversation.titledUserTurns = c.titledAt;
        conversation.customTitle = c.customTitle;
        // Set in every row, including those where a title is due, to show that an existing
        // automatic title doesn't affect the decision.
        conversation.automaticTitle = QStringLiteral("Not consulted");
        EXPECT_EQ(ConversationTitle::needsUpdate(conversation), c.due);
    }
}

TEST(ConversationTitleTranscript, TakesTheFirstFourAndTheLastMessages)
{
    EXPECT_EQ(ConversationTitle::transcript(numbered(4)).toStdString(), "user: 1\nassistant: 2\nuser: 3\nassistant: 4");
    // With five messages the first four and the last two overlap at message 4, which must appear
    // only once.
    EXPECT_EQ(ConversationTitle::transcript(numbered(5)).toStdString(),
              "user: 1\nassistant: 2\nuser: 3\nassistant: 4\nuser: 5");
    EXPECT_EQ(ConversationTitle::transcript(numbered(6)).toStdString(),
              "user: 1\nassistant: 2\nuser: 3\nassistant: 4\nuser: 5\nassistant: 6");
    // Seven is the first length that leaves a gap: 1 to 4 and then 6 and 7 are taken, and 5 is
    // dropped.
    EXPECT_EQ(ConversationTitle::transcript(numbered(7)).toStdString(),
              "user: 1\nassistant: 2\nuser: 3\nassistant: 4\nassistant: 6\nuser: 7");
    // QString treats null and empty as equal here, so this only requires that there is no text.
    EXPECT_EQ(ConversationTitle::transcript(Conversation{}), QString());
}

TEST(ConversationTitleTranscript, LeavesOutInterruptedAndEmptyMessages)
{
    Conversation conversation;
    Message cut = reply("cut short");
    cut.interrupted = true;
    Message emptyList = user("");
    emptyList.attachments = std::vector<ChatAttachment>{};
    // An attachment keeps a message that has no text, but an empty attachment list does not. The
    // kept line has two spaces after the colon, one from the role prefix and one from the tag.
    conversation.messages = {user("a"), cut, reply(""), emptyList, withAttachment(user(""), false), reply("b")};
    EXPECT_EQ(ConversationTitle::transcript(conversation).toStdString(),
              "user: a\nuser:  [Document attached]\nassistant: b");
}

TEST(ConversationTitleTranscript, CutsTextAt260CharactersAndTagsAttachments)
{
    Conversation conversation;
    QString accented;
    for (int i = 0; i < 300; ++i)
        accented += QStringLiteral("e\u0301");
    Message photoAndDocument = withAttachment(user("look"), false);
    // Gives one message both a document and a photo. A single tag is expected, and the photo wins.
    photoAndDocument.attachments->push_back(withAttachment(user(""), true).attachments->front());
    conversation.messages = {withAttachment(user(QString(300, QLatin1Char('x'))), false), user(accented),
                             photoAndDocument};
    // The cut counts visible characters: 260 accented letters are 520 UTF-16 units. The tag is
    // added after the cut, so it never uses up part of the 260.
    EXPECT_EQ(ConversationTitle::transcript(conversation).toStdString(),
              ("user: " + QString(260, QLatin1Char('x')) + " [Document attached]\n"
               "user: " + accented.left(520) + "\n"
               "user: look [Photo attached]").toStdString());
}

TEST(ConversationTitleClean, ValidatesAndCleansTheAnswer)
{
    struct Case {
        const char* what;
        QString answer;
        std::optional<QString> title;
    };
    // Seven words of 7 letters and 6 spaces make 49 + 6 = 55 characters, the longest accepted
    // length. One more letter gives 56 and a rejection with the word count unchanged.
    const QString sevenWords55 = QStringList(7, QString(7, QLatin1Char('a'))).join(QLatin1Char(' '));
    const QString sevenWords56 = sevenWords55 + QLatin1Char('a');
    // Cleaning repairs decoration but rejects doubtful content with nullopt. Line breaks at the
    // ends are trimmed, for example, while one inside the text refuses the title. The nine-word
    // row is only 37 characters long, so the length limit can't be what rejects it.
    const Case cases[] = {
        {"label and typographic quotes", u8"Title: \u201CTrip planning!\u201D", QStringLiteral("Trip planning")},
        {"runs of spaces", "Trip   planning", QStringLiteral("Trip planning")},
        {"upper-case label", "TITLE: 'Budget review'", QStringLiteral("Budget review")},
        {"label after trimming", "\n  title:Garden ideas.  \n", QStringLiteral("Garden ideas")},
        {"decoration trimmed", "**# Weekend plans #**", QStringLiteral("Weekend plans")},
        {"emoji removed", u8"\U0001F680 Launch day \U0001F680", QStringLiteral("Launch day")},
        {"seven words, 55 characters", sevenWords55, sevenWords55},
        {"seven words, 56 characters", sevenWords56, std::nullopt},
        {"nine words", "Plan a 2-day trip to the coast in May", std::nullopt},
        {"nothing left", u8"\U0001F680", std::nullopt},
        {"no letter", "1234", std::nullopt},
        {"link", "See https://example.com", std::nullopt},
        {"bare link marker", "a://b", std::nullopt},
        {"markup", "<b>Trip</b>", std::nullopt},
        {"code fence", "```Trip```", std::nullopt},
        {"two lines", "Trip\nplanning", std::nullopt},
        {"blocked language", "Damn good pasta", std::nullopt},
        {"only decoration", u8"\u2018'!'\u2019", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ConversationTitle::clean(c.answer), c.title);
    }
}

TEST(ConversationTitleFallback, PicksTheFirstRuleThatApplies)
{
    struct Case {
        const char* what;
        std::vector<Message> messages;
        QString title;
    };
    // The rows fix the order of the rules: photo, document, greeting, question, thanks, then the
    // casual default. Only user messages count, so a conversation with none gets the same title as
    // an empty one. Greetings match whole runs of letters in any case: "4hi5" contains the word
    // "hi", but "this" does not.
    const Case cases[] = {
        {"no messages", {}, "A fresh page"},
        {"only an assistant greeting", {reply("Hi! How can I help?")}, "A fresh page"},
        {"photo", {user("hi"), withAttachment(user("what is this"), true)}, "Photo discussion"},
        {"photo beats document", {withAttachment(user(""), false), withAttachment(user(""), true)}, "Photo discussion"},
        {"document", {withAttachment(user("thanks"), false)}, "Document discussion"},
        {"assistant attachment ignored", {user("ok"), withAttachment(reply(""), true)}, "Casual conversation"},
        {"one greeting", {user("Hi!")}, "A quick hello"},
        {"greeting then question", {user("hi"), reply("Hello!"), user("how are you?")}, "Catching up"},
        {"hey in capitals", {user("HEY there")}, "A quick hello"},
        {"question", {user("Can you help?")}, "A quick question"},
        {"question beats thanks", {user("thanks, one more?")}, "A quick question"},
        {"thanks", {user("thanks a lot")}, "A little appreciation"},
        {"thank you", {user("Thank you.")}, "A little appreciation"},
        {"this is not hi", {user("this is fine")}, "Casual conversation"},
        {"apostrophe splits words", {user("what's up")}, "Casual conversation"},
        {"letters around digits", {user("4hi5")}, "A quick hello"},
        {"assistant text ignored", {user("ok"), reply("hello?")}, "Casual conversation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ConversationTitle::fallback(c.messages), c.title);
    }
}
