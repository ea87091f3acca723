// The viewer's queries against the private MariaDB with rows made for each test: the tables
// and columns it offers, the range edges, the min/max buckets of the trends, the block reading
// of long ranges, and the journal's filters and pages.

#include "JournalQuery.h"
#include "RecordRows.h"
#include "RecordTables.h"
#include "SignalInfo.h"
#include "SysLogLines.h"
#include "ViewerLogin.h"
#include "Cp1251.h"
#include "TempFolder.h"
#include "TrendQuery.h"
#include "TrendView.h"
#include "DateTime.h"
#include "Utils.h"
#include "ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

namespace orvex {
namespace {

using test::Moment;

// Saves a view, reads it back and expects it equal, then feeds malformed view files one at a time.
// Each must be refused and must leave the caller's view exactly as it was, so a failed load never
// half-fills what the caller holds.
TEST(ViewerViews, AViewFileKeepsWhatItSaysAndRefusesWhatIsNoView)
{
    test::TempFolder folder;
    const std::string path = folder.File("shared/flotation.ini"); // the folder is made
    // Every field is given a value, including two columns and two kept signals written as
    // table.column, so the single EXPECT_EQ on the reread view compares all of them at once.
    const TrendView view{"paf_data", {"RVF1", "RGF1"},          4, "2026-03-01 10:00", "2026-03-01 18:00",
                         1,          {"pu1.TPST_1", "pkn.PROD"}};
    std::string error;
    ASSERT_TRUE(SaveTrendView(path, view, error)) << error;
    TrendView read;
    ASSERT_TRUE(LoadTrendView(path, read, error)) << error;
    EXPECT_EQ(read, view);
    // Each case pairs a label, printed on failure, with the raw text written to the file.
    struct Case {
        const char* what;
        const char* text;
    };
    // Each text breaks one rule: a missing [Trend] section or Table line, a column or kept signal
    // that is not a plain name (a backquote, a semicolon), a Range value outside its choices, a
    // From that is no time, or a kept signal without its table prefix.
    const Case bad[] = {
        {"no section", "Table=paf_data\n"},
        {"no table", "[Trend]\nColumns=RVF1\n"},
        {"a column that is no name", "[Trend]\nTable=paf_data\nColumns=RVF1,`x`\n"},
        {"a range choice out of range", "[Trend]\nTable=paf_data\nRange=9\n"},
        {"a time that is none", "[Trend]\nTable=paf_data\nFrom=yesterday\n"},
        {"a kept signal without its table", "[Trend]\nTable=paf_data\nKept=TPST_1\n"},
        {"a kept signal that is no name", "[Trend]\nTable=paf_data\nKept=pu1.TPST_1;DROP\n"},
    };
    // The same bad.ini is rewritten for each case, so each load sees only that case's text.
    for (const Case& c : bad) {
        test::WriteFileBytes(folder.File("bad.ini"), c.text);
        // untouched starts as a copy of the good view. Comparing it afterwards shows that
        // LoadTrendView wrote nothing into it when it failed.
        TrendView untouched = view;
        EXPECT_FALSE(LoadTrendView(folder.File("bad.ini"), untouched, error)) << c.what;
        EXPECT_EQ(untouched, view) << c.what;
    }
    // A file that does not exist is also a failure, not an empty view.
    EXPECT_FALSE(LoadTrendView(folder.File("missing.ini"), read, error));
}

// Checks the order in which the login is found. With only the service's settings file in the
// folder, that file's login is used. Once the viewer's own file is there, it wins.
// LoadViewerLoginFile reads a file named explicitly, whatever its name.
TEST(ViewerLogins, TheFolderFileWinsAndAnotherAccountsFileIsReadAsNamed)
{
    test::TempFolder folder;
    // Each call writes a settings file with its own login and a password derived from it, so every
    // later check can tell which file was read.
    const auto write = [](const std::string& path, const std::string& user) {
        ServiceSettings settings;
        settings.HostName = "127.0.0.1:3306";
        settings.Login = user;
        settings.Password = "pw of " + user;
        ASSERT_TRUE(settings.SaveSettings(path));
    };
    write(folder.File(kServiceSettingsFileName), "orvex");
    ViewerLogin login;
    std::string error;
    ASSERT_TRUE(LoadViewerLogin(folder.Path(), login, error)) << error;
    EXPECT_EQ(login.Login, "orvex") << "without its own file the viewer reads the service's";
    // Adding the viewer's own file to the same folder must switch LoadViewerLogin to it.
    write(folder.File(kViewerSettingsFileName), "orvex_view");
    ASSERT_TRUE(LoadViewerLogin(folder.Path(), login, error)) << error;
    EXPECT_EQ(login.Login, "orvex_view");
    // A third file with an upper-case extension and neither fixed name is read only when it is
    // named.
    write(folder.File("engineer.INI"), "orvex_eng");
    ASSERT_TRUE(LoadViewerLoginFile(folder.File("engineer.INI"), login, error)) << error;
    EXPECT_EQ(login.Login, "orvex_eng");
    EXPECT_EQ(login.Password, "pw of orvex_eng");
    // SourcePath records which file the login came from.
    EXPECT_EQ(login.SourcePath, folder.File("engineer.INI"));
    // A missing named file fails with a message that contains the path. The login from the
    // previous successful read stays in place.
    EXPECT_FALSE(LoadViewerLoginFile(folder.File("none.INI"), login, error));
    EXPECT_EQ(error, "Нет файла настроек " + folder.File("none.INI"));
    EXPECT_EQ(login.Login, "orvex_eng") << "untouched";
}

// ParseSysLogLine accepts only lines shaped "uptime | dd.mm.yyyy | hh:mm:ss | text" with a real
// calendar moment. Other lines are refused, such as the shutdown notice the service writes with no
// fields.
TEST(ViewerSysLog, LinesWithTheirMomentsAndOnlyThose)
{
    struct Case {
        const char* line;
        bool valid;
        const char* moment;
        const char* text;
        bool alarm;
    };
    // The first line ends in \r but its expected text does not, so the parser drops the CR. In
    // these cases, only the line whose text starts with *** is expected to be an alarm. An empty
    // text after the last separator is valid, but a line cut before that separator is not.
    const Case cases[] = {
        {"5123 | 03.03.2026 | 10:15:30 | *** SQL error: 'x' (1146: no table)\r", true, "2026-03-03 10:15:30",
         "*** SQL error: 'x' (1146: no table)", true},
        {"0 | 31.12.2025 | 23:59:59 | --> Буфер SPOOL записан в базу данных, команд: 5 <---", true,
         "2025-12-31 23:59:59", "--> Буфер SPOOL записан в базу данных, команд: 5 <---", false},
        {"17 | 01.03.2026 | 00:00:00 | ", true, "2026-03-01 00:00:00", "", false},
        {"--> Завершение работы перед выгрузкой Windows <---", false, "", "", false}, // the text alone
        {"17 | 30.02.2026 | 10:00:00 | no such day", false, "", "", false},
        {"17 | 01.03.2026 | 24:00:00 | no such hour", false, "", "", false},
        {"17 | 01.03.2026 | 10:00 | a cut time", false, "", "", false},
        {"x7 | 01.03.2026 | 10:00:00 | no uptime", false, "", "", false},
        {"17 | 01.03.2026 | 10:00:00", false, "", "", false}, // cut before the text
        {"", false, "", "", false},
    };
    // The moment, text and alarm are checked only for lines the parser accepted.
    for (const Case& c : cases) {
        SysLogLine line;
        ASSERT_EQ(ParseSysLogLine(c.line, line), c.valid) << c.line;
        if (!c.valid)
            continue;
        EXPECT_EQ(MomentText(line.Moment), c.moment) << c.line;
        EXPECT_EQ(line.Text, c.text) << c.line;
        EXPECT_EQ(line.Alarm, c.alarm) << c.line;
    }

    // A day file as the service writes it: code page 1251, CR LF, the shutdown line among them.
    test::TempFolder folder;
    const TDateTime day = Moment("2026-03-03 00:00");
    // The day file sits under SYS_LOG and is named year_month_day.log with underscores.
    // folder.Path() is joined without a separator, so it already ends in one.
    EXPECT_EQ(SysLogDayPath(folder.Path(), day), folder.Path() + "SYS_LOG/2026_03_03.log");
    std::vector<SysLogLine> lines;
    std::string error;
    // Before the SYS_LOG folder exists, reading fails and the error names the day's file.
    EXPECT_FALSE(ReadSysLogDay(folder.Path(), day, lines, error));
    EXPECT_NE(error.find("2026_03_03.log"), std::string::npos) << error;
    std::filesystem::create_directories(folder.Path() + "SYS_LOG");
    // The file is written in code page 1251 with CR LF, as the service writes it. The unnumbered
    // shutdown line in the middle must be skipped, leaving two lines.
    test::WriteFileBytes(SysLogDayPath(folder.Path(), day),
                         Utf8ToCp1251("12 | 03.03.2026 | 08:00:01 | Запуск службы приема\r\n"
                                      "--> Завершение работы перед выгрузкой Windows <---\r\n"
                                      "40 | 03.03.2026 | 10:15:30 | *** Сбой чтения сигнала RVF1\r\n"));
    ASSERT_TRUE(ReadSysLogDay(folder.Path(), day, lines, error)) << error;
    ASSERT_EQ(lines.size(), 2u);
    // The Cyrillic text comes back as UTF-8, matching the literal in this source, with no trailing
    // CR.
    EXPECT_EQ(lines[1].Text, "*** Сбой чтения сигнала RVF1");
    EXPECT_EQ(MomentText(lines[1].Moment), "2026-03-03 10:15:30");
    EXPECT_TRUE(lines[1].Alarm);
}

// Fixture for the database tests below. Through test::ViewerSuite it gives them db_ for setup
// statements, conn_ for the viewer's own calls and error_ for their messages.
class ViewerQueries : public test::ViewerSuite<ViewerQueries> {
public:
    static constexpr const char* kDatabasePrefix = "viewer_q";
};

// ParseMomentText takes "YYYY-MM-DD HH:MM", optionally with ":SS", and nothing else. It refuses 29
// February in 2026 (not a leap year), month 13, hour 24, minute 60, a date alone, a one-digit
// hour, a trailing space and text that is no date.
TEST(ViewerTimes, MomentTextsAndPresets)
{
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"2026-03-01 00:00", true},   {"2026-03-01 23:59:59", true}, {"2024-02-29 12:00", true},
        {"2026-02-29 12:00", false},  {"2026-13-01 00:00", false},   {"2026-03-01 24:00", false},
        {"2026-03-01 10:60", false},  {"2026-03-01", false},         {"2026-03-01 1:05", false},
        {"2026-03-01 10:05 ", false}, {"'; DROP TABLE x", false},    {"", false},
    };
    for (const auto& c : cases) {
        TDateTime value = -1;
        EXPECT_EQ(ParseMomentText(c.text, value), c.valid) << c.text;
        if (c.valid) {
            // Only the first 16 characters are compared, because MomentText always adds seconds:
            // "2026-03-01 00:00" reads back as "2026-03-01 00:00:00".
            EXPECT_EQ(MomentText(value).substr(0, 16), std::string(c.text).substr(0, 16)) << c.text;
        }
    }
    // Each preset ends at now and reaches back a fixed length. From 06:30 on 2 March: LastHour
    // starts at 05:30, Shift eight hours back at 22:30 the day before, Day 24 hours back, Week
    // seven days back on 23 February.
    const TDateTime now = Moment("2026-03-02 06:30");
    EXPECT_EQ(MomentText(PresetRange(RangePreset::LastHour, now).From), "2026-03-02 05:30:00");
    EXPECT_EQ(MomentText(PresetRange(RangePreset::Shift, now).From), "2026-03-01 22:30:00");
    EXPECT_EQ(MomentText(PresetRange(RangePreset::Day, now).From), "2026-03-01 06:30:00");
    EXPECT_EQ(MomentText(PresetRange(RangePreset::Week, now).From), "2026-02-23 06:30:00");
    EXPECT_EQ(MomentText(PresetRange(RangePreset::Week, now).To), "2026-03-02 06:30:00");
}

