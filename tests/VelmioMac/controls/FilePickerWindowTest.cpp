/*
 * Each test works the picker in the real main window with mouse and key events, on a temporary
 * home with known files. openPicker has to come first: it loads the window, sets picker_ and waits
 * for the keyboard. Clicks and keys change the selection held by the FilePickerFolder model, and
 * attaching hands the chosen files to the composer, which imports them after the picker has
 * closed. Checks therefore read the rows and the model while it is open, and use attachedNames
 * once it is closing.
 */
#include "AppWindowFixture.h"

#include "FilePickerFolder.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

// The paper file picker, used where the desktop gives Qt no file dialog of its own (always
// offscreen): it opens at home, shows folders and the files it can attach, takes several files
// by Ctrl-click, Shift-click and Ctrl+A, works from the keyboard, and hands the keyboard back
// to the message field.
namespace {

class FilePickerWindowTest : public AppWindowFixture {
protected:
    FilePickerWindowTest()
        : previousHome_(qgetenv("HOME"))
    {
        // Set before any window is loaded, since the picker opens at the home it finds.
        qputenv("HOME", QFile::encodeName(home_.path()));
        QDir(home_.path()).mkdir(QStringLiteral("Recipes"));
        // Written out of order to show the sorting. The last two, an unsupported type and a hidden
        // file, must not be listed. Recipes has to exist before its soup.txt can be made.
        for (const char* name : { "b notes.txt", "a plan.md", "c list.csv", "d data.json", "Recipes/soup.txt", "tool.exe",
                 ".hidden.txt" }) {
            QFile file(home_.filePath(QString::fromUtf8(name)));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(name);
        }
    }
    ~FilePickerWindowTest() override { qputenv("HOME", previousHome_); }

    // Opens the picker from the attach button and waits until it has the keyboard.
    QQuickItem* openPicker()
    {
        application().store().newConversation();
        EXPECT_NE(loadMainWindow(), nullptr);
        picker_ = window->findChild<QObject*>(QStringLiteral("filePicker"));
        EXPECT_NE(picker_, nullptr);
        click(find("attach"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return picker_->property("opened").toBool(); }, 5000));
        auto* rows = find("pickerRows");
        // Being open is not enough: keys sent before the rows have the focus would go elsewhere.
        EXPECT_TRUE(QTest::qWaitFor([&] { return rows->hasActiveFocus(); }, 5000));
        return rows;
    }

    [[nodiscard]] FilePickerFolder* folder() const
    {
        // Null if the list's model is of another type.
        return qobject_cast<FilePickerFolder*>(qvariant_cast<QObject*>(find("pickerRows")->property("model")));
    }

    // The rows shown, top to bottom.
    QList<QQuickItem*> rows() const
    {
        QList<QQuickItem*> found = shown("pickerRow");
        // Items aren't necessarily found in the order they are shown, so they are put in order by
        // their position.
        std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return found;
    }
    QStringList rowNames() const
    {
        QStringList names;
        for (const QQuickItem* row : rows())
            names.append(row->property("name").toString());
        return names;
    }
    QQuickItem* row(const QString& name) const
    {
        for (QQuickItem* r : rows()) {
            if (r->property("name").toString() == name)
                return r;
        }
        // ASSERT can't be used in a function that returns a value, so a missing row is recorded as
        // a failure and null is returned.
        ADD_FAILURE() << "no row " << name.toStdString();
        return nullptr;
    }

    void clickRow(const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QQuickItem* target = row(name);
        ASSERT_NE(target, nullptr);
        // Mouse events take window coordinates, and the row's own are relative to the row, so its
        // centre is mapped first.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, modifiers, centre.toPoint());
    }

    // Waits until the picker has closed and every picked file is a chip.
    QStringList attachedNames()
    {
        // The order matters: while the picker is still open no import has begun, and importing()
        // would be false too early.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !app->workspace()->composer()->picking(); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !app->workspace()->composer()->importing(); }, 10000));
        QStringList names;
        for (const ChatAttachment& a : app->workspace()->composer()->attachments())
            names.append(a.name);
        return names;
    }

    QTemporaryDir home_;
    QByteArray previousHome_;
    // Belongs to the window, and is null until openPicker has found it.
    QObject* picker_ = nullptr;
};

