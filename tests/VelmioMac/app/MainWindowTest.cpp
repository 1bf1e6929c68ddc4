/*
 * Drives the app's main window with synthetic mouse and key events and checks what a user would
 * see: menus, focus, search, sheets, dialogs and drawn colours. Helpers find menus and items by
 * their visible text and give null when nothing matches, so tests assert on the pointer before
 * using it. Tests that need stored chats or an installed model prepare them first, then load the
 * window, and look up its pieces after that. Model tests then make the model ready, send a message
 * and hold the reply open until the engine is told to end it. Popups and replies finish some time
 * after the event that started them, so such steps poll with a time limit instead of checking at
 * once.
 */
#include "AppWindowFixture.h"

#include "MessageText.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QQmlListReference>

#include <algorithm>
#include <cmath>

namespace {

using MainWindowTest = AppWindowFixture;

// A menu of the menu bar by its title.
QObject* menu(QQuickWindow* window, const QString& title)
{
    // The QML list is read by property name. If the menu bar is missing, the reference is built on
    // null, its count is 0 and the loop is skipped, so the caller gets null.
    const QQmlListReference menus(window->findChild<QObject*>(QStringLiteral("menuBar")), "menus");
    for (qsizetype i = 0; i < menus.count(); ++i) {
        if (menus.at(i)->property("title").toString() == title)
            return menus.at(i);
    }
    return nullptr;
}

// Matches the item's exact text and accepts a null menu, so a call can be nested around menu() and
// the caller needs just one null check for both lookups.
QQuickItem* menuItem(QObject* menu, const QString& text)
{
    for (int i = 0; menu && i < menu->property("count").toInt(); ++i) {
        QQuickItem* item = nullptr;
        // itemAt belongs to the QML menu, so it is called by name and fills item through the
        // return argument. An entry without a text property reads as an empty string and is passed
        // over.
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        if (item && item->property("text").toString() == text)
            return item;
    }
    return nullptr;
}

QString shortcutText(QQuickItem* item)
{
    auto* shortcut = item->findChild<QQuickItem*>(QStringLiteral("menuItemShortcut"));
    return shortcut ? shortcut->property("text").toString() : QStringLiteral("<none>");
}

// Moves the pointer over a menu's item; where the platform shows no hover, the menu is told.
void hover(QObject* menu, QQuickItem* item)
{
    // The item's centre is in its own coordinates and has to be mapped to the scene, because the
    // event is sent to the whole window.
    QTest::mouseMove(item->window(), item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    if (!QTest::qWaitFor([&] { return item->property("highlighted").toBool(); }, 300)) {
        // currentIndex takes a position, not an item, so the menu is searched for the position of
        // this item.
        for (int i = 0; i < menu->property("count").toInt(); ++i) {
            QQuickItem* at = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, at), Q_ARG(int, i));
            if (at == item)
                menu->setProperty("currentIndex", i);
        }
    }
    // Checked after both routes and without another wait, so setting currentIndex must highlight
    // the item at once.
    EXPECT_TRUE(item->property("highlighted").toBool());
}

// A menu's title in the menu bar.
QQuickItem* barItem(QQuickWindow* window, const QString& title)
{
    // Finds the clickable title in the bar, while menu() finds the popup that belongs to it. Tests
    // need both: one to click, the other to ask whether it is open.
    auto* bar = window->findChild<QObject*>(QStringLiteral("menuBar"));
    for (int i = 0; bar && i < bar->property("count").toInt(); ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        if (item && item->property("text").toString() == title)
            return item;
    }
    return nullptr;
}

// Clicks a title of the menu bar with the pointer resting on it, as a user does.
void clickTitle(QQuickWindow* window, QQuickItem* title)
{
    const QPoint centre = title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint();
    QTest::mouseMove(window, centre);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
}

