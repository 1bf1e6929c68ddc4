/*
 * Shows lists of messages in a TranscriptModel and checks the row data together with the signals a
 * view would receive. Showing the same conversation id again must update or insert single rows,
 * while another id resets the model. Signal spies are attached after the first show, so they count
 * only the change being tested. Attachment lookups go through a function given to the constructor,
 * which lets the tests return no file, a real image or a path that cannot be read, and count the
 * calls.
 */
#include "TranscriptModel.h"

#include "DocumentFixtures.h"
#include "MessageText.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Leaves every other field of the message at its default.
Message message(const char* text, Message::Role role)
{
    Message m;
    m.text = QString::fromUtf8(text);
    m.role = role;
    return m;
}

class TranscriptModelTest : public ::testing::Test {
protected:
    QVariant at(int row, int role) const { return model.data(model.index(row), role); }

    // This lookup finds no file for any attachment, so a photo has only its name to show.
    TranscriptModel model { [](const ChatAttachment&) { return std::optional<QString>(); } };
    QUuid conversation = QUuid::createUuid();
};

TEST_F(TranscriptModelTest, StreamingChangesOnlyTheLastRow)
{
    std::vector<Message> messages { message("Hi", Message::Role::user), message("", Message::Role::assistant) };
    model.show(conversation, messages);
    // An assistant message that is still empty offers no actions; they appear with its first text.
    EXPECT_FALSE(at(1, TranscriptModel::ActionsRole).toBool());

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    messages[1].text = QStringLiteral("**Hel**");
    model.show(conversation, messages);
    // A reset would make the view rebuild all its rows on each streamed piece of text, so the same
    // conversation id must lead to dataChanged alone.
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    // The first argument of dataChanged is the top-left index, which names the changed row.
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 1);
    EXPECT_EQ(at(1, TranscriptModel::RichTextRole).toString(), MessageText::shownText(QStringLiteral("**Hel**")));
    EXPECT_TRUE(at(1, TranscriptModel::ActionsRole).toBool());
    // Actions depend on the role as well as on the text: the user's row has text and still offers
    // none.
    EXPECT_FALSE(at(0, TranscriptModel::ActionsRole).toBool());
}

TEST_F(TranscriptModelTest, OnlyTheLastMessageIsMarkedLastAndAnotherChatStartsAfresh)
{
    std::vector<Message> messages { message("Hi", Message::Role::user), message("Hello", Message::Role::assistant) };
    model.show(conversation, messages);
    messages.push_back(message("Again", Message::Role::user));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.show(conversation, messages);
    EXPECT_EQ(inserted.count(), 1);
    // The former last row has to give up its mark when a row is added after it, although its own
    // message did not change.
    EXPECT_FALSE(at(1, TranscriptModel::LastRole).toBool());
    EXPECT_TRUE(at(2, TranscriptModel::LastRole).toBool());

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.show(QUuid::createUuid(), messages);
    // The messages are the same as before; the new conversation id alone causes the reset.
    EXPECT_EQ(reset.count(), 1);
    // No conversation and no messages leave an empty model.
    model.show(std::nullopt, {});
    EXPECT_EQ(model.count(), 0);
}

TEST_F(TranscriptModelTest, PhotoWithoutAReadableCopyShowsAsALabel)
{
    ChatAttachment photo;
    photo.name = QStringLiteral("beach.jpg");
    photo.isImage = true;
    photo.fileExtension = QStringLiteral("jpg");
    Message m = message("Look", Message::Role::user);
    m.attachments = std::vector { photo };
    model.show(conversation, { m });
    const QVariantMap shown = at(0, TranscriptModel::AttachmentsRole).toList().first().toMap();
    EXPECT_EQ(shown.value(QStringLiteral("name")).toString(), QStringLiteral("beach.jpg"));
    // The chip keeps its name and has an empty photo value, which is what makes it a label.
    EXPECT_EQ(shown.value(QStringLiteral("photo")).toString(), QString());
}

TEST(TranscriptModel, PhotoTooLargeToDecodeShowsAsALabel)
{
    QTemporaryDir folder;
    struct Case {
        const char* fault;
        QSize pixels;
        bool shown;
    };
    // The second image has 40,000 * 40,000 = 1.6 billion pixels, about 6.4 GB at four bytes each,
    // although its single colour compresses to a small file. A limit on file size would not stop
    // it, so the pixel dimensions must decide.
    const Case cases[] = {
        { "an ordinary photo", { 1200, 900 }, true },
        { "1,600 megapixels in 6 MB", { 40'000, 40'000 }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The width serves as the file name, which gives each case its own file in the shared
        // folder.
        const QString file = folder.filePath(QStringLiteral("%1.png").arg(c.pixels.width()));
        DocumentFixtures::writeFile(file, DocumentFixtures::solidPng(c.pixels, qRgb(90, 120, 200)));
        TranscriptModel model { [&file](const ChatAttachment&) { return std::optional<QString>(file); } };
        ChatAttachment photo;
        photo.name = QStringLiteral("picture.png");
        photo.isImage = true;
        Message m = message("Look", Message::Role::user);
        m.attachments = std::vector { photo };
        model.show(QUuid::createUuid(), { m });
        const QVariantMap chip = model.data(model.index(0), TranscriptModel::AttachmentsRole).toList().first().toMap();
        // A photo that may be shown is passed on as a file URL, not as a bare path.
        EXPECT_EQ(chip.value(QStringLiteral("photo")).toString(), c.shown ? QUrl::fromLocalFile(file).toString() : QString());
    }
}

// Photos are looked up (a file read) when a row is made or its attachments change, never
// when the view asks for a row's data, which it does on every redraw.
TEST(TranscriptModel, DataReadsNoFileAndAnUpdateTouchesOnlyItsRow)
{
    int lookups = 0;
    TranscriptModel model { [&lookups](const ChatAttachment&) {
        ++lookups;
        // Unlike a lookup that returns nothing, this one names a path, but no image can be read
        // from it.
        return std::optional<QString>(QStringLiteral("/nonexistent/photo.png"));
    } };
    ChatAttachment photo;
    photo.name = QStringLiteral("beach.png");
    photo.isImage = true;
    Message asked = message("What is this?", Message::Role::user);
    asked.attachments = std::vector<ChatAttachment> { photo };
    Message reply = message("", Message::Role::assistant);
    model.show(QUuid::createUuid(), { asked, reply });
    const int afterShow = lookups;
    // One attachment means one lookup; the reply has none.
    EXPECT_EQ(afterShow, 1);

    for (int i = 0; i < 50; ++i)
        (void)model.data(model.index(0), TranscriptModel::AttachmentsRole);
    EXPECT_EQ(lookups, afterShow);
    const QVariantList chips = model.data(model.index(0), TranscriptModel::AttachmentsRole).toList();
    // Stops the test before chips[0] is read from an empty list.
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0].toMap().value(QStringLiteral("photo")).toString(), QString()) << "an unreadable photo is a label";

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    reply.text = QStringLiteral("A beach at dusk.");
    // The caller passes only the message, and the model finds its row. The result tells whether
    // there was one: the message at the end was never shown and gives false.
    EXPECT_TRUE(model.update(reply));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 1);
    EXPECT_EQ(lookups, afterShow) << "a text change reads no attachment";
    EXPECT_FALSE(model.update(message("Not shown", Message::Role::user)));
}

}
