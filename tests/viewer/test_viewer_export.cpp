// CSV and orvex-export against the private MariaDB: the header, the order, the values with the
// decimal mark, the separators and quoting, the inclusive range, refused names (nothing
// reaches SQL, no file is left), and the login taken from the viewer's or the service's file
// without writing either.

#include "CsvWriter.h"
#include "DatabaseSuite.h"
#include "ExportCommand.h"
#include "JournalQuery.h"
#include "ServiceSettings.h"
#include "RecordRows.h"
#include "StepExport.h"
#include "TempFolder.h"
#include "WholeFile.h"
#include "ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace orvex {
namespace {

using test::Between;
using test::DatabaseSuite;

// Tests the CSV field helpers and the shift presets directly, then runs orvex-export through
// RunExportCommand against a cleared test database. The ViewerExport fixture's SetUp inserts five
// paf_data rows out of time order and writes the viewer's settings file with the test login into a
// temp folder. Run clears the captured streams, puts --settings for that folder ahead of the
// test's options and passes the suite's database name. Tests compare the exit code, the exact text
// on out and err, the files left in the folder and the database rows. WriteWholeFile and
// ReadRecordBlocks are also driven directly, to show that a window export replaces its target only
// when complete.
TEST(ViewerCsv, FieldsForARussianSpreadsheet)
{
    struct Case {
        std::string in;
        std::string out;
    } texts[] = {
        {"plain", "plain"},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"Запуск службы приема", "Запуск службы приема"},
        {"", ""},
    };
    // Fields that hold ;, a quote or a line break are quoted, with inner quotes doubled; the rest,
    // Cyrillic and empty text included, pass through unchanged.
    for (const auto& c : texts)
        EXPECT_EQ(CsvText(c.in), c.out) << c.in;
    struct NumberCase {
        SqlVariant in;
        std::string out;
    } numbers[] = {
        {"12.5", "12,5"},   {"-0.25", "-0,25"},     {"3", "3"},
        {"1e-05", "1e-05"}, {"1.5e-05", "1,5e-05"}, {std::nullopt, ""},
    };
    // Numbers get a comma for the point; 1e-05 has no point to change, and NULL becomes an empty
    // field.
    for (const auto& c : numbers)
        EXPECT_EQ(CsvNumber(c.in), c.out) << c.in.value_or("NULL");
    std::ostringstream line;
    // WriteCsvLine joins the fields with ; and ends the line but does not quote again, so the
    // field that is already quoted comes out unchanged.
    WriteCsvLine(line, {"a", "1,5", "", "\"x;y\""});
    EXPECT_EQ(line.str(), "a;1,5;;\"x;y\"\n");
}

TEST(ViewerShifts, PresetsAlignToTheShiftsOfTheSettings)
{
    test::TempFolder folder;
    test::WriteFileBytes(folder.File(kViewerSettingsFileName), "[Shifts]\nStart=07:30\nHours=12\n");
    const ShiftPlan shifts = LoadShiftPlan(folder.Path());
    // 07:30 is 7 * 3600 + 1800 = 27000 seconds into the day, so the shifts run 07:30 to 19:30 and
    // 19:30 to 07:30.
    EXPECT_EQ(shifts.StartSeconds, 7 * 3600 + 1800);
    EXPECT_EQ(shifts.Seconds, 12 * 3600);
    struct Case {
        ShiftPreset preset;
        const char* now;
        const char* from;
        const char* to;
    };
    // At 03:00 the current shift began at 19:30 the day before; a previous shift ends one second
    // before the current one starts; a production day begins at the last 07:30 before now.
    const Case cases[] = {
        {ShiftPreset::CurrentShift, "2026-03-02 10:00", "2026-03-02 07:30:00", "2026-03-02 10:00:00"},
        {ShiftPreset::CurrentShift, "2026-03-02 03:00", "2026-03-01 19:30:00", "2026-03-02 03:00:00"},
        {ShiftPreset::PreviousShift, "2026-03-02 10:00", "2026-03-01 19:30:00", "2026-03-02 07:29:59"},
        {ShiftPreset::PreviousShift, "2026-03-02 19:30", "2026-03-02 07:30:00", "2026-03-02 19:29:59"},
        {ShiftPreset::ProductionDay, "2026-03-02 03:00", "2026-03-01 07:30:00", "2026-03-02 03:00:00"},
        {ShiftPreset::ProductionDay, "2026-03-02 22:00", "2026-03-02 07:30:00", "2026-03-02 22:00:00"},
    };
    for (const Case& c : cases) {
        const TimeRange range = ShiftRange(c.preset, test::Moment(c.now), shifts);
        EXPECT_EQ(MomentText(range.From), c.from) << c.now;
        EXPECT_EQ(MomentText(range.To), c.to) << c.now;
    }
    // Unusable settings give the defaults.
    test::WriteFileBytes(folder.File(kViewerSettingsFileName), "[Shifts]\nStart=7\nHours=7\n");
    const ShiftPlan defaults = LoadShiftPlan(folder.Path());
    EXPECT_EQ(defaults.StartSeconds, 8 * 3600);
    EXPECT_EQ(defaults.Seconds, 8 * 3600);
}

