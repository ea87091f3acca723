// The flotation poll cycle and the dosing control over a pseudo-terminal, with a libmodbus
// slave as the panel and a recording service context.

#include "FakeServiceContext.h"
#include "ModbusSlave.h"
#include "Modbusio.h"
#include "Puf_ctrl.h"
#include "PufTestSupport.h"
#include "RecordingNotifier.h"

#include "WaitFor.h"
#include "PufSignalSets.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

using namespace orvex;
using namespace orvex::test;
using namespace std::chrono_literals;

namespace {

struct SignalDef {
    const char* name;
    int addr;
    int kind;
};

LoadedSignalSet MakeSet(std::initializer_list<SignalDef> defs)
{
    std::vector<TestSignal> signals;
    for (const SignalDef& d : defs)
        signals.push_back({d.name, static_cast<uint16_t>(d.addr), d.kind});
    return MakeSignalSet(signals);
}

class PufPoll : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(slave.Ready());
        SetLastMinute("");
        TakeEvents();
        puf.SetPortName(slave.Path());
    }
    void TearDown() override
    {
        puf.StopRequested = true;
        WaitFor([&] { return !puf.Running; });
    }
    // Connects the controller's link, for stepping a cycle by hand.
    void Connect()
    {
        puf.Link = std::make_unique<TModBUS>();
        puf.Link->PortName = slave.Path();
        ASSERT_TRUE(puf.Link->Connect(19200)) << puf.Link->LastError;
    }

    ModbusSlave slave;
    FakeServiceContext context;
    RecordingNotifier notifier;
    TPUF_control puf{context, "puf.INI"};
};