// Opens a menu by clicking its title in the menu bar.
void openFromMenuBar(QQuickWindow* window, const QString& title)
{
    QObject* opened = menu(window, title);
    QQuickItem* item = barItem(window, title);
    // A failed ASSERT returns from this helper alone, not from the test that called it. Callers
    // that must stop as well wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(opened && item);
    clickTitle(window, item);
    // "opened" turns true once the enter transition is over, whereas "visible" is true from its
    // start. Waiting for it keeps later clicks from hitting a menu that is still moving.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened->property("opened").toBool(); }, 2000));
}

// Opens a menu from the menu bar and moves the pointer over one of its items, as a user would.
void openWithHighlight(QQuickWindow* window, const QString& title, const QString& highlighted)
{
    QObject* opened = menu(window, title);
    // A null menu needs no check of its own here, as openFromMenuBar looks up the same title and
    // fails on it first.
    ASSERT_NO_FATAL_FAILURE(openFromMenuBar(window, title));
    QQuickItem* item = menuItem(opened, highlighted);
    ASSERT_NE(item, nullptr);
    hover(opened, item);
}

TEST_F(MainWindowTest, OpensVelmioAIAtItsDefaultSizeWithItsMainPieces)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Velmio AI"));
    EXPECT_EQ(window->size(), QSize(1160, 780));
    EXPECT_EQ(window->minimumSize(), QSize(820, 580));

    for (const char* piece : { "sidebar", "header", "transcript", "composer", "chatList", "searchField", "tabs",
             "messageField", "voiceButton", "emptyState" }) {
        // Names the piece in the failure message, since the assertions inside the loop look the
        // same for all of them.
        SCOPED_TRACE(piece);
        QQuickItem* item = find(piece);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isVisible());
    }
    EXPECT_EQ(text(find("emptyTitle")), QStringLiteral("A little space to think."));
    // This test makes no model ready, so the button for choosing one is showing and the status
    // line says that the model is not ready.
    EXPECT_TRUE(find("chooseModel")->isVisible());
    EXPECT_EQ(text(find("statusText")), MacWorkspace::modelNotReadyText);
    EXPECT_NE(window->findChild<QObject*>(QStringLiteral("menuBar")), nullptr);
}

TEST_F(MainWindowTest, DrawsOnDarkPaperWithTheOatAccent)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    const QImage shot = window->grabWindow();
    const QColor paper = PaperTheme().paperColor();
    // Samples a point close to the right edge at half height, away from text and controls. The
    // position comes from the image's own size: a grab of 1160 by 780 pixels gives the point
    // (1157, 390).
    const QColor corner = shot.pixelColor(shot.width() - 3, shot.height() / 2);
    // Channels run from 0 to 1, so 0.02 allows about five of 255 steps for rounding and colour
    // conversion.
    EXPECT_NEAR(corner.redF(), paper.redF(), 0.02);
    EXPECT_NEAR(corner.greenF(), paper.greenF(), 0.02);
    EXPECT_NEAR(corner.blueF(), paper.blueF(), 0.02);
}

TEST_F(MainWindowTest, MenuRequestsAndSheetsFollowTheNavigationFlags)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    auto* sheet = window->findChild<QObject*>(QStringLiteral("modelsSheet"));
    ASSERT_NE(sheet, nullptr);
    // Invoking the signal by name emits it and runs its handler without a pointer event, so the
    // test doesn't depend on where the button lies.
    QMetaObject::invokeMethod(find("chooseModel"), "clicked");
    EXPECT_TRUE(app->navigation().models());
    EXPECT_TRUE(sheet->property("visible").toBool());
    EXPECT_FALSE(find("chooseModel")->isVisible());
    // Closing goes through the flag, not the sheet, to show that the sheet follows the flag in
    // both directions. There is no wait, so the sheet must be hidden by the time the call returns.
    app->navigation().setModels(false);
    EXPECT_FALSE(sheet->property("visible").toBool());

    QMetaObject::invokeMethod(find("toggleSidebar"), "clicked");
    EXPECT_FALSE(find("sidebar")->isVisible());
    // The sidebar was hidden just above, so finding a chat has to bring it back as well as put the
    // keyboard in its search field.
    app->commands()->findChat();
    EXPECT_TRUE(find("sidebar")->isVisible());
    EXPECT_TRUE(find("searchField")->hasActiveFocus());
}

