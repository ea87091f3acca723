// Pure logic of the flotation controller: naming rules, statement texts, conversion and
// averaging, section journal, value blocks, settings. No database, no serial line.

#include "DateTime.h"
#include "DosingControl.h"
#include "FakeServiceContext.h"
#include "HourSums.h"
#include "Puf_ctrl.h"
#include "PufRecords.h"
#include "RecordingNotifier.h"
#include "PufSignalSets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>

using namespace orvex;
using orvex::test::FakeServiceContext;
using orvex::test::MakeSignalSet;
using orvex::test::TestSignal;

namespace {

// Every name gets the same test signal, so each converted value in these tests is half the raw
// one: raw 30 for RVF1 becomes 15, raw 2 for F1A becomes 1.
LoadedSignalSet MakeSet(const std::vector<std::string>& names)
{
    std::vector<TestSignal> signals;
    for (const std::string& name : names)
        signals.push_back({name, 100, 1, 100, 50}); // engineering = raw / 2
    return MakeSignalSet(signals);
}

// Fills Value from index 0 in list order, so the n-th number lines up with the n-th name handed to
// the statement builders; later slots keep whatever ValueBlock starts with.
ValueBlock Block(std::initializer_list<double> values)
{
    ValueBlock block;
    size_t i = 0;
    for (double v : values)
        block.Value[i++] = v;
    return block;
}

} // namespace

// Each row gives the five predicates' answers for one name: a leading underscore marks a write
// channel, KDR without it a coefficient, ZRRS1 is both copied and recorded, and names with a
// space, a semicolon, Cyrillic letters or a backtick are still recorded but not safe; the empty
// name is safe and nothing else.
TEST(PufNaming, RulesByName)
{
    struct Case {
        const char* name;
        bool write, coefficient, copied, recorded, safe;
    };
    const Case cases[] = {
        {"", false, false, false, false, true},       {"_ZRRS1", true, false, false, false, true},
        {"_KDR1", true, false, false, false, true},   {"KDR1", false, true, false, false, true},
        {"kdr1", false, false, false, true, true}, // prefixes are case-sensitive
        {"ZRRS1", false, false, true, true, true},    {"F1A", false, false, false, true, true},
        {"RVF1", false, false, false, true, true},    {"A B", false, false, false, true, false},
        {"X;DROP", false, false, false, true, false}, {"Уровень", false, false, false, true, false},
        {"N`1", false, false, false, true, false},
    };
    for (const Case& c : cases) {
        // Names the failing row in the output, since the five checks share one loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsWriteChannel(c.name), c.write);
        EXPECT_EQ(IsCoefficientName(c.name), c.coefficient);
        EXPECT_EQ(IsCopiedName(c.name), c.copied);
        EXPECT_EQ(IsRecordedName(c.name), c.recorded);
        EXPECT_EQ(IsSafeSignalName(c.name), c.safe);
    }
}

// Matching is on the whole name in any case: "zrrs1" finds index 1 and not the underscored entry,
// while a mere prefix or the empty string gives -1.
TEST(PufNaming, LookupIgnoresCase)
{
    const std::vector<std::string> names{"F1A", "ZRRS1", "_ZRRS1"};
    EXPECT_EQ(FindSignalName(names, "zrrs1"), 1);
    EXPECT_EQ(FindSignalName(names, "_zRRs1"), 2);
    EXPECT_EQ(FindSignalName(names, "ZRRS"), -1);
    EXPECT_EQ(FindSignalName(names, ""), -1);
}

TEST(PufRecordTexts, OnlyRecordedSignalsInDeclaredOrder)
{
    const std::vector<std::string> names{"F1A", "KDR1", "ZRRS1", "_ZRRS1"};
    const ValueBlock block = Block({1, 7, 12.5, 3});
    EXPECT_EQ(BuildStateStatement(names, block), "UPDATE last_state SET RecMoment=Now(), F1A=1, ZRRS1=12.5");
    EXPECT_EQ(BuildMinuteInsert(names, block, "2009-05-04 10:15:00"),
              "INSERT into paf_data (RecMoment, F1A, ZRRS1) VALUES( '2009-05-04 10:15:00', 1, 12.5)");
    EXPECT_EQ(BuildMinuteUpdate(names, block, "2009-05-04 10:15:00"),
              "UPDATE paf_data\r\n SET F1A=1, ZRRS1=12.5 where RecMoment='2009-05-04 10:15:00'");
    EXPECT_EQ(BuildStateStatement({"L"}, Block({0.5})), "UPDATE last_state SET RecMoment=Now(), L=0.5");
    EXPECT_EQ(MinuteText(EncodeDateTime(2009, 5, 4, 10, 15, 42, 900)), "2009-05-04 10:15:00");
}

