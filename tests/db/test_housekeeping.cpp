// The clean-up against the private MariaDB: which rows go (at the midnight edges), how the
// work is spread over the work timer's ticks, its schedule, and the old day-log files.

#include "CoreFixture.h"

#include "DateTime.h"
#include "DayLog.h"
#include "Utils.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

using Housekeeper = CoreFixture;

// Moments around the midnight "days" days back, as SQL expressions.
const struct {
    // Each pattern takes the day count through its %d. old marks moments before midnight of the
    // day that many days back.
    const char* moment;
    bool old;
} kEdges[] = {
    {"CURDATE() - INTERVAL %d DAY - INTERVAL 1 DAY", true},
    {"CURDATE() - INTERVAL %d DAY - INTERVAL 1 SECOND", true},
    {"CURDATE() - INTERVAL %d DAY", false},
    {"CURDATE() - INTERVAL %d DAY + INTERVAL 1 SECOND", false},
    {"CURDATE() - INTERVAL %d DAY + INTERVAL 23 HOUR + INTERVAL 3599 SECOND", false},
    {"NOW()", false},
};

// Fills the %d of a kEdges pattern. The longest pattern plus the number fits easily in 160 bytes.
std::string Moment(const char* pattern, int days)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, days);
    return text;
}

class HousekeeperTicks : public Housekeeper {
protected:
    // Runs work timer ticks until the clean-up has nothing left; returns how many it took.
    int RunCleanUp()
    {
        clock_.AdvanceMs(Housekeeping::kIntervalMs);
        int ticks = 0;
        // Stops once no rows are due, or after 1000 ticks so that a clean-up which never finishes
        // cannot hang the test.
        do {
            core_->TimerMySQL_workTimer();
            ++ticks;
        } while (ticks < 1000 && RowsDue() > 0);
        core_->TimerMySQL_workTimer(); // the short batch that ends the last table
        return ticks;
    }
    // Sums, over every cleaned table, the rows whose moment column lies before midnight `days`
    // days back, which is the same cut as kEdges.
    long long RowsDue()
    {
        long long rows = 0;
        for (const std::string& table : Housekeeping::CleanedTables())
            rows +=
                std::stoll(db_->Rows("select count(*) from " + table + " where " + Housekeeping::MomentColumn(table) +
                                     " < CURDATE() - INTERVAL " + std::to_string(days) + " DAY")
                               .at(0));
        return rows;
    }
    // One row dated daysBack days before today in a cleaned table.
    void InsertOldRow(const std::string& table, int daysBack)
    {
        const std::string moment = "CURDATE() - INTERVAL " + std::to_string(daysBack) + " DAY";
        // trend_hour has no RecMoment column. Its moment is HourMoment, and TableName and
        // ColumnName are filled as well.
        if (table == "trend_hour")
            db_->Exec("insert into trend_hour (TableName, ColumnName, HourMoment) values ('pu1', 'TIN', " + moment +
                      ")");
        else
            db_->Exec("insert into " + table + " (RecMoment) values (" + moment + ")");
    }
    // The age in days the tests copy into DatabaseSize.
    int days = 60;
};