TEST_F(FilePickerWindowTest, OpensAtHomeWithFoldersFirstAndOnlyTheFilesItCanAttach)
{
    openPicker();
    EXPECT_EQ(folder()->folderPath(), QDir(home_.path()).absolutePath());
    EXPECT_EQ(text(find("pickerPath")), QDir(home_.path()).absolutePath());
    // Five rows: the Recipes folder and the four files that can be attached.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 5; }, 5000));
    EXPECT_EQ(rowNames(),
        (QStringList { QStringLiteral("Recipes"), QStringLiteral("a plan.md"), QStringLiteral("b notes.txt"),
            QStringLiteral("c list.csv"), QStringLiteral("d data.json") }));
    EXPECT_FALSE(find("pickerAttach")->isEnabled());
}

TEST_F(FilePickerWindowTest, CtrlClickAddsFilesThatAreAttachedInTheListsOrder)
{
    openPicker();
    clickRow(QStringLiteral("d data.json"));
    clickRow(QStringLiteral("a plan.md"), Qt::ControlModifier);
    clickRow(QStringLiteral("b notes.txt"), Qt::ControlModifier);
    clickRow(QStringLiteral("b notes.txt"), Qt::ControlModifier); // and out again
    // The selection goes from d to d and a, then to three with b, and back to two when b is
    // clicked again. d was clicked first, yet a is attached first, as in the list.
    EXPECT_EQ(folder()->selectionCount(), 2);
    EXPECT_TRUE(row(QStringLiteral("a plan.md"))->property("selected").toBool());
    EXPECT_FALSE(row(QStringLiteral("b notes.txt"))->property("selected").toBool());
    click(find("pickerAttach"));
    EXPECT_EQ(attachedNames(), (QStringList { QStringLiteral("a plan.md"), QStringLiteral("d data.json") }));
    EXPECT_TRUE(find("messageField")->hasActiveFocus());
}

TEST_F(FilePickerWindowTest, ShiftClickTakesTheFilesBetweenAndAPlainClickStartsAfresh)
{
    openPicker();
    clickRow(QStringLiteral("b notes.txt"));
    clickRow(QStringLiteral("d data.json"), Qt::ShiftModifier);
    // b, c and d: the range includes both ends.
    EXPECT_EQ(folder()->selectionCount(), 3);
    clickRow(QStringLiteral("c list.csv"));
    EXPECT_EQ(folder()->selectionCount(), 1);
    // Back up over the folder: it is never taken.
    clickRow(QStringLiteral("Recipes"), Qt::ShiftModifier);
    // The plain click on c made it the new anchor. From there up to Recipes are four rows, and
    // without the folder three files remain.
    EXPECT_EQ(folder()->selectionCount(), 3);
    EXPECT_FALSE(row(QStringLiteral("Recipes"))->property("selected").toBool());
    click(find("pickerAttach"));
    EXPECT_EQ(attachedNames(),
        (QStringList { QStringLiteral("a plan.md"), QStringLiteral("b notes.txt"), QStringLiteral("c list.csv") }));
}

TEST_F(FilePickerWindowTest, TheKeyboardMovesOpensSelectsAllAndAttaches)
{
    openPicker();
    // Down to the folder and into it, then up again by the button.
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(folder()->folderPath(), QDir(home_.path()).absoluteFilePath(QStringLiteral("Recipes")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowNames() == QStringList { QStringLiteral("soup.txt") }; }, 5000));
    click(find("pickerUp"));
    EXPECT_EQ(folder()->folderPath(), QDir(home_.path()).absolutePath());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 5; }, 5000));

    // Down and Shift+Down select; Ctrl+A takes all four files; Enter attaches up to the limit.
    find("pickerRows")->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down, Qt::ShiftModifier);
    // A plain Down selects only the row it reaches, and Shift+Down adds the next one, which makes
    // two.
    EXPECT_EQ(folder()->selectionCount(), 2);
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(folder()->selectionCount(), 4);
    QTest::keyClick(window, Qt::Key_Return);
    // All four were selected, but three is the limit, so d data.json, the last in the list, is
    // left out.
    EXPECT_EQ(attachedNames(),
        (QStringList { QStringLiteral("a plan.md"), QStringLiteral("b notes.txt"), QStringLiteral("c list.csv") }));
}

TEST_F(FilePickerWindowTest, EscapeCancelsAndTheMessageFieldHasTheKeyboard)
{
    openPicker();
    clickRow(QStringLiteral("a plan.md"));
    QTest::keyClick(window, Qt::Key_Escape);
    // This also waits for the picker to close, so its visibility can be checked directly
    // afterwards.
    EXPECT_TRUE(attachedNames().isEmpty());
    EXPECT_FALSE(picker_->property("visible").toBool());
    QQuickItem* field = find("messageField");
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 5000));
    // Typing shows that keys really reach the field, beyond its claim to have the focus.
    type(QStringLiteral("x"));
    EXPECT_EQ(text(field), QStringLiteral("x"));

    // Opened again, it starts at home with nothing selected.
    click(find("attach"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker_->property("opened").toBool(); }, 5000));
    EXPECT_EQ(folder()->selectionCount(), 0);
    EXPECT_EQ(folder()->folderPath(), QDir(home_.path()).absolutePath());
}

