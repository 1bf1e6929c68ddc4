#include "AppWindowFixture.h"

#include "TypeStyle.h"

#include <QDir>
#include <QFont>

#include <algorithm>

// Where the keyboard goes in the main window: the focus ring, Tab through the composer, and the
// message field getting the keyboard back when a prompt or the file picker closes.
namespace {

using MainWindowFocusTest = AppWindowFixture;

QQuickItem* focusRing(QQuickItem* control)
{
    auto* background = qvariant_cast<QQuickItem*>(control->property("background"));
    return background ? background->findChild<QQuickItem*>(QStringLiteral("focusRing")) : nullptr;
}

bool ringShown(QQuickItem* control)
{
    QQuickItem* ring = focusRing(control);
    return ring && ring->isVisible();
}

TEST_F(MainWindowFocusTest, TabGoesFromTheFieldToAttachThenTheActionButtonEachWithARing)
{
    application().store().newConversation();
    ASSERT_NE(loadMainWindow(), nullptr);
    QQuickItem* field = find("messageField");
    QQuickItem* attach = find("attach");
    QQuickItem* voice = find("voiceButton");
    ASSERT_TRUE(field && attach && voice);
    ASSERT_TRUE(voice->isVisible()); // nothing typed: the voice button stands in for send
    click(field);
    ASSERT_TRUE(field->hasActiveFocus());

    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_TRUE(attach->hasActiveFocus());
    EXPECT_TRUE(ringShown(attach));
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_TRUE(voice->hasActiveFocus());
    EXPECT_TRUE(ringShown(voice));
    EXPECT_FALSE(ringShown(attach));
    // Then out of the composer, never back to "New chat" with the draft in danger.
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_FALSE(voice->hasActiveFocus());
    EXPECT_FALSE(field->hasActiveFocus());

    // Shift+Tab walks the same way back.
    voice->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(attach->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(field->hasActiveFocus());
}

// Return and Enter press a focused button as Space does, in the window and in a dialog; the
// message field keeps Return for sending.
TEST_F(MainWindowFocusTest, ReturnAndEnterPressTheFocusedButton)
{
    AppStore& store = application().store();
    const QUuid chat = conversationWith(Message::Role::user, QStringLiteral("hello"));
    ASSERT_NE(loadMainWindow(), nullptr);
    QQuickItem* field = find("messageField");
    QQuickItem* attach = find("attach");
    QQuickItem* voice = find("voiceButton");
    ASSERT_TRUE(field && attach && voice);
    click(field);
    QTest::keyClick(window, Qt::Key_Tab);
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(voice->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->navigation().voice(); }, 2000));
    app->navigation().setVoice(false);
    QObject* voiceSheet = find<QObject>("voiceSheet");
    ASSERT_NE(voiceSheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !voiceSheet->property("visible").toBool(); }, 2000));

    attach->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->workspace()->composer()->picking(); }, 2000));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->workspace()->composer()->picking(); }, 2000));

    // The delete confirmation: Return on its focused Cancel button closes it and keeps the chat.
    app->workspace()->sidebar()->beginDelete(chat.toString(QUuid::WithoutBraces));
    QQuickItem* cancel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto found = shown("deleteCancel", window);
        cancel = found.isEmpty() ? nullptr : found.first();
        return cancel != nullptr;
    }, 2000));
    cancel->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app->workspace()->sidebar()->deletePending(); }, 2000));
    EXPECT_NE(store.data().conversation(chat), nullptr);
}

