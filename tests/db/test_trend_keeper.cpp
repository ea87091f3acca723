// The hourly ranges kept by the service against the private MariaDB, on a fake clock: an ended
// hour is written with the min and max of its minute rows, late rows from the spool write it
// again, the start fills what is missing one bounded statement a tick, and a failing statement is
// reported and tried again later.

#include "CoreFixture.h"

#include "DateTime.h"
#include "RecordTables.h"
#include "TrendHourKeeper.h"
#include "Utils.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace orvex::test {
namespace {

constexpr double kMinute = 1.0 / 1440;
constexpr double kHour = 1.0 / 24;

std::string MinuteText(TDateTime moment)
{
    return FormatDateTime("yyyy-mm-dd hh:nn", moment) + ":00";
}
std::string HourText(TDateTime moment)
{
    return FormatDateTime("yyyy-mm-dd hh", moment) + ":00:00";
}
std::string Value(std::optional<int> value)
{
    return value ? std::to_string(*value) : "NULL";
}

// Low and high of the values the test inserted into one column of one hour.
struct Range {
    std::optional<int> low, high;
    void Add(std::optional<int> value)
    {
        if (!value)
            return;
        low = low ? std::min(*low, *value) : *value;
        high = high ? std::max(*high, *value) : *value;
    }
    std::string Text() const { return Value(low) + "|" + Value(high); }
};

class TrendKeeper : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        if (!Ready())
            return;
        clock_.SetNow(EncodeDateTime(2025, 6, 3, 10, 20, 0, 0));
        core_->MutableSettings().DatabaseSize = 3;
    }

    // Work ticks until the keeper has nothing left (the catch-up done, no hour due); the first
    // tick takes in the hours ended since the last one.
    int TicksUntilIdle(int limit = 2000)
    {
        int ticks = 0;
        do {
            core_->TimerMySQL_workTimer();
            ++ticks;
        } while (ticks < limit &&
                 (core_->Work().TrendHours().CatchingUp() || core_->Work().TrendHours().DueCount() > 0));
        EXPECT_LT(ticks, limit) << "the keeper never became idle";
        return ticks;
    }

    // Moves the clock past the end of the hour it is in (and the settling time).
    void EndTheHour()
    {
        const TDateTime now = clock_.Now();
        const TDateTime next = (static_cast<double>(HourOf(now)) + 1) * kHour;
        clock_.AdvanceMs(static_cast<int64_t>((next - now) * 86'400'000.0) + TrendHourKeeper::kSettleMs + 1000);
    }

    void InsertMinute(const std::string& table, TDateTime minute, const std::string& column, std::optional<int> value)
    {
        db_->Exec("insert into " + table + " (RecMoment, " + column + ") values ('" + MinuteText(minute) + "', " +
                  Value(value) + ")");
    }

    // "low|high" of trend_hour for the column and hour; empty when the row is missing.
    std::string Stored(const std::string& table, const std::string& column, TDateTime hour)
    {
        const auto rows = db_->Rows("select LowValue, HighValue from trend_hour where TableName = '" + table +
                                    "' and ColumnName = '" + column + "' and HourMoment = '" + HourText(hour) + "'");
        return rows.empty() ? "" : rows.front();
    }

    long long RowsOfHour(TDateTime hour)
    {
        return std::stoll(
            db_->Rows("select count(*) from trend_hour where HourMoment = '" + HourText(hour) + "'").at(0));
    }

    std::vector<std::string> EventTexts()
    {
        std::vector<std::string> texts;
        for (const auto& event : TakeEvents())
            texts.push_back(event.text);
        return texts;
    }

    long long ColumnCount(const std::string& table)
    {
        return std::stoll(db_->Rows("select count(*) from information_schema.COLUMNS where TABLE_SCHEMA = '" +
                                    db_->Name() + "' and TABLE_NAME = '" + table + "' and COLUMN_NAME <> 'RecMoment'")
                              .at(0));
    }

    const TDateTime tenOClock = EncodeDateTime(2025, 6, 3, 10, 0, 0, 0);
};

