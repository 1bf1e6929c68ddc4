/*
 * Checks how written numbers become words and then phonemes. NumberToWords is tested first on
 * plain integers, as cardinal, ordinal and year; the later tests go through Lexicon::getNumber,
 * which picks among those forms, digits, decimals, fractions and money, and looks the words up in
 * a dictionary. Expected phonemes are put together from the same fake word readings that the
 * fixture lexicon is expected to give, so a failure points to the choice of words and not to real
 * pronunciations. One test builds its own smaller dictionary to see what happens when number words
 * are absent.
 */
#include "Lexicon.h"
#include "NumberToWords.h"
#include "PhonemizerTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using PhonemizerTest::fakes;
using PhonemizerTest::fixtureLexicon;

namespace {

// Plural currency words come from the plural rule; "point" is looked up with its stress removed.
const std::string dollars = PhonemizerTest::fake("dollar") + "z";
const std::string pounds = PhonemizerTest::fake("pound") + "z";
const std::string point = "pɔint";

// Returns only the phonemes and drops the rating, so a test that needs the rating calls getNumber
// itself. An empty result means that no reading was found.
std::optional<std::string> number(const std::string& word, bool isHead = true,
                                  std::optional<std::string> currency = std::nullopt, const std::string& flags = "")
{
    return fixtureLexicon().getNumber(word, currency, isHead, flags).phonemes;
}

// One row of a table: the fault text labels the failure message, and isHead tells whether the
// number begins its word, which changes both the minus sign and the way digits are grouped.
struct Reading {
    const char* fault;
    const char* word;
    bool isHead;
    std::optional<std::string> currency;
    std::optional<std::string> expected;
};
const std::optional<std::string> none;

// Taking the array by reference lets the compiler deduce its length, so rows can be added without
// changing a count.
template <std::size_t count>
void expectReadings(const Reading (&cases)[count])
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(number(c.word, c.isHead, c.currency), c.expected);
    }
}

}  // namespace

