#include "AppWindowFixture.h"

#include <cmath>

// What the main window draws as its size, its paper or its sheets change: every transcript row
// keeps its height and shows, the transcript stays where it was scrolled, and the models sheet
// opens at its top.
namespace {

Message message(Message::Role role, const QString& text, bool interrupted = false)
{
    Message m;
    m.role = role;
    m.text = text;
    m.interrupted = interrupted;
    return m;
}

// A conversation of `turns` questions and replies, each reply `reply`.
QUuid conversationOf(AppStore& store, int turns, const QString& reply)
{
    const QUuid id = store.newConversation();
    store.updateConversation(id, [&](Conversation& c) {
        for (int i = 0; i < turns; ++i) {
            c.messages.push_back(message(Message::Role::user, QStringLiteral("Question %1").arg(i + 1)));
            c.messages.push_back(message(Message::Role::assistant, reply, i + 1 == turns));
        }
    });
    return id;
}

// A conversation of `turns` questions, every third reply long, with a list and bold words, the
// others a line.
QUuid conversationOfMixedReplies(AppStore& store, int turns)
{
    const QUuid id = store.newConversation();
    store.updateConversation(id, [&](Conversation& c) {
        for (int i = 0; i < turns; ++i) {
            c.messages.push_back(message(Message::Role::user, QStringLiteral("Question %1").arg(i + 1)));
            const QString reply = i % 3 == 0
                ? QStringLiteral("A long answer with **bold** words and a list:\n\n- one\n- two\n- three\n\n")
                      + QStringLiteral("Lines of reasoning that wrap over the width of the transcript. ").repeated(8)
                : QStringLiteral("A short answer.");
            c.messages.push_back(message(Message::Role::assistant, reply));
        }
    });
    return id;
}

// The transcript's row at `index` when it is built, visible and lies in the drawn part of the list.
QQuickItem* shownRow(QQuickItem* list, int index)
{
    QQuickItem* delegate = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, delegate), Q_ARG(int, index));
    if (!delegate || !delegate->isVisible() || delegate->height() <= 0)
        return nullptr;
    const QRectF drawn = delegate->mapRectToItem(list, QRectF(0, 0, delegate->width(), delegate->height()));
    return drawn.intersects(QRectF(0, 0, list->width(), list->height())) ? delegate : nullptr;
}

QQuickItem* flickableOf(QQuickItem* scrollView)
{
    return scrollView->property("contentItem").value<QQuickItem*>();
}

// The first row of the transcript drawn below the top of its view (which may fall between two
// rows), and where it is drawn.
std::pair<int, double> topRow(QQuickItem* list)
{
    const double contentY = list->property("contentY").toReal();
    int index = -1;
    for (double below = 1; index < 0 && below < list->height(); below += 4)
        QMetaObject::invokeMethod(
            list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, list->width() / 2), Q_ARG(qreal, contentY + below));
    QQuickItem* row = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
    return { index, row ? row->mapToItem(list, QPointF(0, 0)).y() : 0.0 };
}

bool atEnd(QQuickItem* list)
{
    return list->property("contentY").toReal() + list->height() + 1
        >= list->property("originY").toReal() + list->property("contentHeight").toReal();
}