TEST_F(TrendKeeper, AnEndedHourGetsTheMinMaxOfItsMinuteRowsAndTheCurrentHourNothing)
{
    Connect();
    TicksUntilIdle(); // an empty database: nothing to catch up
    std::mt19937 random(7);
    std::uniform_int_distribution<int> values(-500, 500);
    // Hour 10 of pu1: a gap at minutes 20..29, every fifth value NULL, TOUT never given.
    Range tin;
    for (int m = 0; m < 60; ++m) {
        if (m >= 20 && m < 30)
            continue;
        const std::optional<int> value = m % 5 == 3 ? std::nullopt : std::optional<int>(values(random));
        tin.Add(value);
        InsertMinute("pu1", tenOClock + m * kMinute, "TIN", value);
    }
    Range rvf1;
    for (int m : {0, 59}) {
        const int value = values(random);
        rvf1.Add(value);
        InsertMinute("paf_data", tenOClock + m * kMinute, "RVF1", value);
    }

    clock_.SetNow(tenOClock + 59 * kMinute + 59.0 / 86400);
    for (int tick = 0; tick < 20; ++tick)
        core_->TimerMySQL_workTimer();
    EXPECT_EQ(RowsOfHour(tenOClock), 0) << "an hour is written only once it has ended";

    EndTheHour();
    InsertMinute("pu1", tenOClock + kHour, "TIN", 1);
    TicksUntilIdle();
    EXPECT_EQ(Stored("pu1", "TIN", tenOClock), tin.Text());
    EXPECT_EQ(Stored("pu1", "TOUT", tenOClock), "NULL|NULL") << "a column without values gets NULLs";
    EXPECT_EQ(Stored("paf_data", "RVF1", tenOClock), rvf1.Text());
    EXPECT_EQ(RowsOfHour(tenOClock), ColumnCount("pu1") + ColumnCount("paf_data"))
        << "one row per column of each table with minute rows, none for the others";
    EXPECT_EQ(RowsOfHour(tenOClock + kHour), 0) << "the current hour is never written";
    EXPECT_TRUE(EventTexts().empty());
}

TEST_F(TrendKeeper, LateMinuteRowsFromTheSpoolWriteTheirHourAgainOnceTheBackFillHasEnded)
{
    Connect();
    TicksUntilIdle();
    InsertMinute("pu2", tenOClock + 5 * kMinute, "TIN", 10);
    InsertMinute("pu2", tenOClock + 6 * kMinute, "TIN", 20);
    InsertMinute("pug", tenOClock + 7 * kMinute, "PL1_GS", 3);
    EndTheHour();
    TicksUntilIdle();
    ASSERT_EQ(Stored("pu2", "TIN", tenOClock), "10|20");
    ASSERT_EQ(Stored("pug", "PL1_GS", tenOClock), "3|3");

    // The connection is lost and the server stays out of reach: rows of the ended hour and of
    // the current one wait in the spool.
    Unreachable();
    for (const auto& id : db_->Rows("select ID from information_schema.PROCESSLIST where DB = '" + db_->Name() +
                                    "' and ID <> CONNECTION_ID()"))
        db_->Exec("kill " + id);
    const TDateTime elevenOClock = tenOClock + kHour;
    ASSERT_TRUE(core_->Push_MySQL_cmd("INSERT INTO pu2 (RecMoment, TIN) VALUES ('" +
                                      MinuteText(tenOClock + 30 * kMinute) + "', 50)"));
    ASSERT_TRUE(
        core_->Push_MySQL_cmd("UPDATE pu2 SET TIN=-4 WHERE RecMoment='" + MinuteText(tenOClock + 5 * kMinute) + "'"));
    ASSERT_TRUE(core_->Push_MySQL_cmd("INSERT INTO pu2 (RecMoment, TIN) VALUES ('" +
                                      MinuteText(elevenOClock + 2 * kMinute) + "', 70)"));
    // Journal rows behind them make the back-fill take more than one tick.
    for (int row = 0; row < 2 * SpoolBackFill::kMaxRecordsPerChunk; ++row)
        ASSERT_TRUE(core_->Add_log_record("Запись " + std::to_string(row), "Сообщение", 1, "pu2"));
    core_->TimerMySQL_workTimer();
    ASSERT_FALSE(core_->WorkConnected());
    core_->TimerMySQLConnectTimer();
    ASSERT_TRUE(core_->Work().StatementSpool().Active());
    Reachable();
    Connect();
    int ticks = 0;
    for (; ticks < 1000 && core_->Work().StatementSpool().Active(); ++ticks) {
        EXPECT_EQ(Stored("pu2", "TIN", tenOClock), "10|20") << "not while the spool is written back";
        core_->TimerMySQL_workTimer();
    }
    ASSERT_FALSE(core_->Work().StatementSpool().Active());
    ASSERT_GT(ticks, 1);
    TicksUntilIdle();
    EXPECT_EQ(Stored("pu2", "TIN", tenOClock), "-4|50");
    EXPECT_EQ(Stored("pug", "PL1_GS", tenOClock), "3|3");
    EXPECT_EQ(RowsOfHour(elevenOClock), 0) << "the late row's hour has not ended: the current hour is never written";
    EndTheHour();
    TicksUntilIdle();
    EXPECT_EQ(Stored("pu2", "TIN", elevenOClock), "70|70");
}