// RecordUnits must list six units. Each caption must equal the matching UnitLongNames entry, and
// each unit's table must exist and yield value columns.
TEST_F(ViewerQueries, UnitsCarryThePagesCaptionsAndTheirTablesExist)
{
    ASSERT_EQ(RecordUnits().size(), 6u);
    for (size_t i = 0; i < RecordUnits().size(); ++i) {
        EXPECT_EQ(RecordUnits()[i].Caption, UnitLongNames()[i]);
        std::vector<std::string> columns;
        EXPECT_EQ(ReadTableColumns(*conn_, RecordUnits()[i].Table, columns, error_), SqlStatus::Ok) << error_;
        EXPECT_FALSE(columns.empty()) << RecordUnits()[i].Table;
        // ReadTableColumns leaves out kMomentColumn, so callers get value columns only.
        EXPECT_EQ(std::count(columns.begin(), columns.end(), kMomentColumn), 0);
    }
    std::vector<std::string> columns;
    ASSERT_EQ(ReadTableColumns(*conn_, "hoursum", columns, error_), SqlStatus::Ok);
    EXPECT_EQ(columns.front(), "VF1");
    EXPECT_EQ(columns.size(), 12u);
}

// CheckColumns accepts a table only if it is a record table in the schema and each wanted name
// matches one of its value columns. Names come back as the schema spells them. An empty wanted
// list means every value column.
TEST_F(ViewerQueries, NamesAreCheckedAgainstTheSchemaAndTheRule)
{
    struct Case {
        std::string table;
        std::vector<std::string> wanted;
        bool accepted;
        // checked holds the expected output on success, in request order.
        std::vector<std::string> checked;
    } cases[] = {
        {"paf_data", {"rvf1", "F2A"}, true, {"RVF1", "F2A"}}, // spelled as the schema does
        {"paf_data", {}, true, {}},                           // every column: checked below
        {"paf_data", {"NOPE"}, false, {}},
        {"paf_data", {"RVF1`, (SELECT 1) AS `x"}, false, {}},
        {"paf_data", {"RecMoment"}, false, {}}, // the time is no value column
        {"paf_data", {""}, false, {}},
        {"nope", {}, false, {}},
        {"paf_data`; DROP TABLE paf_data; -- ", {}, false, {}},
        {"signal", {}, false, {}},           // exists, but holds no records
        {"control_log", {"NPP"}, false, {}}, // moments repeat: no record table
        {"last_state", {"RVF1"}, false, {}}, // one row, no key
        {"", {}, false, {}},
    };
    for (const auto& c : cases) {
        // checked starts with a "stale" entry. On failure the test expects it emptied, and on
        // success expects it replaced, never appended to.
        std::vector<std::string> checked{"stale"};
        error_.clear();
        const SqlStatus status = CheckColumns(*conn_, c.table, c.wanted, checked, error_);
        EXPECT_EQ(status == SqlStatus::Ok, c.accepted) << c.table;
        if (!c.accepted) {
            EXPECT_TRUE(checked.empty());
            EXPECT_FALSE(error_.empty()) << c.table;
        } else if (!c.wanted.empty()) {
            EXPECT_EQ(checked, c.checked);
        } else {
            EXPECT_EQ(checked.size(), 22u);
        }
    }
    // Count still works after the injection-shaped table and column names, so none of them ran as
    // SQL. No rows were inserted, hence 0.
    EXPECT_EQ(db_->Count("paf_data"), 0); // still there
}