class ViewerExport : public DatabaseSuite<ViewerExport, Between::Clear> {
public:
    static constexpr const char* kDatabasePrefix = "viewer_x";

protected:
    void SetUp() override
    {
        DatabaseSuite::SetUp();
        if (!Ready())
            return;
        // Inserted out of order; values with fractions, a negative one and a NULL.
        db_->Exec("INSERT INTO paf_data (RecMoment, RVF1, RGF1, F1A) VALUES "
                  "('2026-03-01 10:02', 3.25, NULL, 1), ('2026-03-01 10:00', 1.5, -0.25, 1), "
                  "('2026-03-01 10:01', 2, 100000.125, 1), ('2026-03-01 10:03', 4, 4, 1), "
                  "('2026-03-01 09:59', 99, 99, 1)");
        // Run reads the login from this file, which is how every export reaches the suite's
        // database.
        WriteLogin(kViewerSettingsFileName, test::TestLogin());
    }

    void WriteLogin(const std::string& fileName, const ViewerLogin& login)
    {
        // Both the viewer's and the service's files are written through ServiceSettings, so either
        // one holds the same login fields.
        ServiceSettings settings;
        settings.HostName = login.HostName;
        settings.Login = login.Login;
        settings.Password = login.Password;
        ASSERT_TRUE(settings.SaveSettings(folder_.File(fileName)));
    }

    // Runs the command; out and err keep what it wrote.
    int Run(std::vector<std::string> args)
    {
        out_.str("");
        err_.str("");
        // The suite's database name is passed as the command's database argument, next to the
        // folder's settings.
        args.insert(args.begin(), {"--settings", folder_.Path()});
        return RunExportCommand(args, db_->Name(), out_, err_);
    }

