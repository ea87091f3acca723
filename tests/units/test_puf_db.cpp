// The signal-set load and the hourly sums against the private MariaDB.

#include "DatabaseSuite.h"
#include "DateTime.h"
#include "FakeServiceContext.h"
#include "HourSums.h"
#include "Puf_ctrl.h"
#include "PufTestSupport.h"
#include "RecordingNotifier.h"
#include "ServiceCore.h"

#include <filesystem>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// Fixture for the signal-set tests: DatabaseSuite supplies db_ under the prefix puf_db, and each
// test also gets its own work connection, fake context and notifier.
class PufDatabase : public DatabaseSuite<PufDatabase, Between::Rebuild> {
public:
    static constexpr const char* kDatabasePrefix = "puf_db";

protected:
    void SetUp() override
    {
        DatabaseSuite::SetUp();
        // When the suite is not Ready, SetUp returns before work_ is made, so work_ stays null.
        if (!Ready())
            return;
        work_ = std::make_unique<Database>(db_->Name());
        ASSERT_TRUE(OpenWork(*work_)) << work_->LastError();
        // Events from opening the connection are taken here, so later TakeEvents calls see only
        // the test's own.
        TakeEvents();
    }

    void InsertSignal(const std::string& name, int devNum, int addr, int kind)
    {
        // Values are positional in the table's column order: the literal 1 and 2 fill BlockNum and
        // PropNum, and the trailing zeros fill InverseBytes and InverseWords, matching the column
        // list selected in the first test.
        db_->Exec("insert into `signal` VALUES ('" + name + "', " + std::to_string(devNum) + ", 1, 2, " +
                  std::to_string(addr) + ", " + std::to_string(kind) + ", 0, 0)");
    }

    std::unique_ptr<Database> work_;
    FakeServiceContext context;
    RecordingNotifier notifier;
};

TEST_F(PufDatabase, EmptySignalTableTakesTheMinuteTableColumns)
{
    // The minute table is recreated with just three signal columns, and the empty signal table
    // makes LoadSignals build the set from them.
    db_->Exec("drop table paf_data");
    db_->Exec("create table paf_data (RecMoment DATETIME NOT NULL PRIMARY KEY, ZRRS1 DOUBLE, F1A DOUBLE, F2A DOUBLE)");
    TPUF_control puf(context, "puf.INI");
    int refreshed = 0;
    puf.SetSignalViewRefresh([&] { ++refreshed; });
    ASSERT_TRUE(puf.LoadSignals(*work_));
    EXPECT_TRUE(puf.Loaded());
    EXPECT_EQ(refreshed, 1);

    // Besides the three columns, the set holds _ZRRS1, a twin of ZRRS1, and the four KDR/KDP
    // signals with and without a leading underscore.
    const std::vector<std::string> expected{"ZRRS1", "_ZRRS1", "F1A",   "F2A",   "KDR1",  "KDR2",
                                            "KDP1",  "KDP2",   "_KDR1", "_KDR2", "_KDP1", "_KDP2"};
    ASSERT_EQ(puf.SignalNames, expected);
    for (const TSignalSet& s : puf.Signals) {
        SCOPED_TRACE(s.SignalName);
        // Names containing 2, such as F2A or _KDP2, are on device 1; the rest, such as ZRRS1, are
        // on device 2.
        const bool two = s.SignalName.find('2') != std::string::npos;
        EXPECT_EQ(s.DevNum, two ? 1 : 2);
        EXPECT_EQ(s.Addr, 258);
        EXPECT_EQ(s.Kind, 1);
        EXPECT_TRUE(s.InverseBytes);
        EXPECT_FALSE(s.InverseWords);
        ASSERT_EQ(s.Calibration.Size, 2);
        EXPECT_EQ(s.Calibration.AVal[1], 100);
        EXPECT_EQ(s.Calibration.FVal[1], 100);
    }
    // The generated set is written back: one signal row per name and two calibration points, 0|0
    // and 100|100, for each, so 12 × 2 = 24 kalibr rows.
    EXPECT_EQ(db_->Count("signal"), 12);
    EXPECT_EQ(db_->Rows("select SignalName, DevNum, BlockNum, PropNum, Addr, Kind, InverseBytes, InverseWords "
                        "from `signal` where SignalName='F2A'"),
              std::vector<std::string>{"F2A|1|1|2|258|1|1|0"});
    EXPECT_EQ(db_->Scalar("select count(*) from kalibr where ObjectName='paf_data'"), "24");
    EXPECT_EQ(db_->Rows("select AVal, FVal from kalibr where SignalName='_KDP2' order by AVal"),
              (std::vector<std::string>{"0|0", "100|100"}));

    // A second start finds the rows and creates nothing more.
    TPUF_control second(context, "puf.INI");
    ASSERT_TRUE(second.LoadSignals(*work_));
    EXPECT_EQ(second.SignalCount(), 12);
    EXPECT_EQ(db_->Count("signal"), 12);
    EXPECT_EQ(db_->Count("kalibr"), 24);
}