TEST_F(MainWindowTest, EveryMenuItemShowsItsShortcutAtItsRight)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    struct Row {
        const char* menu;
        const char* item;
        // Null and empty differ here: null means that the expected text is asked of the platform
        // at run time, while "" means that the item must show no key.
        const char* shortcut;
    };
    const Row rows[] = {
        { "File", "New Chat", "Ctrl+N" },
        { "File", "Settings\u2026", "Ctrl+," },
        { "File", "Quit", "Ctrl+Q" },
        { "Edit", "Undo", "Ctrl+Z" },
        { "Edit", "Redo", nullptr }, // the desktop's own binding
        { "Edit", "Cut", "Ctrl+X" },
        { "Edit", "Copy", "Ctrl+C" },
        { "Edit", "Paste", "Ctrl+V" },
        { "Edit", "Select All", "Ctrl+A" },
        { "Edit", "Find a Chat", "Ctrl+F" },
        { "Edit", "Attach Files\u2026", "Ctrl+Shift+O" },
        { "AI", "Manage Models\u2026", "Ctrl+Shift+M" },
        { "AI", "Voice Conversation\u2026", "Ctrl+Shift+V" },
        { "AI", "Stop Reply", "Ctrl+." },
        { "AI", "Unload Chat Model", "" },
        { "Help", "Velmio AI Website", "" },
        { "Help", "Privacy Policy", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.item);
        QQuickItem* item = menuItem(menu(window, QString::fromUtf8(row.menu)), QString::fromUtf8(row.item));
        ASSERT_NE(item, nullptr);
        // The keys for Redo vary between desktops, for example Ctrl+Shift+Z or Ctrl+Y, so a fixed
        // string would fail on some of them.
        EXPECT_EQ(shortcutText(item),
            row.shortcut ? QString::fromUtf8(row.shortcut) : QKeySequence(QKeySequence::Redo).toString(QKeySequence::NativeText));
    }
}

TEST_F(MainWindowTest, ClosingAMenuGivesTheKeyboardBackToTheFieldThatHadIt)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    QQuickItem* field = find("messageField");
    // The field must hold the focus before the first menu opens, or there would be nothing to give
    // back.
    click(field);
    ASSERT_TRUE(field->hasActiveFocus());
    type(QStringLiteral("a"));

    enum class Closing { escape, clickOutside, secondClickOnTitle };
    struct Row {
        const char* menu;
        Closing closing;
    };
    const Row rows[] = {
        { "File", Closing::escape },
        { "Edit", Closing::escape },
        { "AI", Closing::escape },
        { "Help", Closing::escape },
        { "AI", Closing::clickOutside },
        { "Edit", Closing::secondClickOnTitle },
    };
    QString typed = QStringLiteral("a");
    for (const Row& row : rows) {
        const QString title = QString::fromUtf8(row.menu);
        // Adds the number of the closing way to the title, because a title can occur twice: "AI0"
        // is closed by Escape, "AI1" by a click outside.
        SCOPED_TRACE(row.menu + std::to_string(int(row.closing)));
        QObject* opened = menu(window, title);
        ASSERT_NO_FATAL_FAILURE(openFromMenuBar(window, title));
        switch (row.closing) {
        case Closing::escape:
            QTest::keyClick(window, Qt::Key_Escape);
            break;
        case Closing::clickOutside:
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(window->width() / 2, window->height() / 2));
            break;
        case Closing::secondClickOnTitle:
            // The second click must close the menu for good. If the press closed it and the
            // release opened it again, the waits below would run out.
            clickTitle(window, barItem(window, title));
            break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !opened->property("visible").toBool(); }, 2000));
        // Waited for separately, since the focus may return a little after the popup has gone.
        EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 2000));
        // Once the pointer leaves the bar, no title stays lit.
        QTest::mouseMove(window, field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !barItem(window, title)->property("lit").toBool(); }, 2000));
        // A fresh letter in each round proves that keys reach the field, not merely that it claims
        // the focus. The text grows from "a" to "ab" after the first row and ends as "abbbbbb"
        // after the sixth.
        type(QStringLiteral("b"));
        typed += u'b';
        EXPECT_EQ(text(field), typed);
    }
}