    test::TempFolder folder_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(ViewerExport, HeaderRowsInTimeOrderRangeInclusive)
{
    // rvf1 matches RVF1 and the header uses the stored name. The range keeps both 10:00 and 10:02
    // but neither 09:59 nor 10:03. Rows come in time order whatever their insert order, and the
    // NULL becomes an empty field.
    ASSERT_EQ(Run({"--table", "paf_data", "--from", "2026-03-01 10:00", "--to", "2026-03-01 10:02", "--columns",
                   "rvf1,RGF1"}),
              kExportOk)
        << err_.str();
    EXPECT_EQ(out_.str(), "RecMoment;RVF1;RGF1\n"
                          "2026-03-01 10:00:00;1,5;-0,25\n"
                          "2026-03-01 10:01:00;2;100000,125\n"
                          "2026-03-01 10:02:00;3,25;\n");
    EXPECT_EQ(err_.str(), "");

    // Without --columns: every column of numbers in table order; an empty range gives the header.
    ASSERT_EQ(Run({"--table", "paf_data", "--from", "2026-03-01 10:03", "--to", "2026-03-01 10:03"}), kExportOk);
    std::istringstream lines(out_.str());
    std::string header, row, rest;
    std::getline(lines, header);
    std::getline(lines, row);
    EXPECT_FALSE(std::getline(lines, rest));
    EXPECT_EQ(header.rfind("RecMoment;RVF1;RVF2;RGF1;", 0), 0u) << header;
    // 22 separators mean RecMoment plus 22 number columns.
    EXPECT_EQ(std::count(header.begin(), header.end(), ';'), 22);
    // RVF2 was never set, so its field is empty.
    EXPECT_EQ(row.rfind("2026-03-01 10:03:00;4;;4;", 0), 0u) << row;
    // hoursum has no rows, so only the header comes out.
    ASSERT_EQ(Run({"--table", "hoursum", "--from", "2026-03-01 10:03", "--to", "2026-03-01 10:03", "--columns", "VF1"}),
              kExportOk);
    EXPECT_EQ(out_.str(), "RecMoment;VF1\n");
}

TEST_F(ViewerExport, ToAFileWrittenWhole)
{
    const std::string path = folder_.File("report.csv");
    ASSERT_EQ(Run({"--table", "paf_data", "--from", "2026-03-01 09:00", "--to", "2026-03-01 11:00", "--columns", "F1A",
                   "--out", path}),
              kExportOk)
        << err_.str();
    // With --out nothing goes to out, and the temporary .part file is gone once the file is in
    // place.
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(test::ReadFileBytes(path), "RecMoment;F1A\n2026-03-01 09:59:00;1\n2026-03-01 10:00:00;1\n"
                                         "2026-03-01 10:01:00;1\n2026-03-01 10:02:00;1\n2026-03-01 10:03:00;1\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

TEST_F(ViewerExport, ColumnsTypedWithSpacesAfterTheCommas)
{
    ASSERT_EQ(Run({"--table", "paf_data", "--from", "2026-03-01 10:00", "--to", "2026-03-01 10:00", "--columns",
                   "RVF1, RGF1"}),
              kExportOk)
        << err_.str();
    // The spaces after the commas are trimmed before the names are matched.
    EXPECT_EQ(out_.str(), "RecMoment;RVF1;RGF1\n2026-03-01 10:00:00;1,5;-0,25\n");
}

TEST_F(ViewerExport, AWindowExportIsWholeOrLeavesNoFile)
{
    // What the viewer's pages write through: a cancelled or failed export leaves neither a cut-off
    // file under the chosen name nor its temporary one, and an older file there stays as it was.
    const RecordRequest request{
        "paf_data", {"RVF1"}, {test::Moment("2026-03-01 09:00"), test::Moment("2026-03-01 11:00")}};
    struct Case {
        const char* what;
        bool cancel;
        bool failWrite;
        SqlStatus status;
        const char* error;
    };
    const Case cases[] = {
        {"whole", false, false, SqlStatus::Ok, ""},
        {"cancelled after the first block", true, false, SqlStatus::Failed, kExportCancelled},
        {"the writer fails", false, true, SqlStatus::Failed, "disk full"},
    };
    for (const Case& c : cases) {
        // Each case writes under its own file name.
        const std::string path = folder_.File(std::string("window-") +
                                              (c.cancel      ? "c"
                                               : c.failWrite ? "f"
                                                             : "w") +
                                              ".csv");
        // An existing file that a failed or cancelled export must leave unchanged.
        test::WriteFileBytes(path, "older file\n");
        std::atomic<bool> cancelled{false};
        std::string error;
        const SqlStatus status = WriteWholeFile(
            path,
            [&](std::ostream& out, std::string& writeError) {
                Database db(db_->Name());
                ApplyLogin(db, test::TestLogin());
                EXPECT_TRUE(db.Open());
                // One row a block: the cancel arrives while rows are still to come.
                const SqlStatus read = ReadRecordBlocks(
                    db, request,
                    [&](const SqlResult& block) {
                        for (const auto& row : block.Rows)
                            WriteCsvLine(out, {row[0].value_or(""), CsvNumber(row[1])});
                        // The flag is raised inside the first block, after that block's row is
                        // written; returning false ends the read.
                        if (c.cancel)
                            cancelled = true;
                        return !cancelled.load();
                    },
                    writeError, 1);
                // The writer's failure is reported after all rows were read, with its own text.
                if (c.failWrite) {
                    writeError = "disk full";
                    return SqlStatus::Failed;
                }
                return read;
            },
            error, &cancelled);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_FALSE(std::filesystem::exists(path + ".part")) << c.what;
        if (c.status == SqlStatus::Ok) {
            // The callback writes no header, only the rows.
            EXPECT_EQ(test::ReadFileBytes(path),
                      "2026-03-01 09:59:00;99\n2026-03-01 10:00:00;1,5\n2026-03-01 10:01:00;2\n"
                      "2026-03-01 10:02:00;3,25\n2026-03-01 10:03:00;4\n")
                << c.what;
        } else {
            EXPECT_EQ(test::ReadFileBytes(path), "older file\n") << c.what;
        }
    }
}

TEST_F(ViewerExport, StepsGiveMeanLowestAndHighestAndNoLineWithoutRows)
{
    struct Case {
        std::vector<std::string> step;
        const char* expected;
    };
    // The 09:00 hour holds only the 09:59 row, and the 10:00 hour holds 1.5, 2, 3.25 and 4: 10.75
    // / 4 = 2.6875. The 08:00 shift of 12 hours holds all five: (99 + 10.75) / 5 = 21.95. Without
    // --agg the columns are mean, lowest and highest; with --agg they follow its order.
    const Case cases[] = {
        {{"--step", "1h", "--agg", "avg,min,max"},
         "RecMoment;RVF1_avg;RVF1_min;RVF1_max\n"
         "2026-03-01 09:00:00;99;99;99\n"
         "2026-03-01 10:00:00;2,6875;1,5;4\n"},
        {{"--step", "15m", "--agg", "max,avg"},
         "RecMoment;RVF1_max;RVF1_avg\n"
         "2026-03-01 09:45:00;99;99\n"
         "2026-03-01 10:00:00;4;2,6875\n"},
        {{"--step", "shift", "--shift-start", "08:00", "--shift-hours", "12"},
         "RecMoment;RVF1_avg;RVF1_min;RVF1_max\n"
         "2026-03-01 08:00:00;21,95;1,5;99\n"},
        {{"--step", "1d", "--agg", "min"}, "RecMoment;RVF1_min\n2026-03-01 00:00:00;1,5\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--table", "paf_data",         "--from",    "2026-03-01 00:00",
                                         "--to",    "2026-03-01 23:59", "--columns", "RVF1"};
        args.insert(args.end(), c.step.begin(), c.step.end());
        ASSERT_EQ(Run(args), kExportOk) << err_.str();
        EXPECT_EQ(out_.str(), c.expected) << c.step[1];
    }
    // Steps that do not divide a day, unknown aggregates and shift settings without a step.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"--step", "7h"},
                                                                 {"--step", "0m"},
                                                                 {"--step", "1h", "--agg", "sum"},
                                                                 {"--step", "1h", "--agg", "avg,avg"},
                                                                 {"--step", "shift", "--shift-hours", "7"},
                                                                 {"--step", "shift", "--shift-start", "25:00"},
                                                                 {"--agg", "avg"}}) {
        std::vector<std::string> args = {"--table",          "paf_data", "--from",
                                         "2026-03-01 00:00", "--to",     "2026-03-01 23:59"};
        args.insert(args.end(), bad.begin(), bad.end());
        // Each refused form must exit with a usage error and print nothing on out.
        EXPECT_EQ(Run(args), kExportUsageError) << bad.back();
        EXPECT_EQ(out_.str(), "") << bad.back();
    }
}

TEST_F(ViewerExport, DescriptionsAndUnitsAsASecondHeaderLine)
{
    // The description holds a semicolon, so its header field is quoted; RGF1 has no description
    // and shows its name.
    db_->Exec("INSERT INTO signal_info (TableName, ColumnName, Unit, Description) VALUES "
              "('paf_data', 'RVF1', 'м3/ч', 'Расход пульпы; секция 1')");
    ASSERT_EQ(Run({"--table", "paf_data", "--from", "2026-03-01 10:00", "--to", "2026-03-01 10:00", "--columns",
                   "RVF1,RGF1", "--describe"}),
              kExportOk)
        << err_.str();
    EXPECT_EQ(out_.str(), "RecMoment;RVF1;RGF1\n"
                          "Дата, время;\"Расход пульпы; секция 1, м3/ч\";RGF1\n"
                          "2026-03-01 10:00:00;1,5;-0,25\n");
    ASSERT_EQ(Run({"--table", "paf_data", "--from", "2026-03-01 10:00", "--to", "2026-03-01 10:00", "--columns", "RVF1",
                   "--step", "1h", "--agg", "avg,max", "--describe"}),
              kExportOk)
        << err_.str();
    // Aggregated columns add the aggregate's word after the unit.
    EXPECT_EQ(out_.str(),
              "RecMoment;RVF1_avg;RVF1_max\n"
              "Дата, время;\"Расход пульпы; секция 1, м3/ч, среднее\";\"Расход пульпы; секция 1, м3/ч, наибольшее\"\n"
              "2026-03-01 10:00:00;1,5;1,5\n");
}

TEST_F(ViewerExport, RebuildHoursReplacesStaleRangesOfThePeriod)
{
    // Minute rows of two hours; trend_hour still holds what an earlier, since restored, table
    // gave: a wrong range for 10:00, and a range for 12:00 whose rows are gone.
    test::FillMinutes(*db_, "pu1", "TPST_1", "2026-03-01 10:00", 120);
    db_->Exec("INSERT INTO trend_hour (TableName, ColumnName, HourMoment, LowValue, HighValue) VALUES "
              "('pu1', 'TPST_1', '2026-03-01 10:00', -500, 500), ('pu1', 'TPST_1', '2026-03-01 12:00', 1, 2), "
              "('pu1', 'TPST_1', '2026-03-01 14:00', 7, 8), ('pu2', 'TPST_1', '2026-03-01 10:00', 3, 4)");
    // Rebuilding 10:00 to 12:59 gives 0 to 59 and 60 to 119 from the rows and drops the 12:00
    // range, whose hour has no rows. The 14:00 row and table pu2, which lie outside the request,
    // stay as they were.
    ASSERT_EQ(Run({"--table", "pu1", "--from", "2026-03-01 10:00", "--to", "2026-03-01 12:59", "--rebuild-hours"}),
              kExportOk)
        << err_.str();
    EXPECT_NE(out_.str().find("2 hours"), std::string::npos) << out_.str();
    EXPECT_EQ(db_->Rows("SELECT TableName, HourMoment, LowValue, HighValue FROM trend_hour WHERE ColumnName = 'TPST_1' "
                        "ORDER BY TableName, HourMoment"),
              (std::vector<std::string>{"pu1|2026-03-01 10:00:00|0|59", "pu1|2026-03-01 11:00:00|60|119",
                                        "pu1|2026-03-01 14:00:00|7|8", "pu2|2026-03-01 10:00:00|3|4"}));
    // Only the units' minute tables have hourly ranges.
    EXPECT_EQ(Run({"--table", "hoursum", "--from", "2026-03-01 10:00", "--to", "2026-03-01 12:59", "--rebuild-hours"}),
              kExportFailed);
    EXPECT_EQ(Run({"--table", "pu1", "--from", "2026-03-01 10:00", "--to", "2026-03-01 12:59", "--rebuild-hours",
                   "--step", "1h"}),
              kExportUsageError);
}

TEST_F(ViewerExport, RefusedNamesAndArguments)
{
    const std::string path = folder_.File("refused.csv");
    // A backtick in a column list is refused as an unknown column, and one in a table name as an
    // invalid name; a quote in a moment fails the moment format.
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string message;
    } cases[] = {
        {{"--table", "nope"}, kExportFailed, "nope"},
        {{"--table", "paf_data", "--columns", "RVF1,NOPE"}, kExportFailed, "NOPE"},
        {{"--table", "paf_data", "--columns", "RVF1,"}, kExportFailed, "Нет столбца"},
        {{"--table", "paf_data", "--columns", "RVF1`,(SELECT SLEEP(5)),`RVF2"}, kExportFailed, "Нет столбца"},
        {{"--table", "paf_data`; DROP TABLE paf_data; -- "}, kExportFailed, "Недопустимое имя таблицы"},
        {{"--table", "signal"}, kExportFailed, "signal"}, // no records in it
        {{"--table", "paf_data", "--from", "2026-03-01 10:00:00'"}, kExportUsageError, "yyyy-mm-dd hh:nn"},
        {{"--table", "paf_data", "--from", "2026-03-02 00:00"}, kExportUsageError, "before"},
        {{"--table", "paf_data", "--bogus", "1"}, kExportUsageError, "--bogus"},
        {{"--table"}, kExportUsageError, "needs a value"},
    };
    for (const auto& c : cases) {
        // A later option wins, so each case can replace the range.
        std::vector<std::string> args = {"--from", "2026-03-01 00:00", "--to", "2026-03-01 23:59", "--out", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(args), c.exit) << args[7];
        EXPECT_NE(err_.str().find(c.message), std::string::npos) << err_.str();
        // No case may leave the output file or its temporary file.
        EXPECT_FALSE(std::filesystem::exists(path)) << args[7];
        EXPECT_FALSE(std::filesystem::exists(path + ".part")) << args[7];
    }
    // paf_data still holds its five rows, so no statement passed inside a name was run.
    EXPECT_EQ(db_->Count("paf_data"), 5);
    // --help succeeds and describes the separator and the decimal mark.
    EXPECT_EQ(Run({"--help"}), kExportOk);
    EXPECT_NE(out_.str().find("separated by \";\""), std::string::npos);
    EXPECT_NE(out_.str().find("\",\" as the decimal mark"), std::string::npos);
}

