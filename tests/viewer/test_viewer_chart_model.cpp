// The trend chart's model without a window: where lines break, which way a bucket's stroke
// runs, the value range of each scale, round ticks and their texts, time ticks across a
// summer-time day and the value under the cursor. Tables of cases.

#include "ChartModel.h"
#include "ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace orvex {
namespace {

using test::Moment;

// Checks the trend chart's model functions without a window, mostly over tables of cases whose
// text is streamed into each failure. Points are given as seconds after a start, a bucket index,
// and a low and a high value. TrendPaths turns them into stretches of chart points. The tests
// compare stretches, ticks, value ranges, cursor readings, legend texts and signal lists with
// values worked out by hand. Series wraps a point list into a series named X on paf_data with an
// empty summary, for the tests that need only points.
TrendSeries Series(std::vector<TrendPoint> points)
{
    return {"X", std::move(points), "paf_data", {}};
}

TEST(ChartModel, LinesBreakWhereBucketsHoldNoValueAndOnlyThere)
{
    struct Case {
        const char* what;
        std::vector<TrendPoint> points;
        std::vector<size_t> columns; // pixel columns (distinct x) per stretch
    };
    // Taken together, the cases break a line only where two points lie more than one bucket and
    // more than a minute apart. Twelve 5-second buckets apart is still continuous and twenty-four
    // is not; with hour buckets, a missing day breaks the line.
    const Case cases[] = {
        {"minute buckets, every minute", {{0, 0, 1, 1}, {60, 1, 2, 2}, {120, 2, 3, 3}}, {3}},
        {"an hour of rows missing", {{0, 0, 1, 1}, {60, 1, 2, 2}, {3720, 62, 3, 3}, {3780, 63, 4, 4}}, {2, 2}},
        {"a bucket of NULL rows between", {{0, 0, 1, 1}, {600, 2, 3, 3}}, {1, 1}},
        {"5 s buckets: a row every 12th, no gap", {{0, 0, 1, 1}, {60, 12, 2, 2}, {120, 24, 3, 3}}, {3}},
        {"5 s buckets: one minute without its row", {{0, 0, 1, 1}, {60, 12, 2, 2}, {180, 36, 3, 3}}, {2, 1}},
        {"hour buckets, a day missing", {{0, 0, 1, 2}, {3600, 1, 1, 2}, {90000, 25, 1, 2}}, {2, 1}},
        {"no points", {}, {}},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        // Each X is the start passed here, 1000, plus the point's seconds.
        const auto paths = TrendPaths(Series(cases[c].points), 1000);
        std::vector<size_t> bucketsPerPath;
        for (const auto& path : paths) {
            std::vector<double> xs;
            // A bucket whose low and high differ gives two points at one x, so counting distinct x
            // values counts the buckets.
            for (const auto& p : path)
                if (xs.empty() || xs.back() != p.X)
                    xs.push_back(p.X);
            bucketsPerPath.push_back(xs.size());
        }
        EXPECT_EQ(bucketsPerPath, cases[c].columns) << cases[c].what;
    }
}

TEST(ChartModel, ASpikeIsDrawnOnceWithoutAnEchoInTheNextColumn)
{
    // One row at 400 in a flat 255 line, and a rise to a new level.
    const auto paths = TrendPaths(
        Series({{0, 0, 255, 255}, {60, 1, 255, 400}, {120, 2, 255, 255}, {180, 3, 255, 300}, {240, 4, 300, 300}}), 0);
    ASSERT_EQ(paths.size(), 1u);
    const ChartPath& path = paths[0];
    // Between two columns the line runs only between values near both buckets: never from the
    // spike's top to the next column.
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i].X != path[i - 1].X) {
            EXPECT_NE(path[i - 1].Y, 400) << "a stroke leaves the spike's top at x " << path[i - 1].X;
        }
    // The 60 column goes from 255 up to 400 and back to 255 before it moves on at 255; the 180
    // column climbs from 255 to 300, and 240 continues at 300.
    const ChartPath expected = {{0, 255},   {60, 255},  {60, 400},  {60, 255},
                                {120, 255}, {180, 255}, {180, 300}, {240, 300}};
    EXPECT_EQ(path, expected);
}