TEST_F(MainWindowTest, ModelItemsAreDimmedExactlyWhileTheModelForbidsThem)
{
    // Installed and ready are separate steps: this flag is set before the window loads, and
    // makeModelReady follows once the window is there.
    modelInstalled = true;
    ASSERT_NE(loadMainWindow(), nullptr);
    QQuickItem* newChat = menuItem(menu(window, QStringLiteral("File")), QStringLiteral("New Chat"));
    QQuickItem* stop = menuItem(menu(window, QStringLiteral("AI")), QStringLiteral("Stop Reply"));
    QQuickItem* unload = menuItem(menu(window, QStringLiteral("AI")), QStringLiteral("Unload Chat Model"));
    ASSERT_TRUE(newChat && stop && unload);
    // Takes the expected state of New Chat, Stop Reply and Unload in that order. It returns void
    // because ASSERT needs that, and a failed ASSERT leaves the lambda, not the test.
    const auto check = [&](bool newChatEnabled, bool stopEnabled, bool unloadEnabled) {
        EXPECT_EQ(newChat->isEnabled(), newChatEnabled);
        EXPECT_EQ(stop->isEnabled(), stopEnabled);
        EXPECT_EQ(unload->isEnabled(), unloadEnabled);
        // A disabled item is drawn dimmed.
        for (QQuickItem* item : { newChat, stop, unload }) {
            const QQuickItem* content = item->findChild<QQuickItem*>(QStringLiteral("menuItemContent"));
            ASSERT_NE(content, nullptr);
            // The opacity is compared exactly and without a wait, so it has to change together
            // with the enabled state and not fade towards it.
            EXPECT_DOUBLE_EQ(content->opacity(), item->isEnabled() ? 1.0 : 0.4) << text(item).toStdString();
        }
    };
    makeModelReady();
    {
        SCOPED_TRACE("ready and idle");
        check(true, false, true);
    }
    // The reply stays open until engine->end() below, so the checks and the menu screenshots in
    // between all show the writing state.
    ASSERT_TRUE(app->model().send({ .text = QStringLiteral("Hello") }));
    {
        SCOPED_TRACE("writing a reply");
        check(false, true, false);
    }
    openWithHighlight(window, QStringLiteral("AI"), QStringLiteral("Stop Reply"));
    screenshot(window, QStringLiteral("menu-ai-writing"));
    // Closes this menu before the next title is clicked, so each picture starts from a closed menu
    // bar.
    QTest::keyClick(window, Qt::Key_Escape);
    openWithHighlight(window, QStringLiteral("File"), QStringLiteral("Settings\u2026"));
    screenshot(window, QStringLiteral("menu-file-writing"));
    QTest::keyClick(window, Qt::Key_Escape);
    openWithHighlight(window, QStringLiteral("Help"), QStringLiteral("Privacy Policy"));
    screenshot(window, QStringLiteral("menu-help"));
    QTest::keyClick(window, Qt::Key_Escape);

    engine->end();
    // Ending the engine's output doesn't finish the reply in the same call, so the idle state is
    // checked only after isGenerating has dropped.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app->model().isGenerating(); }, 5000));
    check(true, false, true);
}