// Names as the file system holds them: one that begins with ":" (a Qt resource path to QDir)
// and one that is not UTF-8 are listed, opened and attached as themselves.
TEST_F(FilePickerWindowTest, NamesBeginningWithAColonAndNamesThatAreNotUtf8OpenAsThemselves)
{
    const QByteArray home = QFile::encodeName(home_.path());
    // Made with system calls on raw bytes, because QDir would take ":x" for a resource path, and a
    // QString can't carry the lone byte E9 to the file system.
    ASSERT_EQ(::mkdir((home + "/:x").constData(), 0700), 0);
    const auto create = [](const QByteArray& path, const QByteArray& content) {
        // O_EXCL makes this fail if the name is already there, so an existing file is never
        // reused.
        const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(descriptor, 0) << path.constData();
        ASSERT_EQ(::write(descriptor, content.constData(), static_cast<size_t>(content.size())), content.size());
        ::close(descriptor);
    };
    create(home + "/:notes.txt", "colon notes");
    create(home + "/:x/inner.txt", "inside the colon folder");
    create(home + "/caf\xE9.txt", "latin-1 name");
    // Removed here: QTemporaryDir, which reads names as UTF-8, would leave it.
    struct Removal {
        QByteArray path;
        // Runs however the test ends, a failed ASSERT included, and before the fixture removes the
        // home folder.
        ~Removal() { ::unlink(path.constData()); }
    } latinRemoval { home + "/caf\xE9.txt" };

    openPicker();
    // The byte E9 is not valid UTF-8 here, so the name is shown with the replacement character in
    // its place.
    const QString latin = QStringLiteral("caf\uFFFD.txt");
    QStringList listed;
    // Read from the model, which covers every entry whether or not its row is on screen. There are
    // eight: the usual five and the three made above.
    for (int r = 0; r < folder()->rowCount(); ++r)
        listed.append(folder()->data(folder()->index(r), FilePickerFolder::NameRole).toString());
    EXPECT_EQ(listed, (QStringList { QStringLiteral(":x"), QStringLiteral("Recipes"), QStringLiteral(":notes.txt"),
                          QStringLiteral("a plan.md"), QStringLiteral("b notes.txt"), QStringLiteral("c list.csv"), latin,
                          QStringLiteral("d data.json") }));

    clickRow(QStringLiteral(":notes.txt"));
    clickRow(latin, Qt::ControlModifier);
    click(find("pickerAttach"));
    EXPECT_EQ(attachedNames(), (QStringList { QStringLiteral(":notes.txt"), latin }));
    const auto attachments = app->workspace()->composer()->attachments();
    ASSERT_EQ(attachments.size(), 2U);
    EXPECT_EQ(attachments[0].extractedText, QStringLiteral("colon notes"));
    // The shown name no longer holds the original byte, so only the content proves that the right
    // file was opened.
    EXPECT_EQ(attachments[1].extractedText, QStringLiteral("latin-1 name"));

    click(find("attach"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker_->property("opened").toBool(); }, 5000));
    // Row 0 is ":x", the first of the two folders, as the picker starts at home again.
    folder()->openFolder(0);
    // Joined by hand, because QDir treats a name that begins with ":" as an absolute path and
    // would leave out the home folder.
    EXPECT_EQ(folder()->folderPath(), QDir(home_.path()).absolutePath() + QStringLiteral("/:x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 1; }, 5000));
    EXPECT_EQ(rowNames(), QStringList { QStringLiteral("inner.txt") });
    EXPECT_FALSE(find("pickerUnreadable")->isVisible());
}

TEST_F(FilePickerWindowTest, AFolderThatCantBeReadSaysSo)
{
    openPicker();
    // This folder was never made, so there is no row to click and the model is sent there
    // directly.
    folder()->setFolder(QUrl::fromLocalFile(home_.filePath(QStringLiteral("gone"))));
    EXPECT_TRUE(find("pickerUnreadable")->isVisible());
    EXPECT_TRUE(rows().isEmpty());
    click(find("pickerUp"));
    // Going up leads back to the home folder, which can be read, and the message goes.
    EXPECT_FALSE(find("pickerUnreadable")->isVisible());
}

}