// The ten factors map in order onto the ten hoursum columns, so factors[1] = 2.5 multiplies
// SUM(RVF2); the moment 10:37:05 is cut to its hour, summing paf_data from 10:00:00 to 10:59:59.
TEST(PufRecordTexts, HourSumStatement)
{
    std::array<double, 10> factors;
    factors.fill(1);
    factors[1] = 2.5;
    const TDateTime moment = EncodeDateTime(2009, 5, 4, 10, 37, 5, 0);
    EXPECT_EQ(HourWhere(moment), "where RecMoment ='2009-05-04 10:00:00'");
    EXPECT_EQ(BuildHourSumInsert(moment, factors),
              "insert into hoursum( RecMoment, VF1, VF2, GF1, GF2, VRRS1, VRRS2, VRRP1, VRRP2, VOF, GOF)\r\n"
              "select '2009-05-04 10:00:00' RecMoment, SUM(RVF1)*1 VF1, SUM(RVF2)*2.5 VF2, SUM(RGF1)*1 GF1, "
              "SUM(RGF2)*1 GF2, SUM(TRRS1)*1 VRRS1, SUM(TRRS2)*1 VRRS2, SUM(TRRP1)*1 VRRP1, SUM(TRRP2)*1 VRRP2, "
              "SUM(RVOF)*1 VOF, SUM(PVOF)*1 GOF\r\n"
              "FROM paf_data\r\n"
              "WHERE RecMoment>='2009-05-04 10:00:00' AND  RecMoment<='2009-05-04 10:59:59'");
}

