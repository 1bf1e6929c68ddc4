/*
 * Tests a store of typed values kept in a JSON file, mostly by writing with one Preferences object
 * and reading the file with another.
 */
#include "Preferences.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Preferences, AStoredValueKeepsItsTypeAcrossAReopen)
{
    QTemporaryDir folder;
    // The settings folder does not exist yet, so the store has to create it before it can write.
    const QString file = folder.filePath(QStringLiteral("settings/preferences.json"));
    {
        Preferences written(file);
        written.setValue(QStringLiteral("flag"), false);
        written.setValue(QStringLiteral("text"), QStringLiteral("false"));
        written.setValue(QStringLiteral("gone"), true);
        written.remove(QStringLiteral("gone"));
    }
    const Preferences read(file);
    EXPECT_EQ(read.boolean(QStringLiteral("flag")), false);
    EXPECT_EQ(read.string(QStringLiteral("flag")), std::nullopt);
    EXPECT_EQ(read.boolean(QStringLiteral("text")), std::nullopt) << "a string is not a Boolean";
    EXPECT_EQ(read.string(QStringLiteral("text")), QStringLiteral("false"));
    EXPECT_TRUE(read.value(QStringLiteral("gone")).isUndefined());
}

TEST(Preferences, AMalformedFileStartsEmptyAndIsReplacedAtTheFirstChange)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("preferences.json"));
    QFile broken(file);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Cut off in the middle of the word true, so the JSON does not parse.
    broken.write("{\"flag\": tr");
    broken.close();

    Preferences preferences(file);
    EXPECT_EQ(preferences.boolean(QStringLiteral("flag")), std::nullopt);
    preferences.setValue(QStringLiteral("flag"), true);
    // The second object reads the file while the first is still alive, so the value must have been
    // written at the change and not on destruction.
    EXPECT_EQ(Preferences(file).boolean(QStringLiteral("flag")), true);
}

TEST(Preferences, AnInMemoryStoreWritesNothing)
{
    Preferences memory;
    memory.setValue(QStringLiteral("flag"), true);
    EXPECT_EQ(memory.boolean(QStringLiteral("flag")), true);
    EXPECT_EQ(memory.file(), std::nullopt);
}