TEST_F(ViewerExport, LoginFromTheViewersOrTheServicesFileNeitherWritten)
{
    // The service's file with a login that cannot work: the viewer's own file wins.
    ViewerLogin wrong = test::TestLogin();
    wrong.Login = "nobody_here";
    WriteLogin(kServiceSettingsFileName, wrong);
    const std::string own = folder_.File(kViewerSettingsFileName);
    const std::string service = folder_.File(kServiceSettingsFileName);
    // The saved settings file is readable and writable by its owner only.
    EXPECT_EQ(test::ModeOf(own), 0600u);
    const std::string ownBefore = test::ReadFileBytes(own);
    const std::string serviceBefore = test::ReadFileBytes(service);
    const std::vector<std::string> args = {"--table", "paf_data",         "--from",    "2026-03-01 10:00",
                                           "--to",    "2026-03-01 10:00", "--columns", "RVF1"};
    ASSERT_EQ(Run(args), kExportOk) << err_.str();
    EXPECT_EQ(out_.str(), "RecMoment;RVF1\n2026-03-01 10:00:00;1,5\n");

    // Without the viewer's file the service's is read: here its wrong login fails clearly.
    std::filesystem::remove(own);
    // Without the viewer's file the wrong service login fails, with a connection message.
    EXPECT_EQ(Run(args), kExportFailed);
    EXPECT_NE(err_.str().find("cannot connect"), std::string::npos) << err_.str();
    // The error text must not hold the password; std::string::find finds an empty needle at 0, so
    // a single control byte is searched for in that case.
    EXPECT_EQ(err_.str().find(test::TestLogin().Password.empty() ? "\x01" : test::TestLogin().Password),
              std::string::npos);
    WriteLogin(kServiceSettingsFileName, test::TestLogin());
    const std::string serviceGood = test::ReadFileBytes(service);
    // With a good login in the service's file the run succeeds and leaves that file byte for byte
    // as it was saved.
    ASSERT_EQ(Run(args), kExportOk) << err_.str();
    EXPECT_EQ(test::ReadFileBytes(service), serviceGood);
    EXPECT_NE(serviceBefore, "");
    EXPECT_NE(ownBefore, "");

    // No file at all.
    std::filesystem::remove(service);
    EXPECT_EQ(Run(args), kExportFailed);
    // With neither file present, the error names the service's file.
    EXPECT_NE(err_.str().find("ORVEX_Service.INI"), std::string::npos) << err_.str();
}

