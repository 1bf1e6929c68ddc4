/*
 * Checks how license notices are decoded from JSON, loaded in the background into the sheet,
 * selected, searched and linked, and that shipped dependencies are covered by them. The fixture
 * writes JSON to a temporary file, hands its path to a sheet and runs the event loop until the
 * sheet reports the load as ended. Selection and search are then read back from that sheet, while
 * decoding and title matching are also called directly. The last test reads the application's own
 * notices and compares their package names with the dependency lists in the source tree.
 */
#include "SettingsAbout.h"
#include "SettingsLicenses.h"

#include "ChatModel.h"
#include "PinnedAssets.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The arguments are pasted in without JSON escaping, so they must not hold quotes or backslashes.
QByteArray notice(const char* title, const char* source = "https://example.org/x", const char* text = "Text")
{
    return QByteArray(R"({"title":")") + title + R"(","source":")" + source + R"(","text":")" + text + R"("})";
}

class SettingsLicensesTest : public ::testing::Test {
protected:
    // The counter gives each call a new name (notices-1.json, then notices-2.json), so a test can
    // load several files without overwriting an earlier one. The file is flushed and closed when
    // the function returns, before a sheet reads it.
    QString write(const QByteArray& contents)
    {
        const QString path = folder.filePath(QStringLiteral("notices-%1.json").arg(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    // A sheet with `contents` loaded through the background load.
    std::unique_ptr<SettingsLicenses> loaded(const QByteArray& contents)
    {
        auto sheet = std::make_unique<SettingsLicenses>();
        sheet->load(write(contents));
        // Waiting processes events, which is how the result reaches the sheet. A timeout after
        // five seconds records a failure but still returns the sheet, so the caller's checks run
        // on it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->loaded(); }, 5000));
        return sheet;
    }

    QTemporaryDir folder;
    int files = 0;
};

TEST_F(SettingsLicensesTest, AnythingButAnArrayOfThreeStringKeysRejectsTheWholeFile)
{
    // The count is all or nothing: one bad element makes it 0, even next to a good one. An extra
    // key such as "licence" is accepted. Taking mid(1) drops the notice's own brace, so that case
    // is a bare object instead of an array. The 5000 nested arrays must also come back as 0 and
    // not exhaust the stack.
    const struct {
        QByteArray json;
        size_t notices;
    } cases[] = {
        { "[" + notice("MIT thing") + "," + notice("Other") + "]", 2 },
        { R"([{"title":"A","source":"s","text":"t","licence":"MIT"}])", 1 },
        { "[]", 0 },
        { "", 0 },
        { "not json", 0 },
        { "[" + notice("A") + ",", 0 },
        { "{" + notice("A").mid(1), 0 },
        { "[" + notice("A") + ", 3]", 0 },
        { R"([{"title":"A","text":"t"}])", 0 },
        { R"([{"title":"A","source":"s","text":7}])", 0 },
        { R"([{"title":"A","source":null,"text":"t"}])", 0 },
        { R"([[{"title":"A","source":"s","text":"t"}]])", 0 },
        { QByteArray(5000, '[') + QByteArray(5000, ']'), 0 },
    };
    // The message is cut to 80 bytes because the nested case is 10000 bytes long.
    for (const auto& c : cases)
        EXPECT_EQ(MacNotice::decodeAll(c.json).size(), c.notices) << c.json.left(80).toStdString();
}

TEST_F(SettingsLicensesTest, AFailedOrEmptyLoadSaysTheNoticesCouldNotBeOpened)
{
    // A valid but empty array counts as a failure too, just like an empty file, broken JSON or a
    // notice without its source.
    for (const QByteArray& contents : { QByteArray(), QByteArray("[]"), QByteArray("{]"),
             QByteArray(R"([{"title":"A","text":"t"}])") }) {
        const auto sheet = loaded(contents);
        EXPECT_TRUE(sheet->failed());
        EXPECT_TRUE(sheet->titles().isEmpty());
        EXPECT_FALSE(sheet->showsNotice());
        EXPECT_EQ(sheet->note(), QStringLiteral("Notices couldn't be opened.")) << contents.toStdString();
    }
    SettingsLicenses missing;
    missing.load(folder.filePath(QStringLiteral("none.json")));
    // The load has not reported back yet, since no events have run since it began, so the note is
    // still the ordinary prompt. It changes to the failure sentence once the missing file has been
    // noticed.
    EXPECT_EQ(missing.note(), QStringLiteral("Select a license to read it."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return missing.loaded(); }, 5000));
    EXPECT_EQ(missing.note(), QStringLiteral("Notices couldn't be opened."));
}

TEST_F(SettingsLicensesTest, ClosingTheSheetBeforeTheLoadEndsDropsTheResult)
{
    // The file holds 20001 notices, which makes it likely that a load is still running when its
    // sheet is destroyed. The last notice is added apart from the loop because JSON allows no
    // trailing comma.
    QByteArray big = "[";
    for (int i = 0; i < 20000; ++i)
        big += notice("Notice") + ",";
    big += notice("Last") + "]";
    const QString path = write(big);
    for (int i = 0; i < 20; ++i) {
        auto sheet = std::make_unique<SettingsLicenses>();
        sheet->load(path);
        sheet.reset();
    }

    // Through the About section: the sheet closed at once is made anew on the next opening.
    // Loads end in the order they began, so once its sheet has loaded every result before it
    // has arrived and been dropped.
    SettingsAbout about({}, path);
    QSignalSpy changes(&about, &SettingsAbout::licensesChanged);
    about.setLicenses(true);
    about.setLicenses(false);
    EXPECT_EQ(about.sheet(), nullptr);
    about.setLicenses(true);
    ASSERT_NE(about.sheet(), nullptr);
    // The long limit leaves room for the twenty abandoned loads and the one of the closed sheet,
    // which all come before this one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return about.sheet()->loaded(); }, 120'000));
    EXPECT_EQ(about.sheet()->notices().size(), 20001u);
    // Opening, closing and opening again make three changes; the end of a load adds none.
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(SettingsLicensesTest, TheFirstNoticeIsSelectedAndDuplicatesShowTheFirst)
{
    // Titles are what a selection is made by, so the second "Zed" cannot be reached and its text
    // and address are not shown. "Alpha" has an empty source and therefore no link.
    const auto sheet = loaded("[" + notice("Zed", "https://zed.example/licence", "first") + ","
        + notice("Alpha", "", "alpha text") + "," + notice("Zed", "https://other.example", "second") + "]");
    EXPECT_EQ(sheet->selected(), QStringLiteral("Zed"));
    EXPECT_EQ(sheet->noticeText(), QStringLiteral("first"));
    EXPECT_EQ(sheet->noticeLink(), QStringLiteral("https://zed.example/licence"));
    sheet->setSelected(QStringLiteral("Alpha"));
    EXPECT_EQ(sheet->noticeTitle(), QStringLiteral("Alpha"));
    EXPECT_EQ(sheet->noticeLink(), QString());
    EXPECT_EQ(sheet->note(), QString());
    // An unknown title clears the shown notice and brings back the prompt; it does not fall back
    // to the first notice.
    sheet->setSelected(QStringLiteral("Missing"));
    EXPECT_FALSE(sheet->showsNotice());
    EXPECT_EQ(sheet->note(), QStringLiteral("Select a license to read it."));
}

TEST_F(SettingsLicensesTest, OnlyAddressesWithSchemeAndHostBecomeTheSourceLink)
{
    const struct {
        const char* source;
        bool link;
    } cases[] = { { "https://example.org/licence", true }, { "http://example.org", true }, { "", false },
        { "not a url", false }, { "https://exa mple.org", false }, { "/usr/share/doc", false } };
    for (const auto& c : cases) {
        // The only notice is selected by the load itself, so its link can be read at once.
        const auto sheet = loaded("[" + notice("A", c.source) + "]");
        EXPECT_EQ(!sheet->noticeLink().isEmpty(), c.link) << c.source;
    }
}

TEST_F(SettingsLicensesTest, TheSearchIsACaseInsensitiveLocaleAwareSubstringOfTheTitles)
{
    const auto sheet = loaded("[" + notice("MIT License") + "," + notice("Smith Tools") + "," + notice("Apache")
        + "," + notice("Zlib") + "," + notice("mIt-like") + "," + notice("Straße Lib") + "]");
    sheet->setSelected(QStringLiteral("Apache"));
    // The search text is not trimmed: a single space finds the titles that contain one, and "lib "
    // finds none because "Lib" ends its title. Letters are compared one for one, so "SS" does not
    // match "ß" while the capital "ẞ" does. "mit" is also found inside "Smith".
    const struct {
        const char* search;
        QStringList titles;
    } cases[] = {
        { "", { "MIT License", "Smith Tools", "Apache", "Zlib", "mIt-like", "Straße Lib" } },
        { "mit", { "MIT License", "Smith Tools", "mIt-like" } },
        { "MIT", { "MIT License", "Smith Tools", "mIt-like" } },
        { " ", { "MIT License", "Smith Tools", "Straße Lib" } },
        { "STRASSE", {} },
        { "STRAẞE", { "Straße Lib" } },
        { "nothing", {} },
        { "lib ", {} },
    };
    for (const auto& c : cases) {
        sheet->setSearch(QString::fromUtf8(c.search));
        EXPECT_EQ(sheet->titles(), c.titles) << c.search;
        // The filter narrows the list but leaves the selection alone, even when "Apache" is not
        // among the titles found.
        EXPECT_EQ(sheet->noticeTitle(), QStringLiteral("Apache"));
    }
}

TEST_F(SettingsLicensesTest, CaseIsFoldedByTheLocalesRules)
{
    // The default locale belongs to the whole process, so it is kept here and put back before the
    // other checks. Turkish rules turn "İ" into a plain "i", which makes the first match succeed.
    // Accents still count: "ECOLE" does not match "école".
    const QLocale previous;
    QLocale::setDefault(QLocale(QStringLiteral("tr_TR")));
    EXPECT_TRUE(SettingsLicenses::titleMatches(QStringLiteral("İstanbul"), QStringLiteral("istanbul")));
    QLocale::setDefault(previous);
    EXPECT_TRUE(SettingsLicenses::titleMatches(QStringLiteral("ÉCOLE"), QStringLiteral("école")));
    EXPECT_FALSE(SettingsLicenses::titleMatches(QStringLiteral("ECOLE"), QStringLiteral("école")));
}

// Every dependency the application ships or downloads is covered by a notice: the runtime
// packages of the dependency list (every other one is named here as build- or test-only),
// the npm package whose library ships, the pinned assets and the chat models.
TEST_F(SettingsLicensesTest, EveryShippedDependencyHasItsNotice)
{
    QFile resource(SettingsLicenses::resourceFile);
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const QByteArray json = resource.readAll();
    const auto notices = MacNotice::decodeAll(json);
    ASSERT_FALSE(notices.empty());
    QSet<QString> covered;
    // The JSON is parsed a second time to reach the "packages" lists, an extra key beside the
    // three strings of a notice. A notice without that key adds nothing to the covered names.
    for (const QJsonValue& element : QJsonDocument::fromJson(json).array()) {
        EXPECT_FALSE(element[QStringLiteral("text")].toString().trimmed().isEmpty());
        for (const QJsonValue& package : element[QStringLiteral("packages")].toArray())
            covered.insert(package.toString());
    }

    // A package missing from this set counts as shipped. A new line in the package list therefore
    // fails the test until a notice covers it or its name is added here.
    const QSet<QString> buildOrTestOnly = { "build-essential", "cmake", "ninja-build", "pkg-config", "git",
        "libgtest-dev", "libgmock-dev", "qt6-base-dev-tools", "qt6-declarative-dev-tools", "qml6-module-qttest",
        "python3", "python3-numpy", "clang", "libclang-rt-14-dev", "sentencepiece", "python3-sentencepiece",
        "python3-torch", "python3-jinja2", "fonts-dejavu-core", "qpdf", "poppler-utils", "pulseaudio",
        "pulseaudio-utils", "espeak-ng", "xvfb", "openbox",
        "dbus", "python3-pil", "python3-onnx", "festival", "festvox-kallpc16k", "festvox-us-slt-hts", "flite", "sox",
        "pocketsphinx-testdata" };
    QFile apt(QStringLiteral(VELMIO_SOURCE_DIR "/tools/apt-packages.txt"));
    ASSERT_TRUE(apt.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList shipped;
    for (const QString& line : QString::fromUtf8(apt.readAll()).split(u'\n')) {
        const QString name = line.trimmed();
        // A comment has to stand on its own line, since text after a package name would become
        // part of the name.
        if (!name.isEmpty() && !name.startsWith(u'#') && !buildOrTestOnly.contains(name))
            shipped.append(name);
    }
    // Guards against a list that is read as nearly empty, for which the check at the end would
    // prove little.
    EXPECT_GT(shipped.size(), 20);

    QFile npm(QStringLiteral(VELMIO_SOURCE_DIR "/tools/npm/package.json"));
    ASSERT_TRUE(npm.open(QIODevice::ReadOnly));
    const QJsonObject npmPackages = QJsonDocument::fromJson(npm.readAll())[QStringLiteral("dependencies")].toObject();
    // The reference libraries of the tests; onnxruntime-node's library ships.
    for (const QString& name : npmPackages.keys()) {
        // Other npm packages are passed over silently, so one whose files come to ship has to be
        // named here as well.
        if (name == QStringLiteral("onnxruntime-node"))
            shipped.append(name);
    }
    EXPECT_TRUE(shipped.contains(QStringLiteral("onnxruntime-node")));

    // Models are matched by repository name, which must appear letter for letter in a notice's
    // packages.
    for (const ModelAsset& asset :
        { PinnedAssets::photoModel(), PinnedAssets::pocketVoicePack(), PinnedAssets::kokoroVoicePack(),
            PinnedAssets::speechRecognitionModel() })
        shipped.append(asset.repository);
    for (const ChatModel& model : ChatModel::all())
        shipped.append(model.repository);

    // The loop goes on after a failure, so one run names all the uncovered dependencies.
    for (const QString& name : shipped)
        EXPECT_TRUE(covered.contains(name)) << "no notice covers " << name.toStdString();
}

}