TEST_F(PufDatabase, MissingChannelsAddedAndCalibrationLoadedSorted)
{
    // Rows already in the signal table are kept, and only the missing generated names are added,
    // giving 11: ZRRS1, RVF1, _ZRRS1 and the eight KD signals.
    InsertSignal("ZRRS1", 2, 500, 1);
    InsertSignal("RVF1", 1, 20, 0);
    db_->Exec("insert into kalibr VALUES ('paf_data', 'RVF1', 20, 400), ('paf_data', 'RVF1', 0, 0), "
              "('paf_data', 'RVF1', 10, 100), ('other', 'RVF1', 5, 5)");
    TPUF_control puf(context, "puf.INI");
    ASSERT_TRUE(puf.LoadSignals(*work_));

    EXPECT_EQ(puf.SignalCount(), 11);
    const int kd = FindSignalName(puf.SignalNames, "_KDP2");
    ASSERT_GE(kd, 0);
    EXPECT_EQ(puf.Signals[kd].DevNum, 2);
    EXPECT_EQ(puf.Signals[kd].BlockNum, 29);
    EXPECT_EQ(puf.Signals[kd].PropNum, 3);
    EXPECT_EQ(puf.Signals[kd].Addr, 7427);
    EXPECT_EQ(puf.Signals[kd].Kind, 0);
    const int kdr = FindSignalName(puf.SignalNames, "KDR1");
    ASSERT_GE(kdr, 0);
    EXPECT_EQ(puf.Signals[kdr].Addr, 7426);
    // _ZRRS1 takes its device and address, 2 and 500, from the stored ZRRS1 row.
    const int channel = FindSignalName(puf.SignalNames, "_ZRRS1");
    ASSERT_GE(channel, 0);
    EXPECT_EQ(puf.Signals[channel].DevNum, 2);
    EXPECT_EQ(puf.Signals[channel].Addr, 500);

    // Only points whose ObjectName is paf_data are loaded, so the 'other' row is left out; the
    // remaining three come back ordered by AVal, 0, 10, 20, whatever their insertion order.
    const int rvf = FindSignalName(puf.SignalNames, "RVF1");
    const CalibrationTable& table = puf.Signals[rvf].Calibration;
    ASSERT_EQ(table.Size, 3);
    EXPECT_EQ(table.AVal[0], 0);
    EXPECT_EQ(table.AVal[1], 10);
    EXPECT_EQ(table.FVal[2], 400);
}

TEST_F(PufDatabase, TooManySignalsLoadNothing)
{
    // 101 signal rows are over the limit: the load fails as a whole, and neither table gains rows.
    for (int i = 0; i < 101; ++i)
        InsertSignal("S" + std::to_string(i), 1, i, 0);
    TPUF_control puf(context, "puf.INI");
    EXPECT_FALSE(puf.LoadSignals(*work_));
    EXPECT_FALSE(puf.Loaded());
    EXPECT_EQ(puf.SignalCount(), 0);
    EXPECT_TRUE(Contains(TakeEvents(), "### Слишком много сигналов ###"));
    EXPECT_EQ(db_->Count("signal"), 101);
    EXPECT_EQ(db_->Count("kalibr"), 0);
}

TEST_F(PufDatabase, UnsafeNamesRefusedAtLoad)
{
    InsertSignal("RVF1", 1, 20, 0);
    // This name carries '=', ',' and spaces; it is skipped with an event, RVF1 still loads, and no
    // calibration rows are made for it.
    db_->Exec("insert into `signal` VALUES ('RVF2=0, X', 1, 1, 2, 22, 0, 0, 0)");
    TPUF_control puf(context, "puf.INI");
    ASSERT_TRUE(puf.LoadSignals(*work_));
    EXPECT_EQ(FindSignalName(puf.SignalNames, "RVF2=0, X"), -1);
    EXPECT_GE(FindSignalName(puf.SignalNames, "RVF1"), 0);
    EXPECT_TRUE(Contains(TakeEvents(), "### Недопустимое имя сигнала 'RVF2=0, X' пропущено ###"));
    EXPECT_EQ(db_->Scalar("select count(*) from kalibr where SignalName like 'RVF2%'"), "0");
}