class MainWindowLayoutTest : public AppWindowFixture {
protected:
    // Turns the wheel over `list` a notch at a time (up for a positive `angle`) until `reached`
    // holds, then waits for the movement to end. Each notch is waited for and stamped after the
    // one before: Qt drops a wheel event that comes no later than the last. `between` runs after
    // each notch.
    void wheelUntil(QQuickItem* list, int angle, const std::function<bool()>& reached,
        const std::function<void()>& between = {})
    {
        const QPointF centre = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
        if (wheelStamp == 0)
            wheelStamp = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
        for (int notch = 0; notch < 400 && !reached(); ++notch) {
            const double before = list->property("contentY").toReal();
            QWheelEvent wheel(centre, window->mapToGlobal(centre), QPoint(), QPoint(0, angle), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
            wheelStamp += 50;
            wheel.setTimestamp(wheelStamp);
            QGuiApplication::sendEvent(window, &wheel);
            ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("contentY").toReal() != before; }, 2000))
                << "notch " << notch;
            if (between)
                between();
        }
        ASSERT_TRUE(reached());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list->property("moving").toBool(); }, 5000));
    }

    // Opens a conversation of mixed replies at its end, its last reply still being written.
    void openWithAStreamingReply()
    {
        AppStore& store = application().store();
        streamed = conversationOfMixedReplies(store, 30);
        ASSERT_NE(loadMainWindow(), nullptr);
        transcript = find("messageList");
        ASSERT_NE(transcript, nullptr);
        store.appendMessage(streamed, message(Message::Role::user, QStringLiteral("Tell me everything")));
        const Message reply = message(Message::Role::assistant, QString());
        replyID = reply.id;
        store.appendMessage(streamed, reply);
        streamPiece();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return transcript->property("count").toInt() == 62 && atEnd(transcript); }, 5000));
        settle(window);
        ASSERT_TRUE(transcript->property("followsEnd").toBool());
    }

    // The next piece of the reply, written into its message as the chat service writes it.
    void streamPiece()
    {
        const QString piece = QStringLiteral("Piece %1 of the reply, a paragraph of its own.\n\n");
        application().store().appendToMessage(streamed, replyID, piece.arg(++pieces), false);
    }

    // Four more pieces of the reply, each followed to the end of the transcript.
    void expectEachPieceFollowed()
    {
        for (int i = 0; i < 4; ++i) {
            const double height = transcript->property("contentHeight").toReal();
            streamPiece();
            EXPECT_TRUE(QTest::qWaitFor([&] {
                return transcript->property("contentHeight").toReal() > height && atEnd(transcript);
            }, 5000)) << "after piece " << pieces;
        }
    }

    // The row just above the top of the view gains a paragraph.
    void growRowAbove()
    {
        const int above = topRow(transcript).first - 1;
        if (above < 0)
            return;
        application().store().updateConversation(streamed, [&](Conversation& c) {
            c.messages[std::size_t(above)].text += QStringLiteral("\n\nAnd a second thought on it, added later.");
        });
    }

    quint64 wheelStamp = 0;
    QUuid streamed;
    QUuid replyID;
    int pieces = 0;
    QQuickItem* transcript = nullptr;
};

TEST_F(MainWindowLayoutTest, EveryTranscriptRowIsDrawnAtEveryWindowSize)
{
    // Long runs without a space, which wrap anywhere.
    const QString unbroken = QString(1500, u'x') + QStringLiteral(" ") + QString(900, u'7');
    AppStore& store = application().store();
    const QUuid id = store.newConversation();
    store.updateConversation(id, [&](Conversation& c) {
        c.messages.push_back(message(Message::Role::user, QStringLiteral("Write something long")));
        c.messages.push_back(message(Message::Role::assistant, unbroken));
        c.messages.push_back(message(Message::Role::user, unbroken.left(700)));
        c.messages.push_back(message(Message::Role::assistant, unbroken, true));
    });
    ASSERT_NE(loadMainWindow(), nullptr);
    auto* list = find("messageList");
    ASSERT_NE(list, nullptr);

    const QSize sizes[] = { { 1440, 900 }, { 820, 600 }, { 1160, 780 }, { 820, 580 } };
    for (const QSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        list->setProperty("followsEnd", true);
        window->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->width() > 0 && window->width() == size.width(); }, 2000));
        settle(window);
        // Following the end, the last row shows.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownRow(list, 3); }, 2000));
        // Then each row in turn, scrolled to as a user would.
        list->setProperty("followsEnd", false);
        for (int row = 0; row < 4; ++row) {
            SCOPED_TRACE(row);
            // Rows above and below are sized as they are built, so the jump may take a few turns.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 1)); // ListView.Beginning
                return shownRow(list, row) != nullptr;
            }, 2000));
            QQuickItem* delegate = shownRow(list, row);
            EXPECT_TRUE(delegate->isVisible());
            auto* text = delegate->findChild<QQuickItem*>(QStringLiteral("messageText"));
            ASSERT_NE(text, nullptr);
            EXPECT_TRUE(text->isVisible());
            EXPECT_GT(text->height(), 20);
            EXPECT_LE(text->width(), list->width());
            // The row holds its text, which wraps within it.
            EXPECT_GE(delegate->height(), text->height());
            EXPECT_DOUBLE_EQ(text->height(), text->property("contentHeight").toReal());
        }
    }
}