// ReadRecordRows puts RecMoment in front of the requested columns and orders the rows by time.
// Both ends of the range are inclusive.
TEST_F(ViewerQueries, RowsOfARangeIncludeBothEdgesInTimeOrder)
{
    // Inserted newest first so that the order comes from the query.
    for (int minute = 10; minute >= 0; --minute)
        db_->Exec("INSERT INTO pu1 (RecMoment, TIN) VALUES ('2026-03-01 10:00' + INTERVAL " + std::to_string(minute) +
                  " MINUTE, " + std::to_string(minute) + ")");
    // The range ends exactly on the row moments 10:02 and 10:05, so both edge rows must appear:
    // four rows with values 2 to 5.
    RecordRequest request{"pu1", {"TIN"}, {Moment("2026-03-01 10:02"), Moment("2026-03-01 10:05")}};
    SqlResult rows;
    ASSERT_EQ(ReadRecordRows(*conn_, request, rows, error_), SqlStatus::Ok) << error_;
    ASSERT_EQ(rows.Columns, (std::vector<std::string>{"RecMoment", "TIN"}));
    std::vector<std::string> seen;
    for (const auto& row : rows.Rows)
        seen.push_back(*row[0] + "=" + *row[1]);
    EXPECT_EQ(seen, (std::vector<std::string>{"2026-03-01 10:02:00=2", "2026-03-01 10:03:00=3", "2026-03-01 10:04:00=4",
                                              "2026-03-01 10:05:00=5"}));
    // One second short of a row on either side leaves it out.
    request.Range = {Moment("2026-03-01 10:02:01"), Moment("2026-03-01 10:04:59")};
    // Moving each end one second inward drops 10:02 and 10:05, leaving 10:03 (value 3) and 10:04.
    ASSERT_EQ(ReadRecordRows(*conn_, request, rows, error_), SqlStatus::Ok);
    ASSERT_EQ(rows.Rows.size(), 2u);
    EXPECT_EQ(*rows.Rows.front()[1], "3");
}