TEST(ChartModel, PointsLieAtTheirStoredWallClockTimeAcrossASummerTimeChange)
{
    // Hourly rows of the night the clocks go forward in much of Europe; the stored times are the
    // service's wall clock and are drawn as stored, whatever the viewer PC's zone.
    const long long from = MomentSeconds(Moment("2026-03-29 00:00"));
    std::vector<TrendPoint> points;
    for (long long h = 0; h < 6; ++h)
        points.push_back({h * 3600, h, static_cast<double>(h), static_cast<double>(h)});
    const auto paths = TrendPaths(Series(points), from);
    ASSERT_EQ(paths.size(), 1u);
    ASSERT_EQ(paths[0].size(), 6u);
    for (long long h = 0; h < 6; ++h) {
        char text[32];
        std::snprintf(text, sizeof text, "2026-03-29 %02lld:00", h);
        EXPECT_EQ(paths[0][static_cast<size_t>(h)].X, static_cast<double>(MomentSeconds(Moment(text)))) << text;
    }
    // A day with at most 7 ticks steps by 4 hours; the first tick and the tick at the next
    // midnight carry the date, and the others carry only the time.
    const auto ticks = TimeTicks(from, from + 86400, 7);
    const std::vector<TimeTick> expected = {{from, "29.03.2026 00:00"},
                                            {from + 4 * 3600, "04:00"},
                                            {from + 8 * 3600, "08:00"},
                                            {from + 12 * 3600, "12:00"},
                                            {from + 16 * 3600, "16:00"},
                                            {from + 20 * 3600, "20:00"},
                                            {from + 24 * 3600, "30.03.2026 00:00"}};
    EXPECT_EQ(ticks, expected);
}

TEST(ChartModel, TimeTicksFallOnRoundWallClockMoments)
{
    struct Case {
        const char* from;
        const char* to;
        int maxTicks;
        long long step;
        const char* firstText;
    };
    // In the first case an hour with at most 7 ticks steps by 10 minutes, so the first tick is
    // 16:30, the next round moment after 16:25. The last case steps by a week.
    const Case cases[] = {
        {"2026-12-16 16:25", "2026-12-16 17:25", 7, 600, "16.12.2026 16:30"},
        {"2026-12-16 09:13", "2026-12-16 17:13", 9, 3600, "16.12.2026 10:00"},
        {"2026-12-15 17:13", "2026-12-16 17:13", 8, 4 * 3600, "15.12.2026 20:00"},
        {"2026-12-01 00:00", "2026-12-31 00:00", 8, 7 * 86400, "07.12.2026"},
    };
    for (const Case& c : cases) {
        const auto ticks = TimeTicks(MomentSeconds(Moment(c.from)), MomentSeconds(Moment(c.to)), c.maxTicks);
        ASSERT_GE(ticks.size(), 2u) << c.from;
        EXPECT_LE(ticks.size(), static_cast<size_t>(c.maxTicks)) << c.from;
        EXPECT_EQ(ticks[1].Seconds - ticks[0].Seconds, c.step) << c.from;
        EXPECT_EQ(ticks[0].Text, c.firstText) << c.from;
        // The first tick is a whole multiple of its step in MomentSeconds, or only of a day when
        // the step is a week.
        EXPECT_EQ(ticks[0].Seconds % std::min<long long>(c.step, 86400), 0) << c.from;
    }
}

TEST(ChartModel, AxisRangesFitEachSignalOnRoundTicks)
{
    struct Case {
        const char* what;
        std::optional<ValueRange> data;
        bool bars;
        double minFill; // of the axis height the data must fill at least
    };
    // minFill bounds the padding: flow from 0 to 500 at 0.8 allows an axis of at most 625.
    const Case cases[] = {
        {"density 1.30-1.35", ValueRange{1.30, 1.35}, false, 0.7},
        {"flow 0-500", ValueRange{0, 500}, false, 0.8},
        {"negative balance", ValueRange{-42.5, -3.25}, false, 0.7},
        {"bars of a balance across 0", ValueRange{-30, 20}, true, 0.8},
        {"bars all negative", ValueRange{-30, -5}, true, 0.8},
        {"bars all positive", ValueRange{5, 30}, true, 0.8},
        {"tiny values", ValueRange{0.00012, 0.00019}, false, 0.5},
    };
    for (const Case& c : cases) {
        const ValueRange axis = AxisRange(c.data, 6, c.bars);
        EXPECT_LE(axis.Low, c.data->Low) << c.what;
        EXPECT_GE(axis.High, c.data->High) << c.what;
        // Bars are measured from zero, so bars from 5 to 30 count as filling 0 to 30.
        const double shownLow = c.bars ? std::min(0.0, c.data->Low) : c.data->Low;
        const double shownHigh = c.bars ? std::max(0.0, c.data->High) : c.data->High;
        EXPECT_GE((shownHigh - shownLow) / (axis.High - axis.Low), c.minFill) << c.what;
        if (c.bars) {
            EXPECT_LE(axis.Low, 0) << c.what;
            EXPECT_GE(axis.High, 0) << c.what;
        }
        const ValueTicks ticks = NiceTicks(axis, 6);
        ASSERT_GE(ticks.Values.size(), 2u) << c.what;
        for (const double v : ticks.Values)
            EXPECT_NEAR(std::remainder(v, ticks.Step), 0, ticks.Step * 1e-6) << c.what << " tick " << v;
    }
    // A flat line sits in the middle of a span around it; nothing at all gets 0..1.
    const ValueRange flat = AxisRange(ValueRange{5, 5}, 6);
    EXPECT_LT(flat.Low, 5);
    EXPECT_GT(flat.High, 5);
    EXPECT_EQ(AxisRange(std::nullopt, 6), (ValueRange{0, 1}));
}

