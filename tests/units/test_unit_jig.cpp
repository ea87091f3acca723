// The controller frame through the jig controller: cycle timing, statements, working-state
// messages, settings file and the minute row bookkeeping, against a scripted panel on a pty.

#include "Puf_ctrl.h"
#include "Puo_ctrl.h"
#include "RecordingNotifier.h"
#include "TempFolder.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the \r\n line ends exactly as the settings texts give them.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A table steep enough to turn any positive reading into infinity.
void MakeExtreme(CalibrationTable& table)
{
    table.Size = 2;
    table.AVal[0] = 0;
    table.FVal[0] = 0;
    table.AVal[1] = 1e-300;
    table.FVal[1] = 1e300;
}

class JigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TakeEvents();
        context.clock.SetNow(At(10, 15, 30));
        // Word kFirstWordAddr + k holds k + 1, so each signal's raw value is its position, 1 for
        // TPST_1 up to 16 for PLOW; tests overwrite single words (120 is TPST_1, 129 KKP, 133 TN,
        // 135 PLOW).
        for (int k = 0; k < TPUO_control::kWordCount; ++k) {
            panel.peer.SetWord(TPUO_control::kFirstWordAddr + k, k + 1);
        }
    }

    // With no file written the unit starts from its defaults; its port is the pty peer that
    // answers as the panel.
    std::unique_ptr<TPUO_control> MakeJig(const std::string& iniName = "puo1.INI")
    {
        auto jig = std::make_unique<TPUO_control>(context, folder.File(iniName));
        jig->SetPortName(panel.peer.Path());
        return jig;
    }

    TempFolder folder;
    FakeServiceContext context;
    PanelOnPty panel{context, "AsciiLink_PUO1"};
};

