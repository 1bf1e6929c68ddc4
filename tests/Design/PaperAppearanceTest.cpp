/*
 * Checks how PaperAppearance turns the store's light flag and accent name into colours, image
 * addresses and a change signal. Without a store it falls back to dark paper and Oat; with one it
 * follows each edit and signals only when the theme differs. Icons and fonts come from static
 * calls that need neither.
 */
#include "PaperAppearance.h"

#include "AppStore.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

TEST(PaperAppearance, WithoutAStoreShowsDarkPaperWithOat)
{
    const PaperAppearance appearance;
    EXPECT_FALSE(appearance.light());
    EXPECT_EQ(appearance.accentName(), QStringLiteral("Oat"));
    EXPECT_EQ(appearance.logoSource(), QStringLiteral("image://paper/logo/Oat/dark"));
}

TEST(PaperAppearance, FollowsTheStoreAndSignalsOnlyWhenTheThemeChanges)
{
    // Locals are destroyed in reverse order, so the appearance goes before the store it points to,
    // and the folder goes last.
    QTemporaryDir folder;
    ManualClock clock;
    AppStore store(folder.path(), clock);
    PaperAppearance appearance(&store);
    // The spy is attached before the first edit, so its count covers every edit in the test.
    QSignalSpy changed(&appearance, &PaperAppearance::themeChanged);

    store.editData([](AppData& d) { d.user.name = QStringLiteral("Ada"); });
    EXPECT_EQ(changed.count(), 0);

    // Two theme values change within one edit, which must give one signal and not two.
    store.editData([](AppData& d) {
        d.lightAppearance = true;
        d.accent = QStringLiteral("Lilac Blue");
    });
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(appearance.light());
    EXPECT_EQ(appearance.ink(), (PaperTheme { .light = true }.inkColor()));
    // On light paper the accent colour for Lilac Blue equals the one for Oat; the new name shows
    // in the logo address, with its space escaped. The outer parentheses keep the comma in the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(appearance.accent(), (PaperTheme { .light = true, .accentName = QStringLiteral("Oat") }.accentColor()));
    EXPECT_EQ(appearance.logoSource(), QStringLiteral("image://paper/logo/Lilac%20Blue/light"));

    // Writing the value already held is an edit but no change of theme, so the count stays at 1.
    store.editData([](AppData& d) { d.accent = QStringLiteral("Lilac Blue"); });
    EXPECT_EQ(changed.count(), 1);
}

TEST(PaperAppearance, IconsAreOursOrEmptyAndFontsAreBundled)
{
    EXPECT_TRUE(PaperAppearance::iconSource(QStringLiteral("gearshape"), Qt::white, false).startsWith(u"image://paper/icon/gearshape?"));
    EXPECT_TRUE(PaperAppearance::iconSource(QStringLiteral("no.such.symbol"), Qt::white, false).isEmpty());
    // The name xmark leads to the drawn mark called close, not to an SVG.
    EXPECT_EQ(PaperAppearance::iconDrawing(QStringLiteral("xmark")).value(QStringLiteral("mark")), QStringLiteral("close"));
    struct Role {
        const char* name;
        QFont font;
        int pixelSize;
        QFont::Weight weight;
    };
    const Role roles[] = {
        { "body", PaperAppearance::body(), 17, QFont::Light },
        { "caption", PaperAppearance::caption(), 14, QFont::Light },
        { "title", PaperAppearance::title(), 34, QFont::Bold },
        { "other size", PaperAppearance::lightFont(23), 23, QFont::Light },
    };
    for (const Role& role : roles) {
        SCOPED_TRACE(role.name);
        EXPECT_EQ(role.font.family(), QStringLiteral("Comic Neue"));
        // QFont reports -1 here when its size was set in points, so this also requires sizes set
        // in pixels.
        EXPECT_EQ(role.font.pixelSize(), role.pixelSize);
        EXPECT_EQ(role.font.weight(), role.weight);
    }
}

}