TEST_F(ViewerExport, PlantFromTheSettingsOrTheOptionOverAServerList)
{
    // The settings name the plant and list a dead server before the real one.
    ServiceSettings settings;
    const ViewerLogin login = test::TestLogin();
    // The first listed server cannot be reached, so success shows that the command goes on to the
    // next one.
    settings.HostName = "127.0.0.1:1, " + login.HostName;
    settings.Login = login.Login;
    settings.Password = login.Password;
    settings.Database = db_->Name();
    ASSERT_TRUE(settings.SaveSettings(folder_.File(kViewerSettingsFileName)));
    const std::vector<std::string> range = {
        "--settings",       folder_.Path(), "--table",          "paf_data",  "--from",
        "2026-03-01 10:00", "--to",         "2026-03-01 10:00", "--columns", "RVF1"};
    auto run = [&](std::vector<std::string> extra) {
        out_.str("");
        err_.str("");
        extra.insert(extra.begin(), range.begin(), range.end());
        // No database name is passed, so it has to come from the settings or from --database.
        return RunExportCommand(extra, "", out_, err_);
    };
    ASSERT_EQ(run({}), kExportOk) << err_.str();
    EXPECT_EQ(out_.str(), "RecMoment;RVF1\n2026-03-01 10:00:00;1,5\n");
    // --database overrides the settings, and the error names the missing database.
    EXPECT_EQ(run({"--database", "orvex_no_such_plant"}), kExportFailed);
    EXPECT_NE(err_.str().find("orvex_no_such_plant"), std::string::npos) << err_.str();
    settings.Database = "orvex_no_such_plant";
    ASSERT_TRUE(settings.SaveSettings(folder_.File(kViewerSettingsFileName)));
    // With the settings naming a missing database, the option alone reaches the real one.
    ASSERT_EQ(run({"--database", db_->Name()}), kExportOk) << err_.str();
    EXPECT_EQ(out_.str(), "RecMoment;RVF1\n2026-03-01 10:00:00;1,5\n");
}