TEST(UnitFrame, PauseKeepsThePeriodWithAMinimum)
{
    struct Case {
        const PollTiming& timing;
        int64_t elapsedUs;
        int64_t pauseUs;
    };
    const PollTiming& ascii = AsciiUnitControl::kPollTiming;
    const PollTiming& flotation = TPUF_control::kPollTiming;
    // Inside the period the pause is what is left of it, never below 50 ms: elapsed 100 000 us
    // leaves 980 000 - 100 000 = 880 000 us, and 929 999 us leaves 50 001. A cycle that takes the
    // whole 980 ms or longer gets the long-cycle pause instead, 50 ms for the ASCII units and 200
    // ms for flotation.
    const Case cases[] = {
        {ascii, 0, 980'000},
        {ascii, 100'000, 880'000},
        {ascii, 929'000, 51'000},
        {ascii, 929'999, 50'001},
        {ascii, 930'000, 50'000},
        {ascii, 960'000, 50'000},
        {ascii, 980'000, 50'000},
        {ascii, 5'000'000, 50'000},
        {flotation, 50'000, 930'000},
        {flotation, 929'000, 51'000},
        {flotation, 979'999, 50'000},
        {flotation, 980'000, 200'000},
        {flotation, 5'000'000, 200'000},
    };
    FakeClock clock;
    for (const auto& c : cases) {
        // A fresh frame for each case, so no case depends on the one before.
        const PollThread frame(clock, c.timing);
        EXPECT_EQ(frame.PauseLength(std::chrono::microseconds(c.elapsedUs)).count(), c.pauseUs)
            << "elapsed " << c.elapsedUs << " us, long-cycle pause " << c.timing.longCyclePauseMs << " ms";
    }
}

// A stop sleeps a step, then looks, up to the unit's bound; a thread that ends is joined at the
// next look.
TEST(UnitFrame, StopWaitLooksAfterEachStepUpToTheUnitsBound)
{
    struct Case {
        const PollTiming& timing;
        size_t steps;
    };
    // The ASCII bound is 55 steps of stopPollMs, the flotation bound 10.
    const Case cases[] = {{AsciiUnitControl::kPollTiming, 55}, {TPUF_control::kPollTiming, 10}};
    FakeClock clock;
    for (const auto& c : cases) {
        PollThread frame(clock, c.timing);
        std::vector<int64_t> waits;
        // The waiter stands in for the sleep and records each step's length, so the test does not
        // wait out the bound.
        frame.SetWaiter([&waits](std::chrono::microseconds time, const std::atomic<bool>* stop) {
            EXPECT_EQ(stop, nullptr) << "a stop's wait is not cut short";
            waits.push_back(time.count());
        });
        std::atomic<bool> release{false};
        // The body spins until released, so the first WaitForEnd spends every step and returns
        // false with the thread still alive.
        ASSERT_TRUE(frame.Start([&release] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
        EXPECT_TRUE(frame.Alive());
        EXPECT_FALSE(frame.WaitForEnd());
        EXPECT_EQ(waits, std::vector<int64_t>(c.steps, c.timing.stopPollMs * 1000));
        release = true;
        // Waits until the body has returned, so the next WaitForEnd finds the thread ended after
        // its first step.
        while (frame.Alive())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waits.clear();
        EXPECT_TRUE(frame.WaitForEnd());
        EXPECT_EQ(waits, std::vector<int64_t>{c.timing.stopPollMs * 1000}) << "one step, then the look";
    }
}

TEST_F(JigTest, CycleWritesStateAndMinuteRowsWithTheExactTexts)
{
    auto jig = MakeJig();
    ASSERT_TRUE(jig->SetUpRun());
    jig->PollOnce();

    // One command per cycle; every signal's value comes from its reply.
    EXPECT_EQ(panel.peer.Commands(), std::vector<std::string>{"RW007810"});
    const auto first = context.Statements();
    // State row first, then the minute row, whose stamp is 10:15:30 cut to 10:15:00. The texts,
    // down to the \n\r breaks and the space in 'TIN= 7', are pinned exactly.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "UPDATE pu1_state\n\rSET RecMoment='2026-12-16 10:15:30', TPST_1=1, TPST_2=2, TPST_3=3, "
                        "ZPST_1=4, ZPST_2=5, ZPST_3=6, TIN= 7, TOUT=8, TPAUSA=9, KKP=10, TS_1=11, TS_2=12, "
                        "TS_3=13, TN=14, TU=15, PLOW=0, RAB=1, NRAB=0\n\r");
    EXPECT_EQ(first[1], "INSERT INTO pu1 \n\r(RecMoment, TPST_1, TPST_2, TPST_3, ZPST_1, ZPST_2, ZPST_3, TIN, TOUT, "
                        "TPAUSA, KKP, TS_1, TS_2, TS_3, TN, TU, PLOW, RAB, NRAB)\n\r VALUES ('2026-12-16 10:15:00', "
                        "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 0)");
    EXPECT_EQ(jig->LastMinute(), "2026-12-16 10:15:00");

    // Later in the same minute: the minute row is updated with the running averages, and the
    // state row's PLOW is the average as it stood after the previous cycle.
    context.Clear();
    // TPST_1 goes from 1 to 4 and PLOW from 16 to 30: the minute row carries (1 + 4) / 2 = 2.5 and
    // (16 + 30) / 2 = 23, while the state row shows the current TPST_1 and PLOW 16, the average
    // after the first cycle.
    panel.peer.SetWord(120, 4);
    panel.peer.SetWord(135, 30);
    context.clock.SetNow(At(10, 15, 31));
    jig->PollOnce();
    const auto second = context.Statements();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(second[0].find("TPST_1=4, "), std::string::npos);
    EXPECT_NE(second[0].find("PLOW=16, "), std::string::npos);
    EXPECT_EQ(second[1], "UPDATE pu1 \n\r SET TPST_1=2.5, TPST_2=2, TPST_3=3, ZPST_1=4, ZPST_2=5, ZPST_3=6, "
                         "TIN= 7, TOUT=8, TPAUSA=9, KKP=10, TS_1=11, TS_2=12, TS_3=13, TN=14, TU=15, PLOW=23, "
                         "RAB=1, NRAB=0\n\rWHERE RecMoment='2026-12-16 10:15:00'");

    // The next minute starts with an INSERT again.
    context.Clear();
    // 10:16:00 starts a new minute, so the minute row is inserted, not updated.
    context.clock.SetNow(At(10, 16, 0));
    jig->PollOnce();
    ASSERT_EQ(context.Statements().size(), 2u);
    EXPECT_EQ(context.Statements()[1].rfind("INSERT INTO pu1 ", 0), 0u);
    EXPECT_NE(context.Statements()[1].find("VALUES ('2026-12-16 10:16:00'"), std::string::npos);
}

TEST_F(JigTest, ReadingGoesThroughTheCalibration)
{
    auto jig = MakeJig();
    {
        std::lock_guard lock(jig->SignalsMutex());
        CalibrationTable& table = jig->Signals[0].Calibration; // TPST_1: raw 0..100 -> 0..50
        table.Size = 2;
        table.AVal[0] = 0;
        table.FVal[0] = 0;
        table.AVal[1] = 100;
        table.FVal[1] = 50;
    }
    panel.peer.SetWord(120, 65535); // a word reads unsigned
    ASSERT_TRUE(jig->SetUpRun());
    jig->PollOnce();
    // 65535 read unsigned and carried past the table's last point at its slope gives 32767.5,
    // where a signed read would give -0.5; TPST_2 keeps its default table and comes out as its raw
    // 2.
    EXPECT_DOUBLE_EQ(jig->CurValues[1], 32767.5);
    EXPECT_DOUBLE_EQ(jig->CurValues[2], 2.0);
}

TEST_F(JigTest, FailedReadCountsTwiceAndWritesNothing)
{
    auto jig = MakeJig();
    // Every command is answered with a bad checksum.
    panel.peer.SetFaultRule([](const std::string&) { return PanelPeer::Reply::BadChecksum; });
    ASSERT_TRUE(jig->SetUpRun());
    jig->PollOnce();
    EXPECT_EQ(jig->CycleCounter, 1);
    // One failed read adds two to the error count, and neither rows nor journal entries follow.
    EXPECT_EQ(jig->ErrorCount, 2);
    EXPECT_TRUE(context.Statements().empty());
    EXPECT_TRUE(context.Logs().empty());
}

TEST_F(JigTest, CalibratedInfinityIsAFailedReadAndNeverAveraged)
{
    auto jig = MakeJig();
    ASSERT_TRUE(jig->SetUpRun());
    jig->PollOnce();
    // The first, normal cycle puts TPST_1's raw 1 into its average.
    ASSERT_EQ(jig->Averages[1].GetValCount(), 1);
    context.Clear();
    {
        std::lock_guard lock(jig->SignalsMutex());
        MakeExtreme(jig->Signals[0].Calibration); // TPST_1
    }
    jig->PollOnce();
    // The infinite TPST_1 fails the cycle with one error and an event naming the signal; nothing
    // is written and the average keeps its single value, 1.0.
    EXPECT_EQ(jig->ErrorCount, 1);
    EXPECT_TRUE(context.Statements().empty());
    EXPECT_TRUE(Contains(TakeEvents(), "Сбой чтения сигнала TPST_1"));
    EXPECT_EQ(jig->Averages[1].GetValCount(), 1);
    EXPECT_DOUBLE_EQ(jig->AvgValues[1], 1.0);
}

TEST_F(JigTest, WorkingFlagsFollowKkpAndTn)
{
    struct Case {
        int kkp;
        int tn;
        double rab;
        double nrab;
    };
    // RAB is set whenever KKP is non-zero; NRAB also needs TN above 100, so TN 100 gives 0 and 101
    // gives 1, and KKP 0 clears both whatever TN is.
    const Case cases[] = {{0, 500, 0, 0}, {1, 100, 1, 0}, {1, 101, 1, 1}, {0, 101, 0, 0}, {7, 0, 1, 0}};
    auto jig = MakeJig();
    ASSERT_TRUE(jig->SetUpRun());
    for (const auto& c : cases) {
        panel.peer.SetWord(129, c.kkp);
        panel.peer.SetWord(133, c.tn);
        jig->PollOnce();
        EXPECT_EQ(jig->CurValues[TPUO_control::kRAB], c.rab) << "KKP " << c.kkp << " TN " << c.tn;
        EXPECT_EQ(jig->CurValues[TPUO_control::kNRAB], c.nrab) << "KKP " << c.kkp << " TN " << c.tn;
    }
}

// With a full window of idle cycles, the averaged RAB passes 0.25 in the 16th working cycle
// (16/60); the load message, which changes in the same cycle, follows one cycle later.
TEST_F(JigTest, WorkingStateIsJournalledOnTheSixteenthWorkingCycle)
{
    // Many cycles: the link's emulation lists keep them quick and free of line timing.
    panel.link->SetEmulFlag(true);
    // The emulation list is indexed by word address; TN 150 is above 100, so NRAB follows RAB.
    std::vector<std::string> words(150, "0");
    words[133] = "150"; // TN
    panel.link->SetEmulIntArray(words);
    auto jig = MakeJig();
    ASSERT_EQ(jig->AverageLen(), 60);
    ASSERT_TRUE(jig->SetUpRun());
    // Sixty idle cycles fill the 60-long window with zeros, so no state is journalled.
    for (int i = 0; i < 60; ++i) {
        jig->PollOnce();
    }
    ASSERT_TRUE(context.Logs().empty());

    words[129] = "5"; // KKP
    panel.link->SetEmulIntArray(words);
    // After 15 working cycles the average is 15/60 = 0.25, not above 0.25, so nothing is logged
    // yet; the 16th gives 16/60, about 0.267.
    for (int i = 1; i <= 15; ++i) {
        jig->PollOnce();
    }
    EXPECT_TRUE(context.Logs().empty());
    jig->PollOnce();
    ASSERT_EQ(context.Logs().size(), 1u);
    const auto on = context.Logs()[0];
    // The section is the jig's index and the object its table prefix.
    EXPECT_EQ(on.text, "ОМ №1включена");
    EXPECT_EQ(on.kind, "Состояние ПУО");
    EXPECT_EQ(on.section, 1);
    EXPECT_EQ(on.object, "pu1");
    // The load message comes one cycle after the working message.
    jig->PollOnce();
    ASSERT_EQ(context.Logs().size(), 2u);
    EXPECT_EQ(context.Logs()[1].text, "ОМ №1  работает с нагрузкой");
    // Ten more working cycles change neither state, so nothing more is journalled.
    for (int i = 0; i < 10; ++i) {
        jig->PollOnce();
    }
    EXPECT_EQ(context.Logs().size(), 2u);
    EXPECT_TRUE(jig->RabState);
    EXPECT_TRUE(jig->NrabState);
}

TEST_F(JigTest, AUnitAlreadyWorkingIsReportedInTheFirstCycle)
{
    // The window is not full yet, so the first average is the single reading, 1, which is above
    // 0.25 at once.
    auto jig = MakeJig();
    panel.peer.SetWord(129, 5);
    ASSERT_TRUE(jig->SetUpRun());
    jig->PollOnce();
    ASSERT_EQ(context.Logs().size(), 1u);
    EXPECT_EQ(context.Logs()[0].text, "ОМ №1включена");
    panel.peer.SetWord(129, 0);
    jig->PollOnce(); // average 0.5
    jig->PollOnce(); // 1/3
    EXPECT_EQ(context.Logs().size(), 1u);
    jig->PollOnce(); // 1/4 is not above 0.25
    ASSERT_EQ(context.Logs().size(), 2u);
    EXPECT_EQ(context.Logs()[1].text, "ОМ №1выключена");
}

// A minute INSERT the queue refuses is not taken as written: the next cycle tries it again.
TEST_F(JigTest, FailingStateStatementSkipsAveragesAndMinuteRow)
{
    RecordingNotifier notifier;
    auto jig = MakeJig();
    ASSERT_TRUE(jig->SetUpRun());
    // The first push of the cycle, the state UPDATE, throws.
    context.throwOnPush = true;
    jig->PollOnce();
    // The throw costs one error, one beep and the event naming the push; the averages are not fed
    // and no minute row is written, so the minute stays empty.
    EXPECT_EQ(jig->ErrorCount, 1);
    EXPECT_EQ(notifier.Beeps(), 1);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"Ошибка в FormMain->Push_MySQL_cmd."});
    EXPECT_EQ(jig->Averages[1].GetValCount(), 0);
    EXPECT_EQ(jig->LastMinute(), "");
}

TEST_F(JigTest, WithoutSettingsFilesEveryJigIsPanelOne)
{
    // The settings file name does not pick the jig: without a file PUO_index defaults to 1, so
    // each one uses AsciiLink_PUO1 and the pu1 tables.
    for (const char* name : {"puo1.INI", "puo2.INI", "puo3.INI"}) {
        auto jig = MakeJig(name);
        EXPECT_EQ(jig->PUO_index, 1);
        ASSERT_TRUE(jig->SetUpRun()) << name;
        EXPECT_EQ(jig->Link, panel.link.get());
        context.Clear();
        jig->PollOnce();
        ASSERT_FALSE(context.Statements().empty());
        EXPECT_EQ(context.Statements()[0].rfind("UPDATE pu1_state\n\r", 0), 0u);
    }
}

TEST_F(JigTest, SettingsFileChoosesPanelLinkAndTables)
{
    // PUO_index=2 picks the AsciiLink_PUO2 link, the pu2 tables and the №2 texts; AverageLen=30
    // sizes each average.
    WriteText(folder.File("puo2.INI"), "[main]\r\nPUO_index=2\r\nAverageLen=30\r\n");
    PanelOnPty second(context, "AsciiLink_PUO2");
    for (int k = 0; k < TPUO_control::kWordCount; ++k) {
        // Words 100 + k tell this panel's readings apart from the fixture panel's 1 + k.
        second.peer.SetWord(TPUO_control::kFirstWordAddr + k, 100 + k);
    }
    auto jig = std::make_unique<TPUO_control>(context, folder.File("puo2.INI"));
    jig->SetPortName(second.peer.Path());
    EXPECT_EQ(jig->AverageLen(), 30);
    ASSERT_TRUE(jig->SetUpRun());
    EXPECT_EQ(jig->Link, second.link.get());
    EXPECT_EQ(jig->Averages[1].Size(), 30);
    jig->PollOnce();
    ASSERT_EQ(context.Statements().size(), 2u);
    EXPECT_EQ(context.Statements()[0].rfind("UPDATE pu2_state\n\rSET RecMoment='2026-12-16 10:15:30', TPST_1=100, ", 0),
              0u);
    EXPECT_EQ(context.Statements()[1].rfind("INSERT INTO pu2 \n\r(RecMoment", 0), 0u);
    EXPECT_EQ(context.Logs().at(0).text, "ОМ №2включена");
    EXPECT_EQ(context.Logs().at(0).object, "pu2");
}

// (The port that cannot be opened is in test_unit_frame, for every unit.)
TEST_F(JigTest, MissingLinkEndsTheRunAndEmulationRunsWithoutAPort)
{
    // No link for index 3 is registered, so setup fails with the link event.
    WriteText(folder.File("puo3.INI"), "[main]\r\nPUO_index=3\r\n");
    auto noLink = std::make_unique<TPUO_control>(context, folder.File("puo3.INI"));
    EXPECT_FALSE(noLink->SetUpRun());
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"Объект связи не найден."});

    // In emulation mode the jig runs without a port, on the link's lists.
    auto noPort = MakeJig();
    // The port does not exist, but with the emulation flag set, setup still succeeds and the cycle
    // reads KKP 3 from the list without errors.
    noPort->SetPortName(folder.File("no-such-port"));
    panel.link->SetEmulFlag(true);
    std::vector<std::string> words(150, "0");
    words[129] = "3";
    panel.link->SetEmulIntArray(words);
    EXPECT_TRUE(noPort->SetUpRun());
    noPort->PollOnce();
    EXPECT_EQ(noPort->ErrorCount, 0);
    EXPECT_EQ(noPort->CurValues[10], 3.0);
}