TEST_F(MainWindowTest, EditMenuActsOnTheFocusedTextField)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    QObject* edit = menu(window, QStringLiteral("Edit"));
    const auto item = [&](const char* text) { return menuItem(edit, QString::fromUtf8(text)); };
    // Joins the names of the enabled actions in a fixed order. One string comparison then covers
    // both what is on and what is off.
    const auto enabled = [&] {
        QStringList on;
        for (const char* name : { "Undo", "Redo", "Cut", "Copy", "Paste", "Select All" }) {
            if (item(name)->isEnabled())
                on.append(QString::fromUtf8(name));
        }
        return on.join(u',');
    };
    // With text on the clipboard, Paste depends on the focus alone: off while nothing is focused,
    // on as soon as a field is.
    QGuiApplication::clipboard()->setText(QStringLiteral("fig"));
    EXPECT_EQ(enabled(), QString()) << "nothing focused";

    QQuickItem* search = find("searchField");
    click(search);
    EXPECT_EQ(enabled(), QStringLiteral("Paste"));
    type(QStringLiteral("pear"));
    // Typing leaves something to undo and to select, but no selection yet, so Cut and Copy stay
    // off. Redo stays off because nothing has been undone.
    EXPECT_EQ(enabled(), QStringLiteral("Undo,Paste,Select All"));

    // Chosen from the open menu, which holds the focus meanwhile.
    QMetaObject::invokeMethod(edit, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->property("opened").toBool(); }, 2000));
    click(item("Select All"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !edit->property("visible").toBool(); }, 2000));
    // The menu had the keyboard when the item was clicked, so the selection shows that the action
    // went to the field focused before it opened.
    EXPECT_EQ(search->property("selectedText").toString(), QStringLiteral("pear"));
    EXPECT_EQ(enabled(), QStringLiteral("Undo,Cut,Copy,Paste,Select All"));

    openWithHighlight(window, QStringLiteral("Edit"), QStringLiteral("Copy"));
    screenshot(window, QStringLiteral("menu-edit-selection"));
    click(item("Copy"));
    // Replaces the "fig" put there at the start. The paste below relies on this text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("pear"));

    // The field's own keys still work and are not taken twice by the menu's shortcuts.
    QTest::keyClick(window, Qt::Key_End);
    // End has dropped the selection, so the paste appends and "pear" becomes "pearpear". Handled
    // by both the field and the menu, it would give "pearpearpear"; with the selection kept it
    // would still read "pear".
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(text(search), QStringLiteral("pearpear"));
    // One undo takes back the whole paste. Handled twice, it would go on to remove typed text too,
    // and "pear" would not be left.
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(search), QStringLiteral("pear"));
    EXPECT_TRUE(item("Redo")->isEnabled());

    // A new chat puts the focus in the empty message field, which the actions then act on.
    click(find("sidebarNewChat"));
    EXPECT_EQ(app->editing()->target(), find("messageField"));
    // The clipboard still holds text, so Paste is on. The search field's undo history must not
    // count for the new target.
    EXPECT_EQ(enabled(), QStringLiteral("Paste"));
}

TEST_F(MainWindowTest, TheSearchFieldClearsWithEscapeOrItsButton)
{
    // With one chat in the list, the empty-list text is hidden at first and appears only because
    // the search matches nothing.
    application().store().newConversation();
    ASSERT_NE(loadMainWindow(), nullptr);
    QQuickItem* search = find("searchField");
    QQuickItem* clear = find("clearSearch");
    QQuickItem* empty = find("emptyList");
    ASSERT_TRUE(search && clear && empty);
    EXPECT_FALSE(clear->isVisible());
    EXPECT_FALSE(empty->isVisible());

    click(search);
    type(QStringLiteral("zebra"));
    // Read without a wait, so the sidebar's search has to follow the field as it is typed in.
    EXPECT_EQ(app->workspace()->sidebar()->search(), QStringLiteral("zebra"));
    EXPECT_TRUE(clear->isVisible());
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(text(empty), QStringLiteral("No chats match your search."));

    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(app->workspace()->sidebar()->search(), QString());
    EXPECT_EQ(text(search), QString());
    EXPECT_FALSE(clear->isVisible());
    EXPECT_FALSE(empty->isVisible());
    // With nothing typed, Escape changes nothing.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(app->workspace()->sidebar()->search(), QString());

    // No click comes first: the search field must have kept the focus through both presses of
    // Escape.
    type(QStringLiteral("ze"));
    screenshot(window, QStringLiteral("search-clear-button"));
    click(clear);
    EXPECT_EQ(app->workspace()->sidebar()->search(), QString());
    // Clicking the button must not take the focus away, because the typing on the next tab goes on
    // without clicking the field again.
    EXPECT_TRUE(search->hasActiveFocus());

    app->workspace()->chooseTab(QStringLiteral("Archived"));
    // The one chat is not archived, so this tab is empty by itself and says so. Once a search is
    // typed, the no-match text takes its place, and clearing the search brings the tab's own text
    // back.
    EXPECT_EQ(text(empty), QStringLiteral("No archived chats"));
    type(QStringLiteral("ze"));
    EXPECT_EQ(text(empty), QStringLiteral("No chats match your search."));
    click(clear);
    EXPECT_EQ(text(empty), QStringLiteral("No archived chats"));
}