TEST_F(MainWindowLayoutTest, SwitchingThePaperKeepsTheTranscriptWhereItWasScrolled)
{
    const QString reply = QStringLiteral("A reply that runs over a few lines of the transcript, so that the "
                                         "conversation overflows the window several times over. ")
                                  .repeated(4)
        + QString(600, u'x'); // and a run without a space, which wraps anywhere
    conversationOf(application().store(), 12, reply);
    ASSERT_NE(loadMainWindow(), nullptr);
    auto* list = find("messageList");
    ASSERT_NE(list, nullptr);
    settle(window);

    // Scrolled by the user to somewhere in the middle.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 9), Q_ARG(int, 1));
    QMetaObject::invokeMethod(list, "movementEnded");
    settle(window);
    const double scrolled = list->property("contentY").toReal();
    ASSERT_FALSE(list->property("atYEnd").toBool());

    for (const bool light : { true, false }) {
        SCOPED_TRACE(light);
        QSignalSpy themed(app->paper(), &PaperAppearance::themeChanged);
        app->store().editData([&](AppData& d) { d.lightAppearance = light; });
        ASSERT_TRUE(themed.count() == 1 || themed.wait(2000));
        settle(window);
        settle(window);
        EXPECT_DOUBLE_EQ(list->property("contentY").toReal(), scrolled);
    }
}

// The way a user does it: dozens of rows, some long, scrolled by the wheel to the middle, then
// the switch of the Settings window flipped, each way.
TEST_F(MainWindowLayoutTest, FlippingThePaperSwitchInSettingsKeepsAWheelScrolledTranscriptInPlace)
{
    conversationOfMixedReplies(application().store(), 30);
    ASSERT_NE(loadMainWindow(), nullptr);
    auto* list = find("messageList");
    ASSERT_NE(list, nullptr);
    // Opened at its end, the last rows laid out.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return list->property("contentY").toReal() + list->height() + 1
            >= list->property("originY").toReal() + list->property("contentHeight").toReal();
    }, 5000));
    settle(window);

    // Wheel up, notch by notch, to about the middle, and wait for the movement to end.
    const double originY = list->property("originY").toReal();
    const double middle = originY + (list->property("contentHeight").toReal() - list->height()) / 2;
    ASSERT_NO_FATAL_FAILURE(wheelUntil(list, 120, [&] { return list->property("contentY").toReal() <= middle; }));
    EXPECT_FALSE(list->property("followsEnd").toBool());
    settle(window);
    const double scrolled = list->property("contentY").toReal();
    ASSERT_GT(scrolled, originY + list->height());

    auto* settings = window->findChild<QQuickWindow*>(QStringLiteral("settingsWindow"));
    ASSERT_NE(settings, nullptr);
    settings->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    activate(settings);
    QQuickItem* paperSwitch = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto found = shown("lightPaperSwitch", settings);
        paperSwitch = found.isEmpty() ? nullptr : found.first()->childItems().value(2); // label, space, track
        return paperSwitch != nullptr;
    }, 5000));

    for (const bool light : { true, false }) {
        SCOPED_TRACE(light);
        click(paperSwitch);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->paper()->light() == light; }, 5000));
        settle(settings);
        settle(window);
        settle(window);
        EXPECT_DOUBLE_EQ(list->property("contentY").toReal(), scrolled);
        EXPECT_FALSE(list->property("followsEnd").toBool());
    }
}

// Dragged and then wheeled up while a reply streams in below and rows above it grow, the
// transcript stays where the user left it as the reply goes on; wheeled back to its end, it
// follows the reply again.
TEST_F(MainWindowLayoutTest, AScrolledTranscriptStaysWhereTheUserLeftItWhileAReplyStreams)
{
    ASSERT_NO_FATAL_FAILURE(openWithAStreamingReply());
    // Held by the mouse beside the rows and pulled down step by step, a piece of the reply and a
    // grown row above arriving at each step: the transcript stays under the pointer.
    const QPoint grip = transcript->mapToScene(QPointF(8, transcript->height() / 3)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, grip);
    // Moves past the drag threshold start the drag.
    int pulled = 0;
    while (pulled < 100 && !transcript->property("dragging").toBool()) {
        pulled += 10;
        QTest::mouseMove(window, grip + QPoint(0, pulled));
    }
    ASSERT_TRUE(transcript->property("dragging").toBool());
    for (int step = 1; step <= 8; ++step) {
        SCOPED_TRACE(step);
        const double before = transcript->property("contentY").toReal();
        pulled += 30;
        QTest::mouseMove(window, grip + QPoint(0, pulled));
        ASSERT_TRUE(QTest::qWaitFor([&] { return transcript->property("contentY").toReal() < before; }, 2000));
        const double held = transcript->property("contentY").toReal();
        streamPiece();
        growRowAbove();
        settle(window);
        settle(window);
        EXPECT_DOUBLE_EQ(transcript->property("contentY").toReal(), held);
        EXPECT_FALSE(transcript->property("followsEnd").toBool());
    }
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, grip + QPoint(0, pulled));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !transcript->property("moving").toBool(); }, 5000));
    EXPECT_FALSE(atEnd(transcript));

    // Three views further up, a piece of the reply after every notch and a row above grown after
    // every third.
    const double further = transcript->property("contentY").toReal() - 3 * transcript->height();
    int notches = 0;
    ASSERT_NO_FATAL_FAILURE(wheelUntil(
        transcript, 120, [&] { return transcript->property("contentY").toReal() <= further; }, [&] {
            streamPiece();
            if (++notches % 3 == 0)
                growRowAbove();
        }));
    EXPECT_FALSE(transcript->property("followsEnd").toBool());
    settle(window);
    const auto left = topRow(transcript);
    ASSERT_GE(left.first, 0);

    // The reply goes on; the view stays.
    for (int i = 0; i < 6; ++i) {
        streamPiece();
        settle(window);
        EXPECT_EQ(topRow(transcript), left) << "after piece " << pieces;
    }
    EXPECT_FALSE(atEnd(transcript));
    EXPECT_FALSE(transcript->property("followsEnd").toBool());

    // Wheeled back to the end, the reply is followed again as it grows.
    ASSERT_NO_FATAL_FAILURE(wheelUntil(transcript, -120, [&] { return transcript->property("atYEnd").toBool(); }));
    EXPECT_TRUE(transcript->property("followsEnd").toBool());
    expectEachPieceFollowed();
}