TEST_F(JigTest, SettingsRoundTripInTheJigKeyOrder)
{
    // AverageLen=0, Addr=-1, a three-point TN table given only its third point, and a TU size of
    // 512.
    WriteText(folder.File("puo1.INI"), "[main]\r\nAverageLen=0\r\n[TPST_2]\r\nAddr=-1\r\n[TN_calibr]\r\nSize=3\r\n"
                                       "AVal3=200\r\nFVal3=400.5\r\n[TU_calibr]\r\nSize=512\r\n");
    auto jig = MakeJig();
    // The length is kept as 0, but the averages refuse it and keep their default size.
    EXPECT_EQ(jig->AverageLen(), 0);
    EXPECT_EQ(jig->Averages[1].Size(), TFlyAverage::kDefaultSize); // 0 is refused by the averages
    // -1 comes back as 65535.
    EXPECT_EQ(jig->Signals[1].Addr, 65535);
    EXPECT_EQ(jig->Signals[13].Calibration.Size, 3);
    // Point keys count from 1, so AVal3 and FVal3 land at index 2.
    EXPECT_DOUBLE_EQ(jig->Signals[13].Calibration.FVal[2], 400.5);
    // A size of 512 is not taken; the TU table keeps size 2.
    EXPECT_EQ(jig->Signals[14].Calibration.Size, 2);

    ASSERT_TRUE(jig->SetAverageLen(45));
    jig->PUO_index = 3;
    jig->SQL_prefix = "pu3";
    jig->SetPortName("COM12");
    // PortSpeed is written too, at 57600, though the test never sets it.
    jig->SaveIni();

    const std::string text = ReadFileBytes(folder.File("puo1.INI"));
    const auto at = [&](const std::string& key) { return text.find(key); };
    // Keys follow the jig's order: AverageLen, PortName, PortSpeed, PUO_index, SQL_prefix.
    ASSERT_NE(at("AverageLen=45"), std::string::npos);
    EXPECT_LT(at("AverageLen=45"), at("PortName=COM12"));
    EXPECT_LT(at("PortName=COM12"), at("PortSpeed=57600"));
    EXPECT_LT(at("PortSpeed=57600"), at("PUO_index=3"));
    EXPECT_LT(at("PUO_index=3"), at("SQL_prefix=pu3"));
    EXPECT_NE(at("Addr=65535"), std::string::npos);

    // A second jig reading the saved file gets every value back.
    TPUO_control again(context, folder.File("puo1.INI"));
    EXPECT_EQ(again.AverageLen(), 45);
    EXPECT_EQ(again.PUO_index, 3);
    EXPECT_EQ(again.SQL_prefix, "pu3");
    EXPECT_EQ(again.PortName(), "COM12");
    EXPECT_EQ(again.Signals[1].Addr, 65535);
    EXPECT_DOUBLE_EQ(again.Signals[13].Calibration.AVal[2], 200.0);
}