TEST(NumberReadingTest, NumberWords)
{
    struct Case {
        std::int64_t n;
        const char* cardinal;
        const char* ordinal;
        const char* year;
    };
    // The year form splits four digits into two pairs: 1984 gives 19 and 84, and a second pair
    // below ten takes "oh", as in 1905. From 2000 to 2005 the rows keep the cardinal, and 2010 is
    // split again. Values such as 101 or 10000, with fewer or more than four digits, also read as
    // cardinals.
    const Case cases[] = {
        {0, "zero", "zeroth", "zero"},
        {12, "twelve", "twelfth", "twelve"},
        {20, "twenty", "twentieth", "twenty"},
        {40, "forty", "fortieth", "forty"},
        {101, "one hundred one", "one hundred first", "one hundred one"},
        {100, "one hundred", "one hundredth", "one hundred"},
        {999, "nine hundred ninety-nine", "nine hundred ninety-ninth", "nine hundred ninety-nine"},
        {1000, "one thousand", "one thousandth", "ten hundred"},
        {1001, "one thousand one", "one thousand first", "ten oh-one"},
        {1002, "one thousand two", "one thousand second", "ten oh-two"},
        {1905, "one thousand nine hundred five", "one thousand nine hundred fifth", "nineteen oh-five"},
        {1984, "one thousand nine hundred eighty-four", "one thousand nine hundred eighty-fourth",
         "nineteen eighty-four"},
        {2000, "two thousand", "two thousandth", "two thousand"},
        {2005, "two thousand five", "two thousand fifth", "two thousand five"},
        {2010, "two thousand ten", "two thousand tenth", "twenty ten"},
        {2024, "two thousand twenty-four", "two thousand twenty-fourth", "twenty twenty-four"},
        {10000, "ten thousand", "ten thousandth", "ten thousand"},
        {100000, "one hundred thousand", "one hundred thousandth", "one hundred thousand"},
        {1000000, "one million", "one millionth", "one million"},
        {2000005, "two million five", "two million fifth", "two million five"},
        {-5, "minus five", "minus fifth", "minus five"},
        {-1984, "minus one thousand nine hundred eighty-four", "minus one thousand nine hundred eighty-fourth",
         "minus nineteen eighty-four"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(NumberToWords::cardinal(c.n), c.cardinal);
        EXPECT_EQ(NumberToWords::ordinal(c.n), c.ordinal);
        EXPECT_EQ(NumberToWords::year(c.n), c.year);
    }
    // The magnitude of this value is one more than the largest signed 64-bit integer, so negating
    // it in that type would overflow.
    EXPECT_EQ(NumberToWords::cardinal(std::numeric_limits<std::int64_t>::min()),
              "minus nine quintillion two hundred twenty-three quadrillion three hundred seventy-two trillion "
              "thirty-six billion eight hundred fifty-four million seven hundred seventy-five thousand eight "
              "hundred eight");
    EXPECT_FALSE(NumberToWords::cardinal(std::string_view("abc")));
    EXPECT_FALSE(NumberToWords::cardinal(std::string_view("")));
    EXPECT_FALSE(NumberToWords::cardinal(std::string_view("+-5")));
    // Twenty nines exceed the signed 64-bit range, and the text overload returns nothing instead
    // of a clipped value. Callers must handle the empty result, as they must for text that is not
    // a number.
    EXPECT_FALSE(NumberToWords::cardinal(std::string_view("99999999999999999999")));
    EXPECT_EQ(NumberToWords::cardinal(std::string_view("+5")), "five");
    EXPECT_EQ(NumberToWords::cardinal(std::string_view("007")), "seven");
}

TEST(NumberReadingTest, RecognisesNumbersAndMoney)
{
    for (const char* word : {"5th", "1,000.50", "1990s", "5", "½"})
        EXPECT_TRUE(Lexicon::isNumber(word, true)) << word;
    EXPECT_TRUE(Lexicon::isNumber("-5", true));
    // A minus sign counts only at the head of a word; elsewhere it is taken as a hyphen would be,
    // and "-5" is no number.
    EXPECT_FALSE(Lexicon::isNumber("-5", false));
    for (const char* word : {"5-6", "5k", "abc"})
        EXPECT_FALSE(Lexicon::isNumber(word, true)) << word;

    // Up to two decimals can be cents, and a longer run passes only when it is all zeros, so
    // "5.000" is money and "5.555" is not.
    for (const char* word : {"5", "5.5", "5.55", "5.000"})
        EXPECT_TRUE(Lexicon::isCurrency(word)) << word;
    for (const char* word : {"5.555", "5.5.5"})
        EXPECT_FALSE(Lexicon::isCurrency(word)) << word;

    // Only true digits are turned into ASCII. The half sign has a numeric value but is no digit,
    // so it comes back unchanged, as a letter does.
    EXPECT_EQ(Lexicon::numericIfNeeded(U'٣'), "3");
    EXPECT_EQ(Lexicon::numericIfNeeded(U'½'), "½");
    EXPECT_EQ(Lexicon::numericIfNeeded(U'x'), "x");
}

TEST(NumberReadingTest, Readings)
{
    // The head flag decides many rows. At the head, "3.14" is a decimal whose digits are read one
    // by one after "point"; inside a word it is two numbers, three and fourteen. Likewise "1,000"
    // inside a word is spelled digit by digit, while "5,000" at the head is a cardinal. More than
    // one point, as in an address, also means single digits. With a currency, a zero amount on one
    // side is left out: "0.99" has no dollars and "3.000" no cents, but a plain "0" still says
    // zero dollars. "3.999" is not money, so the currency word is dropped altogether.
    const Reading cases[] = {
        {"ordinal", "21st", true, none, fakes({"twenty", "first"})},
        {"plural decade", "1990s", true, none, fakes({"nineteen", "ninety"}) + "z"},
        {"minus is never a year", "-2024", true, none, fakes({"minus", "two", "thousand", "twenty", "four"})},
        {"year", "2024", true, none, fakes({"twenty", "twenty", "four"})},
        {"year with oh", "1905", true, none, fakes({"nineteen", "oh", "five"})},
        {"year in hundreds", "1900", true, none, fakes({"nineteen", "hundred"})},
        {"early in the century", "2007", true, none, fakes({"two", "thousand", "seven"})},
        {"three digits, two read together", "315", false, none, fakes({"three", "fifteen"})},
        {"leading zero inside a word", "007", false, none, fakes({"zero", "zero", "seven"})},
        {"long number inside a word", "1,000", false, none, fakes({"one", "zero", "zero", "zero"})},
        {"address", "192.168.1.1", true, none, fakes({"one", "nine", "two", "one", "six", "eight", "one", "one"})},
        {"dotted inside a word", "3.14", false, none, fakes({"three", "fourteen"})},
        {"decimal", "3.14", true, none, fakes({"three"}) + " " + point + " " + fakes({"one", "four"})},
        {"leading point", ".5", true, none, point + " " + fakes({"five"})},
        {"trailing point", "5.", true, none, fakes({"five"})},
        {"dollars", "5", true, "$", fakes({"five"}) + " " + dollars},
        {"one dollar", "1", true, "$", fakes({"one", "dollar"})},
        {"cents only", "0.99", true, "$", fakes({"ninety", "nine", "cents"})},
        {"dollars and cents", "2.50", true, "$", fakes({"two"}) + " " + dollars + " " + fakes({"and", "fifty", "cents"})},
        {"zero dollars", "0", true, "$", fakes({"zero"}) + " " + dollars},
        {"whole sub-units of zeros", "3.000", true, "$", fakes({"three"}) + " " + dollars},
        {"not money", "3.999", true, "$", fakes({"three"}) + " " + point + " " + fakes({"nine", "nine", "nine"})},
        {"one pence", "1.01", true, "£", fakes({"one", "pound", "and", "one", "pence"})},
        {"two pence", "2.02", true, "£", fakes({"two"}) + " " + pounds + " " + fakes({"and", "two", "pence"})},
        {"an unknown symbol is no currency", "5", true, "₩", fakes({"five"})},
        {"thousands", "5,000", true, none, fakes({"five", "thousand"})},
    };
    expectReadings(cases);
}

TEST(NumberReadingTest, ThreeDigitsWithAZeroReadTheLetterO)
{
    // "O" is looked up with stress -2, which strips its mark.
    EXPECT_EQ(number("305", false), PhonemizerTest::fake("three") + " ɔ " + PhonemizerTest::fake("five"));
}

TEST(NumberReadingTest, FlagAReadsOneAsA)
{
    LookupResult hundred = fixtureLexicon().getNumber("100", std::nullopt, true, "a");
    // The article replaces "one" only when another number word follows it, so "100" becomes "a
    // hundred" and a lone "1", checked below, stays "one".
    EXPECT_EQ(hundred.phonemes, "ə " + PhonemizerTest::fake("hundred"));
    EXPECT_EQ(hundred.rating, 4);
    EXPECT_EQ(number("1", true, std::nullopt, "a"), PhonemizerTest::fake("one"));
}

TEST(NumberReadingTest, MendedReadings)
{
    // A single decimal digit of money is padded to two, so "1.5" gives fifty cents and not five.
    // Here "1000" is read as a thousand although NumberToWords::year would give "ten hundred": the
    // lexicon decides whether the year form is used. Integers outside the 64-bit range are spelled
    // digit by digit and keep their minus sign or currency word. Fractions read the denominator as
    // an ordinal, with "half" and "quarter" as special words; when the denominator is out of
    // range, both parts are read as plain digits.
    const Reading cases[] = {
        {"one decimal digit is tenths", "1.5", true, "€", fakes({"one", "euro", "and", "fifty", "cents"})},
        {"half a dollar", "0.5", true, "$", fakes({"fifty", "cents"})},
        {"a whole thousand is no year", "1000", true, none, fakes({"one", "thousand"})},
        {"five thousand", "5000", true, none, fakes({"five", "thousand"})},
        {"an implausible year", "3456", true, none, fakes({"three", "thousand", "four", "hundred", "fifty", "six"})},
        {"a leading zero", "0123", true, none, fakes({"zero", "one", "two", "three"})},
        {"money beyond 64 bits", "99999999999999999999", true, "$",
         fakes({"nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine",
                "nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine"}) + " " + dollars},
        {"a number beyond 64 bits", "123456789012345678901", true, none,
         fakes({"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "zero", "one", "two", "three",
                "four", "five", "six", "seven", "eight", "nine", "zero", "one"})},
        {"below the smallest 64-bit integer", "-9223372036854775809", true, none,
         fakes({"minus", "nine", "two", "two", "three", "three", "seven", "two", "zero", "three", "six", "eight",
                "five", "four", "seven", "seven", "five", "eight", "zero", "nine"})},
        {"a vulgar fraction", "½", true, none, fakes({"one", "half"})},
        {"a whole number and a fraction", "2¾", true, none, fakes({"two", "and", "three", "quarters"})},
        {"the fraction slash", "1⁄2", true, none, fakes({"one", "half"})},
        {"quarters with the fraction slash", "3⁄4", true, none, fakes({"three", "quarter"}) + "z"},
        {"halves", "3⁄2", true, none, fakes({"three", "halves"})},
        {"any denominator", "7⁄16", true, none, fakes({"seven", "sixteenth"}) + "z"},
        {"a fraction beyond 64 bits", "1⁄99999999999999999999", true, none,
         fakes({"one", "nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine",
                "nine", "nine", "nine", "nine", "nine", "nine", "nine", "nine"})},
    };
    expectReadings(cases);
    for (const char* word : {"1⁄2", "12⁄345"})
        EXPECT_TRUE(Lexicon::isNumber(word, true)) << word;
    // The fraction slash needs digits on both sides and may occur only once.
    for (const char* word : {"1⁄", "⁄2", "1⁄2⁄3", "a⁄2"})
        EXPECT_FALSE(Lexicon::isNumber(word, true)) << word;
}

TEST(NumberReadingTest, MissingNumberWordsFallBackToDigits)
{
    PhonemizerTest::TemporaryFolder folder;
    std::string gold = "{";
    // The dictionary holds the ten digit words alone, with no "forty", "half" or ordinal.
    for (const char* word : {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "zero"})
        gold += std::string("\"") + word + "\":\"" + PhonemizerTest::fake(word) + "\",";
    // The loop leaves a comma after its last entry, and overwriting it with the brace closes the
    // object as valid JSON. This relies on at least one word having been added.
    gold.back() = '}';
    folder.write("us_gold.json", gold);
    folder.write("us_silver.json", "{}");
    Lexicon lexicon(false, folder.path());
    // The reading "forty two" fails because "forty" is not in the dictionary, so the number is
    // read as four, two.
    EXPECT_EQ(lexicon.getNumber("42", std::nullopt, true, "").phonemes, fakes({"four", "two"}));
    // A fraction sign has no digits to fall back on, so the result is empty.
    EXPECT_FALSE(lexicon.getNumber("½", std::nullopt, true, "").phonemes);
}

TEST(NumberReadingTest, CurrencyWordAfterAKnownWord)
{
    const Lexicon& lexicon = fixtureLexicon();
    // The currency word is added in the plural after the given phonemes, with no amount to
    // consult. Without a currency, or with a symbol the lexicon does not know, the phonemes come
    // back unchanged.
    EXPECT_EQ(lexicon.appendCurrency("x", std::string("£")), "x " + PhonemizerTest::fake("pound") + "z");
    EXPECT_EQ(lexicon.appendCurrency("x", std::nullopt), "x");
    EXPECT_EQ(lexicon.appendCurrency("x", std::string("₩")), "x");
}

TEST(NumberReadingTest, NumbersEndingInErsAreNames)
{
    EXPECT_TRUE(Lexicon::isNumber("49ers", true));
    // The number before the ending is read as a cardinal and the ending is joined to it without a
    // space. The ending must match exactly, so "49erz" is not a number.
    EXPECT_EQ(number("49ers"), fakes({"forty", "nine"}) + "əɹz");
    EXPECT_EQ(number("76ers"), fakes({"seventy", "six"}) + "əɹz");
    EXPECT_FALSE(Lexicon::isNumber("49erz", true));
}