TEST_F(HousekeeperTicks, DeletesExactlyTheRowsMoreThanTheAgeInCalendarDaysOld)
{
    Connect();
    core_->MutableSettings().DatabaseSize = days;
    // Each edge's index goes into every table as the row's value, so the survivors can be named by
    // index afterwards.
    for (int i = 0; i < static_cast<int>(std::size(kEdges)); ++i) {
        const std::string moment = Moment(kEdges[i].moment, days);
        db_->Exec("insert into paf_data (RecMoment, RVF1) values (" + moment + ", " + std::to_string(i) + ")");
        db_->Exec("insert into control_log (RecMoment, NPP, MessageText) values (" + moment + ", " + std::to_string(i) +
                  ", 'x')");
        db_->Exec("insert into pu2 (RecMoment, TIN) values (" + moment + ", " + std::to_string(i) + ")");
        db_->Exec("insert into trend_hour (TableName, ColumnName, HourMoment, LowValue) values ('pu2', 'TIN', " +
                  moment + ", " + std::to_string(i) + ")");
    }
    db_->Exec("update pu2_state set TIN = 7, RecMoment = " + Moment(kEdges[0].moment, days));
    // The rows the statement of record names, before anything is deleted.
    const auto doomed = db_->Rows("select RVF1 from paf_data where DATEDIFF( CURDATE(), RecMoment ) > " +
                                  std::to_string(days) + " order by RVF1");
    std::vector<std::string> kept;
    for (int i = 0; i < static_cast<int>(std::size(kEdges)); ++i)
        if (!kEdges[i].old)
            kept.push_back(std::to_string(i));
    ASSERT_EQ(doomed.size(), std::size(kEdges) - kept.size());

    RunCleanUp();
    EXPECT_EQ(db_->Rows("select RVF1 from paf_data order by RVF1"), kept);
    EXPECT_EQ(db_->Rows("select NPP from control_log order by NPP"), kept);
    EXPECT_EQ(db_->Rows("select TIN from pu2 order by TIN"), kept);
    EXPECT_EQ(db_->Rows("select LowValue from trend_hour order by LowValue"), kept);
    EXPECT_EQ(db_->Count("pu2_state"), 1) << "the state tables are not cleaned";
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(HousekeeperTicks, OneBoundedBatchOfOneTableEachTick)
{
    Connect();
    core_->MutableSettings().DatabaseSize = days;
    const int extra = 5;
    // Uses MariaDB's seq_1_to_N table to insert kRowsPerBatch + 5 paf_data rows, all older than
    // the age, with distinct moments.
    db_->Exec("insert into paf_data (RecMoment, RVF1) select CURDATE() - INTERVAL " + std::to_string(days + 1) +
              " DAY - INTERVAL seq SECOND, seq from seq_1_to_" + std::to_string(Housekeeping::kRowsPerBatch + extra));
    for (const std::string& table : Housekeeping::CleanedTables())
        if (table != "paf_data" && table != "control_log")
            InsertOldRow(table, days + 3);
    db_->Exec("insert into control_log (RecMoment, NPP, MessageText) values (CURDATE() - INTERVAL 400 DAY, 1, 'x')");

    clock_.AdvanceMs(Housekeeping::kIntervalMs);
    // The first due tick deletes exactly one batch from paf_data and touches no other table.
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("paf_data"), extra) << "one batch";
    EXPECT_EQ(db_->Count("control_log"), 1) << "the next table waits for the next tick";
    // The second tick removes the 5 rows left, which ends paf_data; control_log still waits for a
    // later tick.
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("paf_data"), 0);
    EXPECT_EQ(db_->Count("control_log"), 1);
    // Then one table a tick, in order.
    const auto& tables = Housekeeping::CleanedTables();
    // From here each tick empties exactly one table, while the table after it still holds its row.
    for (size_t t = 1; t < tables.size(); ++t) {
        SCOPED_TRACE(tables[t]);
        core_->TimerMySQL_workTimer();
        EXPECT_EQ(db_->Count(tables[t]), 0);
        if (t + 1 < tables.size()) {
            EXPECT_EQ(db_->Count(tables[t + 1]), 1);
        }
    }
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(HousekeeperTicks, AFailingTableIsReportedOnceAndTheOthersAreStillCleaned)
{
    Connect();
    core_->MutableSettings().DatabaseSize = days;
    for (const std::string& table : Housekeeping::CleanedTables())
        if (table != "control_log")
            InsertOldRow(table, 100);
    db_->Exec("drop table pug");
    clock_.AdvanceMs(Housekeeping::kIntervalMs);
    for (int tick = 0; tick < 20; ++tick)
        core_->TimerMySQL_workTimer();
    for (const std::string& table : Housekeeping::CleanedTables())
        if (table != "pug") {
            EXPECT_EQ(db_->Count(table), 0) << table;
        }
    // The hourly ranges report the missing table too; of the clean-up's statements one failed.
    std::vector<std::string> texts;
    for (const auto& event : TakeEvents())
        if (event.text.find("delete from") != std::string::npos)
            texts.push_back(event.text);
    // Among the events that mention a delete, exactly one is expected: the quoted clean-up
    // statement for pug.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"*** SQL error: " + SqlQuote(Housekeeping::DeleteStatement("pug", days))}));
    // Emptying between tests keeps the tables there are: give the next tests theirs back.
    ASSERT_TRUE(db_->Reset()) << db_->Error();
}

TEST_F(Housekeeper, FirstCleanUpTwoHoursAfterStartThenEveryTwoHours)
{
    Connect();
    // One second short of the interval, so the first ticks of each round must not clean.
    const int64_t almostTwoHours = Housekeeping::kIntervalMs - 1000;
    auto ticks = [this] {
        for (int tick = 0; tick < 10; ++tick)
            core_->TimerMySQL_workTimer();
    };
    // Round two shows the next clean-up falls one full interval after the previous one, not after
    // start.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        db_->Exec("insert into pu1 (RecMoment) values (CURDATE() - INTERVAL 300 DAY)");
        clock_.AdvanceMs(almostTwoHours);
        ticks();
        EXPECT_EQ(db_->Count("pu1"), 1);
        clock_.AdvanceMs(1000);
        ticks();
        EXPECT_EQ(db_->Count("pu1"), 0);
    }
}

