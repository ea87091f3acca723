// Long trends from the hourly ranges (trend_hour) against the private MariaDB, with minute rows
// made for each test and trend_hour written by the service's own statement: the same picture
// as the minute rows give, the kept rows really used, and few statements for a sparse year.

#include "TrendHours.h"
#include "TrendQuery.h"
#include "Utils.h"
#include "ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace orvex {
namespace {

using test::Moment;

std::string PointText(long long offset, double low, double high)
{
    std::ostringstream text;
    text.precision(17);
    text << offset << ":" << low << ".." << high;
    return text.str();
}

std::vector<std::string> PointTexts(const TrendSeries& series)
{
    std::vector<std::string> texts;
    for (const TrendPoint& p : series.Points)
        texts.push_back(PointText(p.Offset, p.Min, p.Max));
    return texts;
}

class HourlyTrends : public test::ViewerSuite<HourlyTrends> {
public:
    static constexpr const char* kDatabasePrefix = "viewer_h";

protected:
    // trend_hour for the hours of paf_data's columns from from through to, as the service writes it.
    void Keep(const std::vector<std::string>& columns, const std::string& from, const std::string& to)
    {
        db_->Exec(TrendHoursStatement("paf_data", columns, Moment(from), Moment(to)));
    }

    TrendData Read(const TrendRequest& request)
    {
        TrendData data;
        EXPECT_EQ(ReadTrend(*conn_, request, data, error_), SqlStatus::Ok) << error_;
        return data;
    }

    long long SelectsSoFar()
    {
        SqlResult result;
        EXPECT_EQ(conn_->Select("SHOW SESSION STATUS LIKE 'Com_select'", result), SqlStatus::Ok);
        long long count = -1;
        if (result.Rows.size() == 1 && result.Rows[0].size() == 2 && result.Rows[0][1])
            count = std::stoll(*result.Rows[0][1]);
        return count;
    }

    // The points the minute rows give for request with the offsets read as the hourly path
    // defines them: a bucket whose first row lies in a complete hour of the range kept for the
    // column counts from that hour's start.
    std::vector<std::string> MinuteRowsAsKept(const TrendRequest& request, const TrendSeries& series,
                                              const std::set<std::string>& kept)
    {
        const long long from = MomentSeconds(request.Range.From);
        const long long to = MomentSeconds(request.Range.To);
        std::vector<std::string> texts;
        for (const TrendPoint& p : series.Points) {
            const long long first = from + p.Offset;
            const long long hour = first - first % 3600;
            const bool whole = hour >= from && hour + 3599 <= to;
            const bool keptHour = kept.count(series.Column + "|" + MomentText(SecondsMoment(hour))) > 0;
            texts.push_back(PointText(whole && keptHour ? hour - from : p.Offset, p.Min, p.Max));
        }
        return texts;
    }

