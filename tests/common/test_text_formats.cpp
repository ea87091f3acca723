/*
 * Checks the text helpers the programs share: number text, date and time values, and CP1251
 * conversion. FloatToText writes up to 15 significant digits with a point, and switches to E
 * notation for very small or very large values. TryTextToDouble and TryTextToInt accept only a
 * whole, well-formed number and leave the output untouched on failure. Date and time values count
 * days from 1899-12-30, with the time of day as the fraction. Utf8ToCp1251 and Cp1251ToUtf8 map
 * single bytes to characters, and anything they cannot map becomes a replacement character.
 */
#include "Cp1251.h"
#include "DateTime.h"
#include "NumberText.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cmath>
#include <limits>

using namespace orvex;
using orvex::test::TempFolder;

// Worked cases: -0.0 prints as "0". Values below 0.0001 and from 1e15 up use E notation, with no
// plus sign and no leading zeros in the exponent. 123456789012345678 is rounded to 15 digits as
// 1.23456789012346E17.
TEST(FloatToText, GeneralFifteenDigitFormat)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {2.5, "2.5"},
        {3.0, "3"},
        {-0.25, "-0.25"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e-5, "1E-5"},
        {-1.5e-7, "-1.5E-7"},
        {1e20, "1E20"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},
        {123456789012345678.0, "1.23456789012346E17"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {100.0, "100"},
        {-7.0, "-7"},
        {1.7976931348623157e308, "1.79769313486232E308"},
        {5e-324, "4.94065645841247E-324"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToText(c.value), c.text) << c.value;
}

// The GUI sets the user's locale; on the plant's computers its decimal separator is a comma.
TEST(FloatToText, PointEvenWhereTheLocaleUsesAComma)
{
    TempFolder dir;
    // localedef builds ru_RU into the temporary folder. Where the tool or the locale data is
    // missing, the test is skipped rather than failed.
    const std::string command = "localedef -i ru_RU -f UTF-8 " + dir.File("ru_RU.UTF-8") + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "cannot build a locale with a decimal comma";
    // LOCPATH makes setlocale look for the locale in the folder just built.
    setenv("LOCPATH", dir.Path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr);
    // Confirms the locale really uses a comma, so the checks below test something.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(FloatToText(2.5), "2.5");
    EXPECT_EQ(FloatToText(-1.5e-7), "-1.5E-7");
    EXPECT_EQ(FormatFloat("### ### ##0.00", 1234.5), "1 234.50");
    double value = 0;
    EXPECT_TRUE(TryTextToDouble("2.5", value));
    EXPECT_EQ(value, 2.5);
    EXPECT_TRUE(TryTextToDouble("0,125", value));
    EXPECT_EQ(value, 0.125);
    // The C locale and LOCPATH are restored so later tests format numbers as usual.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

TEST(TryTextToDouble, AcceptsPointOrCommaAndRefusesTheRest)
{
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},     {"1,5", true, 1.5},      {"-0,25", true, -0.25},   {"+3", true, 3.0},
        {"  42  ", true, 42.0}, {"1E20", true, 1e20},    {"1.5e-3", true, 1.5e-3}, {"1,5E+2", true, 150.0},
        {".5", true, 0.5},      {"5.", true, 5.0},       {"", false, 0},           {"  ", false, 0},
        {"-", false, 0},        {".", false, 0},         {"nan", false, 0},        {"NaN", false, 0},
        {"inf", false, 0},      {"-Infinity", false, 0}, {"0x1p3", false, 0},      {"0x10", false, 0},
        {"1.5abc", false, 0},   {"1.5.3", false, 0},     {"1,5.3", false, 0},      {"1 000", false, 0},
        {"1e", false, 0},       {"1e400", false, 0},     {"--1", false, 0},
    };
    for (const auto& c : cases) {
        // The -99 start value shows that a refused text leaves value untouched.
        double value = -99.0;
        EXPECT_EQ(TryTextToDouble(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : -99.0) << '"' << c.text << '"';
    }
}

TEST(TryTextToInt, DecimalAndHexadecimal)
{
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"12", true, 12},
        {"-5", true, -5},
        {"+7", true, 7},
        {" 60 ", true, 60},
        {"0x1F", true, 31},
        {"0X1f", true, 31},
        {"$ff", true, 255},
        {"$FFFFFFFF", true, -1},
        {"-$10", true, -16},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"$123456789", false, 0},
        {"", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"12abc", false, 0},
        {"1.5", false, 0},
        {"abc", false, 0},
        {"0xG1", false, 0},
        {"1 2", false, 0},
    };
    for (const auto& c : cases) {
        int32_t value = -99;
        EXPECT_EQ(TryTextToInt(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : -99) << '"' << c.text << '"';
    }
}

TEST(DateTime, DayCountOrigin)
{
    // Day 0 is 1899-12-30, so 1900-01-01 is day 2, and noon adds 0.5 to a day.
    EXPECT_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
    EXPECT_EQ(EncodeDateTime(1900, 1, 1, 0, 0, 0, 0), 2.0);
    EXPECT_EQ(EncodeDateTime(2025, 3, 14, 12, 0, 0, 0), 45730.5);
    EXPECT_EQ(EncodeDateTime(2024, 2, 29, 6, 0, 0, 0), 45351.25);
}