// ReadRecordBlocks passes rows to the sink block by block. For each block size, the joined blocks
// must hold all ten values once each, in key order.
TEST_F(ViewerQueries, BlocksFollowTheKeyWithoutGapsOrRepeats)
{
    test::FillMinutes(*db_, "pkn", "TNK1", "2026-03-01 00:00", 10);
    const RecordRequest request{"pkn", {"TNK1"}, {Moment("2026-03-01 00:00"), Moment("2026-03-02 00:00")}};
    for (const size_t blockRows : {size_t{3}, size_t{5}, size_t{10}, size_t{100}}) {
        std::vector<std::string> values;
        size_t blocks = 0;
        ASSERT_EQ(ReadRecordBlocks(
                      *conn_, request,
                      [&](const SqlResult& block) {
                          ++blocks;
                          // No block may exceed the requested size.
                          EXPECT_LE(block.Rows.size(), blockRows);
                          for (const auto& row : block.Rows)
                              values.push_back(*row[1]);
                          return true;
                      },
                      error_, blockRows),
                  SqlStatus::Ok)
            << error_;
        EXPECT_EQ(values, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"})) << blockRows;
        // The bound allows the blocks that hold ten rows plus one more. For size 3 that is 10/3 +
        // 2 = 5 against the four blocks needed; for size 100 it is 2.
        EXPECT_LE(blocks, 10 / blockRows + 2) << blockRows;
    }
    // A sink that says stop gets no further block.
    size_t blocks = 0;
    // The sink returns true after its first call and false after its second. Reading must stop
    // after two blocks and still report Ok.
    ASSERT_EQ(ReadRecordBlocks(
                  *conn_, request, [&](const SqlResult&) { return ++blocks < 2; }, error_, 3),
              SqlStatus::Ok);
    EXPECT_EQ(blocks, 2u);
}

// ReadTrend cuts the range into equal buckets. For each column it gives one point per bucket that
// has values, with the bucket's minimum, maximum and its offset in seconds from the range start.
TEST_F(ViewerQueries, TrendBucketsKeepEachBucketsMinimumAndMaximum)
{
    // Two hours of minutes, value = minute index; outliers just outside the range must not show.
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-01 10:00", 120);
    // The rows one minute before the range and one second after its end carry -1000 and 1000. Any
    // leak across the edges would show in the first or last bucket's min or max.
    db_->Exec("INSERT INTO paf_data (RecMoment, RVF1) VALUES ('2026-03-01 09:59', -1000), ('2026-03-01 12:00', 1000)");
    // RVF2 only in the second half hour: the other buckets have no point for it.
    db_->Exec(
        "UPDATE paf_data SET RVF2 = RVF1 * 2 WHERE RecMoment >= '2026-03-01 10:30' AND RecMoment < '2026-03-01 11:00'");
    // Two hours (10:00 to 11:59:59) in 4 buckets gives 1800-second buckets. The lowercase rvf2
    // must come back as RVF2.
    TrendRequest request{"paf_data", {"RVF1", "rvf2"}, {Moment("2026-03-01 10:00"), Moment("2026-03-01 11:59:59")}, 4};
    TrendData data;
    ASSERT_EQ(ReadTrend(*conn_, request, data, error_), SqlStatus::Ok) << error_;
    EXPECT_EQ(data.BucketSeconds, 1800);
    ASSERT_EQ(data.Series.size(), 2u);
    EXPECT_EQ(data.Series[1].Column, "RVF2");
    std::vector<std::string> rvf1;
    for (const auto& p : data.Series[0].Points)
        rvf1.push_back(std::to_string(p.Offset) + ":" + std::to_string(int(p.Min)) + ".." + std::to_string(int(p.Max)));
    // Each half-hour bucket holds 30 consecutive minute indexes. The second bucket, for example,
    // runs from 30 to 59 at offset 1800.
    EXPECT_EQ(rvf1, (std::vector<std::string>{"0:0..29", "1800:30..59", "3600:60..89", "5400:90..119"}));
    // RVF2 is twice RVF1 only from 10:30 to 10:59, so its single point lies in the second bucket
    // with min 2*30 = 60 and max 2*59 = 118.
    ASSERT_EQ(data.Series[1].Points.size(), 1u);
    EXPECT_EQ(data.Series[1].Points[0].Offset, 1800);
    EXPECT_EQ(data.Series[1].Points[0].Min, 60);
    EXPECT_EQ(data.Series[1].Points[0].Max, 118);

    // A day into 100 buckets: never more points than buckets, and the extremes survive.
    db_->Exec("DELETE FROM paf_data");
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-02 00:00", 1440);
    db_->Exec("UPDATE paf_data SET RVF1 = -5 WHERE RecMoment = '2026-03-02 13:17'");
    db_->Exec("UPDATE paf_data SET RVF1 = 99999 WHERE RecMoment = '2026-03-02 04:41'");
    // A day in 100 buckets: at most 100 points, rising offsets, and the single-minute extremes -5
    // and 99999 must survive. Keeping each bucket's min and max preserves them where an average
    // would not.
    request = {"paf_data", {"RVF1"}, {Moment("2026-03-02 00:00"), Moment("2026-03-02 23:59")}, 100};
    ASSERT_EQ(ReadTrend(*conn_, request, data, error_), SqlStatus::Ok) << error_;
    const auto& points = data.Series[0].Points;
    EXPECT_LE(points.size(), 100u);
    EXPECT_GE(points.size(), 90u);
    double low = 1e9, high = -1e9;
    for (size_t i = 0; i < points.size(); ++i) {
        low = std::min(low, points[i].Min);
        high = std::max(high, points[i].Max);
        if (i > 0) {
            EXPECT_GT(points[i].Offset, points[i - 1].Offset);
        }
    }
    EXPECT_EQ(low, -5);
    EXPECT_EQ(high, 99999);

    // A column name carrying SQL must fail and leave Series empty, so nothing from the previous
    // successful read is kept.
    request.Columns = {"RVF1) FROM paf_data; --"};
    EXPECT_EQ(ReadTrend(*conn_, request, data, error_), SqlStatus::Failed);
    EXPECT_TRUE(data.Series.empty());
}

TEST_F(ViewerQueries, TheLegendsMeanAndLastSkipNullsGapsAndRowsOutsideTheRange)
{
    // An hour of minutes, value = minute index; ten minutes missing, five NULL, the last one NULL,
    // and rows just outside the range that must not count.
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-01 10:00", 60);
    db_->Exec("DELETE FROM paf_data WHERE RecMoment BETWEEN '2026-03-01 10:20' AND '2026-03-01 10:29'");
    db_->Exec("UPDATE paf_data SET RVF1 = NULL WHERE RecMoment BETWEEN '2026-03-01 10:40' AND '2026-03-01 10:44' "
              "OR RecMoment = '2026-03-01 10:59'");
    db_->Exec("INSERT INTO paf_data (RecMoment, RVF1) VALUES ('2026-03-01 09:59', -1000), ('2026-03-01 11:00', 1000)");
    const TimeRange hour{Moment("2026-03-01 10:00"), Moment("2026-03-01 10:59:59")};
    // In the two-day case, the ±1000 rows outside the hour are inside the range. That gives count
    // 44 + 2 = 46, an unchanged sum of 1256 because -1000 and 1000 cancel, and last value 1000
    // from 11:00. In the hour itself the last value is 58, because 10:59 is NULL.
    struct Case {
        const char* what;
        TimeRange range;
        int buckets;
        long long count;
        double sum;
        std::optional<double> last;
    };
    // 0..58 without 20..29 and 40..44: 44 values, sum 1711 - 245 - 210.
    const Case cases[] = {
        {"minute buckets", hour, 60, 44, 1256, 58},
        {"one bucket", hour, 1, 44, 1256, 58},
        {"hour buckets over two days", {Moment("2026-02-28 12:00"), Moment("2026-03-02 12:00")}, 8, 46, 1256, 1000},
        {"only the gap", {Moment("2026-03-01 10:20"), Moment("2026-03-01 10:29:59")}, 10, 0, 0, std::nullopt},
        {"only NULLs", {Moment("2026-03-01 10:40"), Moment("2026-03-01 10:44:59")}, 10, 0, 0, std::nullopt},
    };
    // Every case also reads RVF2, which never has a value here, to check that an empty column
    // yields a zero count and no last value.
    for (const Case& c : cases) {
        TrendData data;
        ASSERT_EQ(ReadTrend(*conn_, {"paf_data", {"RVF1", "RVF2"}, c.range, c.buckets}, data, error_), SqlStatus::Ok)
            << c.what << ": " << error_;
        ASSERT_EQ(data.Series.size(), 2u) << c.what;
        EXPECT_EQ(data.Series[0].Summary.Count, c.count) << c.what;
        EXPECT_EQ(data.Series[0].Summary.Sum, c.sum) << c.what;
        EXPECT_EQ(data.Series[0].Summary.Last, c.last) << c.what;
        // A column without a value anywhere: nothing to average, no last value.
        EXPECT_EQ(data.Series[1].Summary.Count, 0) << c.what;
        EXPECT_FALSE(data.Series[1].Summary.Last) << c.what;
    }
}

// ReadTrendSignals reads signals of several tables into one TrendData. Series keep the order in
// which they are first named, a repeated signal is dropped, names take the schema's case, and all
// series share one bucket size.
TEST_F(ViewerQueries, SignalsOfSeveralUnitsAreReadIntoOneChartInTheirOrder)
{
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-01 10:00", 60);
    test::FillMinutes(*db_, "pu1", "TPST_1", "2026-03-01 10:30", 60, 1000);
    const TimeRange range{Moment("2026-03-01 10:00"), Moment("2026-03-01 11:59:59")};
    TrendData data;
    // Signals of two units interleaved, one named twice and one in other letter case.
    const std::vector<TrendSignal> signals{
        {"pu1", "TPST_1"}, {"paf_data", "RVF1"}, {"pu1", "tpst_2"}, {"pu1", "TPST_1"}};
    // Two hours in 12 buckets: 7200 / 12 = 600 seconds.
    ASSERT_EQ(ReadTrendSignals(*conn_, signals, range, 12, data, error_), SqlStatus::Ok) << error_;
    EXPECT_EQ(data.BucketSeconds, 600);
    ASSERT_EQ(data.Series.size(), 3u);
    std::vector<std::string> names;
    for (const auto& series : data.Series)
        names.push_back(series.Table + "." + series.Column);
    EXPECT_EQ(names, (std::vector<std::string>{"pu1.TPST_1", "paf_data.RVF1", "pu1.TPST_2"}));
    // Each unit's rows where they are: the conveyor from half past, the flotation for an hour.
    ASSERT_FALSE(data.Series[0].Points.empty());
    // pu1's rows start at 10:30, offset 1800 from the range start, with values counting up from
    // 1000. Its first min is therefore 1000 and its last value 1059.
    EXPECT_EQ(data.Series[0].Points.front().Offset, 1800);
    EXPECT_EQ(data.Series[0].Points.front().Min, 1000);
    EXPECT_EQ(data.Series[0].Summary.Last, 1059);
    // paf_data's hour from 10:00 fills the first six 10-minute buckets, the last ending at value
    // 59.
    ASSERT_EQ(data.Series[1].Points.size(), 6u);
    EXPECT_EQ(data.Series[1].Points.back().Max, 59);
    // TPST_2 has no rows but still gets its place, as an empty series.
    EXPECT_TRUE(data.Series[2].Points.empty());

    // A column one unit lacks is refused with its name, as for one unit.
    EXPECT_EQ(ReadTrendSignals(*conn_, {{"paf_data", "RVF1"}, {"pu1", "RVF1"}}, range, 12, data, error_),
              SqlStatus::Failed);
    EXPECT_NE(error_.find("RVF1"), std::string::npos) << error_;
}

TEST_F(ViewerQueries, ACancelledTrendStopsAndGivesNothingToDraw)
{
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-01 10:00", 120);
    // A cancel that arrived before the read: no statement runs, nothing is drawn.
    const TrendRequest request{
        "paf_data", {"RVF1", "RVF2"}, {Moment("2026-03-01 00:00"), Moment("2026-03-03 00:00")}, 40};
    // With the flag set before the call, no series are produced and the error is the cancel
    // message. After the flag is cleared, the same connection reads normally.
    std::atomic<bool> cancelled{true};
    TrendData data;
    EXPECT_EQ(ReadTrend(*conn_, request, data, error_, &cancelled), SqlStatus::Failed);
    EXPECT_EQ(error_, "Отменено");
    EXPECT_TRUE(data.Series.empty());
    cancelled = false;
    ASSERT_EQ(ReadTrend(*conn_, request, data, error_, &cancelled), SqlStatus::Ok) << error_;
    EXPECT_EQ(data.Series.size(), 2u);
}

TEST_F(ViewerQueries, SignalDescriptionsAreReadAndWrittenForKnownColumnsOnly)
{
    std::vector<SignalInfo> infos;
    ASSERT_EQ(ReadSignalInfo(*conn_, "paf_data", infos, error_), SqlStatus::Ok) << error_;
    EXPECT_TRUE(infos.empty());
    // The column is given in lower case and later found as RVF1, stored as the table spells it.
    ASSERT_EQ(WriteSignalInfo(*conn_, "paf_data", {"rvf1", "м3/ч", "Расход пульпы, секция 1", 0, 1000}, error_),
              SqlStatus::Ok)
        << error_;
    // Low and high scale are both 5 and the description is empty. On reading, the low scale comes
    // back empty.
    ASSERT_EQ(WriteSignalInfo(*conn_, "paf_data", {"RGF1", "т/ч", "", 5, 5}, error_), SqlStatus::Ok) << error_;
    // A name that matches no column of paf_data is refused, so its quote and comment never reach a
    // statement.
    EXPECT_EQ(WriteSignalInfo(*conn_, "paf_data", {"NOPE', 'x') --", "", "", std::nullopt, std::nullopt}, error_),
              SqlStatus::Failed);
    ASSERT_EQ(ReadSignalInfo(*conn_, "paf_data", infos, error_), SqlStatus::Ok) << error_;
    ASSERT_EQ(infos.size(), 2u);
    const SignalInfo* flow = FindSignalInfo(infos, "RVF1");
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->Column, "RVF1") << "stored as the table spells it";
    EXPECT_EQ(flow->ScaleHigh, 1000);
    EXPECT_FALSE(FindSignalInfo(infos, "RGF1")->ScaleLow) << "an empty scale is none";
    // A caption is the description followed by the unit. Without a description it is the column
    // name and unit, and with neither it is the bare name.
    EXPECT_EQ(SignalCaption(infos, "RVF1"), "Расход пульпы, секция 1, м3/ч");
    EXPECT_EQ(SignalCaption(infos, "RGF1"), "RGF1, т/ч");
    EXPECT_EQ(SignalCaption(infos, "RVF2"), "RVF2");
    // A database made before the table: no descriptions, no failure.
    db_->Exec("RENAME TABLE signal_info TO signal_info_away");
    EXPECT_EQ(ReadSignalInfo(*conn_, "paf_data", infos, error_), SqlStatus::Ok) << error_;
    EXPECT_TRUE(infos.empty());
    db_->Exec("RENAME TABLE signal_info_away TO signal_info");
}