// The main thread replaces a calibration while the poll thread converts: every value is the
// raw value through one table or the other, never through a mix of both.
TEST_F(JigTest, CalibrationReplacedWhileReadingIsNeverSeenHalfWritten)
{
    auto jig = MakeJig();
    panel.link->SetEmulFlag(true);
    // Every word reads 40, which the editor's tables map to 80 (0..100 onto 0..200) or to 40
    // (0..100 onto 0..100).
    panel.link->SetEmulIntArray(std::vector<std::string>(150, "40"));
    ASSERT_TRUE(jig->SetUpRun());
    std::atomic<bool> done{false};
    std::atomic<long> swaps{0};
    std::thread editor([&] {
        // Each swap replaces every signal's table under one hold of SignalsMutex, so a cycle that
        // converts under the same mutex sees either all old tables or all new ones.
        for (int i = 0; !done; ++i) {
            CalibrationTable table;
            table.Size = 2;
            table.AVal[1] = 100;
            table.FVal[1] = (i % 2 == 0) ? 200 : 100;
            std::lock_guard lock(jig->SignalsMutex());
            for (auto& signal : jig->Signals) {
                signal.Calibration = table;
            }
            ++swaps;
        }
    });
    // Poll while the editor swaps, until both tables were seen and many swaps fell between the
    // first and the last poll: the loops overlapped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long firstPollSwaps = -1, swapsDuring = 0;
    int seen40 = 0, seen80 = 0;
    // At least 2000 polls, and on until 1000 swaps fell between the first and the last poll and
    // both values were seen; a stray value, a mixed cycle or the 60 s deadline stops the loop
    // early, and the checks after it report the failure.
    for (int i = 0; i < 2000 || swapsDuring < 1000 || seen40 == 0 || seen80 == 0; ++i) {
        jig->PollOnce();
        const double first = jig->CurValues[1];
        if (firstPollSwaps < 0)
            firstPollSwaps = swaps;
        swapsDuring = swaps - firstPollSwaps;
        // Any value other than 40 counts as 80 here; the next line stops the loop if it was
        // neither.
        ++(first == 40.0 ? seen40 : seen80);
        if ((first != 40.0 && first != 80.0) || std::chrono::steady_clock::now() > deadline)
            break;
        bool whole = true;
        // Every word reads the same raw value, so one table for the whole cycle gives one equal
        // value everywhere.
        for (int k = 2; k <= TPUO_control::kWordCount; ++k)
            whole = whole && jig->CurValues[k] == first;
        if (!whole)
            break;
    }
    done = true;
    editor.join();
    const double first = jig->CurValues[1];
    EXPECT_TRUE(first == 40.0 || first == 80.0) << first;
    for (int k = 2; k <= TPUO_control::kWordCount; ++k)
        EXPECT_EQ(jig->CurValues[k], first) << "element " << k;
    EXPECT_GE(swapsDuring, 1000) << "swaps between the first and the last poll";
    EXPECT_GT(seen40, 0);
    EXPECT_GT(seen80, 0);
}