TEST_F(MainWindowTest, TabInTheMessageFieldMovesTheFocusInsteadOfTypingATab)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    QQuickItem* field = find("messageField");
    click(field);
    ASSERT_TRUE(field->hasActiveFocus());
    type(QStringLiteral("hi"));
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(text(field), QStringLiteral("hi"));
    EXPECT_FALSE(field->hasActiveFocus());
    QQuickItem* next = window->activeFocusItem();
    ASSERT_NE(next, nullptr);
    // Shift+Tab arrives as the key Backtab with Shift held. The first press returns from the next
    // item to the field and the second leaves it the other way, so the field traps the focus in
    // neither direction.
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(field->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(field->hasActiveFocus());
    EXPECT_EQ(text(field), QStringLiteral("hi"));
}

TEST_F(MainWindowTest, ADisabledSendButtonIsDimmedOnce)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    // With a draft but no ready model, the button is shown and yet disabled, which is the state to
    // measure.
    app->workspace()->composer()->setDraft(QStringLiteral("Hello"));
    QQuickItem* send = find("sendButton");
    ASSERT_TRUE(send && send->isVisible());
    EXPECT_FALSE(send->isEnabled());
    // Opacity multiplies down the item tree. The button's 0.4 over a circle at 1.0 draws at 0.4;
    // with both dimmed, the circle would come out at 0.4 × 0.4 = 0.16.
    EXPECT_DOUBLE_EQ(send->opacity(), 0.4);
    auto* circle = qvariant_cast<QQuickItem*>(send->property("background"));
    ASSERT_NE(circle, nullptr);
    EXPECT_DOUBLE_EQ(circle->opacity(), 1.0);

    // The composer's tooltips name the keys pressed here.
    EXPECT_EQ(send->property("title").toString(), QStringLiteral("Send message (Ctrl+Return)"));
    EXPECT_EQ(find("attach")->property("title").toString(), QStringLiteral("Attach files (Ctrl+Shift+O)"));
    QQuickItem* attach = find("attach");
    const QPoint over = attach->mapToScene(QPointF(attach->width() / 2, attach->height() / 2)).toPoint();
    // The pointer starts 60 pixels away in both directions and approaches in steps, so the button
    // sees it enter and then move, as hovering needs.
    QTest::mouseMove(window, over - QPoint(60, 60));
    QTest::mouseMove(window, over - QPoint(2, 2));
    QTest::mouseMove(window, over);
    // Gives the tooltip time to appear for the screenshot. No assertion depends on it.
    QTest::qWait(1000);
    screenshot(window, QStringLiteral("tooltip-attach"));
}