TEST_F(Housekeeper, NoneWhenOffOrAgeTooSmallAndAtOnceWhenTurnedOnLate)
{
    Connect();
    db_->Exec("insert into pu3 (RecMoment) values (CURDATE() - INTERVAL 300 DAY)");
    core_->MutableSettings().AutoCleanFlag = false;
    for (int hour = 0; hour < 6; ++hour) {
        clock_.AdvanceMs(3600 * 1000);
        core_->TimerMySQL_workTimer();
    }
    core_->MutableSettings().AutoCleanFlag = true;
    core_->MutableSettings().DatabaseSize = 30;
    for (int tick = 0; tick < 10; ++tick)
        core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("pu3"), 1);
    core_->MutableSettings().DatabaseSize = 31;
    for (int tick = 0; tick < 10; ++tick)
        core_->TimerMySQL_workTimer(); // the last clean-up is long ago: at once
    EXPECT_EQ(db_->Count("pu3"), 0);
}

TEST_F(Housekeeper, WallClockStepsDoNotMoveTheSchedule)
{
    Connect();
    db_->Exec("insert into pu3 (RecMoment) values (CURDATE() - INTERVAL 300 DAY)");
    // One TDateTime unit is one day. Only the wall clock moves, and the schedule follows elapsed
    // time, so nothing is due.
    clock_.StepWallClock(1.0); // a day forward on the wall clock, no time elapsed
    for (int tick = 0; tick < 10; ++tick)
        core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("pu3"), 1);
}

TEST_F(Housekeeper, OldDayLogFilesGoWithTheCleanUp)
{
    Connect();
    core_->MutableSettings().DatabaseSize = 60;
    const TDateTime today = clock_.Now();
    auto dayFile = [&](int daysBack) { return FormatDateTime("yyyy_mm_dd", today - daysBack) + ".log"; };
    const fs::path folder(folder_);
    for (const char* logFolder : {"SYS_LOG", "LOG"}) {
        fs::create_directories(folder / logFolder);
        // Files for today and 60 days back are not older than the age and stay, while those for 61
        // and 400 days back go. The other three names are not valid day files, one having an
        // impossible date and one a single-digit month, so they stay.
        for (const std::string& name : {dayFile(0), dayFile(60), dayFile(61), dayFile(400), std::string("notes.txt"),
                                        std::string("2023_02_30.log"), std::string("2023_1_01.log")})
            std::ofstream(folder / logFolder / name) << "line\r\n";
    }
    // Not a day file of ours, whatever its name says: a link is never followed nor removed.
    fs::create_directories(folder / "elsewhere");
    std::ofstream(folder / "elsewhere" / "keep.log") << "x";
    fs::create_symlink(folder / "elsewhere" / "keep.log", folder / "SYS_LOG" / dayFile(90));

    // At one second before the clean-up is due, no log file may go yet.
    clock_.AdvanceMs(Housekeeping::kIntervalMs - 1000);
    core_->TimerMySQL_workTimer();
    EXPECT_TRUE(fs::exists(folder / "LOG" / dayFile(61))) << "not before the clean-up is due";
    clock_.AdvanceMs(1000);
    core_->TimerMySQL_workTimer();
    for (const char* logFolder : {"SYS_LOG", "LOG"}) {
        SCOPED_TRACE(logFolder);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder / logFolder))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected{dayFile(0), dayFile(60), "2023_02_30.log", "2023_1_01.log", "notes.txt"};
        if (std::string(logFolder) == "SYS_LOG")
            expected.push_back(dayFile(90));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
    }
    EXPECT_TRUE(fs::exists(folder / "elsewhere" / "keep.log"));
}

TEST_F(Housekeeper, DayLogFilesStayWhenTheCleanUpIsOff)
{
    Connect();
    core_->MutableSettings().AutoCleanFlag = false;
    const std::string old = FormatDateTime("yyyy_mm_dd", clock_.Now() - 400) + ".log";
    fs::create_directories(fs::path(folder_) / "SYS_LOG");
    std::ofstream(fs::path(folder_) / "SYS_LOG" / old) << "line\r\n";
    // Three intervals pass with the clean-up off, and the 400-day-old file is still expected to
    // stay.
    clock_.AdvanceMs(3 * Housekeeping::kIntervalMs);
    core_->TimerMySQL_workTimer();
    EXPECT_TRUE(fs::exists(fs::path(folder_) / "SYS_LOG" / old));
}

} // namespace
} // namespace orvex::test