TEST_F(ViewerExport, JournalCsvKeepsTextsWhole)
{
    // The first text holds a semicolon and quotes; the second row has a NULL kind and a NULL
    // object.
    db_->Exec("INSERT INTO control_log (RecMoment, NPP, MessageText, MessageKind, Section, ObjectName) VALUES "
              "('2026-03-01 10:00', 1, 'Нет связи; повтор \"скоро\"', 'Ошибка', 1, 'puf'), "
              "('2026-03-01 11:00', 1, 'Запуск службы приема', NULL, 0, NULL)");
    Database conn(db_->Name());
    ApplyLogin(conn, test::TestLogin());
    ASSERT_TRUE(conn.Open());
    std::ostringstream out;
    std::string error;
    // An empty filter exports every entry: the byte order mark first, the newest entry first,
    // NULLs as empty fields, and the first text quoted with its quotes doubled.
    ASSERT_EQ(ExportJournalCsv(conn, {}, out, error), SqlStatus::Ok) << error;
    EXPECT_EQ(out.str(), std::string(kUtf8ByteOrderMark) +
                             "RecMoment;NPP;Section;ObjectName;MessageKind;MessageText\n"
                             "2026-03-01 11:00:00;1;0;;;Запуск службы приема\n"
                             "2026-03-01 10:00:00;1;1;puf;Ошибка;\"Нет связи; повтор \"\"скоро\"\"\"\n");
}

} // namespace
} // namespace orvex