// ReadServerNow must agree with the server's NOW(). TDateTime counts days, so the difference times
// 86400 is in seconds, allowed within 5.
TEST_F(ViewerQueries, NowIsTheServersClock)
{
    TDateTime now = 0;
    ASSERT_EQ(ReadServerNow(*conn_, now, error_), SqlStatus::Ok) << error_;
    TDateTime server = 0;
    ASSERT_TRUE(ParseSqlDateTime(db_->Scalar("SELECT NOW()").value_or(""), server));
    EXPECT_NEAR((server - now) * 86400, 0, 5);
}

// Adds journal helpers. Add inserts a control_log row with its texts passed through SqlQuote. Ids
// reads up to 100 filtered rows and returns their Ids in the order read.
class ViewerJournal : public ViewerQueries {
protected:
    void Add(int id, const std::string& moment, int npp, const std::string& text, const std::string& kind, int section,
             const std::string& object)
    {
        db_->Exec(
            "INSERT INTO control_log (Id, RecMoment, NPP, MessageText, MessageKind, Section, ObjectName) VALUES (" +
            std::to_string(id) + ", '" + moment + "', " + std::to_string(npp) + ", " + SqlQuote(text) + ", " +
            SqlQuote(kind) + ", " + std::to_string(section) + ", " + SqlQuote(object) + ")");
    }

