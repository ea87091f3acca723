// The hydrosizer controller against a scripted panel on a pty.

#include "FrameText.h"
#include "Pug_ctrl.h"
#include "RecordingNotifier.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

namespace orvex::test {
namespace {

// Fixture for the hydrosizer tests. The controller gets an INI path that does not exist, so it
// runs on its built-in settings. SetUp does not call SetUpRun, so each test can first set the
// clock, the calibration or the port.
class PugTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops the events left over from earlier tests, so each test sees only its own events.
        TakeEvents();
        // Words at 4 and 5, then the block 50..65 whose other words are never used.
        panel.peer.SetWord(4, 7);
        panel.peer.SetWord(5, 8);
        // Fills the whole 50..65 block with 9999, so any word read by mistake would change the
        // expected values below.
        for (int addr = 50; addr <= 65; ++addr) {
            panel.peer.SetWord(addr, 9999);
        }
        panel.peer.SetWord(50, 1200);
        panel.peer.SetWord(60, 500);
        panel.peer.SetWord(55, 300);
        panel.peer.SetWord(65, 20);
        pug = std::make_unique<TPUG_control>(context, "/nonexistent/pug.INI");
        pug->SetPortName(panel.peer.Path());
    }

    FakeServiceContext context;
    PanelOnPty panel{context, "AsciiLink_PUG"};
    std::unique_ptr<TPUG_control> pug;
};

TEST_F(PugTest, ReadsTwoBlocksAndWritesTheProducts)
{
    context.clock.SetNow(At(11, 5, 10));
    ASSERT_TRUE(pug->SetUpRun());
    pug->PollOnce();
    // One command reads two words from address 4 and one reads sixteen words from 50 (hex 32 and
    // 10). No other command is sent.
    EXPECT_EQ(panel.peer.Commands(), (std::vector<std::string>{"RW000402", "RW003210"}));
    EXPECT_EQ(pug->ErrorCount, 0);
    // These products are RG1_GS = 1200·500/1000 = 600 and RG2_GS = 300·20/1000 = 6.
    EXPECT_DOUBLE_EQ(pug->CurValues[7], 600.0);
    EXPECT_DOUBLE_EQ(pug->CurValues[8], 6.0);
    const auto statements = context.Statements();
    ASSERT_EQ(statements.size(), 2u);
    // The state row carries the exact second. The INSERT below carries the minute with its seconds
    // dropped.
    EXPECT_EQ(statements[0], "UPDATE pug_state\n\rSET RecMoment='2026-12-16 11:05:10', PL1_GS=1200, RV1_GS=500, "
                             "PL2_GS=300, RV2_GS=20, PL3_GS=8, TRTW_GS=7, RG1_GS=600, RG2_GS=6\n\r");
    EXPECT_EQ(statements[1], "INSERT INTO pug \n\r(RecMoment, PL1_GS, RV1_GS, PL2_GS, RV2_GS, PL3_GS, TRTW_GS, "
                             "RG1_GS, RG2_GS)\n\r VALUES ('2026-12-16 11:05:00', 1200, 500, 300, 20, 8, 7, 600, 6)");

    context.Clear();
    panel.peer.SetWord(50, 1000);
    context.clock.SetNow(At(11, 5, 11));
    // This second pass falls in the same minute, so it gives an UPDATE of the minute row with
    // averages: PL1_GS (1200+1000)/2 = 1100 and RG1_GS (600+500)/2 = 550.
    pug->PollOnce();
    ASSERT_EQ(context.Statements().size(), 2u);
    EXPECT_EQ(context.Statements()[1], "UPDATE pug \n\r SET PL1_GS=1100, RV1_GS=500, PL2_GS=300, RV2_GS=20, "
                                       "PL3_GS=8, TRTW_GS=7, RG1_GS=550, RG2_GS=6\n\rWHERE RecMoment='2026-12-16 "
                                       "11:05:00'");
}

TEST_F(PugTest, ProductsUseTheCalibratedValues)
{
    {
        std::lock_guard lock(pug->SignalsMutex());
        // Doubles only PL1_GS. The product test below shows that RG1_GS is built from the
        // calibrated 2400, not the raw 1200.
        pug->Signals[0].Calibration.FVal[1] = 200; // PL1_GS doubled
    }
    context.clock.SetNow(At(11, 6, 10));
    ASSERT_TRUE(pug->SetUpRun());
    pug->PollOnce();
    EXPECT_DOUBLE_EQ(pug->CurValues[1], 2400.0);
    EXPECT_DOUBLE_EQ(pug->CurValues[7], 1200.0);
}