TEST_F(TrendKeeper, TheStartFillsTheMissingHoursNewestDayFirstOneBoundedStatementATickAndEnds)
{
    // Now is 2025-06-10 10:20; three days are kept: 06-07 on.
    const TDateTime today = EncodeDateTime(2025, 6, 10, 0, 0, 0, 0);
    clock_.SetNow(today + 10 * kHour + 20 * kMinute);
    std::vector<int> wholeDay(24);
    for (int hour = 0; hour < 24; ++hour)
        wholeDay[hour] = hour;
    // Minute rows per table and day back: a day beyond the limit, whole days, days with a few
    // hours, today up to the current hour. Kept: trend_hour has those hours already (with
    // values of its own, so that a rewrite would show).
    const struct {
        const char* table;
        const char* column;
        int dayBack;
        std::vector<int> hours;
        bool kept;
    } filled[] = {
        {"pu1", "TIN", 4, {5, 6}, false},        {"pu1", "TIN", 3, wholeDay, true},
        {"pu1", "TIN", 2, wholeDay, false},      {"pu1", "TIN", 1, {3, 4, 17}, false},
        {"pu1", "TIN", 0, {0, 9, 10}, false},    {"paf_data", "RVF1", 2, {0, 12, 23}, true},
        {"paf_data", "RVF1", 0, {8, 10}, false}, {"pkn", "TNK1", 1, {6}, false},
    };
    const std::string keptValues = "-100|100";
    std::map<std::string, std::string> expected; // "table|hour" -> "low|high" of the column
    for (const auto& rows : filled)
        for (int hour : rows.hours) {
            const TDateTime start = today - rows.dayBack + hour * kHour;
            InsertMinute(rows.table, start + 7 * kMinute, rows.column, hour);
            InsertMinute(rows.table, start + 31 * kMinute, rows.column, -hour);
            if (rows.kept)
                db_->Exec("insert into trend_hour (TableName, ColumnName, HourMoment, LowValue, HighValue) select '" +
                          std::string(rows.table) + "', COLUMN_NAME, '" + HourText(start) +
                          "', -100, 100 from "
                          "information_schema.COLUMNS where TABLE_SCHEMA = DATABASE() and TABLE_NAME = '" +
                          rows.table + "' and COLUMN_NAME <> 'RecMoment'");
            if (rows.dayBack <= 3 && start < today + 10 * kHour)
                expected[std::string(rows.table) + "|" + HourText(start)] =
                    rows.kept ? keptValues : std::to_string(-hour) + "|" + std::to_string(hour);
        }

    Connect();
    // Each tick adds hours of at most one table-day, at most kHoursPerWrite of them, and the
    // days come newest first.
    const std::string tableDays = "select distinct concat(TableName, '|', date(HourMoment)) from trend_hour";
    const std::string tableHours = "select count(distinct TableName, HourMoment) from trend_hour";
    const auto before = db_->Rows(tableDays);
    std::set<std::string> seen(before.begin(), before.end());
    long long hours = std::stoll(db_->Rows(tableHours).at(0));
    std::string lastDay = "9999";
    int ticks = 0;
    for (; ticks < 1000 && core_->Work().TrendHours().CatchingUp(); ++ticks) {
        core_->TimerMySQL_workTimer();
        const long long hoursNow = std::stoll(db_->Rows(tableHours).at(0));
        ASSERT_LE(hoursNow - hours, TrendHourKeeper::kHoursPerWrite) << "tick " << ticks;
        hours = hoursNow;
        std::vector<std::string> added;
        for (const auto& tableDay : db_->Rows(tableDays))
            if (seen.insert(tableDay).second)
                added.push_back(tableDay);
        ASSERT_LE(added.size(), 1u) << "tick " << ticks;
        if (!added.empty()) {
            const std::string day = added.front().substr(added.front().find('|') + 1);
            EXPECT_LE(day, lastDay) << "newest day first";
            lastDay = day;
        }
    }
    ASSERT_FALSE(core_->Work().TrendHours().CatchingUp()) << "the catch-up never ended";
    EXPECT_EQ(TicksUntilIdle(), 1);

    std::map<std::string, std::string> stored;
    for (const auto& row : db_->Rows("select TableName, HourMoment, LowValue, HighValue from trend_hour where "
                                     "ColumnName in ('TIN', 'RVF1', 'TNK1') order by 1, 2")) {
        const auto third = row.find('|', row.find('|') + 1);
        stored[row.substr(0, third)] = row.substr(third + 1);
    }
    EXPECT_EQ(stored, expected);
    // Once done it stays done.
    const long long rows = db_->Count("trend_hour");
    for (int tick = 0; tick < 20; ++tick)
        core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("trend_hour"), rows);
    EXPECT_TRUE(EventTexts().empty());
}