    std::vector<long long> Ids(const JournalFilter& filter)
    {
        std::vector<JournalRow> rows;
        EXPECT_EQ(ReadJournal(*conn_, filter, std::nullopt, 100, rows, error_), SqlStatus::Ok) << error_;
        std::vector<long long> ids;
        for (const auto& r : rows)
            ids.push_back(r.Id);
        return ids;
    }
};

// Ties on the moment are broken by NPP and then by Id, both descending. Rows 2 and 3 share 09:00,
// and 3 (NPP 2) comes first. Rows 5 and 6 share 11:00 and NPP 1, and 6 comes first.
TEST_F(ViewerJournal, FiltersAndNewestFirst)
{
    Add(1, "2026-03-01 08:00:00", 1, "Запуск службы приема", "Информация", 0, "");
    Add(2, "2026-03-01 09:00:00", 1, "Нет связи с ПУФ", "Ошибка", 1, "puf");
    Add(3, "2026-03-01 09:00:00", 2, "Загрузка 100% конвейера", "Информация", 6, "pkn");
    Add(4, "2026-03-01 10:00:00", 1, "Загрузка 1000 т", "Информация", 6, "pkn");
    Add(5, "2026-03-01 11:00:00", 1, "Нет связи с ПУ ОМ №1", "Ошибка", 2, "puo1");
    Add(6, "2026-03-01 11:00:00", 1, "a_b\\c", "Ошибка", 2, "puo1");
    // Filters combine, so every condition must hold. "0%" must match only "Загрузка 100%
    // конвейера" and not "Загрузка 1000 т", which it would match if % were a wildcard. The
    // quote-laden object must match nothing rather than every row.
    struct Case {
        const char* what;
        JournalFilter filter;
        std::vector<long long> ids;
    } cases[] = {
        {"all, newest first, ties by NPP then Id", {}, {6, 5, 4, 3, 2, 1}},
        {"from inclusive", {Moment("2026-03-01 10:00"), {}, {}, "", "", ""}, {6, 5, 4}},
        {"to inclusive", {{}, Moment("2026-03-01 09:00"), {}, "", "", ""}, {3, 2, 1}},
        {"section", {{}, {}, 6, "", "", ""}, {4, 3}},
        {"section 0", {{}, {}, 0, "", "", ""}, {1}},
        {"object, letter case ignored", {{}, {}, {}, "PUO1", "", ""}, {6, 5}},
        {"kind", {{}, {}, {}, "", "Ошибка", ""}, {6, 5, 2}},
        {"text", {{}, {}, {}, "", "", "связи"}, {5, 2}},
        {"percent is a letter", {{}, {}, {}, "", "", "0%"}, {3}},
        {"underscore is a letter", {{}, {}, {}, "", "", "_"}, {6}},
        {"backslash is a letter", {{}, {}, {}, "", "", "b\\c"}, {6}},
        {"quote cannot leave the text", {{}, {}, {}, "' OR '1'='1", "", ""}, {}},
        {"all together",
         {Moment("2026-03-01 09:00"), Moment("2026-03-01 10:00"), 6, "pkn", "Информация", "Загрузка"},
         {4, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ids(c.filter), c.ids) << c.what;
}

TEST_F(ViewerJournal, PagesContinueFromTheLastRowShown)
{
    // 25 rows, many sharing a second, so the pages must break ties the same way each time.
    for (int i = 1; i <= 25; ++i)
        Add(i, "2026-03-01 10:00:0" + std::to_string(i % 3), i % 4, "Событие " + std::to_string(i), "Информация", 1,
            "puf");
    std::vector<long long> everything;
    {
        std::vector<JournalRow> rows;
        ASSERT_EQ(ReadJournal(*conn_, {}, std::nullopt, 100, rows, error_), SqlStatus::Ok);
        for (const auto& r : rows)
            everything.push_back(r.Id);
    }
    ASSERT_EQ(everything.size(), 25u);

    // A pager over all rows, ten rows a page.
    JournalPager pager({}, 10);
    std::vector<long long> paged;
    std::vector<size_t> sizes;
    std::vector<long long> firstPage;
    ASSERT_EQ(pager.ReadPage(*conn_, error_), SqlStatus::Ok);
    EXPECT_FALSE(pager.HasNewer());
    for (const auto& r : pager.Rows())
        firstPage.push_back(r.Id);
    // Read a page, keep its rows, and move older until Older reports that there is no older page.
    for (;;) {
        sizes.push_back(pager.Rows().size());
        for (const auto& r : pager.Rows())
            paged.push_back(r.Id);
        if (!pager.Older())
            break;
        ASSERT_EQ(pager.ReadPage(*conn_, error_), SqlStatus::Ok);
    }
    // 25 rows in pages of 10 give 10, 10 and 5. Joined, they must equal the single unpaged read,
    // with no row lost or repeated at a page boundary.
    EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 5}));
    EXPECT_EQ(paged, everything);
    EXPECT_FALSE(pager.HasOlder());
    // PageIndex counts from 0, so the third page is 2.
    EXPECT_EQ(pager.PageIndex(), 2);
    // Back to the newest page.
    EXPECT_TRUE(pager.Newer());
    EXPECT_TRUE(pager.Newer());
    EXPECT_FALSE(pager.Newer());
    ASSERT_EQ(pager.ReadPage(*conn_, error_), SqlStatus::Ok);
    std::vector<long long> again;
    for (const auto& r : pager.Rows())
        again.push_back(r.Id);
    EXPECT_EQ(again, firstPage);
    EXPECT_TRUE(pager.HasOlder());

    // A filtered pager pages only its rows; exactly one page full has no older page.
    JournalFilter filter;
    // The filter matches "Событие 1" and 10 to 19, eleven rows in one page of 11. HasOlder must be
    // false even though the page is full, so the pager does not offer an empty next page.
    filter.Text = "Событие 1"; // 1, 10..19
    JournalPager filtered(filter, 11);
    ASSERT_EQ(filtered.ReadPage(*conn_, error_), SqlStatus::Ok);
    EXPECT_EQ(filtered.Rows().size(), 11u);
    EXPECT_FALSE(filtered.HasOlder());
    EXPECT_FALSE(filtered.Older());
}