TEST(ChartModel, TickTextsCarryTheDecimalsOfTheStepAndTheLocalesMark)
{
    // From 1.29 to 1.36 with up to 8 ticks the step is 0.01, so the texts keep two decimals and
    // use the mark that is passed in.
    const ValueTicks density = NiceTicks({1.29, 1.36}, 8);
    EXPECT_DOUBLE_EQ(density.Step, 0.01);
    EXPECT_EQ(density.Decimals, 2);
    EXPECT_EQ(TickText(density.Values.front(), density.Decimals, ','), "1,29");
    EXPECT_EQ(TickText(1.3, 2, '.'), "1.30");
    // A value that rounds to zero loses its minus sign.
    EXPECT_EQ(TickText(-0.0001, 1, ','), "0,0");
    EXPECT_EQ(TickText(400, 0, ','), "400");
    // From -25 to 525 with up to 6 ticks the step is 100, and only the six multiples inside the
    // range become ticks.
    const ValueTicks flow = NiceTicks({-25, 525}, 6);
    EXPECT_EQ(flow.Step, 100);
    EXPECT_EQ(flow.Values, (std::vector<double>{0, 100, 200, 300, 400, 500}));
}

TEST(ChartModel, ScalesAreOwnFixedOrSharedByUnitAndZoomNarrowsThem)
{
    const std::vector<std::optional<ValueRange>> data = {ValueRange{0, 500}, ValueRange{1.30, 1.35},
                                                         ValueRange{100, 200}, std::nullopt};
    // With default scales each signal ranges over its own data, and a signal without data gets 0
    // to 1.
    std::vector<SignalScale> scales(4);
    auto ranges = ScaleRanges(data, scales, 6);
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_LT(ranges[1].High - ranges[1].Low, 0.1) << "the density has its own scale";
    EXPECT_EQ(ranges[3], (ValueRange{0, 1}));

    // Signals 0 and 2 share a unit text, so one range covers both 0 to 500 and 100 to 200; signal
    // 1 is fixed at 1 to 2 whatever its data.
    scales[0] = {ScaleMode::Unit, {}, "м3/ч"};
    scales[2] = {ScaleMode::Unit, {}, "м3/ч"};
    scales[1] = {ScaleMode::Fixed, {1.0, 2.0}, "т/м3"};
    ranges = ScaleRanges(data, scales, 6);
    EXPECT_EQ(ranges[0], ranges[2]) << "one scale for one unit";
    EXPECT_LE(ranges[2].Low, 0);
    EXPECT_EQ(ranges[1], (ValueRange{1.0, 2.0}));

    // A zoom of 0.5 halves the span of every range except the fixed one.
    const auto zoomed = ScaleRanges(data, scales, 6, 0.5);
    EXPECT_NEAR(zoomed[0].High - zoomed[0].Low, (ranges[0].High - ranges[0].Low) / 2, 1e-9);
    EXPECT_EQ(zoomed[1], ranges[1]) << "a fixed scale stays";
    // Zooming 0 to 100 by 0.5 about the point at 0.2 of the span keeps the value 20 at that place:
    // 20 - 0.2 * 50 = 10, giving 10 to 60.
    const ValueRange about = ZoomRange({0, 100}, 0.5, 0.2);
    EXPECT_EQ(about, (ValueRange{10, 60}));
}