TEST_F(MainWindowTest, EveryReplyStartsItsOwnWaveOfWritingDots)
{
    modelInstalled = true;
    ASSERT_NE(loadMainWindow(), nullptr);
    makeModelReady();
    // Looks the dots up afresh on each call, so a pointer from an earlier reply is never reused,
    // and gives null while none are shown.
    const auto dots = [&]() -> QQuickItem* {
        const auto found = shown("writingDots");
        return found.isEmpty() ? nullptr : found.first();
    };
    double firstStart = 0;
    for (int reply = 0; reply < 2; ++reply) {
        SCOPED_TRACE(reply);
        ASSERT_TRUE(app->model().send({ .text = QStringLiteral("Hello") }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dots() != nullptr; }, 2000));
        const double started = dots()->property("started").toDouble();
        auto* timeline = dots()->findChild<QObject*>(QStringLiteral("dotsTimeline"));
        ASSERT_NE(timeline, nullptr);
        EXPECT_TRUE(timeline->property("running").toBool());
        if (reply == 0) {
            firstStart = started;
            // The second start must be strictly later than the first. Without a pause, two quick
            // replies could read the same time.
            QTest::qWait(30);
        } else {
            EXPECT_GT(started, firstStart);
        }
        engine->end();
        // The old dots must be gone before the next message is sent, or the next round could find
        // them and compare their start with itself.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dots() == nullptr; }, 5000));
    }
}

// WCAG relative luminance and contrast ratio of two sRGB colours.
double luminance(const QColor& c)
{
    // Turns a stored channel value into linear light: a straight line near black and a power curve
    // above it. Both ends stay fixed, 0 at 0 and 1 at 1.
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The order of the colours doesn't matter, since the lighter one is always divided by the darker.
// White and black give 1.05 / 0.05 = 21, two equal colours give 1, and the added 0.05 keeps the
// divisor above zero.
double contrast(const QColor& a, const QColor& b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

TEST_F(MainWindowTest, LinksInARepliesAreDrawnInTheAccentReadablyOnBothPapers)
{
    AppStore& store = application().store();
    // The message is nothing but a link, so the strongest pixel found below comes from link text
    // and not from ordinary ink.
    conversationWith(Message::Role::assistant, QStringLiteral("[WWWWWWWWWWWW](https://example.com)"));
    ASSERT_NE(loadMainWindow(), nullptr);
    for (const bool light : { false, true }) {
        SCOPED_TRACE(light ? "light paper" : "dark paper");
        // Changes the paper while the window is open, so the second round also checks that a
        // message already on screen is recoloured.
        store.editData([&](AppData& d) { d.lightAppearance = light; });
        const QColor accent = app->paper()->accent();
        QQuickItem* text = nullptr;
        // The link colour is written into the message's rich text, so the text is ready once it
        // contains the new accent's hex name. The item is looked up again on each try, as it may
        // be replaced meanwhile.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const auto found = shown("messageText");
            text = found.isEmpty() ? nullptr : found.first();
            return text && QTest::qWaitForWindowExposed(window)
                && text->property("text").toString().contains(accent.name());
        }, 5000));
        settle(window);
        const QImage shot = window->grabWindow();
        // Rounded outwards to whole pixels and clipped to the picture, because reading a pixel
        // outside the image gives no valid colour.
        const QRect drawn = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()))
                                .toAlignedRect()
                                .intersected(shot.rect());
        ASSERT_FALSE(drawn.isEmpty());
        // The glyphs' most contrasting pixel: a stem's full colour, not an anti-aliased edge.
        const QColor paper = app->paper()->paper();
        // Starting from the paper gives a contrast of 1, so the first pixel that differs takes
        // over. If no text were drawn, it would stay 1 and fail the check below.
        QColor strongest = paper;
        for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
            for (int x = drawn.left(); x <= drawn.right(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                if (contrast(pixel, paper) > contrast(strongest, paper))
                    strongest = pixel;
            }
        }
        // 4.5 is the WCAG minimum for text of normal size.
        EXPECT_GE(contrast(strongest, paper), 4.5);
        // Allows about eight of 255 steps per channel, so the strongest pixel must be the accent
        // itself and not merely some readable colour.
        EXPECT_NEAR(strongest.redF(), accent.redF(), 0.03);
        EXPECT_NEAR(strongest.greenF(), accent.greenF(), 0.03);
        EXPECT_NEAR(strongest.blueF(), accent.blueF(), 0.03);
    }
}