// Any nonzero flag counts as set: a = 3 still reads as automatic and r = -1 as manual, both set is
// the incorrect state, and the double space in the manual message is part of the expected text.
TEST(PufDosingTexts, SectionMessagesAndVectorSelects)
{
    struct Case {
        int section;
        double a, r;
        const char* text;
    };
    const Case cases[] = {
        {1, 0, 0, "Секция №1: Управление процессом отключено."},
        {2, 1, 1, "Секция №2: Некорректное состояние!"},
        {1, 3, 0, "Секция №1: Включен автоматический режим управления."},
        {2, 0, -1, "Секция №2: Включен  ручной режим управления."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SectionStateMessage(c.section, c.a, c.r), c.text);

    // The moment is written to the second, matching the RecMoment text the dosing code looks up.
    EXPECT_EQ(SetPointSelect("ZRRP2", EncodeDateTime(2025, 12, 16, 10, 31, 7, 0)),
              "select ZRRP2 Rez from control_vector where RecMoment='2025-12-16 10:31:07'");
}

// Clearing the last-minute mark matters because it outlives any one controller; without it a
// minute written by an earlier test would turn the next insert into an update.
class PufController : public ::testing::Test {
protected:
    void SetUp() override { SetLastMinute(""); }

    FakeServiceContext context;
    // Collects the messages and beeps the controller raises, read by the average-length test.
    orvex::test::RecordingNotifier notifier;
    TPUF_control puf{context, "puf.INI"};
};

// Block names must match exactly and unknown ones are refused, while signal names match in any
// case; GetValue answers -1 for an unknown block or for a signal outside the set, such as KDR9.
TEST_F(PufController, ValueBlocksByExactBlockNameAndAnyCaseSignalName)
{
    puf.SetSignalSet(MakeSet({"F1A", "ZRRS1"}));
    EXPECT_TRUE(puf.SetValue("SQL_M", "zrrs1", 4.5));
    EXPECT_EQ(puf.GetValue("SQL_M", "ZRRS1"), 4.5);
    EXPECT_EQ(puf.GetValue("sql_m", "ZRRS1"), -1);
    EXPECT_FALSE(puf.SetValue("SQL_X", "ZRRS1", 1));
    EXPECT_EQ(puf.GetValue("HARD_WR", "KDR9"), -1);
    EXPECT_FALSE(puf.SetValue("HARD_WR", "KDR9", 1));
    for (const char* block : {"HARD_RD", "HARD_WR", "SQL_A"}) {
        EXPECT_TRUE(puf.SetValue(block, "F1A", 2));
        EXPECT_EQ(puf.GetValue(block, "f1a"), 2);
    }
}

TEST_F(PufController, ConversionAndAveragingFollowTheNames)
{
    // Z copied raw; F1A converted but not averaged; RVF1 converted and averaged; the write
    // channel converted from raw 0; KDR1 converted and averaged.
    puf.SetSignalSet(MakeSet({"ZRRS1", "F1A", "RVF1", "_ZRRS1", "KDR1"}));
    puf.Signals[3].Calibration.FVal[0] = 7; // Calibrate(0) of the write channel = 7
    // One poll cycle without a line: raw values go into HARD_RD, TranslateIn converts them into
    // SQL_M and CalcWorks folds SQL_M into the SQL_A averages.
    const auto cycle = [&](double z, double f, double r, double kd) {
        puf.SetValue("HARD_RD", "ZRRS1", z);
        puf.SetValue("HARD_RD", "F1A", f);
        puf.SetValue("HARD_RD", "RVF1", r);
        puf.SetValue("HARD_RD", "KDR1", kd);
        ASSERT_TRUE(puf.TranslateIn());
        ASSERT_TRUE(puf.CalcWorks());
    };
    cycle(12.5, 2, 10, 40);
    cycle(12.5, 4, 30, 60);
    EXPECT_EQ(puf.GetValue("SQL_M", "ZRRS1"), 12.5);
    EXPECT_EQ(puf.GetValue("SQL_A", "ZRRS1"), 12.5);
    // The last raw 4 halves to 2; F1A is not averaged, so SQL_A just mirrors SQL_M.
    EXPECT_EQ(puf.GetValue("SQL_M", "F1A"), 2);
    EXPECT_EQ(puf.GetValue("SQL_A", "F1A"), 2);
    EXPECT_EQ(puf.GetValue("SQL_M", "RVF1"), 15);
    EXPECT_EQ(puf.GetValue("SQL_A", "RVF1"), 10); // (5 + 15) / 2
    // Raw 40 and 60 halve to 20 and 30, averaging 25.
    EXPECT_EQ(puf.GetValue("SQL_A", "KDR1"), 25);
    EXPECT_DOUBLE_EQ(puf.GetValue("SQL_M", "_ZRRS1"), 7 + 0.0);
    EXPECT_EQ(puf.GetValue("SQL_A", "_ZRRS1"), 0); // never averaged nor copied

    // A failed read (-1) keeps the converted value; the average takes it again.
    cycle(-1, -1, -1, -1);
    // SQL_M keeps 15, so the third sample repeats it and the average moves to about 11.67.
    EXPECT_EQ(puf.GetValue("SQL_M", "ZRRS1"), 12.5);
    EXPECT_EQ(puf.GetValue("SQL_M", "RVF1"), 15);
    EXPECT_NEAR(puf.GetValue("SQL_A", "RVF1"), (5 + 15 + 15) / 3.0, 1e-12);
}

// The fake clock starts inside 10:30: the call after +20 s stays in that minute and updates, the
// call after another 40 s crosses into 10:31 and inserts; KDR1 never appears because coefficients
// are not recorded.
TEST_F(PufController, MinuteRowInsertedOnceThenUpdated)
{
    puf.SetSignalSet(MakeSet({"F1A", "KDR1", "ZRRS1"}));
    // Read once, as a cycle would: a value never read is written as NULL.
    puf.SetValue("HARD_RD", "F1A", 2); // converted to 1 by the set's table
    puf.SetValue("HARD_RD", "ZRRS1", 12.5);
    ASSERT_TRUE(puf.TranslateIn());
    ASSERT_TRUE(puf.CalcWorks());
    ASSERT_TRUE(puf.Update_PAF_record());
    context.clock.AdvanceMs(20'000);
    ASSERT_TRUE(puf.Update_PAF_record());
    context.clock.AdvanceMs(40'000);
    ASSERT_TRUE(puf.Update_PAF_record());
    const auto statements = context.Statements();
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[0], "INSERT into paf_data (RecMoment, F1A, ZRRS1) VALUES( '2025-12-16 10:30:00', 1, 12.5)");
    EXPECT_EQ(statements[1], "UPDATE paf_data\r\n SET F1A=1, ZRRS1=12.5 where RecMoment='2025-12-16 10:30:00'");
    EXPECT_EQ(statements[2], "INSERT into paf_data (RecMoment, F1A, ZRRS1) VALUES( '2025-12-16 10:31:00', 1, 12.5)");
    EXPECT_EQ(LastMinute(), "2025-12-16 10:31:00");
}

// A refused insert still returns true but leaves the last-minute mark empty, so the next call
// inserts again rather than updating a row that does not exist; the refused push does not show in
// Statements, leaving two.
TEST_F(PufController, RefusedMinuteInsertIsTriedAgain)
{
    puf.SetSignalSet(MakeSet({"F1A"}));
    context.RefusePushes(FakeServiceContext::kEveryPush);
    ASSERT_TRUE(puf.Update_PAF_record());
    EXPECT_EQ(LastMinute(), "");
    context.RefusePushes(0);
    context.clock.AdvanceMs(1000);
    ASSERT_TRUE(puf.Update_PAF_record());
    ASSERT_TRUE(puf.Update_PAF_record());
    const auto statements = context.Statements();
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0].rfind("INSERT into paf_data", 0), 0u);
    EXPECT_EQ(statements[1].rfind("UPDATE paf_data", 0), 0u);
}