// Scrolled up by the user, the transcript comes back to its end for a new message and follows
// the reply that then streams in.
TEST_F(MainWindowLayoutTest, ANewMessageBringsAScrolledTranscriptBackToItsEndToFollowTheReply)
{
    ASSERT_NO_FATAL_FAILURE(openWithAStreamingReply());
    const double further = transcript->property("contentY").toReal() - 2 * transcript->height();
    ASSERT_NO_FATAL_FAILURE(
        wheelUntil(transcript, 120, [&] { return transcript->property("contentY").toReal() <= further; }));
    ASSERT_FALSE(transcript->property("followsEnd").toBool());

    AppStore& store = application().store();
    store.appendMessage(streamed, message(Message::Role::user, QStringLiteral("And then?")));
    const Message reply = message(Message::Role::assistant, QString());
    replyID = reply.id;
    store.appendMessage(streamed, reply);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return transcript->property("count").toInt() == 64 && atEnd(transcript); }, 5000));
    EXPECT_TRUE(transcript->property("followsEnd").toBool());
    expectEachPieceFollowed();
}

// Held and pulled up while a reply streams in below, the scroll bar leaves the end, and the list
// stays where the bar leaves it.
TEST_F(MainWindowLayoutTest, TheScrollBarHeldUpLeavesTheEndWhileAReplyStreams)
{
    ASSERT_NO_FATAL_FAILURE(openWithAStreamingReply());
    auto* bar = find("transcriptScrollBar");
    ASSERT_NE(bar, nullptr);
    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(handle, nullptr);
    const QPoint grip = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, grip);
    ASSERT_TRUE(bar->property("pressed").toBool());
    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE(step);
        const double before = transcript->property("contentY").toReal();
        QTest::mouseMove(window, grip - QPoint(0, 20 * step));
        ASSERT_TRUE(QTest::qWaitFor([&] { return transcript->property("contentY").toReal() < before; }, 2000));
        const double held = transcript->property("contentY").toReal();
        streamPiece();
        settle(window);
        settle(window);
        EXPECT_DOUBLE_EQ(transcript->property("contentY").toReal(), held);
        EXPECT_FALSE(transcript->property("followsEnd").toBool());
    }
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, grip - QPoint(0, 120));
    EXPECT_FALSE(transcript->property("followsEnd").toBool());
    const double left = transcript->property("contentY").toReal();
    streamPiece();
    settle(window);
    settle(window);
    EXPECT_DOUBLE_EQ(transcript->property("contentY").toReal(), left);
}

// Whether the last row's copy, read-aloud and regenerate buttons lie wholly inside the transcript.
bool lastActionsInView(QQuickItem* list)
{
    QQuickItem* row = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row),
        Q_ARG(int, list->property("count").toInt() - 1));
    QQuickItem* actions = row ? row->findChild<QQuickItem*>(QStringLiteral("replyActions")) : nullptr;
    if (!actions || !actions->isVisible())
        return false;
    const QRectF drawn = actions->mapRectToItem(list, QRectF(0, 0, actions->width(), actions->height()));
    return drawn.top() >= 0 && drawn.bottom() <= list->height();
}