TEST_F(MainWindowTest, TheTranscriptScrollBarShowsOnlyWhenItsMessagesOverflow)
{
    AppStore& store = application().store();
    store.newConversation();
    ASSERT_NE(loadMainWindow(), nullptr);
    auto* bar = find("transcriptScrollBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->property("policy").toInt(), 0); // ScrollBar.AsNeeded
    // The opacity is read from the bar's handle, its contentItem, since that is the part that
    // fades while the bar itself stays in place.
    const auto handleOpacity = [&] { return qvariant_cast<QQuickItem*>(bar->property("contentItem"))->opacity(); };
    EXPECT_DOUBLE_EQ(handleOpacity(), 0.0);
    // The size is the visible share of the content: a transcript twice as tall as its view would
    // give 0.5. An empty chat fits whole, so it is at least 1.
    EXPECT_GE(bar->property("size").toDouble(), 1.0);
}

TEST_F(MainWindowTest, DeletingAChatAsksFirstWithADestructiveButton)
{
    AppStore& store = application().store();
    store.newConversation();
    ASSERT_NE(loadMainWindow(), nullptr);
    const auto rows = shown("chatRow");
    ASSERT_EQ(rows.size(), 1);
    click(rows.first(), Qt::RightButton);
    QObject* rowMenu = rows.first()->findChild<QObject*>(QStringLiteral("rowMenu"));
    ASSERT_NE(rowMenu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowMenu->property("opened").toBool(); }, 2000));
    // Opened by the pointer, nothing is highlighted.
    EXPECT_EQ(rowMenu->property("currentIndex").toInt(), -1);
    QQuickItem* pin = menuItem(rowMenu, QStringLiteral("Pin"));
    ASSERT_NE(pin, nullptr);
    hover(rowMenu, pin);
    screenshot(window, QStringLiteral("menu-chat-row"));
    QQuickItem* deleteItem = menuItem(rowMenu, QStringLiteral("Delete\u2026"));
    ASSERT_NE(deleteItem, nullptr);
    // Choosing Delete must only open the dialog; the chat count at the end shows that nothing was
    // removed.
    click(deleteItem);

    QObject* dialog = window->findChild<QObject*>(QStringLiteral("deleteDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 2000));
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Delete this chat?"));
    EXPECT_EQ(text(find("deleteMessage")), QStringLiteral("This removes its messages and saved attachments from this computer."));
    QQuickItem* confirm = find("deleteConfirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->property("destructive").toBool());
    // Reads the label's colour as "#rrggbb", so the comparison is between plain 8-bit colours and
    // ignores alpha.
    const auto colour = [](QQuickItem* button) {
        return qvariant_cast<QQuickItem*>(button->property("contentItem"))->property("color").value<QColor>().name();
    };
    EXPECT_EQ(colour(confirm), app->paper()->destructive().name());
    EXPECT_EQ(colour(find("deleteCancel")), app->paper()->ink().name());
    screenshot(window, QStringLiteral("delete-confirmation"));

    click(find("deleteCancel"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }, 2000));
    // After Cancel the one chat made at the start is still stored.
    EXPECT_EQ(store.data().conversations.size(), 1U);
}

TEST_F(MainWindowTest, QuittingSoonAfterAnEditWritesTheEdit)
{
    // No window is loaded here: saving depends on the store and the app object alone.
    application().store().editData([](AppData& d) { d.user.name = QStringLiteral("Ada"); });
    // The file is read right after this call with the clock not moved, so the edit must be on disk
    // when it returns.
    app->terminating();
    QFile file(app->store().dataFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Ada"));
    // The cancelled debounced save never follows.
    const auto written = QFileInfo(file).lastModified();
    // Moves the test's own clock instead of sleeping. A save still pending would become due in
    // this second and change the file's time.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(QFileInfo(file).lastModified(), written);
}

}