// CheckSectionState returns true only when nothing changed: the first check with its flag set
// journals both sections and returns false, a repeat journals nothing, and section 2 going to both
// flags set logs the incorrect state.
TEST_F(PufController, SectionModesJournaled)
{
    puf.SetSignalSet(MakeSet({"F1A", "F1R", "F2A", "F2R"}));
    // Raw values are twice the converted flags (calibration raw / 2).
    const auto modes = [&](double a1, double r1, double a2, double r2) {
        // Doubled because the set's table halves every raw value.
        puf.SetValue("HARD_RD", "F1A", 2 * a1);
        puf.SetValue("HARD_RD", "F1R", 2 * r1);
        puf.SetValue("HARD_RD", "F2A", 2 * a2);
        puf.SetValue("HARD_RD", "F2R", 2 * r2);
        ASSERT_TRUE(puf.TranslateIn());
    };
    modes(1, 0, 0, 0);
    EXPECT_FALSE(puf.CheckSectionState(true)); // first cycle: both sections
    modes(1, 0, 0, 0);
    EXPECT_TRUE(puf.CheckSectionState(false));
    modes(1, 0, 1, 1);
    EXPECT_FALSE(puf.CheckSectionState(false));
    const auto log = context.Logs();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].text, "Секция №1: Включен автоматический режим управления.");
    EXPECT_EQ(log[0].section, 1);
    EXPECT_EQ(log[1].text, "Секция №2: Управление процессом отключено.");
    EXPECT_EQ(log[1].section, 2);
    EXPECT_EQ(log[2].text, "Секция №2: Некорректное состояние!");
    for (const auto& record : log) {
        EXPECT_EQ(record.kind, "Состояние секции");
        EXPECT_EQ(record.object, "");
    }
}

TEST_F(PufController, FirstCheckWithoutFirstFlagOnlyRemembers)
{
    // A run whose first cycle failed early: the later first check logs nothing.
    puf.SetSignalSet(MakeSet({"F1A"}));
    puf.SetValue("SQL_M", "F1A", 1);
    ASSERT_TRUE(puf.TranslateIn()); // sets the block's moment
    // Set again after TranslateIn so the check reads F1A as 1 whatever the conversion left in
    // SQL_M.
    puf.SetValue("SQL_M", "F1A", 1);
    EXPECT_TRUE(puf.CheckSectionState(false));
    EXPECT_TRUE(context.Logs().empty());
}