TEST_F(JigTest, StartReceiveEmptiesTheMinuteOfAJig)
{
    auto jig = MakeJig();
    ASSERT_TRUE(jig->SetUpRun());
    jig->PollOnce();
    ASSERT_EQ(jig->LastMinute(), "2026-12-16 10:15:00");
    context.Clear();
    panel.peer.ClearCommands();
    context.opened = false; // the thread waits for the database and polls nothing
    // Starting empties the last minute recorded by the earlier cycle.
    ASSERT_TRUE(jig->StartReceive());
    EXPECT_EQ(jig->LastMinute(), "");
    EXPECT_TRUE(jig->StopReceive());
    EXPECT_FALSE(jig->Running);
    // The counter is 0 after the stop, though a cycle ran before the start.
    EXPECT_EQ(jig->CycleCounter, 0);
    EXPECT_TRUE(panel.peer.Commands().empty());
    EXPECT_TRUE(context.Statements().empty());
    const auto events = TakeEvents();
    // The start and end events name the jig by its index.
    EXPECT_TRUE(Contains(events, "Запуск приема данных для ПУО №1"));
    EXPECT_TRUE(Contains(events, "ЗАВЕРШЕНИЕ приема данных для ПУО №1"));
}

TEST_F(JigTest, ASecondThreadEndsAtOnceWhileTheFirstRuns)
{
    auto jig = MakeJig();
    // Running set by hand stands for a thread that is already running.
    jig->Running = true;
    // A second entry returns kThreadBusy at once, leaves Running set and sends no command.
    EXPECT_EQ(jig->ThreadEntry(), AsciiUnitControl::kThreadBusy);
    EXPECT_TRUE(jig->Running);
    EXPECT_TRUE(panel.peer.Commands().empty());
    // Cleared again so the jig is destroyed as not running.
    jig->Running = false;
}

} // namespace
} // namespace orvex::test
