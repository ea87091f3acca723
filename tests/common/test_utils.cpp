/*
 * Tests the shared helpers: how numbers and strings are written as SQL literals, how a raw
 * hardware value is turned into a physical value through a calibration table, how one parameter in
 * a list of connection lines is set, and the list of unit captions. Calibration tables are built
 * by Table in exactly the order given, so the same points can be checked sorted, shuffled or with
 * repeated hardware values.
 */
#include "Utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using namespace orvex;

namespace {

// Each pair becomes AVal/FVal at index Size, in argument order with no sorting, and Size ends
// equal to the number of pairs.
CalibrationTable Table(std::initializer_list<std::pair<double, double>> points)
{
    CalibrationTable t;
    for (const auto& [a, f] : points) {
        t.AVal[t.Size] = a;
        t.FVal[t.Size] = f;
        ++t.Size;
    }
    return t;
}

} // namespace

// Whole numbers lose their fraction, exponents use a capital E with no plus sign, and a long value
// is cut to 15 significant digits (123456789012345678 gives 1.23456789012346E17). NaN and both
// infinities become an unquoted NULL.
TEST(SqlFloat, NumbersAsSqlText)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.5, "2.5"},
        {3.0, "3"},
        {-0.25, "-0.25"},
        {0.0, "0"},
        {1e-5, "1E-5"},
        {1e20, "1E20"},
        {123456789012345678.0, "1.23456789012346E17"},
        {std::numeric_limits<double>::quiet_NaN(), "NULL"},
        {kInf, "NULL"},
        {-kInf, "NULL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SqlFloat(c.value), c.text) << c.value;
}