TEST(ChartModel, TheCursorReadsTheBucketUnderItAndNothingInAGap)
{
    // With start 1000 and 5-second buckets, the indices 12 and 720 agree with 60 and 3600 seconds;
    // the step of 12 buckets is continuous, and the jump to 720 is a gap.
    const TrendSeries series = Series({{0, 0, 1, 2}, {60, 12, 3, 3}, {3600, 720, 7, 9}});
    struct Case {
        double x;
        std::optional<double> min;
    };
    // 25 s still reads the first bucket, 40 s reads the second, which holds through 119 s; 1800
    // lies in the gap, 3700 lies beyond the last row, and 500 lies before the start.
    const Case cases[] = {
        {1000 + 0, 1},     {1000 + 25, 1},   {1000 + 40, 3},    {1000 + 60, 3}, {1000 + 119, 3},
        {1000 + 1800, {}}, {1000 + 3599, 7}, {1000 + 3700, {}}, {500, {}},
    };
    for (const Case& c : cases) {
        const auto reading = ReadingAt(series, 1000, 5, c.x);
        ASSERT_EQ(reading.has_value(), c.min.has_value()) << c.x;
        if (reading) {
            EXPECT_EQ(reading->Min, *c.min) << c.x;
        }
    }
    EXPECT_EQ(CursorTimeText(MomentSeconds(Moment("2026-03-29 03:15:20"))), "29.03.2026 03:15:20");
}

TEST(ChartModel, TheLegendGivesLowestHighestMeanAndLastOrADash)
{
    struct Case {
        const char* what;
        std::vector<TrendPoint> points;
        SeriesSummary summary;
        const char* text;
    };
    // The summary's second value over its first gives the mean, 5 / 4 = 1.25 and 16 / 2 = 8, and
    // its third value is the last one shown.
    const Case cases[] = {
        {"buckets and rows",
         {{0, 0, 1.5, 2}, {60, 1, -3, 4.25}},
         {4, 5, 4.25},
         "мин -3,00 макс 4,25 ср. 1,25 посл. 4,25"},
        {"last value in a bucket drawn before a NULL row",
         {{0, 0, 7, 9}},
         {2, 16, 7},
         "мин 7,00 макс 9,00 ср. 8,00 посл. 7,00"},
        {"nothing but NULLs", {}, {0, 0, std::nullopt}, "мин — макс — ср. — посл. —"},
        {"a count without a sum is no mean", {{0, 0, 1, 1}}, {0, 0, 1}, "мин 1,00 макс 1,00 ср. — посл. 1,00"},
    };
    // In these cases lowest and highest follow the points, while mean and last follow the summary;
    // each missing value prints as a dash.
    for (const Case& c : cases) {
        TrendSeries series{"X", c.points, "paf_data", c.summary};
        EXPECT_EQ(LegendText(SeriesStats(series), 2, ','), c.text) << c.what;
    }
}

TEST(ChartModel, ChartSignalsKeepOtherUnitsFirstAndEachOnce)
{
    using Signals = std::vector<TrendSignal>;
    struct Case {
        const char* what;
        Signals kept;
        std::string table;
        std::vector<std::string> checked;
        Signals expected;
    };
    // Kept signals stay first in their order, followed by the ticked columns of the current table
    // that are not already kept. A signal is told apart by table and column, so one column name in
    // two units appears twice.
    const Case cases[] = {
        {"one unit", {}, "paf_data", {"RVF1", "RVF2"}, {{"paf_data", "RVF1"}, {"paf_data", "RVF2"}}},
        {"kept from another unit, then the current",
         {{"pu1", "TPST_1"}},
         "paf_data",
         {"RVF1"},
         {{"pu1", "TPST_1"}, {"paf_data", "RVF1"}}},
        {"the current unit's kept signal ticked again",
         {{"paf_data", "RVF1"}, {"pu1", "TPST_1"}},
         "paf_data",
         {"RVF1", "RVF2"},
         {{"paf_data", "RVF1"}, {"pu1", "TPST_1"}, {"paf_data", "RVF2"}}},
        {"nothing ticked: the kept ones", {{"pkn", "PROD"}}, "pu2", {}, {{"pkn", "PROD"}}},
        {"same column name in two units",
         {{"pu1", "TPST_1"}},
         "pu2",
         {"TPST_1"},
         {{"pu1", "TPST_1"}, {"pu2", "TPST_1"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChartSignals(c.kept, c.table, c.checked), c.expected) << c.what;
    // With the flag set the caption adds the table and the unit; with an empty unit and no flag it
    // is the column alone.
    TrendSeries series{"TPST_1", {}, "pu1", {}};
    EXPECT_EQ(SeriesCaption(series, "°C", true), "pu1: TPST_1, °C");
    EXPECT_EQ(SeriesCaption(series, "", false), "TPST_1");
}

} // namespace
} // namespace orvex
