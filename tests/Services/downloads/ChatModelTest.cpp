/*
 * Pins down the catalogue of chat models: its order, figures, lookup by id, localized RAM text and
 * JSON form, plus the folder an asset is stored in. Many checks address rows by index, so
 * inserting or moving a row means updating the indices here too. Two tests change process-wide
 * state, the default locale and XDG_DATA_HOME, and put it back at their end.
 */
#include "ChatModel.h"
#include "ModelAsset.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

TEST(ChatModel, CatalogueRowsAreOfferedInOrderWithTheirFigures)
{
    const auto& all = ChatModel::all();
    ASSERT_EQ(all.size(), 6u);
    const char* ids[] = { "Qwen3-0.6B", "Qwen3-1.7B", "Qwen3-4B", "Gemma4-E2B", "Qwen3-8B", "Gemma4-E4B" };
    for (std::size_t index = 0; index < all.size(); ++index) {
        SCOPED_TRACE(ids[index]);
        EXPECT_EQ(all[index].id, QString::fromLatin1(ids[index]));
        EXPECT_TRUE(all[index].repository.startsWith(QStringLiteral("mlx-community/")));
        // A full git commit id has 40 hex digits; a branch name or short id would not pin the
        // files.
        EXPECT_EQ(all[index].revision.size(), 40);
        // Looking up each id must give back its own row, which also shows that no id occurs twice.
        EXPECT_EQ(ChatModel::find(all[index].id), all[index]);
    }
    EXPECT_EQ(all[3].name, QStringLiteral("Gemma 4 · E2B"));
    EXPECT_EQ(all[3].summary, QStringLiteral("Google’s smaller Gemma 4 for local chat."));
    EXPECT_EQ(all[5].downloadBytes, 5179239349);
    // The fallback model is the fifth row, Qwen3-8B, not the first one offered.
    EXPECT_EQ(ChatModel::original(), all[4]);
}

TEST(ChatModel, FindFallsBackToTheOriginalModel)
{
    EXPECT_EQ(ChatModel::find(std::nullopt), ChatModel::original());
    EXPECT_EQ(ChatModel::find(QString()), ChatModel::original());
    // Ids are matched case-sensitively: "qwen3-0.6b" differs from the first row's id only in case
    // and still falls back.
    EXPECT_EQ(ChatModel::find(QStringLiteral("qwen3-0.6b")), ChatModel::original());
    EXPECT_EQ(ChatModel::find(QStringLiteral("Gemma4-E2B")), ChatModel::all()[3]);
}

TEST(ChatModel, RamDescriptionUsesTheLocalesShortestNumbers)
{
    // A default-constructed QLocale takes the current default, which is restored at the end.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const char* expected[] = { "Estimated RAM: 1–2 GB", "Estimated RAM: 2–3 GB", "Estimated RAM: 3.5–5 GB",
        "Estimated RAM: 4.5–6 GB", "Estimated RAM: 6–8 GB", "Estimated RAM: 6.5–9 GB" };
    for (std::size_t index = 0; index < 6; ++index)
        EXPECT_EQ(ChatModel::all()[index].ramDescription(), QString::fromUtf8(expected[index]));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // German uses a decimal comma, so 3.5 reads "3,5", while the whole number 5 stays without
    // decimals.
    EXPECT_EQ(ChatModel::all()[2].ramDescription(), QStringLiteral("Estimated RAM: 3,5–5 GB"));
    QLocale::setDefault(previous);
}

TEST(ChatModel, EqualityComparesEveryField)
{
    ChatModel changed = ChatModel::all()[0];
    // The smallest change to a single figure has to make the rows unequal.
    changed.recommendedDeviceRAM += 1;
    EXPECT_NE(changed, ChatModel::all()[0]);
}

TEST(ChatModel, CodingRoundTripsAndRequiresEveryKey)
{
    const ChatModel& row = ChatModel::all()[2];
    const QByteArray json = row.encoded();
    EXPECT_TRUE(json.startsWith("{\"id\":\"Qwen3-4B\",\"name\":"));
    // The text is compared literally, so key order and number format count: a whole RAM figure is
    // written as 5.0 here, though the description shows 5.
    EXPECT_TRUE(json.endsWith("\"ramLow\":3.5,\"ramHigh\":5.0,\"recommendedDeviceRAM\":8}"));
    EXPECT_EQ(ChatModel::decode(json), row);

    QByteArray missing = json;
    // If the encoding changed and this pattern no longer matched, the JSON would stay complete,
    // decode, and fail the next check.
    missing.replace(",\"recommendedDeviceRAM\":8", "");
    EXPECT_FALSE(ChatModel::decode(missing));
    QByteArray wrongType = json;
    // The same digits in quotes are a string, which must be refused rather than converted.
    wrongType.replace("\"downloadBytes\":2278969756", "\"downloadBytes\":\"2278969756\"");
    EXPECT_FALSE(ChatModel::decode(wrongType));
}

TEST(ModelAsset, DirectoryLiesUnderTheModelsFolderAndIsNotCreated)
{
    QTemporaryDir home;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const ModelAsset asset { QStringLiteral("mlx-community/Qwen3-8B-4bit"),
        QStringLiteral("545dc4251c05440727734bcd94334791f6ab0192"), QStringLiteral("Qwen3-8B") };
    EXPECT_EQ(asset.directory(), home.path() + QStringLiteral("/Velmio/Models/Qwen3-8B/"));
    // Asking for the path must leave the data folder empty.
    EXPECT_TRUE(QDir(home.path()).isEmpty());
    qputenv("XDG_DATA_HOME", previous);
}