TEST_F(PufDatabase, CalibrationCutAfter511Points)
{
    InsertSignal("RVF1", 1, 20, 0);
    std::string values;
    // Points go in with AVal from 514 down to 0; the load orders by AVal before cutting at 511, so
    // the kept points are AVal 0 to 510 and AVal[510] is 510.
    for (int i = 0; i < 515; ++i)
        values += std::string(i ? ", " : "") + "('paf_data', 'RVF1', " + std::to_string(514 - i) + ", " +
                  std::to_string(i) + ")";
    db_->Exec("insert into kalibr VALUES " + values);
    TPUF_control puf(context, "puf.INI");
    ASSERT_TRUE(puf.LoadSignals(*work_));
    const CalibrationTable& table = puf.Signals[FindSignalName(puf.SignalNames, "RVF1")].Calibration;
    EXPECT_EQ(table.Size, 511);
    EXPECT_EQ(table.AVal[510], 510);
    EXPECT_TRUE(Contains(TakeEvents(), "### Калибровка сигнала RVF1: больше 511 точек, остальные не загружены ###"));
}

TEST_F(PufDatabase, DatabaseFailureKeepsTheSetUnloaded)
{
    // Without kalibr the calibration read fails and the whole load is dropped: Loaded stays false
    // and no signals remain.
    db_->Exec("drop table kalibr");
    InsertSignal("RVF1", 1, 20, 0);
    TPUF_control puf(context, "puf.INI");
    EXPECT_FALSE(puf.LoadSignals(*work_));
    EXPECT_FALSE(puf.Loaded());
    EXPECT_EQ(puf.SignalCount(), 0);
}

// ---------------------------------------------------------------- hourly sums

class PufHourSums : public PufDatabase {
protected:
    // Adds one minute row for the given day, hour and minute, with RVF1 and RVF2 as given and
    // every other summed column 1; the year and month are fixed.
    void Minute(int day, int hour, int minute, double rvf1, double rvf2 = 1)
    {
        db_->Exec("insert into paf_data (RecMoment, RVF1, RVF2, RGF1, RGF2, TRRS1, TRRS2, TRRP1, TRRP2, RVOF, PVOF) "
                  "VALUES ('" +
                  FormatDateTime("yyyy-mm-dd hh:nn:ss", EncodeDateTime(2025, 12, day, hour, minute, 0, 0)) + "', " +
                  SqlFloat(rvf1) + ", " + SqlFloat(rvf2) + ", 1, 1, 1, 1, 1, 1, 1, 1)");
    }
    std::vector<std::string> Hour(const std::string& moment)
    {
        return db_->Rows("select VF1, VF2, GF1, VOF, VFK, GFK from hoursum where RecMoment='" + moment + "'");
    }
    // Moves only the fake wall clock; the tick that paces the hourly timer moves by AdvanceMs.
    void At(int hour, int minute, int second)
    {
        context.clock.SetNow(EncodeDateTime(2025, 12, 16, hour, minute, second, 0));
    }
};

TEST_F(PufHourSums, SumsFactorsAndBalances)
{
    // KVF2 is written with a decimal comma and still read as 2.5; KGF1 is not a number.
    db_->Exec("insert into setup (ConstName, ConstVal) VALUES ('KVF2', '2,5'), ('KGF1', 'abc'), ('KVOF', '3')");
    Minute(16, 10, 0, 1, 2);
    Minute(16, 10, 59, 2, 2);
    Minute(16, 11, 0, 100, 100); // next hour: not in the sum
    TPUF_control puf(context, "puf.INI");
    // Any moment in the hour selects it: 10:30 builds the 10:00 row from the 10:00 and 10:59
    // minutes only.
    ASSERT_TRUE(puf.CalcHourSums(EncodeDateTime(2025, 12, 16, 10, 30, 0, 0), *work_));
    // VF1 = 3, VF2 = 4 * 2.5, GF1 = 2 (malformed factor counts as 1), VOF = 2 * 3
    EXPECT_EQ(Hour("2025-12-16 10:00:00"), std::vector<std::string>{"3|10|2|6|7|2"});
    EXPECT_EQ(notifier.Beeps(), 8); // seven missing factors and the malformed one
    EXPECT_TRUE(Contains(TakeEvents(), "Константа 'KGF1' указана неверно!"));

    // Again for the same hour: still one row.
    ASSERT_TRUE(puf.CalcHourSums(EncodeDateTime(2025, 12, 16, 10, 5, 0, 0), *work_));
    // The rebuild replaces the hour's row instead of adding another.
    EXPECT_EQ(db_->Count("hoursum"), 1);

    // An hour without minute rows still gets its row, with NULL sums.
    ASSERT_TRUE(puf.CalcHourSums(EncodeDateTime(2025, 12, 16, 13, 0, 0, 0), *work_));
    // An empty hour gives NULL in every column, not zero.
    EXPECT_EQ(Hour("2025-12-16 13:00:00"), std::vector<std::string>{"NULL|NULL|NULL|NULL|NULL|NULL"});
}