TEST_F(PufPoll, NothingHappensBeforeTheSetIsLoaded)
{
    ASSERT_TRUE(puf.StartReceive());
    ASSERT_TRUE(WaitFor([&] { return puf.Running.load(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(puf.CycleCounter, 0);
    EXPECT_TRUE(context.Statements().empty());
    EXPECT_TRUE(puf.StopReceive());
}

TEST_F(PufPoll, CountsCyclesAndPolledSignalsAndRecordsEachCycle)
{
    slave.SetWord(10, 1);
    slave.SetWord(11, 20);
    slave.SetWord(12, 300);
    puf.SetSignalSet(MakeSet({{"A", 10, 0}, {"B", 11, 0}, {"C", 12, 0}}));
    std::vector<int32_t> counters;
    std::mutex countersMutex;
    ASSERT_TRUE(puf.StartReceive());
    // The state statement comes right after the reads: sample the counter there.
    ASSERT_TRUE(WaitFor([&] {
        const size_t cycles = (context.Statements().size() + 1) / 2;
        std::lock_guard lock(countersMutex);
        if (cycles > counters.size())
            counters.push_back(puf.CycleCounter);
        return counters.size() >= 4;
    }));
    EXPECT_TRUE(puf.StopReceive());
    EXPECT_EQ(counters, (std::vector<int32_t>{1, 4, 7, 10}));
    EXPECT_EQ(puf.ErrorCount, 0);

    const auto statements = context.Statements();
    ASSERT_GE(statements.size(), 8u);
    EXPECT_EQ(statements[0], "UPDATE last_state SET RecMoment=Now(), A=1, B=20, C=300");
    EXPECT_EQ(statements[1], "INSERT into paf_data (RecMoment, A, B, C) VALUES( '2025-12-16 10:30:00', 1, 20, 300)");
    EXPECT_EQ(statements[3], "UPDATE paf_data\r\n SET A=1, B=20, C=300 where RecMoment='2025-12-16 10:30:00'");

    // First cycle of a run: both sections journaled; the end of the thread too.
    const auto log = context.Logs();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].text, "Секция №1: Управление процессом отключено.");
    EXPECT_EQ(log[1].text, "Секция №2: Управление процессом отключено.");
    EXPECT_EQ(log[2].text, "<<< Поток контроля ПУФ. >>>");
    EXPECT_EQ(log[2].kind, "СЛУЖБА ПРИЕМА");
    EXPECT_EQ(log[2].section, 0);
}

TEST_F(PufPoll, SilentPanelCountsEveryReadAndTheCycleAndStopsLate)
{
    slave.SetSilent(true);
    puf.SetSignalSet(MakeSet({{"A", 10, 0}, {"B", 11, 0}, {"C", 12, 0}}));
    ASSERT_TRUE(puf.StartReceive());
    // Three reads of about 400 ms each: stop in the middle of the cycle.
    ASSERT_TRUE(WaitFor([&] { return puf.ErrorCount >= 1; }));
    EXPECT_FALSE(puf.StopReceive());
    EXPECT_TRUE(puf.Running);
    ASSERT_TRUE(WaitFor([&] { return !puf.Running; }));
    EXPECT_EQ(puf.ErrorCount, 4); // three failed reads and the failed cycle
    EXPECT_TRUE(context.Statements().empty());
    const auto events = TakeEvents();
    EXPECT_TRUE(Contains(events, "Сбой чтения сигнала A"));
    EXPECT_TRUE(Contains(events, "Сбой чтения сигнала C"));
}

TEST_F(PufPoll, PortThatCannotBeOpenedEndsTheThread)
{
    puf.SetPortName("/nonexistent/ttyPUF");
    puf.SetSignalSet(MakeSet({{"A", 10, 0}}));
    ASSERT_TRUE(puf.StartReceive());
    ASSERT_TRUE(WaitFor([&] { return !puf.Running && puf.CycleCounter == 0; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(puf.Running);
    EXPECT_TRUE(Contains(TakeEvents(), "Не могу подключить порт /nonexistent/ttyPUF"));
    EXPECT_TRUE(context.Logs().empty()) << "no end-of-thread record without a port";
}

TEST_F(PufPoll, RestartCountsAfreshAndJournalsBothSectionsAgain)
{
    slave.SetWord(10, 5);
    puf.SetSignalSet(MakeSet({{"A", 10, 0}, {"B", 11, 0}}));
    puf.ErrorCount = 7;
    for (int run = 0; run < 2; ++run) {
        context.Clear();
        ASSERT_TRUE(puf.StartReceive());
        ASSERT_TRUE(WaitFor([&] { return !context.Statements().empty(); }));
        EXPECT_EQ(puf.CycleCounter, 1);
        ASSERT_TRUE(puf.StopReceive());
        const auto log = context.Logs();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0].section, 1);
        EXPECT_EQ(log[1].section, 2);
    }
    EXPECT_EQ(puf.ErrorCount, 7) << "a restart keeps the error count";
}

// The pace reads the controller's clock, not the one the thread sleeps on: after each cycle the
// pause is what that clock says is left of the 980 ms period, 50 ms at least, 200 ms once the
// period is spent. The 50 ms wait after the cycle's work stands for the work here: the clock
// moves by the case's span from the cycle's start there, and by each pause as it is taken.
TEST_F(PufPoll, ThePaceKeepsThePeriodOnTheControllersClock)
{
    slave.SetWord(10, 1);
    puf.SetSignalSet(MakeSet({{"A", 10, 0}}));
    struct Case {
        int64_t spanMs; // cycle start to the pace, as the clock shows it
        int64_t pauseUs;
    };
    const std::vector<Case> cases = {{0, 980'000},    {50, 930'000},   {700, 280'000}, {929, 51'000},
                                     {930, 50'000},   {975, 50'000},   {979, 50'000},  {980, 200'000},
                                     {1500, 200'000}, {4000, 200'000}, {50, 930'000}};
    std::mutex mutex;
    size_t cycle = 0;
    std::vector<int64_t> pauses;
    std::vector<std::string> unexpected;
    puf.Poll().SetWaiter([&](std::chrono::microseconds time, const std::atomic<bool>* stop) {
        std::unique_lock lock(mutex);
        if (cycle >= cases.size()) {
            // Every case taken: real waits, a pause ending at the stop.
            lock.unlock();
            const auto end = std::chrono::steady_clock::now() + time;
            while (std::chrono::steady_clock::now() < end && !(stop && *stop))
                std::this_thread::sleep_for(5ms);
            return;
        }
        if (stop == nullptr && time == 50ms) {
            context.clock.AdvanceMs(cases[cycle].spanMs);
        } else if (stop != nullptr) {
            pauses.push_back(time.count());
            context.clock.AdvanceMs(time.count() / 1000);
            ++cycle;
        } else {
            unexpected.push_back(std::to_string(time.count()) + " us");
        }
    });
    ASSERT_TRUE(puf.StartReceive());
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(mutex);
        return cycle >= cases.size();
    }));
    EXPECT_TRUE(puf.StopReceive());
    std::vector<int64_t> expected;
    for (const Case& c : cases)
        expected.push_back(c.pauseUs);
    EXPECT_EQ(pauses, expected);
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    EXPECT_EQ(puf.ErrorCount, 0);
}

TEST_F(PufPoll, SetsBeyondNinetySignalsAreNeverPolled)
{
    Connect();
    std::vector<std::string> names;
    for (int i = 0; i < 91; ++i)
        names.push_back("S" + std::to_string(i));
    LoadedSignalSet set;
    for (const std::string& name : names) {
        TSignalSet s;
        s.SignalName = name;
        s.DevNum = 1;
        s.Addr = 10;
        set.names.push_back(name);
        set.signals.push_back(s);
    }
    puf.SetSignalSet(set);
    EXPECT_FALSE(puf.HardRead());
    puf.SetSignalSet(MakeSet({{"S0", 10, 0}}));
    EXPECT_TRUE(puf.HardRead());
}

TEST_F(PufPoll, NotANumberIsAFailedRead)
{
    slave.SetFloat(20, std::numeric_limits<float>::quiet_NaN());
    slave.SetFloat(22, 12.5f);
    slave.SetFloat(24, std::numeric_limits<float>::infinity());
    puf.SetSignalSet(MakeSet({{"N", 20, 1}, {"G", 22, 1}, {"I", 24, 1}}));
    Connect();
    ASSERT_TRUE(puf.HardRead());
    ASSERT_TRUE(puf.TranslateIn());
    ASSERT_TRUE(puf.UpdateStateRecord());
    ASSERT_TRUE(puf.CalcWorks());
    ASSERT_TRUE(puf.Update_PAF_record());
    EXPECT_EQ(puf.ErrorCount, 2);
    EXPECT_EQ(puf.GetValue("HARD_RD", "N"), -1);
    const auto statements = context.Statements();
    ASSERT_EQ(statements.size(), 2u);
    // Never read: no value, not a zero.
    EXPECT_EQ(statements[0], "UPDATE last_state SET RecMoment=Now(), N=NULL, G=12.5, I=NULL");
    EXPECT_EQ(statements[1],
              "INSERT into paf_data (RecMoment, N, G, I) VALUES( '2025-12-16 10:30:00', NULL, 12.5, NULL)");
    EXPECT_TRUE(Contains(TakeEvents(), "Сбой чтения сигнала N"));
}

// A signal whose first reads go unanswered (a panel still starting) adds nothing to its average
// until its first reading, so the minute row holds its true average; one never read is NULL in
// both records. A failed read after that holds the last value.
TEST_F(PufPoll, SignalNotReadYetIsNoSample)
{
    slave.SetFloat(20, 30.0f);
    slave.SetWord(10, 5);
    slave.SilenceRequestsTo(20, 3);
    slave.SilenceRequestsTo(30, 1000);
    puf.SetSignalSet(MakeSet({{"T", 20, 1}, {"W", 10, 0}, {"Q", 30, 0}}));
    Connect();
    for (int cycle = 0; cycle < 6; ++cycle) {
        if (cycle == 5)
            slave.SilenceRequestsTo(20, 1);
        ASSERT_TRUE(puf.HardRead());
        ASSERT_TRUE(puf.TranslateIn());
        ASSERT_TRUE(puf.UpdateStateRecord());
        ASSERT_TRUE(puf.CalcWorks());
        ASSERT_TRUE(puf.Update_PAF_record());
    }
    EXPECT_EQ(puf.ErrorCount, 4 + 6);
    const auto statements = context.Statements();
    ASSERT_EQ(statements.size(), 12u);
    EXPECT_EQ(statements[0], "UPDATE last_state SET RecMoment=Now(), T=NULL, W=5, Q=NULL");
    EXPECT_EQ(statements[1], "INSERT into paf_data (RecMoment, T, W, Q) VALUES( '2025-12-16 10:30:00', NULL, 5, NULL)");
    EXPECT_EQ(statements[6], "UPDATE last_state SET RecMoment=Now(), T=30, W=5, Q=NULL");
    EXPECT_EQ(statements[11], "UPDATE paf_data\r\n SET T=30, W=5, Q=NULL where RecMoment='2025-12-16 10:30:00'");
    EXPECT_EQ(statements[10], "UPDATE last_state SET RecMoment=Now(), T=30, W=5, Q=NULL");

    // A start forgets what was read: a zero left from the last run is no sample either. (The
    // thread ends at once on a port that does not open; the cycle is stepped by hand again.)
    puf.Link.reset();
    puf.SetPortName("/nonexistent/ttyPUF");
    ASSERT_TRUE(puf.StartReceive());
    ASSERT_TRUE(WaitFor([&] { return Contains(TakeEvents(), "Не могу подключить порт /nonexistent/ttyPUF"); }));
    EXPECT_EQ(puf.CycleCounter, 0);
    context.Clear();
    Connect();
    slave.SilenceRequestsTo(20, 1);
    ASSERT_TRUE(puf.HardRead());
    ASSERT_TRUE(puf.TranslateIn());
    ASSERT_TRUE(puf.UpdateStateRecord());
    EXPECT_EQ(context.Statements().back(), "UPDATE last_state SET RecMoment=Now(), T=NULL, W=5, Q=NULL");
}

// An extreme calibration table turns a sound reading into infinity: a failed read, and the
// average keeps only the sound values.
TEST_F(PufPoll, CalibratedInfinityIsAFailedReadAndNeverAveraged)
{
    LoadedSignalSet set = MakeSet({{"W", 10, 0}});
    set.signals[0].Calibration.AVal[1] = 1e-300;
    set.signals[0].Calibration.FVal[1] = 1e300;
    puf.SetSignalSet(set);
    Connect();
    slave.SetWord(10, 0);
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_TRUE(puf.HardRead());
        ASSERT_TRUE(puf.TranslateIn());
        ASSERT_TRUE(puf.CalcWorks());
        slave.SetWord(10, 7);
    }
    EXPECT_EQ(puf.ErrorCount, 1);
    EXPECT_EQ(puf.GetValue("HARD_RD", "W"), -1);
    EXPECT_EQ(puf.GetValue("SQL_M", "W"), 0);
    EXPECT_EQ(puf.GetValue("SQL_A", "W"), 0);
    EXPECT_TRUE(Contains(TakeEvents(), "Сбой чтения сигнала W"));
}

// The set may arrive after the poll thread has sized the averages it had (none): the new
// averages still take the length of the settings.
TEST_F(PufPoll, AveragesOfALateSetHaveTheSettingsLength)
{
    ASSERT_TRUE(puf.SetAverageLen(2));
    puf.SetSignalSet(MakeSet({{"W", 10, 0}}));
    Connect();
    for (int word : {10, 40, 40}) {
        slave.SetWord(10, word);
        ASSERT_TRUE(puf.HardRead());
        ASSERT_TRUE(puf.TranslateIn());
        ASSERT_TRUE(puf.CalcWorks());
    }
    EXPECT_EQ(puf.GetValue("SQL_A", "W"), 40);
}

class PufDosing : public PufPoll {
protected:
    void SetUp() override
    {
        PufPoll::SetUp();
        puf.SetSignalSet(MakeSet({{"ZRRS1", 30, 1},
                                  {"ZRRS2", 32, 1},
                                  {"ZRRP1", 34, 1},
                                  {"ZRRP2", 36, 1},
                                  {"_ZRRS1", 30, 1},
                                  {"_ZRRS2", 32, 1},
                                  {"_ZRRP1", 34, 1},
                                  {"_ZRRP2", 36, 1},
                                  {"_KDR1", 40, 0},
                                  {"_KDR2", 42, 0},
                                  {"_KDP1", 44, 0},
                                  {"_KDP2", 46, 0}}));
        for (int addr : {32, 34, 36})
            slave.SetFloat(addr, 0.0f);
        context.Answer("select count(*) Rez from control_vector", "1");
        context.Answer("select max(RecMoment) Rez from control_vector", "2025-12-16 10:31:00");
        context.Answer("select ZRRS1 Rez from control_vector where RecMoment='2025-12-16 10:31:00'", "12.5");
        for (const char* column : {"ZRRS2", "ZRRP1", "ZRRP2"})
            context.Answer(std::string("select ") + column +
                               " Rez from control_vector where RecMoment='2025-12-16 10:31:00'",
                           std::nullopt);
        Connect();
    }
    void Cycle()
    {
        puf.HardRead();
        puf.TranslateIn();
        puf.ControlDosers();
    }
    // The values "Записать" hands to the poll thread, collector 1, 2, frother 1, 2.
    void SetCoefficients(const std::array<double, 4>& values)
    {
        const char* channels[] = {"_KDR1", "_KDR2", "_KDP1", "_KDP2"};
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(puf.SetValue("HARD_WR", channels[k], values[k]));
    }
};

TEST_F(PufDosing, NewVectorWrittenAndConfirmedByReadBack)
{
    Cycle();
    EXPECT_TRUE(puf.SetPointsPending);
    EXPECT_EQ(slave.Float(30), 12.5f);
    EXPECT_EQ(puf.GetValue("SQL_M", "_ZRRS1"), 12.5);
    Cycle();
    EXPECT_FALSE(puf.SetPointsPending);
    for (int i = 0; i < 3; ++i)
        Cycle();
    EXPECT_EQ(slave.Writes(30), 1);
    EXPECT_EQ(slave.Writes(36), 1);
    EXPECT_EQ(slave.Float(36), 0.0f);
    const auto selects = context.Selects();
    EXPECT_EQ(std::count(selects.begin(), selects.end(),
                         "select ZRRS1 Rez from control_vector where RecMoment='2025-12-16 10:31:00'"),
              1);
}

TEST_F(PufDosing, UnconfirmedVectorWrittenSixTimes)
{
    slave.IgnoreWritesTo(30);
    for (int i = 0; i < 10; ++i)
        Cycle();
    EXPECT_EQ(slave.Writes(30), 6);
    EXPECT_FALSE(puf.SetPointsPending);
}

TEST_F(PufDosing, OldVectorNotTaken)
{
    context.Answer("select max(RecMoment) Rez from control_vector", "2025-12-16 10:29:59");
    Cycle();
    EXPECT_FALSE(puf.SetPointsPending);
    EXPECT_EQ(slave.Writes(30), 0);
}

TEST_F(PufDosing, CoefficientWriteReportsWhetherThePanelTookIt)
{
    SetCoefficients({120, 130, 45.5, 50});
    context.Answer("select count(*) Rez from control_vector", "0");
    puf.WriteKD = true;
    EXPECT_TRUE(puf.ControlDosers());
    EXPECT_FALSE(puf.WriteKD);
    EXPECT_TRUE(puf.KDWriteConfirmed) << puf.Link->LastError;
    EXPECT_EQ(slave.Float(40), 120.0f);
    EXPECT_EQ(slave.Float(44), 45.5f);

    slave.SetSilent(true);
    puf.WriteKD = true;
    puf.ControlDosers();
    EXPECT_FALSE(puf.WriteKD);
    EXPECT_FALSE(puf.KDWriteConfirmed);
}

// A double beyond the 32-bit float range would reach the panel as infinity.
TEST_F(PufDosing, ValuesAFloatCannotHoldAreRefusedAndNamed)
{
    context.Answer("select ZRRS1 Rez from control_vector where RecMoment='2025-12-16 10:31:00'", "1e39");
    Cycle();
    EXPECT_TRUE(puf.SetPointsPending);
    EXPECT_FALSE(puf.ControlDosers());
    EXPECT_EQ(slave.Writes(30), 0);
    EXPECT_EQ(slave.Writes(32), 2); // the other set-points still go
    EXPECT_TRUE(Contains(TakeEvents(), "Значение 1E39 для _ZRRS1 вне диапазона панели: не записано."));

    SetCoefficients({120, -3.5e38, 45.5, 50});
    context.Answer("select max(RecMoment) Rez from control_vector", "2025-12-16 10:29:59");
    puf.SetPointsPending = false;
    puf.WriteKD = true;
    puf.ControlDosers();
    EXPECT_FALSE(puf.WriteKD);
    EXPECT_FALSE(puf.KDWriteConfirmed);
    EXPECT_EQ(slave.Writes(42), 0);
    EXPECT_EQ(slave.Float(40), 120.0f);
    EXPECT_TRUE(Contains(TakeEvents(), "Значение -3.5E38 для _KDR2 вне диапазона панели: не записано."));
}

TEST_F(PufDosing, CoefficientWriteWithoutItsFirstChannelWritesNothing)
{
    LoadedSignalSet set = MakeSet({{"_KDR2", 42, 0}, {"_KDP1", 44, 0}, {"_KDP2", 46, 0}});
    TPUF_control other(context, "puf.INI");
    other.SetSignalSet(set);
    other.Link = std::move(puf.Link);
    context.Answer("select count(*) Rez from control_vector", "0");
    other.KDWriteConfirmed = true;
    other.WriteKD = true;
    other.ControlDosers();
    EXPECT_FALSE(other.WriteKD);
    EXPECT_FALSE(other.KDWriteConfirmed);
    for (int addr : {40, 42, 44, 46})
        EXPECT_EQ(slave.Writes(addr), 0);
}

TEST_F(PufDosing, CoefficientsReadOnRequest)
{
    LoadedSignalSet set =
        MakeSet({{"RVF1", 50, 0}, {"KDR1", 60, 0}, {"KDR2", 61, 0}, {"KDP1", 62, 0}, {"KDP2", 63, 0}});
    TPUF_control other(context, "puf.INI");
    other.SetSignalSet(set);
    other.Link = std::move(puf.Link);
    slave.SetWord(60, 120);
    slave.SetWord(63, 50);
    ASSERT_TRUE(other.HardRead()) << other.Link->LastError;
    EXPECT_EQ(other.GetValue("HARD_RD", "KDR1"), 0); // not polled without a request
    EXPECT_EQ(notifier.Beeps(), 0);
    other.ReadKD = true;
    ASSERT_TRUE(other.HardRead());
    EXPECT_FALSE(other.ReadKD);
    EXPECT_EQ(other.KDReadCount, 4);
    EXPECT_EQ(other.GetValue("HARD_RD", "KDR1"), 120);
    EXPECT_EQ(other.GetValue("HARD_RD", "KDP2"), 50);
    EXPECT_EQ(notifier.Beeps(), 4);
}

} // namespace