// Only an empty string becomes NULL; the text NULL stays a quoted string. CR, LF and non-ASCII
// text pass through unescaped.
TEST(SqlQuote, EscapesApostropheBackslashAndDoubleQuote)
{
    const struct {
        std::string text;
        std::string literal;
    } cases[] = {
        {"", "NULL"},
        {"a'b", "'a\\'b'"},
        {"a\\b", "'a\\\\b'"},
        {"say \"hi\"", "'say \\\"hi\\\"'"},
        {"'; drop table signal; --", "'\\'; drop table signal; --'"},
        {"line1\r\nline2", "'line1\r\nline2'"},
        {"Состояние ПУО", "'Состояние ПУО'"},
        {"NULL", "'NULL'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SqlQuote(c.text), c.literal) << c.text;
}

// Slope is (50 - 0) / (100 - 0) = 0.5, so raw 200 gives 100 and raw -20 gives -10. When both
// points share a hardware value there is no slope, and the first point's value 3 comes back for
// any raw.
TEST(Calibrate, TwoPointLineAlsoOutsideThePoints)
{
    const CalibrationTable t = Table({{0, 0}, {100, 50}});
    EXPECT_DOUBLE_EQ(Calibrate(50, &t), 25);
    EXPECT_DOUBLE_EQ(Calibrate(200, &t), 100);
    EXPECT_DOUBLE_EQ(Calibrate(-20, &t), -10);
    const CalibrationTable same = Table({{7, 3}, {7, 9}});
    EXPECT_DOUBLE_EQ(Calibrate(100, &same), 3);
}

// Raw 15 lies between 10 and 20: 100 + (15 - 10) * (400 - 100) / 10 = 250. Raw 30 extends the
// 10..20 line to 700, and raw -10 extends the 0..10 line (slope 10) to -100. All three orders must
// give the same results.
TEST(Calibrate, ThreePointTablesSortedOrNot)
{
    const CalibrationTable tables[] = {
        Table({{0, 0}, {10, 100}, {20, 400}}),
        Table({{20, 400}, {0, 0}, {10, 100}}),
        Table({{10, 100}, {20, 400}, {0, 0}}),
    };
    const struct {
        double raw;
        double value;
    } cases[] = {
        {10, 100},                        // exact point
        {0, 0},     {20, 400}, {15, 250}, // between the nearest points
        {5, 50},    {30, 700},            // line through the two highest points
        {-10, -100}                       // line through the two lowest points
    };
    for (size_t t = 0; t < std::size(tables); ++t) {
        for (const auto& c : cases)
            EXPECT_DOUBLE_EQ(Calibrate(c.raw, &tables[t]), c.value) << "table " << t << " raw " << c.raw;
    }
}

// Raw 5 falls between 0 and the first point at 10, giving 50. Raw -5 extends that same line to
// -50.
TEST(Calibrate, RepeatedHardwareValues)
{
    const CalibrationTable t = Table({{10, 100}, {0, 0}, {10, 200}});
    EXPECT_DOUBLE_EQ(Calibrate(10, &t), 100); // the earlier point wins
    EXPECT_DOUBLE_EQ(Calibrate(5, &t), 50);
    EXPECT_DOUBLE_EQ(Calibrate(20, &t), 200); // lower neighbour 10 (first), line to 0
    EXPECT_DOUBLE_EQ(Calibrate(-5, &t), -50);
    // Every point at one hardware value: nothing to draw a line through.
    const CalibrationTable flat = Table({{4, 1}, {4, 2}, {4, 3}});
    EXPECT_DOUBLE_EQ(Calibrate(9, &flat), 1);
    EXPECT_DOUBLE_EQ(Calibrate(-9, &flat), 1);
}

// A null table, or a Size outside the valid range (zero, negative, or 512, one past the 511 a full
// table holds), gives 0. A one-point table returns its only value for any raw.
TEST(Calibrate, InvalidTables)
{
    CalibrationTable t = Table({{0, 5}, {10, 15}});
    EXPECT_EQ(Calibrate(3, nullptr), 0);
    const int32_t invalidSizes[] = {0, -1, 512, 100000};
    for (const int32_t size : invalidSizes) {
        t.Size = size;
        EXPECT_EQ(Calibrate(3, &t), 0) << size;
    }
    t.Size = 1;
    EXPECT_EQ(Calibrate(-1e9, &t), 5);
    EXPECT_EQ(Calibrate(42, &t), 5);
}

TEST(Calibrate, FullTableOf511Points)
{
    CalibrationTable t;
    t.Size = CalibrationTable::kMaxSize;
    for (int i = 0; i < t.Size; ++i) {
        // 37 shares no factor with 511 (7 * 73), so i * 37 % 511 visits each value from 0 to 510
        // exactly once. The values lie on 2a + 1: raw 255.5 gives 512, and raw 1000, beyond the
        // top point 510, gives 2001.
        t.AVal[i] = (i * 37) % t.Size; // every value once, shuffled
        t.FVal[i] = 2.0 * t.AVal[i] + 1.0;
    }
    EXPECT_DOUBLE_EQ(Calibrate(255.5, &t), 512.0);
    EXPECT_DOUBLE_EQ(Calibrate(1000, &t), 2001.0);
    EXPECT_DOUBLE_EQ(Calibrate(-3, &t), -5.0);
}

// A NaN raw value comes back as NaN, not as 0 or as a point's value.
TEST(Calibrate, NaNRawValueIsPassedOn)
{
    const CalibrationTable t = Table({{0, 0}, {10, 100}, {20, 400}});
    EXPECT_TRUE(std::isnan(Calibrate(std::numeric_limits<double>::quiet_NaN(), &t)));
}

TEST(SetConnectionParam, ReplacesTheFirstLineContainingTheNameOrAppends)
{
    // Setting a parameter replaces the whole matching line with name=value.
    std::vector<std::string> params = {"DriverName=MySQL", "HostName=127.0.0.1"};
    SetConnectionParam(params, "HostName", "10.0.0.5:3306");
    EXPECT_EQ(params, (std::vector<std::string>{"DriverName=MySQL", "HostName=10.0.0.5:3306"}));
    SetConnectionParam(params, "User_Name", "root");
    EXPECT_EQ(params, (std::vector<std::string>{"DriverName=MySQL", "HostName=10.0.0.5:3306", "User_Name=root"}));
    // Case-sensitive substring search: "hostname" is a different name.
    SetConnectionParam(params, "hostname", "x");
    EXPECT_EQ(params.size(), 4u);
    EXPECT_EQ(params.back(), "hostname=x");
    // "Name" occurs first inside "DriverName": that line is the one replaced.
    SetConnectionParam(params, "Name", "y");
    EXPECT_EQ(params.front(), "Name=y");
}

TEST(UnitShortNames, CaptionsInObjectIndexOrderThenAnEmptyText)
{
    // Six captions, then one empty text as the last entry.
    const std::vector<std::string> expected = {"ПУФ", "ПУ ОМ №1", "ПУ ОМ №2", "ПУ ОМ №3", "ПУ ГС", "ПКН", ""};
    EXPECT_EQ(UnitShortNames(), expected);
}