// The frame monitor shows each value with the read it came from, raw and calibrated.
TEST_F(PugTest, TheFrameMonitorHoldsEachValueWithItsRead)
{
    FrameRing ring("pug");
    panel.link->SetFrameRing(&ring);
    {
        std::lock_guard lock(pug->SignalsMutex());
        pug->Signals[0].Calibration.FVal[1] = 200; // PL1_GS doubled
    }
    context.clock.SetNow(At(11, 6, 10));
    ASSERT_TRUE(pug->SetUpRun());
    pug->PollOnce();
    const std::vector<FrameRecord> records = ring.Snapshot();
    // There is one record per block read. Each value shows its raw and calibrated numbers
    // together.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(FrameValuesText(records[0]), "PL3_GS 8 = 8; TRTW_GS 7 = 7");
    EXPECT_EQ(FrameValuesText(records[1]), "PL1_GS 1200 = 2400; RV1_GS 500 = 500; PL2_GS 300 = 300; RV2_GS 20 = 20");
    EXPECT_EQ(records[1].outcome, FrameOutcome::Good);
}

TEST_F(PugTest, ASilentSecondReadFailsTheCycle)
{
    panel.peer.SetFaultRule([](const std::string& command) {
        return command.rfind("RW0032", 0) == 0 ? PanelPeer::Reply::Silent : PanelPeer::Reply::Normal;
    });
    context.clock.SetNow(At(11, 7, 10));
    ASSERT_TRUE(pug->SetUpRun());
    // The first block is read and the second gets no answer. That single cycle then gives one
    // error and no statements at all, even though the first block arrived.
    pug->PollOnce();
    EXPECT_EQ(panel.peer.Commands().size(), 2u);
    EXPECT_EQ(pug->CycleCounter, 1);
    EXPECT_EQ(pug->ErrorCount, 1);
    EXPECT_TRUE(context.Statements().empty());
}

// The minute text lives for the whole process: a run started again within the minute updates
// the row it inserted.
TEST_F(PugTest, RestartWithinTheMinuteUpdatesTheRow)
{
    context.clock.SetNow(At(11, 8, 10));
    ASSERT_TRUE(pug->SetUpRun());
    pug->PollOnce();
    ASSERT_EQ(pug->LastMinute(), "2026-12-16 11:08:00");

    context.opened = false;
    // A stop and start between two passes keeps the minute text, so the next pass in 11:08 gives
    // an UPDATE rather than a second INSERT.
    ASSERT_TRUE(pug->StartReceive());
    EXPECT_TRUE(pug->StopReceive());
    EXPECT_EQ(pug->LastMinute(), "2026-12-16 11:08:00");
    const auto events = TakeEvents();
    EXPECT_TRUE(Contains(events, "Запуск приема данных для ПУ ГС"));
    EXPECT_TRUE(Contains(events, "Завершение приема данных для ПУ ГС"));

    context.Clear();
    context.clock.SetNow(At(11, 8, 40));
    ASSERT_TRUE(pug->SetUpRun());
    pug->PollOnce();
    ASSERT_EQ(context.Statements().size(), 2u);
    EXPECT_EQ(context.Statements()[1].rfind("UPDATE pug \n\r SET ", 0), 0u);
}

// Without a handler of its own, a failing statement is an error of the cycle: beep, 300 ms.
TEST_F(PugTest, FailingStatementIsAnErrorOfTheCycle)
{
    RecordingNotifier notifier;
    context.clock.SetNow(At(11, 9, 10));
    ASSERT_TRUE(pug->SetUpRun());
    // Every statement push now throws. The expectations below show what that failure does: one
    // beep and one event, no error counted, and no sample added to the PL1_GS average.
    context.throwOnPush = true;
    pug->PollOnce();
    EXPECT_EQ(pug->ErrorCount, 0);
    EXPECT_EQ(notifier.Beeps(), 1);
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("Ошибка в TPUG_control::ReceiveLoop.", 0), 0u);
    EXPECT_EQ(pug->Averages[1].GetValCount(), 0);
}

// (The port that cannot be opened is in test_unit_frame, for every unit.)
TEST_F(PugTest, EmulationDoesNotReplaceTheMissingPort)
{
    pug->SetPortName("/nonexistent/tty");
    // Emulation does not count for the hydrosizer panel.
    panel.link->SetEmulFlag(true);
    EXPECT_FALSE(pug->SetUpRun());
}

} // namespace
} // namespace orvex::test