TEST_F(ViewerJournal, AFailedPageLeavesThePagerOnThePageShown)
{
    for (int i = 1; i <= 25; ++i)
        Add(i, "2026-03-01 10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00", 0,
            "Событие " + std::to_string(i), "Информация", 1, "puf");
    JournalPager pager({}, 10);
    ASSERT_EQ(pager.ReadPage(*conn_, error_), SqlStatus::Ok);
    // Ids 1 to 25 fall at minutes 10:01 to 10:25, so the newest-first page 0 holds 25 down to 16.
    const long long newest = pager.Rows().front().Id;
    ASSERT_TRUE(pager.Older());
    // After the connection is closed, ReadPage reports ConnectionLost. The pager stays on page 0
    // with its rows, and Older is still available.
    conn_->Close(); // the server is gone while the next page is read
    EXPECT_EQ(pager.ReadPage(*conn_, error_), SqlStatus::ConnectionLost);
    EXPECT_EQ(pager.PageIndex(), 0);
    ASSERT_EQ(pager.Rows().size(), 10u) << "the page shown lost its rows";
    EXPECT_EQ(pager.Rows().front().Id, newest);
    EXPECT_TRUE(pager.HasOlder());
    // Back again: the older page is the second one, not the third.
    ASSERT_TRUE(conn_->Open());
    // After reopening, one step older reaches page 1, starting at row 15 (10:15), not a page
    // beyond it.
    ASSERT_TRUE(pager.Older());
    ASSERT_EQ(pager.ReadPage(*conn_, error_), SqlStatus::Ok);
    EXPECT_EQ(pager.PageIndex(), 1);
    EXPECT_EQ(pager.Rows().front().Moment, "2026-03-01 10:15:00");
}