// Zero, negative and over-a-day lengths are each refused with the same message, leaving the
// default 60; 86400 is the largest accepted.
TEST_F(PufController, AverageLengthOutsideRangeRefused)
{
    for (int32_t length : {0, -5, 86'401}) {
        EXPECT_FALSE(puf.SetAverageLen(length));
        EXPECT_EQ(puf.AverageLen(), 60);
    }
    ASSERT_EQ(notifier.Messages().size(), 3u);
    EXPECT_EQ(notifier.Messages()[0].text, "Нельзя устанавливать размер среднего менше чем 2.");
    EXPECT_EQ(notifier.Messages()[0].caption, "Ошибка");
    EXPECT_TRUE(puf.SetAverageLen(86'400));
}

// The file uses CRLF lines as the controller's own INI; AverageLen=0 there is refused on load
// exactly as by SetAverageLen, with one message.
TEST(PufSettings, IniRoundTripAndRefusedLength)
{
    const auto folder = std::filesystem::temp_directory_path() / ("puf_ini_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "puf.INI").string();
    {
        std::ofstream file(path);
        file << "[main]\r\nPortName=/dev/ttyUSB3\r\nPortSpeed=57600\r\nAverageLen=0\r\n";
    }
    FakeServiceContext context;
    orvex::test::RecordingNotifier notifier;
    TPUF_control puf(context, path);
    puf.LoadIni();
    EXPECT_EQ(puf.PortName(), "/dev/ttyUSB3");
    EXPECT_EQ(puf.PortSpeed(), 57600);
    EXPECT_EQ(puf.AverageLen(), 60);
    EXPECT_EQ(notifier.Messages().size(), 1u);

    LoadedSignalSet set = MakeSet({"RVF1"});
    set.signals[0].Addr = 300;
    // The set is given before saving and before loading, since the stored address and table belong
    // to Signals[0].
    puf.SetSignalSet(set);
    ASSERT_TRUE(puf.SetAverageLen(120));
    puf.SaveIni();

    TPUF_control again(context, path);
    again.SetSignalSet(MakeSet({"RVF1"}));
    again.LoadIni();
    EXPECT_EQ(again.AverageLen(), 120);
    EXPECT_EQ(again.Signals[0].Addr, 300);
    EXPECT_EQ(again.Signals[0].Calibration.Size, 2);
    EXPECT_EQ(again.Signals[0].Calibration.FVal[1], 50);
    std::filesystem::remove_all(folder);
}

// One thread converts without pause while the main thread swaps the table under SignalsMutex; any
// value other than 75 or 750 would mean a conversion used a table half copied.
TEST(PufCalibration, ReplacedWhileConvertingNeverSeenHalfWay)
{
    FakeServiceContext context;
    TPUF_control puf(context, "puf.INI");
    puf.SetSignalSet(MakeSet({"RVF1"}));
    CalibrationTable linear; // 75 -> 75
    linear.Size = 2;
    linear.AVal[1] = 100;
    linear.FVal[1] = 100;
    CalibrationTable steep; // 75 -> 750; any mix of the two gives something else
    steep.Size = 3;
    steep.AVal = {0, 50, 100};
    steep.FVal = {0, 500, 1000};
    puf.Signals[0].Calibration = linear;

    std::atomic<bool> done{false};
    std::atomic<long> conversions{0}, linearSeen{0}, steepSeen{0}, odd{0};
    std::thread poll([&] {
        while (!done) {
            puf.SetValue("HARD_RD", "RVF1", 75);
            puf.TranslateIn();
            const double value = puf.GetValue("SQL_M", "RVF1");
            // Each converted value lands in one of three counters: linear, steep, or neither.
            ++(value == 75 ? linearSeen : value == 750 ? steepSeen : odd);
            ++conversions;
        }
    });
    // Swap until the converting loop has run a good while among the swaps: a loop that had not
    // started yet, or had ended, would prove nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Taken at the first swap, so during counts only conversions that ran while swapping was going
    // on.
    long atFirstSwap = -1;
    long during = 0;
    // At least 20000 swaps and 1000 overlapping conversions, unless the deadline ends the loop
    // first.
    for (int i = 0; during < 1'000 || i < 20'000; ++i) {
        {
            std::lock_guard lock(puf.SignalsMutex());
            // Odd turns put the linear table back, even ones the steep table, so both are seen.
            puf.Signals[0].Calibration = i % 2 ? linear : steep;
        }
        std::this_thread::yield(); // the converting thread takes the same lock
        if (atFirstSwap < 0)
            atFirstSwap = conversions;
        during = conversions - atFirstSwap;
        if (std::chrono::steady_clock::now() > deadline)
            break;
    }
    done = true;
    poll.join();
    EXPECT_GE(during, 1'000) << "conversions between the first and the last swap";
    EXPECT_GT(linearSeen, 0);
    EXPECT_GT(steepSeen, 0);
    // The one outcome that shows the lock works: no conversion mixed the two tables.
    EXPECT_EQ(odd, 0);
}