TEST_F(MainWindowFocusTest, AControlFocusedByAClickShowsNoRing)
{
    application().store().newConversation();
    ASSERT_NE(loadMainWindow(), nullptr);
    const auto rows = shown("chatRow");
    ASSERT_EQ(rows.size(), 1);
    auto* rowButton = rows.first()->childItems().value(0);
    ASSERT_NE(rowButton, nullptr);
    click(rowButton);
    ASSERT_TRUE(rowButton->hasActiveFocus());
    EXPECT_FALSE(ringShown(rowButton));

    // Away and back by the keyboard, it shows.
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_FALSE(rowButton->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(rowButton->hasActiveFocus());
    EXPECT_TRUE(ringShown(rowButton));
    EXPECT_EQ(focusRing(rowButton)->property("border").value<QObject*>()->property("color").value<QColor>(),
        app->paper()->accent());
}

TEST_F(MainWindowFocusTest, DeletingAChatGivesTheKeyboardToTheMessageField)
{
    AppStore& store = application().store();
    for (const char* question : { "Plan a trip", "Boil an egg" }) {
        // Each with a message, so that the second is not the first, empty one again.
        store.updateConversation(store.newConversation(), [&](Conversation& c) {
            Message asked;
            asked.text = QString::fromUtf8(question);
            c.messages.push_back(asked);
        });
    }
    ASSERT_EQ(store.data().conversations.size(), 2U);
    ASSERT_NE(loadMainWindow(), nullptr);
    QQuickItem* field = find("messageField");
    QQuickItem* search = find("searchField");
    click(search);
    ASSERT_TRUE(search->hasActiveFocus());
    QObject* dialog = window->findChild<QObject*>(QStringLiteral("deleteDialog"));
    ASSERT_NE(dialog, nullptr);

    for (const char* button : { "deleteConfirm", "deleteCancel" }) {
        SCOPED_TRACE(button);
        app->workspace()->sidebar()->beginDelete(store.data().conversations.front().id.toString());
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 2000));
        QSignalSpy closed(dialog, SIGNAL(closed()));
        click(find(button));
        ASSERT_TRUE(closed.count() == 1 || closed.wait(2000));
        EXPECT_TRUE(field->hasActiveFocus());
        type(QStringLiteral("x"));
        EXPECT_EQ(app->workspace()->sidebar()->search(), QString());
        app->workspace()->composer()->setDraft(QString());
        search->forceActiveFocus();
    }
    EXPECT_EQ(store.data().conversations.size(), 1U);
}

TEST_F(MainWindowFocusTest, TheFilePickerOpensAtHomeForSeveralFilesAndGivesTheKeyboardBack)
{
    application().store().newConversation();
    ASSERT_NE(loadMainWindow(), nullptr);
    QQuickItem* field = find("messageField");
    QObject* picker = window->findChild<QObject*>(QStringLiteral("filePicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
    // The desktop's dialog, where Qt has one, opens at home for several files too.
    QObject* desktopPicker = window->findChild<QObject*>(QStringLiteral("desktopFilePicker"));
    ASSERT_NE(desktopPicker, nullptr);
    EXPECT_EQ(desktopPicker->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
    EXPECT_EQ(desktopPicker->property("fileMode").toInt(), 1); // FileDialog.OpenFiles

    click(find("searchField"));
    click(find("attach"));
    ASSERT_TRUE(app->workspace()->composer()->picking());
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->property("visible").toBool(); }, 2000));
    QMetaObject::invokeMethod(picker, "reject");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->workspace()->composer()->picking(); }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 2000));
    type(QStringLiteral("x"));
    EXPECT_EQ(text(field), QStringLiteral("x"));
    EXPECT_EQ(app->workspace()->sidebar()->search(), QString());
}

TEST_F(MainWindowFocusTest, TheRenamePromptOpensWithTheOldTitleSelected)
{
    AppStore& store = application().store();
    const QUuid id = store.newConversation();
    store.renameConversation(id, QStringLiteral("Trip to Lisbon"));
    ASSERT_NE(loadMainWindow(), nullptr);
    QObject* dialog = window->findChild<QObject*>(QStringLiteral("renameDialog"));
    ASSERT_NE(dialog, nullptr);
    app->workspace()->sidebar()->beginRename(id.toString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 2000));
    QQuickItem* renameField = find("renameField");
    ASSERT_NE(renameField, nullptr);
    EXPECT_TRUE(renameField->hasActiveFocus());
    EXPECT_EQ(renameField->property("selectedText").toString(), QStringLiteral("Trip to Lisbon"));

    type(QStringLiteral("Porto"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }, 2000));
    EXPECT_EQ(store.data().conversations.front().customTitle, QStringLiteral("Porto"));
    EXPECT_TRUE(find("messageField")->hasActiveFocus());
}