TEST_F(PufHourSums, FailedRebuildKeepsTheHoursRow)
{
    Minute(16, 10, 0, 5);
    TPUF_control puf(context, "puf.INI");
    const TDateTime ten = EncodeDateTime(2025, 12, 16, 10, 30, 0, 0);
    ASSERT_TRUE(puf.CalcHourSums(ten, *work_));
    // Dropping a summed column makes the rebuild fail; the row from the first run, VF1 5 and the
    // other sums 1, is still there afterwards.
    db_->Exec("alter table paf_data drop column PVOF");
    EXPECT_FALSE(puf.CalcHourSums(ten, *work_));
    EXPECT_EQ(Hour("2025-12-16 10:00:00"), std::vector<std::string>{"5|1|1|1|5|1"});
}

TEST_F(PufHourSums, ScheduleAtThreeMinutesPast)
{
    Minute(16, 10, 10, 1);
    Minute(16, 11, 1, 7);
    TPUF_control puf(context, "puf.INI");
    At(11, 3, 0);
    // At three minutes past 11, one tick builds both the previous hour 10 and the current hour 11,
    // and LastSumHour records 11.
    puf.TimerHourUpdateTimer(*work_);
    EXPECT_EQ(Hour("2025-12-16 10:00:00"), std::vector<std::string>{"1|1|1|1|1|1"});
    EXPECT_EQ(Hour("2025-12-16 11:00:00"), std::vector<std::string>{"7|1|1|1|7|1"});
    EXPECT_EQ(puf.LastSumHour, 11);

    // Within five minutes (on the tick) nothing is rebuilt, even with the wall clock stepped.
    Minute(16, 11, 2, 3);
    context.clock.AdvanceMs(5 * 60 * 1000);
    context.clock.StepWallClock(1.0 / 24);
    puf.TimerHourUpdateTimer(*work_);
    EXPECT_EQ(Hour("2025-12-16 11:00:00"), std::vector<std::string>{"7|1|1|1|7|1"});

    // One millisecond past five minutes on the tick, with the wall clock back at 11:08, hour 11 is
    // rebuilt with the 11:02 minute: VF1 7 + 3 = 10, VF2 1 + 1 = 2.
    At(11, 8, 1);
    context.clock.AdvanceMs(1);
    puf.TimerHourUpdateTimer(*work_);
    EXPECT_EQ(Hour("2025-12-16 11:00:00"), std::vector<std::string>{"10|2|2|2|10|2"});
    EXPECT_EQ(db_->Count("hoursum"), 2);
}

TEST_F(PufHourSums, ScheduleAtOneMinuteToTheHour)
{
    Minute(16, 10, 10, 1);
    TPUF_control puf(context, "puf.INI");
    // One minute before the hour, only the current hour 10 is built.
    At(10, 59, 0);
    puf.TimerHourUpdateTimer(*work_);
    EXPECT_EQ(Hour("2025-12-16 10:00:00"), std::vector<std::string>{"1|1|1|1|1|1"});
    EXPECT_EQ(db_->Count("hoursum"), 1);

    // Minutes that arrive after that run reach the hour's row once the hour has changed.
    Minute(16, 10, 59, 4);
    Minute(16, 11, 2, 9);
    // More than five minutes later on the tick and with the wall clock in hour 11, the tick
    // rebuilds hour 10 with the late 10:59 minute (1 + 4 = 5) and builds hour 11 from the 11:02
    // minute.
    context.clock.AdvanceMs(5 * 60 * 1000 + 1000);
    At(11, 4, 1);
    puf.TimerHourUpdateTimer(*work_);
    EXPECT_EQ(Hour("2025-12-16 10:00:00"), std::vector<std::string>{"5|2|2|2|5|2"});
    EXPECT_EQ(Hour("2025-12-16 11:00:00"), std::vector<std::string>{"9|1|1|1|9|1"});
}

