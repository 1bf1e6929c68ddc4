/*
 * Drives the composer's notice through the real main window and reads it back from the Qt Quick
 * items on screen, found by object name. Each test loads the window first, then acts through
 * ComposerState or a click, and polls until the rendered text matches, because the window catches
 * up only as events are processed. importAndWait covers the import itself; errorLine and chips
 * then read what became of it. The app, the window and the folder of picked files are shared
 * through the fixture.
 */
#include "AppWindowFixture.h"

#include "AttachmentImporter.h"

#include <QFile>

// The composer's notice in the main window offscreen: what an import does not attach is said
// once, a folder is refused as a folder, and a chat's error goes with the chat.
namespace {

class ComposerNoticeWindowTest : public AppWindowFixture {
protected:
    // Returns the full path. The QFile closes as it goes out of scope, so the content is on disk
    // before an import reads it. A failed open is an EXPECT, since ASSERT can't be used in a
    // function that returns a value.
    QString write(const QString& name, const QByteArray& content = "some text\n")
    {
        QFile file(picked.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    // Paths need not exist. A timeout ends this helper alone: the calling test is marked failed
    // but runs on.
    void importAndWait(const QStringList& paths)
    {
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        ComposerState* composer = app->workspace()->composer();
        composer->importFiles(urls);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !composer->importing(); }, 30'000));
    }

    // The error line's text while it is shown, else empty.
    QString errorLine() const
    {
        const auto found = shown("errorLine");
        return found.isEmpty() ? QString() : text(found.first());
    }

    QStringList chips() const
    {
        QStringList names;
        for (QQuickItem* chip : shown("attachmentChip"))
            names.append(chip->property("name").toString());
        return names;
    }

    QTemporaryDir picked;
};

TEST_F(ComposerNoticeWindowTest, WhatIsNotAttachedIsSaidOnceAndAFolderAsAFolder)
{
    ASSERT_NE(loadMainWindow(), nullptr);
    QDir(picked.path()).mkdir(QStringLiteral("Holiday"));
    const QString folderPath = picked.filePath(QStringLiteral("Holiday"));

    importAndWait({ folderPath });
    EXPECT_TRUE(QTest::qWaitFor([&] { return errorLine() == AttachmentImporter::Sentences::folder; }, 2000))
        << errorLine().toStdString();
    // The wait above would accept any wording of the constant, so the literal pins it.
    EXPECT_EQ(AttachmentImporter::Sentences::folder, QStringLiteral("Folders can't be attached. Choose a PDF, photo, or text file."));

    // Two folder rules show here. Among several files its sentence gets the name in front, and it
    // takes one of the three places: Holiday, a.txt and b.txt fill them, so c.txt and d.txt are
    // left over.
    importAndWait({ folderPath, write(QStringLiteral("a.txt")), write(QStringLiteral("b.txt")),
        write(QStringLiteral("c.txt")), write(QStringLiteral("d.txt")) });
    const QString expected = QStringLiteral("Holiday: Folders can't be attached. Choose a PDF, photo, or text file.\n"
                                            "Attach up to three files to a message. Not attached: c.txt, d.txt.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return errorLine() == expected && chips().size() == 2; }, 2000))
        << errorLine().toStdString();
    EXPECT_EQ(chips(), (QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") }));
}

TEST_F(ComposerNoticeWindowTest, AChatsErrorGoesWithTheChatAndTheAttachmentNoticeStays)
{
    modelInstalled = true;
    AppStore& store = application().store();
    const QUuid first = conversationWith(Message::Role::user, QStringLiteral("hello"));
    ASSERT_NE(loadMainWindow(), nullptr);
    makeModelReady();
    const QString tooLong = QStringLiteral("Please shorten your message to 12,000 characters.");
    ComposerState* composer = app->workspace()->composer();

    // A new chat: the refused message's sentence goes.
    composer->setDraft(QString(12'001, u'a'));
    // 12,001 characters is one over the limit, the shortest draft that is refused.
    composer->send();
    // The error must be seen first; otherwise the check for an empty line would pass without
    // anything having been cleared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return errorLine() == tooLong; }, 2000));
    click(find("sidebarNewChat"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return errorLine().isEmpty(); }, 2000)) << errorLine().toStdString();

    // Another chat selected: the same; an import's notice stays with the composer.
    composer->setDraft(QString(12'001, u'a'));
    composer->send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return errorLine() == tooLong; }, 2000));
    app->workspace()->selectConversation(first.toString(QUuid::WithoutBraces));
    EXPECT_TRUE(QTest::qWaitFor([&] { return errorLine().isEmpty(); }, 2000)) << errorLine().toStdString();

    // This file was never written, so the import has nothing to read and leaves a notice. Its
    // wording doesn't matter here, only that it survives.
    importAndWait({ picked.filePath(QStringLiteral("missing.txt")) });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errorLine().isEmpty(); }, 2000));
    const QString notice = errorLine();
    click(find("sidebarNewChat"));
    // The notice is compared only after the selection has moved and the window has settled, else
    // it would pass before the change could clear it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.data().selectedConversation != first; }, 2000));
    settle(window);
    EXPECT_EQ(errorLine(), notice);
}

TEST_F(ComposerNoticeWindowTest, AReplysLinkWithNoBrowserToOpenItSaysSo)
{
    conversationWith(Message::Role::assistant, QStringLiteral("[WWWWWWWWWWWW](https://example.com)"));
    ASSERT_NE(loadMainWindow(), nullptr);
    // The offscreen platform has no browser to hand a link to.
    QQuickItem* text = nullptr;
    // The item is looked up again on each poll and needs a height, or the click point below would
    // be worked out from an item not yet laid out.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto found = shown("messageText");
        text = found.isEmpty() ? nullptr : found.first();
        return text && text->height() > 0;
    }, 2000));
    settle(window);
    // The link's text is a run of wide letters, so a point 20 pixels in at mid-height falls on it.
    const QPointF onLink = text->mapToScene(QPointF(20, text->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onLink.toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return errorLine() == QStringLiteral("No web browser is set up on this computer to open this link."); }, 2000))
        << errorLine().toStdString();
    click(find("sidebarNewChat"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return errorLine().isEmpty(); }, 2000)) << errorLine().toStdString();
}

}