TEST_F(MainWindowFocusTest, DialogTitlesWriteInTheWindowsFace)
{
    application().store().newConversation();
    ASSERT_NE(loadMainWindow(), nullptr);
    QObject* dialog = window->findChild<QObject*>(QStringLiteral("renameDialog"));
    app->workspace()->sidebar()->beginRename(app->store().data().conversations.front().id.toString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 2000));
    const auto titles = shown("dialogTitle");
    ASSERT_EQ(titles.size(), 1);
    const QFont font = titles.first()->property("font").value<QFont>();
    EXPECT_EQ(font.family(), TypeStyle::family());
    EXPECT_TRUE(font.bold());
    // Windows without a font of their own (the Settings window) write in it too.
    EXPECT_EQ(QGuiApplication::font().family(), TypeStyle::family());
}

TEST_F(MainWindowFocusTest, ErrorTextIsWrittenInThePapersRed)
{
    application().store().newConversation();
    ASSERT_NE(loadMainWindow(), nullptr);
    for (const bool light : { false, true }) {
        SCOPED_TRACE(light);
        app->store().editData([&](AppData& d) { d.lightAppearance = light; });
        app->workspace()->composer()->setAttachmentError(QStringLiteral("That file can't be read."));
        QQuickItem* error = find("errorLine");
        ASSERT_TRUE(error && error->isVisible());
        EXPECT_EQ(error->property("color").value<QColor>(), app->paper()->destructive());
    }
}

// Tab walks the chat rows from the first to the last; each row it reaches is scrolled wholly
// into the list's view, and so is each row Shift+Tab walks back to.
TEST_F(MainWindowFocusTest, AChatRowReachedByTheKeyboardIsScrolledIntoView)
{
    constexpr int chats = 40;
    for (int i = 0; i < chats; ++i)
        conversationWith(Message::Role::user, QStringLiteral("Chat %1").arg(i));
    ASSERT_NE(loadMainWindow(), nullptr);
    auto* list = find<QQuickItem>("chatList");
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->property("contentHeight").toReal(), 2 * list->height()) << "the rows overflow the list";
    const auto rowOf = [&](QQuickItem* item) -> QQuickItem* {
        for (; item; item = item->parentItem()) {
            if (item->objectName() == u"chatRow")
                return item;
        }
        return nullptr;
    };
    const auto whollyShown = [&](QQuickItem* row) {
        const QRectF inList = row->mapRectToItem(list, QRectF(0, 0, row->width(), row->height()));
        return inList.top() >= -0.5 && inList.bottom() <= list->height() + 0.5;
    };
    QList<QQuickItem*> rows = shown("chatRow");
    ASSERT_FALSE(rows.isEmpty());
    std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    rows.front()->childItems().front()->forceActiveFocus(Qt::TabFocusReason);

    // Delegates scrolled far out of view go: rows are told apart by their conversation.
    QStringList reached;
    qreal previousY = -1;
    for (QQuickItem* row = rowOf(window->activeFocusItem()); row; row = rowOf(window->activeFocusItem())) {
        SCOPED_TRACE(reached.size());
        ASSERT_GT(row->y(), previousY) << "Tab goes down the list";
        previousY = row->y();
        reached.append(row->property("conversationId").toString());
        ASSERT_TRUE(QTest::qWaitFor([&] { return whollyShown(row); }, 2000));
        settle(window); // the list makes the rows that have come near its view
        QTest::keyClick(window, Qt::Key_Tab);
    }
    ASSERT_EQ(reached.size(), chats) << "every row was reached";
    reached.removeDuplicates();
    EXPECT_EQ(reached.size(), chats);

    // Shift+Tab walks back up past the rows in view (as far as the rows the list keeps made
    // beyond its view, the focus chain's reach), each scrolled into view.
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    qsizetype inView = 0;
    for (QQuickItem* row : shown("chatRow"))
        inView += whollyShown(row) ? 1 : 0;
    int walked = 0;
    for (QQuickItem* row = rowOf(window->activeFocusItem()); row; row = rowOf(window->activeFocusItem())) {
        SCOPED_TRACE(walked);
        ASSERT_TRUE(QTest::qWaitFor([&] { return whollyShown(row); }, 2000));
        settle(window);
        ++walked;
        QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    }
    EXPECT_GT(walked, inView) << "Shift+Tab reached rows above the view";
}

}