TEST(DateTime, DecodeRoundTripsToTheMillisecond)
{
    const DateTimeParts moments[] = {
        {2025, 3, 14, 8, 5, 9, 0},       {2024, 2, 29, 23, 59, 59, 999}, {2000, 1, 1, 0, 0, 0, 1},
        {1999, 12, 31, 12, 30, 45, 500}, {2038, 1, 19, 3, 14, 8, 250},
    };
    for (const auto& m : moments) {
        // Encoding and then decoding must give back every field, down to the millisecond.
        const DateTimeParts back = DecodeDateTime(EncodeDateTime(m));
        EXPECT_EQ(back.Year, m.Year);
        EXPECT_EQ(back.Month, m.Month);
        EXPECT_EQ(back.Day, m.Day);
        EXPECT_EQ(back.Hour, m.Hour);
        EXPECT_EQ(back.Minute, m.Minute);
        EXPECT_EQ(back.Second, m.Second);
        EXPECT_EQ(back.MilliSecond, m.MilliSecond);
    }
}

TEST(DateTime, FormatsTheProgramsWrite)
{
    const TDateTime moment = EncodeDateTime(2025, 3, 4, 8, 5, 9, 123);
    const struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"yyyy-mm-dd hh:nn:ss", "2025-03-04 08:05:09"},
        {"yyyy-mm-dd hh:nn", "2025-03-04 08:05"},
        {"yyyy-mm-dd hh:00:00", "2025-03-04 08:00:00"},
        {"dd.mm.yyyy", "04.03.2025"},
        {"hh:nn:ss", "08:05:09"},
        {"yyyy_mm_dd", "2025_03_04"},
        {"mm.dd.yyyy hh:nn:ss", "03.04.2025 08:05:09"},
        {"hh:mm", "08:05"},
        {"hh:nn:ss.zzz", "08:05:09.123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.format, moment), c.text) << c.format;
}

TEST(DateTime, JustBeforeMidnightStaysOnItsDay)
{
    const TDateTime late = EncodeDateTime(2025, 12, 31, 23, 59, 59, 999);
    EXPECT_EQ(FormatDateTime("yyyy_mm_dd hh:nn:ss", late), "2025_12_31 23:59:59");
    // Adding 1 ms (1/86,400,000 of a day) to the year's last millisecond moves the date to the
    // next day.
    EXPECT_EQ(FormatDateTime("yyyy_mm_dd", late + 1.0 / 86'400'000), "2026_01_01");
}

TEST(DateTime, ReadsTheDatabasesDateTimeText)
{
    TDateTime moment = 0;
    ASSERT_TRUE(ParseSqlDateTime("2025-12-16 10:31:07", moment));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", moment), "2025-12-16 10:31:07");
    // A fractional seconds part is accepted. A month of 13, hour 24 and a date with no time are
    // all refused.
    ASSERT_TRUE(ParseSqlDateTime("2025-12-16 10:31:08.000000", moment));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", moment), "2025-12-16 10:31:08");
    for (const char* bad : {"yesterday", "2025-13-16 10:31:07", "2025-12-16 24:00:00", "2025-12-16"})
        EXPECT_FALSE(ParseSqlDateTime(bad, moment)) << bad;
}

TEST(FormatFloat, GroupedPatterns)
{
    const struct {
        const char* pattern;
        double value;
        const char* text;
    } cases[] = {
        {"### ### ##0.00", 1234567.891, "1 234 567.89"},
        {"### ### ##0.00", 0.0, "0.00"},
        {"### ### ##0.00", 12.5, "12.50"},
        {"### ### ##0.00", 999.999, "1 000.00"},
        {"### ### ##0.00", -1234.5, "-1 234.50"},
        {"### ### ##0.00", -0.001, "0.00"},
        {"### ##0.00", 123456.0, "123 456.00"},
        {"### ##0.00", 1234567.0, "1 234 567.00"},
        {"### ##0.00", 0.126, "0.13"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern << ' ' << c.value;
}

TEST(Cp1251, RoundTripOfCyrillicAndSymbols)
{
    const std::string utf8 = "Служба приема ORVEX №1 Ёё «ок» — €";
    const std::string cp = Utf8ToCp1251(utf8);
    // The text has 34 characters, and every one of them, including №, Ё, the guillemets, the dash
    // and €, takes one byte in CP1251.
    EXPECT_EQ(cp.size(), 34u);                           // one byte per character
    EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xD1);  // С
    EXPECT_EQ(static_cast<unsigned char>(cp[20]), 0xB9); // №
    EXPECT_EQ(Cp1251ToUtf8(cp), utf8);
}

TEST(Cp1251, EveryByteDecodesAndEncodesBack)
{
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue; // unassigned in the code page
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(byte)), byte) << b;
    }
    // The unassigned byte decodes to U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
}

TEST(Cp1251, UnmappableAndMalformedBecomeQuestionMarks)
{
    // Each character with no CP1251 byte becomes one '?'. A cut sequence gives one '?', and the
    // overlong two-byte form gives two, one for each byte.
    EXPECT_EQ(Utf8ToCp1251("a\xE4\xB8\xAD"
                           "b"),
              "a?b"); // CJK character
    EXPECT_EQ(Utf8ToCp1251("a\xF0\x9F\x98\x80"
                           "b"),
              "a?b");                          // emoji
    EXPECT_EQ(Utf8ToCp1251("a\xC3"), "a?");    // cut sequence
    EXPECT_EQ(Utf8ToCp1251("\xC0\xAF"), "??"); // overlong "/"
}
