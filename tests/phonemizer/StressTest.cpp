/*
 * Checks applyStress against a table of phoneme strings and stress amounts, and checks that
 * missing phonemes give no result at the amounts tried.
 */
#include "Stress.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(StressTest, AppliesTheRequestedStress)
{
    struct Case {
        const char* phonemes;
        std::optional<double> stress;
        const char* expected;
    };
    // Close amounts pin the limits between cases: "bˌɑks" is unchanged at 1.0 but becomes "bˈɑks"
    // at 1.5, and "ˈbʌt" is lowered at -0.5 yet kept at -0.7.
    const Case cases[] = {
        {"bˌɑks", 2.0, "bˈɑks"},   {"ˈɑbˌa", 2.0, "ˈɑbˌa"},   {"kæt", 0.5, "kˌæt"},     {"ˈkæt", 0.5, "ˈkæt"},
        {"kˌæt", 0.5, "kˌæt"},     {"ks", 0.5, "ks"},         {"ˈAbˌi", 0.0, "ˌAbi"},   {"bi", 0.0, "bˌi"},
        {"ˈbʌt", -0.5, "ˌbʌt"},    {"bʌt", -0.5, "bʌt"},      {"ˌbʌt", -0.5, "ˌbʌt"},   {"ˌaˈb", -1.0, "aˌb"},
        {"ˈaˌb", -2.0, "ab"},      {"bˌɑks", 1.0, "bˌɑks"},   {"bˌɑks", 1.5, "bˈɑks"},  {"bˌɑks", 0.3, "bˌɑks"},
        {"ˈbʌt", -0.7, "ˈbʌt"},    {"dA", 0.5, "dˌA"},        {"kæt", 3.0, "kˈæt"},     {"ks", 3.0, "ks"},
        {"ˈkæt", std::nullopt, "ˈkæt"}, {"ˈkæt", std::nan(""), "ˈkæt"},
    };
    for (const auto& c : cases) {
        // NaN is still a present amount, so its trace prints the number's text rather than "none".
        SCOPED_TRACE(std::string(c.phonemes) + " at " + (c.stress ? std::to_string(*c.stress) : "none"));
        EXPECT_EQ(applyStress(std::string(c.phonemes), c.stress), c.expected);
    }
}

TEST(StressTest, AbsentPhonemesStayAbsent)
{
    for (double stress : {-2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0})
        EXPECT_FALSE(applyStress(std::nullopt, stress));
    EXPECT_FALSE(applyStress(std::nullopt, std::nullopt));
}
