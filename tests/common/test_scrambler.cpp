#include "Cp1251.h"
#include "Scrambler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace orvex;

namespace {

constexpr std::string_view kDigits = "0123456789ABCDEF";

// Digit text hidden in a scrambled text, read with its own alphabet.
std::string DigitsOf(const std::string& scrambled)
{
    const std::string alphabet = scrambled.substr(scrambled.size() - 16);
    std::string digits;
    for (size_t i = 0; i + 16 < scrambled.size(); ++i)
        digits += kDigits[alphabet.find(scrambled[i])];
    return digits;
}

} // namespace

TEST(Scrambler, RoundTripAndShape)
{
    TScrambler scrambler(12345);
    const std::string passwords[] = {"", "a", "secret", "p@ss w0rd!", "пароль", std::string(100, 'x'), "\x7f~"};
    for (const std::string& password : passwords) {
        const std::string text = scrambler.ScramblePassword(password);
        EXPECT_EQ(text.size(), 50 + 4 * Utf8ToCp1251(password).size()) << password;
        for (const char c : text) {
            EXPECT_GE(c, '0');
            EXPECT_LE(c, 'Z');
        }
        const std::string alphabet = text.substr(text.size() - 16);
        EXPECT_EQ(std::set<char>(alphabet.begin(), alphabet.end()).size(), 16u) << text;
        EXPECT_EQ(UnscramblePassword(text), password) << text;
    }
}

TEST(Scrambler, EverySaveGivesANewText)
{
    TScrambler scrambler(7);
    const std::string first = scrambler.ScramblePassword("root");
    const std::string second = scrambler.ScramblePassword("root");
    EXPECT_NE(first, second);
    EXPECT_EQ(UnscramblePassword(first), "root");
    EXPECT_EQ(UnscramblePassword(second), "root");
    // The service-wide scrambler too.
    EXPECT_NE(ScramblePassword("root"), ScramblePassword("root"));
    EXPECT_EQ(UnscramblePassword(ScramblePassword("пароль")), "пароль");
}

TEST(Scrambler, ReadsTextsBuiltByHand)
{
    // Identity alphabet, filler 00, key bytes K0..K15 = 01; 'A' (0x41) as B = 00, c = 0x40.
    std::string identity = "00";
    for (int i = 0; i < 16; ++i)
        identity += "01";
    EXPECT_EQ(UnscramblePassword(identity + "0040" + "0123456789ABCDEF"), "A");

    // Key K0..K15 = 00..0F: B = 03 picks row 3 (adds 3), c = 5E gives 'a'; B = 1F picks row 15,
    // c = 53 gives 'b'. Written in the alphabet "ZYXWVUTSRQPONMLK".
    std::string digits = "7F";
    for (int k = 0; k < 16; ++k) {
        digits += kDigits[0];
        digits += kDigits[k];
    }
    digits += "035E"
              "1F53"
              "AB"; // two characters, then two stray digits that are ignored
    const std::string alphabet = "ZYXWVUTSRQPONMLK";
    std::string text;
    for (const char d : digits)
        text += alphabet[kDigits.find(d)];
    EXPECT_EQ(UnscramblePassword(text + alphabet), "ab");
}

TEST(Scrambler, ForeignCharactersInTheBodyAreSkipped)
{
    TScrambler scrambler(99);
    const std::string text = scrambler.ScramblePassword("secret");
    const std::string alphabet = text.substr(text.size() - 16);
    std::string foreign;
    for (const char c : std::string("a!~ \tЖ"))
        if (alphabet.find(c) == std::string::npos)
            foreign += c;
    std::string polluted;
    for (size_t i = 0; i + 16 < text.size(); ++i)
        polluted += (i % 5 == 0 ? foreign : std::string()) + text[i];
    EXPECT_EQ(UnscramblePassword(polluted + alphabet), "secret");
}

TEST(Scrambler, TooShortBodiesCannotBeRead)
{
    TScrambler scrambler(3);
    const std::string empty = scrambler.ScramblePassword("");
    ASSERT_EQ(empty.size(), 50u);
    const struct {
        std::string text;
        bool readable;
    } cases[] = {
        {empty, true},
        {empty.substr(1), false}, // 33 digits
        {"", false},
        {"0123456789ABCDE", false}, // no body at all
        {"0123456789ABCDEF", false},
        {std::string(40, '#') + "0123456789ABCDEF", false}, // every body character foreign
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnscramblePassword(c.text).has_value(), c.readable) << c.text;
    EXPECT_EQ(UnscramblePassword(empty), "");
}

TEST(Scrambler, DrawsFollowTheNormalDistribution)
{
    // Filler and key bytes are plain draws: their mean and spread show the distribution.
    TScrambler scrambler(2024);
    double sum = 0;
    double squares = 0;
    int n = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string digits = DigitsOf(scrambler.ScramblePassword(""));
        for (size_t pos = 0; pos < 34; pos += 2) {
            const int byte = static_cast<int>(kDigits.find(digits[pos]) * 16 + kDigits.find(digits[pos + 1]));
            sum += byte;
            squares += static_cast<double>(byte) * byte;
            ++n;
        }
    }
    const double mean = sum / n;
    const double deviation = std::sqrt(squares / n - mean * mean);
    // trunc() lowers the mean by about half a unit; clamping trims the tails a little.
    EXPECT_NEAR(mean, 127.5, 1.5);
    EXPECT_NEAR(deviation, 43.0, 1.5);
}