    // Each request read with trend_hour as it is equals the same request read from the minute
    // rows alone (trend_hour emptied for the while).
    void ExpectSameAsMinuteRows(const std::vector<TrendRequest>& requests)
    {
        std::set<std::string> kept;
        for (const std::string& row : db_->Rows("SELECT ColumnName, HourMoment FROM trend_hour"))
            kept.insert(row);
        ASSERT_FALSE(kept.empty());
        std::vector<TrendData> hourly;
        for (const TrendRequest& request : requests)
            hourly.push_back(Read(request));
        db_->Exec("CREATE OR REPLACE TEMPORARY TABLE kept_hours AS SELECT * FROM trend_hour");
        db_->Exec("DELETE FROM trend_hour");
        for (size_t i = 0; i < requests.size(); ++i) {
            const std::string what = MomentText(requests[i].Range.From) + " .. " + MomentText(requests[i].Range.To) +
                                     " in " + std::to_string(requests[i].Buckets);
            const TrendData minute = Read(requests[i]);
            EXPECT_GE(hourly[i].BucketSeconds, 3600) << what;
            EXPECT_EQ(hourly[i].BucketSeconds % 3600, 0) << what;
            EXPECT_EQ(hourly[i].BucketSeconds, minute.BucketSeconds) << what;
            ASSERT_EQ(hourly[i].Series.size(), minute.Series.size()) << what;
            for (size_t s = 0; s < minute.Series.size(); ++s) {
                EXPECT_FALSE(minute.Series[s].Points.empty()) << what;
                EXPECT_EQ(PointTexts(hourly[i].Series[s]), MinuteRowsAsKept(requests[i], minute.Series[s], kept))
                    << what << ", " << minute.Series[s].Column;
                // The legend's mean and last value come from the minute rows, kept hours or not.
                EXPECT_EQ(hourly[i].Series[s].Summary.Count, minute.Series[s].Summary.Count) << what;
                EXPECT_EQ(hourly[i].Series[s].Summary.Sum, minute.Series[s].Summary.Sum) << what;
                EXPECT_EQ(hourly[i].Series[s].Summary.Last, minute.Series[s].Summary.Last) << what;
                EXPECT_GT(minute.Series[s].Summary.Count, 0) << what;
            }
        }
        db_->Exec("INSERT INTO trend_hour SELECT * FROM kept_hours");
    }
};

TEST_F(HourlyTrends, KeptRowsAreShownAsTheyAreInWholeHourBuckets)
{
    // A day of minutes, value = minute of the day; 04:00..04:04 missing.
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-01 00:00", 1440);
    db_->Exec("DELETE FROM paf_data WHERE RecMoment < '2026-03-01 04:05' AND RecMoment >= '2026-03-01 04:00'");
    Keep({"RVF1"}, "2026-03-01 00:00", "2026-03-01 23:00");
    // A kept hour that disagrees with its minute rows (late rows the service has not written
    // again yet) is shown as kept.
    db_->Exec("UPDATE trend_hour SET LowValue = -7, HighValue = 9999 WHERE HourMoment = '2026-03-01 05:00'");

    // 01:30 .. 09:29:59 touches nine hours: three buckets of three hours from 01:00. The hours
    // 01 and 09 are partial and come from the minute rows; 02..08 are kept.
    const TrendRequest request{"paf_data", {"RVF1"}, {Moment("2026-03-01 01:30"), Moment("2026-03-01 09:29:59")}, 3};
    TrendData data = Read(request);
    EXPECT_EQ(data.BucketSeconds, 3 * 3600);
    ASSERT_EQ(data.Series.size(), 1u);
    // The second bucket's first row is at 04:05, in a kept hour: it counts from 04:00.
    EXPECT_EQ(PointTexts(data.Series[0]), (std::vector<std::string>{"0:90..239", "9000:-7..9999", "19800:420..569"}));

    // The minute rows alone give the true first row and the true range of that bucket.
    db_->Exec("DELETE FROM trend_hour");
    data = Read(request);
    EXPECT_EQ(PointTexts(data.Series[0]), (std::vector<std::string>{"0:90..239", "9300:245..419", "19800:420..569"}));

    // Buckets shorter than an hour never read trend_hour.
    Keep({"RVF1"}, "2026-03-01 00:00", "2026-03-01 23:00");
    db_->Exec("UPDATE trend_hour SET LowValue = -7, HighValue = 9999 WHERE HourMoment = '2026-03-01 05:00'");
    data = Read({"paf_data", {"RVF1"}, {Moment("2026-03-01 05:00"), Moment("2026-03-01 05:59:59")}, 2});
    EXPECT_EQ(data.BucketSeconds, 1800);
    EXPECT_EQ(PointTexts(data.Series[0]), (std::vector<std::string>{"0:300..329", "1800:330..359"}));
}

TEST_F(HourlyTrends, SameAsTheMinuteRowsWithGapsNullsAndHoursNotKept)
{
    // Four days of minutes of two columns that move up and down.
    db_->Exec("INSERT INTO paf_data (RecMoment, RVF1, RVF2) SELECT '2026-03-01' + INTERVAL seq MINUTE, "
              "CAST(seq * 37 % 1000 AS SIGNED) - 500, seq * 13 % 777 FROM seq_0_to_5759");
    // Gaps: whole hours, a part of an hour, and one that ends mid-hour.
    db_->Exec("DELETE FROM paf_data WHERE RecMoment BETWEEN '2026-03-02 03:00' AND '2026-03-02 08:59'");
    db_->Exec("DELETE FROM paf_data WHERE RecMoment BETWEEN '2026-03-02 12:20' AND '2026-03-02 12:40'");
    db_->Exec("DELETE FROM paf_data WHERE RecMoment BETWEEN '2026-03-03 00:00' AND '2026-03-03 05:30'");
    // NULLs: an hour with rows but no RVF1 value, part of an hour, and RVF2 on its own.
    db_->Exec("UPDATE paf_data SET RVF1 = NULL WHERE RecMoment BETWEEN '2026-03-01 14:00' AND '2026-03-01 14:59'");
    db_->Exec("UPDATE paf_data SET RVF1 = NULL WHERE RecMoment BETWEEN '2026-03-01 16:10' AND '2026-03-01 16:50'");
    db_->Exec("UPDATE paf_data SET RVF2 = NULL WHERE RecMoment BETWEEN '2026-03-02 18:00' AND '2026-03-02 20:30'");
    // Extremes on the first and last minute of the stretches left to the minute rows.
    db_->Exec("UPDATE paf_data SET RVF1 = -5000 WHERE RecMoment = '2026-03-01 20:00'");
    db_->Exec("UPDATE paf_data SET RVF1 = 5000 WHERE RecMoment = '2026-03-01 21:59'");
    db_->Exec("UPDATE paf_data SET RVF2 = 5000 WHERE RecMoment = '2026-03-02 15:59'");
    for (const char* day : {"2026-03-01", "2026-03-02", "2026-03-03", "2026-03-04"})
        Keep({"RVF1", "RVF2"}, std::string(day) + " 00:00", std::string(day) + " 23:00");
    // Hours not kept amid kept ones: both columns, RVF2 alone, and the last half day (the
    // service has not caught up; its last hour stands for the current one).
    db_->Exec("DELETE FROM trend_hour WHERE HourMoment IN ('2026-03-01 20:00', '2026-03-01 21:00')");
    db_->Exec("DELETE FROM trend_hour WHERE ColumnName = 'RVF2' AND HourMoment = '2026-03-02 15:00'");
    db_->Exec("DELETE FROM trend_hour WHERE HourMoment >= '2026-03-04 12:00'");
    ASSERT_EQ(db_->Rows("SELECT HourMoment FROM trend_hour WHERE ColumnName = 'RVF1' AND LowValue IS NULL"),
              (std::vector<std::string>{"2026-03-01 14:00:00"}));

    const std::vector<std::string> both{"RVF1", "RVF2"};
    ExpectSameAsMinuteRows({
        {"paf_data", both, {Moment("2026-03-01 00:00"), Moment("2026-03-04 23:59:59")}, 96},    // an hour a bucket
        {"paf_data", both, {Moment("2026-03-01 05:17:30"), Moment("2026-03-04 18:42:10")}, 20}, // mid-hour ends
        {"paf_data", both, {Moment("2026-02-28 22:10"), Moment("2026-03-05 03:00")}, 7},        // beyond the rows
        {"paf_data", both, {Moment("2026-03-01 13:59:59"), Moment("2026-03-02 13:00:01")}, 22},
        {"paf_data", both, {Moment("2026-03-02 00:00"), Moment("2026-03-03 23:59:59")}, 17},
        {"paf_data", {"RVF2"}, {Moment("2026-03-01 10:00"), Moment("2026-03-04 10:00")}, 30},
    });
}

TEST_F(HourlyTrends, TheCurrentHourComesFromTheMinuteRows)
{
    // Two days of minutes up to now; trend_hour kept up to the hour before the current one.
    db_->Exec("INSERT INTO paf_data (RecMoment, RVF1) SELECT DATE_FORMAT(NOW(), '%Y-%m-%d %H:%i') - INTERVAL seq "
              "MINUTE, seq FROM seq_0_to_2879");
    const auto now = db_->Scalar("SELECT DATE_FORMAT(MAX(RecMoment), '%Y-%m-%d %H:%i') FROM paf_data");
    const auto before =
        db_->Scalar("SELECT DATE_FORMAT(MAX(RecMoment) - INTERVAL 1 HOUR, '%Y-%m-%d %H:%i') FROM paf_data");
    ASSERT_TRUE(now && before);
    Keep({"RVF1"}, MomentText(Moment(*now) - 3), *before);
    const TrendRequest request{"paf_data", {"RVF1"}, {Moment(*now) - 2, Moment(*now)}, 40};
    ExpectSameAsMinuteRows({request});
    // The newest row (value 0) is in the picture although its hour is not kept.
    const TrendData data = Read(request);
    ASSERT_FALSE(data.Series[0].Points.empty());
    EXPECT_EQ(data.Series[0].Points.back().Min, 0);
}

TEST_F(HourlyTrends, ASparseYearTakesAFewStatements)
{
    // 2025 with rows in two hours of each day (06 and 18), but none from May to August: over
    // four hundred stretches of the year are left to the minute rows.
    db_->Exec("INSERT INTO paf_data (RecMoment, RVF1) SELECT '2025-01-01 06:00' + INTERVAL (seq DIV 120) DAY + "
              "INTERVAL (seq DIV 60 % 2) * 12 HOUR + INTERVAL seq % 60 MINUTE, seq % 500 FROM seq_0_to_43799 "
              "WHERE NOT MONTH('2025-01-01' + INTERVAL (seq DIV 120) DAY) BETWEEN 5 AND 8");
    Keep({"RVF1"}, "2025-01-01 00:00", "2025-12-31 23:00");
    // The year's last hour has rows but is not kept yet.
    db_->Exec("INSERT INTO paf_data (RecMoment, RVF1) SELECT '2025-12-31 23:00' + INTERVAL seq MINUTE, 1000 + seq "
              "FROM seq_0_to_59");
    const TrendRequest request{"paf_data", {"RVF1"}, {Moment("2025-01-01 00:00"), Moment("2025-12-31 23:59:59")}, 1600};
    const long long before = SelectsSoFar();
    const TrendData data = Read(request);
    const long long selects = SelectsSoFar() - before;
    // The column check, the kept hours, the minute rows of all stretches in two selects, and
    // the legend's summary of the minute rows.
    EXPECT_LE(selects, 5) << "selects for a year";
    EXPECT_GE(selects, 2) << "the server counts this connection's selects";
    ASSERT_EQ(data.Series.size(), 1u);
    EXPECT_GT(data.Series[0].Points.size(), 400u);
    ExpectSameAsMinuteRows({request});
}

// A database made before the service kept hourly ranges has no trend_hour: long ranges are
// read from the minute rows instead of failing.
TEST_F(HourlyTrends, ADatabaseWithoutTheHourlyTableReadsTheMinuteRows)
{
    db_->Exec("INSERT INTO paf_data (RecMoment, RVF1) SELECT '2025-03-01 00:00' + INTERVAL seq * 7 MINUTE, "
              "(seq * 37) % 101 FROM seq_0_to_8000");
    const TrendRequest request{"paf_data", {"RVF1"}, {Moment("2025-03-01 00:00"), Moment("2025-06-30 23:59:59")}, 400};
    const TrendData withTable = Read(request);
    ASSERT_EQ(withTable.Series.size(), 1u);
    ASSERT_FALSE(withTable.Series[0].Points.empty());
    ASSERT_GE(withTable.BucketSeconds, 3600);

    db_->Exec("RENAME TABLE trend_hour TO trend_hour_away");
    TrendData without;
    const SqlStatus status = ReadTrend(*conn_, request, without, error_);
    db_->Exec("RENAME TABLE trend_hour_away TO trend_hour");
    ASSERT_EQ(status, SqlStatus::Ok) << error_;
    ASSERT_EQ(without.Series.size(), 1u);
    EXPECT_EQ(PointTexts(without.Series[0]), PointTexts(withTable.Series[0]));
}

} // namespace
} // namespace orvex
