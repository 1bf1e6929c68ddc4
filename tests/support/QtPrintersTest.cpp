/*
 * Checks the text GoogleTest prints for a QString alone, in a list and in an optional, where the
 * container's printer has to reach the QString overload for its element.
 */
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(QtPrintersTest, TextPrintsAsItsCharactersWhereverItSits)
{
    struct Case {
        const char* where;
        std::string printed;
        const char* expected;
    };
    // The inner quotes come from that overload, so an empty string still shows as a pair of
    // quotes.
    const Case cases[] = {
        {"plain", ::testing::PrintToString(QString("Velmio")), "\"Velmio\""},
        {"beyond ASCII", ::testing::PrintToString(QString::fromUtf8("Grüße ☕")), "\"Grüße ☕\""},
        {"empty", ::testing::PrintToString(QString()), "\"\""},
        {"in a list", ::testing::PrintToString(QStringList{"a", "b"}), "{ \"a\", \"b\" }"},
        {"in an optional", ::testing::PrintToString(std::optional<QString>("x")), "(\"x\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(c.printed, c.expected);
    }
}

}