TEST_F(ViewerJournal, FirstPageReadsThroughTheIndex)
{
    // The plan of the first page of a long journal must walk the RecMoment index, not sort the
    // table (on a short one the server rightly prefers the sort).
    db_->Exec("INSERT INTO control_log (RecMoment, NPP, MessageText) SELECT '2026-03-01' + INTERVAL seq SECOND, "
              "seq % 7, 'Событие' FROM seq_1_to_300000");
    // ANALYZE refreshes the statistics, so the plan reflects the 300000 rows. Rows is used because
    // the statement returns a result set.
    db_->Rows("ANALYZE TABLE control_log");
    SqlResult plan;
    ASSERT_EQ(conn_->Select("EXPLAIN " + JournalStatement({}, std::nullopt, 201), plan), SqlStatus::Ok);
    ASSERT_FALSE(plan.Rows.empty());
    const int key = plan.ColumnIndex("key");
    const int extra = plan.ColumnIndex("Extra");
    ASSERT_GE(key, 0);
    // The first plan row must use the control_log_moment index, and Extra must not mention
    // filesort.
    EXPECT_EQ(plan.Rows[0][key].value_or(""), "control_log_moment");
    EXPECT_EQ(plan.Rows[0][extra].value_or("").find("filesort"), std::string::npos);
}

} // namespace
} // namespace orvex