TEST_F(MainWindowLayoutTest, TheComposerGrowingKeepsTheLastRowsActionsInView)
{
    conversationOf(application().store(), 8, QStringLiteral("A reply of a line or two."));
    ASSERT_NE(loadMainWindow(), nullptr);
    auto* list = find("messageList");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastActionsInView(list); }, 5000));

    const double before = list->height();
    ChatAttachment attachment;
    attachment.name = QStringLiteral("notes.txt");
    attachment.fileExtension = QStringLiteral("txt");
    app->workspace()->composer()->setAttachments({ attachment });
    app->workspace()->composer()->setAttachmentError(QStringLiteral("Choose a file smaller than 20 MB."));
    app->workspace()->composer()->setDraft(QStringLiteral("one\ntwo\nthree\nfour"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->height() < before - 100; }, 5000)) << list->height();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastActionsInView(list); }, 5000));
}

TEST_F(MainWindowLayoutTest, AScrolledMessageFieldShowsOnlyWholeLines)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    QQuickItem* field = find("messageField");
    QQuickItem* scroll = find("messageScroll");
    ASSERT_TRUE(field && scroll);
    QStringList lines;
    for (int i = 1; i <= 12; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    click(field);
    app->workspace()->composer()->setDraft(lines.join(u'\n'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->property("lineCount").toInt() == 12; }, 2000));
    field->setProperty("cursorPosition", field->property("length"));
    auto* flickable = scroll->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flickable, nullptr);
    const double lineHeight = field->property("contentHeight").toReal() / 12;
    // Scrolled to the cursor on the last line: six lines show, none cut at the top or bottom.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return flickable->property("contentY").toReal() > 0 && flickable->property("atYEnd").toBool();
    }, 2000));
    settle(window);
    EXPECT_NEAR(flickable->height(), 6 * lineHeight, 0.5);
    const double firstShown = flickable->property("contentY").toReal() / lineHeight;
    EXPECT_NEAR(firstShown, std::round(firstShown), 0.02);
}

TEST_F(MainWindowLayoutTest, AWindowShownAgainShowsTheNewestMessage)
{
    conversationOf(application().store(), 12, QStringLiteral("A reply that runs over a few lines. ").repeated(6));
    ASSERT_NE(loadMainWindow(), nullptr);
    auto* list = find("messageList");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastActionsInView(list); }, 5000));
    window->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
    bringMainWindowForward(*qml);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastActionsInView(list); }, 5000));
}

TEST_F(MainWindowLayoutTest, TheModelsSheetIsSevenSixtyBySixFiftyWhereTheWindowHasRoom)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    QObject* sheet = window->findChild<QObject*>(QStringLiteral("modelsSheet"));
    ASSERT_NE(sheet, nullptr);
    app->navigation().setModels(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }, 2000));
    const struct {
        QSize window;
        QSizeF sheet;
    } cases[] = { { { 1200, 900 }, { 760, 650 } }, { { 820, 580 }, { 740, 500 } } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.window.width()) + "x" + std::to_string(c.window.height()));
        window->resize(c.window);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return QSizeF(sheet->property("width").toReal(), sheet->property("height").toReal()) == c.sheet;
        }, 2000));
    }
}

TEST_F(MainWindowLayoutTest, TheModelsSheetOpensAtItsTop)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    QObject* sheet = window->findChild<QObject*>(QStringLiteral("modelsSheet"));
    ASSERT_NE(sheet, nullptr);
    app->navigation().setModels(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }, 2000));
    const auto scrollers = shown("modelsScroller");
    ASSERT_EQ(scrollers.size(), 1);
    QQuickItem* flickable = flickableOf(scrollers.first());
    ASSERT_NE(flickable, nullptr);
    settle(window);
    const double bottom = flickable->property("contentHeight").toReal() - flickable->height();
    ASSERT_GT(bottom, 100);
    flickable->setProperty("contentY", bottom);
    // On another tab, too: it opens on "Chat".
    app->models()->setTab(ModelsSheetState::Tab::Voice);

    app->navigation().setModels(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->property("visible").toBool(); }, 2000));
    app->navigation().setModels(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }, 2000));
    EXPECT_EQ(app->models()->tab(), ModelsSheetState::Tab::Chat);
    EXPECT_DOUBLE_EQ(flickable->property("contentY").toReal(), 0.0);
}

}