// The previous hour is rebuilt only once after the hour changed: a count, delete or factor
// select that fails leaves it due for the next tick, with the schedule's event and beep.
TEST_F(PufHourSums, PreviousHourNotPreparedIsTriedAgainOnTheNextTick)
{
    struct Case {
        const char* what;
        const char* breakIt;
        const char* mendIt;
    };
    // Each case breaks one step with SQL and mends it after the first tick: renaming setup or
    // hoursum makes its select fail, and the trigger makes every delete from hoursum raise an
    // error.
    const Case cases[] = {
        {"factor select", "rename table setup to setup_away", "rename table setup_away to setup"},
        {"count", "rename table hoursum to hoursum_away", "rename table hoursum_away to hoursum"},
        {"delete",
         "create trigger no_delete before delete on hoursum for each row "
         "signal sqlstate '45000' set message_text = 'no delete'",
         "drop trigger no_delete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from cleared tables and a fresh controller, and hour 10 holds a marker
        // row with VF1 99.
        db_->Exec("delete from hoursum");
        db_->Exec("delete from paf_data");
        db_->Exec("insert into hoursum (RecMoment, VF1) VALUES ('2025-12-16 10:00:00', 99)");
        Minute(16, 10, 10, 1);
        TPUF_control puf(context, "puf.INI");
        At(11, 3, 0);
        db_->Exec(c.breakIt);
        const int beeps = notifier.Beeps();
        TakeEvents();
        puf.TimerHourUpdateTimer(*work_);
        EXPECT_TRUE(Contains(TakeEvents(), "Ошибка в TimerHourUpdateTimer."));
        EXPECT_GT(notifier.Beeps(), beeps);
        EXPECT_EQ(puf.LastSumHour, -1);
        db_->Exec(c.mendIt);
        // The surviving marker shows that the failed tick changed nothing; value_or gives an empty
        // string if the row is gone.
        EXPECT_EQ(db_->Scalar("select VF1 from hoursum where RecMoment='2025-12-16 10:00:00'").value_or(""), "99");

        At(11, 3, 1);
        // Only one second later on the tick, the due previous hour is tried again and rebuilt from
        // its minute.
        context.clock.AdvanceMs(1000);
        puf.TimerHourUpdateTimer(*work_);
        EXPECT_EQ(Hour("2025-12-16 10:00:00"), std::vector<std::string>{"1|1|1|1|1|1"});
        EXPECT_EQ(puf.LastSumHour, 11);
        EXPECT_FALSE(Contains(TakeEvents(), "Ошибка в TimerHourUpdateTimer."));
    }
}

TEST_F(PufHourSums, HourTimerOfTheServiceRunsOnlyWhenItMay)
{
    Minute(16, 10, 10, 1);
    At(10, 30, 0);
    // The folder is named by process id, so concurrent test processes do not share it; it is
    // removed at the end.
    const auto folder = std::filesystem::temp_directory_path() / ("puf-hour-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ServiceCore core(context.clock, db_->Name(), folder.string());
    core.MutableSettings().HostName = TestDatabase::Host();
    core.MutableSettings().Login = TestDatabase::User();
    core.MutableSettings().Password = TestDatabase::Password();

    // Neither this call nor the next two may write hoursum: first there is no unit, then no
    // connection, then the core is closing, as the zero count shows.
    core.TimerHourUpdateTimer(); // no flotation controller, no connection
    core.SetUnit(UNIT_PUF, std::make_unique<TPUF_control>(core, "puf.INI"));
    core.TimerHourUpdateTimer(); // not connected
    core.TimerMySQLConnectTimer();
    ASSERT_TRUE(core.WorkConnected());
    core.SetClosing(true);
    core.TimerHourUpdateTimer();
    EXPECT_EQ(db_->Count("hoursum"), 0);

    core.SetClosing(false);
    // Connected, not closing and with a flotation unit, the timer builds the hour of the fake
    // clock, 10:00.
    core.TimerHourUpdateTimer();
    EXPECT_EQ(Hour("2025-12-16 10:00:00"), std::vector<std::string>{"1|1|1|1|1|1"});

    // The slot emptied, the timer no longer reaches the controller that was in it.
    ASSERT_NE(core.Flotation(), nullptr);
    core.SetUnit(UNIT_PUF, nullptr);
    EXPECT_EQ(core.Flotation(), nullptr);
    // With the slot emptied, this call must not reach the removed controller; the test only needs
    // it to return.
    core.TimerHourUpdateTimer();
    std::filesystem::remove_all(folder);
}

} // namespace