TEST_F(TrendKeeper, AFailingStatementIsReportedAndTriedAgainLaterNotLost)
{
    Connect();
    TicksUntilIdle();
    InsertMinute("pu3", tenOClock + 12 * kMinute, "TIN", 42);
    db_->Exec("rename table trend_hour to trend_hour_away");
    EndTheHour();
    for (int tick = 0; tick < 50; ++tick)
        core_->TimerMySQL_workTimer();
    auto texts = EventTexts();
    ASSERT_EQ(texts.size(), 1u) << "one failure pauses the keeper: no burst of events";
    EXPECT_EQ(texts.front().rfind("*** SQL error: 'REPLACE INTO trend_hour ", 0), 0u) << texts.front();

    // While the pause lasts nothing runs; after it the same hour is tried again.
    clock_.AdvanceMs(TrendHourKeeper::kFirstRetryMs - 1000);
    for (int tick = 0; tick < 20; ++tick)
        core_->TimerMySQL_workTimer();
    EXPECT_TRUE(EventTexts().empty());
    clock_.AdvanceMs(2000);
    for (int tick = 0; tick < 20; ++tick)
        core_->TimerMySQL_workTimer();
    texts = EventTexts();
    ASSERT_EQ(texts.size(), 1u) << "tried again, with a longer pause after the second failure";
    EXPECT_EQ(texts.front().rfind("*** SQL error: 'REPLACE INTO trend_hour ", 0), 0u) << texts.front();

    db_->Exec("rename table trend_hour_away to trend_hour");
    clock_.AdvanceMs(TrendHourKeeper::kLongestRetryMs);
    TicksUntilIdle();
    EXPECT_EQ(Stored("pu3", "TIN", tenOClock), "42|42");
    EXPECT_TRUE(EventTexts().empty());
}

} // namespace
} // namespace orvex::test
