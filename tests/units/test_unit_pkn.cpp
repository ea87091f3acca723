// The weigher controller against a scripted panel on a pty: signal-by-signal polling, the
// acknowledgement of weigher totals, minute sums and derived values.

#include "DatabaseSuite.h"
#include "FrameText.h"
#include "Pkn_ctrl.h"
#include "PufTestSupport.h"
#include "TempFolder.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

namespace orvex::test {
namespace {

// Default addresses of the weigher panel.
constexpr int kTNK1 = 50, kTNK2 = 51, kTNK3 = 52;
constexpr int kG1T1 = 52;
constexpr int kBKK20 = 11, kBKK2 = 105;
// Element indexes.
constexpr size_t eTNK1 = 1, eG1T1 = 2, eTNK2 = 4, eBKK21 = 9, eTNK_21 = 13;

class PknTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TakeEvents();
        panel.peer.SetWord(kTNK1, 11);
        panel.peer.SetWord(kTNK2, 42);
        panel.peer.SetWord(kTNK3, 33);
        pkn = std::make_unique<TPKN_control>(context, "/nonexistent/pkn.INI");
        pkn->SetPortName(panel.peer.Path());
        ASSERT_TRUE(pkn->SetUpRun());
    }

    void PassAt(TDateTime moment)
    {
        context.clock.SetNow(moment);
        pkn->PollOnce();
    }

    FakeServiceContext context;
    PanelOnPty panel{context, "AsciiLink_PKN"};
    std::unique_ptr<TPKN_control> pkn;
};

TEST_F(PknTest, PassPollsEverySignalByItsKindAndCountsThem)
{
    PassAt(At(12, 0, 5));
    EXPECT_EQ(panel.peer.Commands(),
              (std::vector<std::string>{"RW003201", "RNL003401", "RB000A01", "RW003301", "RNL003501", "RB000B01",
                                        "RNL003601", "RB006901", "RW003401", "RNL003701", "RB000C01"}));
    EXPECT_EQ(pkn->CycleCounter, 11);
    EXPECT_EQ(pkn->ErrorCount, 0);
    EXPECT_EQ(pkn->CurValues[eTNK1], 11.0);
    EXPECT_EQ(pkn->CurValues[10], 33.0); // TNK3: word 52, while G_1T1 is long 52

    const auto statements = context.Statements();
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0], "UPDATE pkn_state\n\rSET RecMoment='2026-12-16 12:00:05', TNK1=11, G_1T1=0, BKK1=0, "
                             "TNK2=42, G_1T20=0, BKK20=0, G_1T21=0, BKK2=0, BKK21=0, TNK3=33, G_1T3=0, BKK3=0, "
                             "TNK_21=0\n\r");
    EXPECT_EQ(statements[1], "INSERT INTO pkn \n\r(RecMoment, TNK1, G_1T1, BKK1, TNK2, G_1T20, BKK20, G_1T21, BKK2, "
                             "BKK21, TNK3, G_1T3, BKK3, TNK_21)\r\n VALUES ('2026-12-16 12:00:00', 11, 0, 0, 42, 0, 0, "
                             "0, 0, 0, 33, 0, 0, 0)");
    pkn->PollOnce();
    EXPECT_EQ(pkn->CycleCounter, 22);
}

TEST_F(PknTest, AcknowledgedTotalsAddUpWithinTheMinute)
{
    panel.peer.SetLong(kG1T1, 250);
    PassAt(At(12, 1, 5));
    const auto commands = panel.peer.Commands();
    EXPECT_EQ(commands.at(1), "RNL003401");
    EXPECT_EQ(commands.at(2), "SNL003E02000000FA00000001");
    EXPECT_EQ(commands.at(3), "RNL003F01");
    EXPECT_EQ(pkn->AckSequence, 1);
    EXPECT_EQ(pkn->CurValues[eG1T1], 250.0);

    PassAt(At(12, 1, 6));
    EXPECT_EQ(pkn->AckSequence, 2);
    EXPECT_EQ(pkn->CurValues[eG1T1], 500.0);
    EXPECT_EQ(pkn->AvgValues[eG1T1], 500.0);
    ASSERT_EQ(context.Statements().size(), 4u);
    EXPECT_NE(context.Statements()[3].find("G_1T1=500, "), std::string::npos);
    EXPECT_EQ(context.Statements()[3].rfind("UPDATE pkn \n\r SET ", 0), 0u);

    PassAt(At(12, 2, 0));
    EXPECT_EQ(pkn->CurValues[eG1T1], 250.0);
    EXPECT_EQ(pkn->ErrorCount, 0);
}

// The frame monitor shows a total with the read it came from, not with its acknowledgement.
TEST_F(PknTest, TheFrameMonitorShowsEachValueWithItsRead)
{
    FrameRing ring("pkn");
    panel.link->SetFrameRing(&ring);
    panel.peer.SetLong(kG1T1, 250);
    PassAt(At(12, 1, 5));
    const std::vector<FrameRecord> records = ring.Snapshot();
    ASSERT_EQ(records.size(), 13u); // 11 reads, the write and read-back of the acknowledgement
    EXPECT_EQ(FrameValuesText(records[0]), "TNK1 11 = 11");
    EXPECT_EQ(FrameValuesText(records[1]), "G_1T1 250 = 250");
    EXPECT_EQ(records[2].valueCount, 0); // SNL: the acknowledgement
    EXPECT_EQ(records[3].valueCount, 0); // its read-back
    EXPECT_EQ(FrameValuesText(records[4]), "BKK1 0 = 0");
    for (const FrameRecord& record : records)
        EXPECT_EQ(record.outcome, FrameOutcome::Good);
}

TEST_F(PknTest, TotalOfZeroIsTakenWithoutAcknowledgement)
{
    PassAt(At(12, 3, 5));
    EXPECT_EQ(panel.peer.CountCommands("SNL"), 0);
    EXPECT_EQ(pkn->CurValues[eG1T1], 0.0);
    EXPECT_EQ(pkn->ErrorCount, 0);
}

// Same minute of the hour an hour later (after a long outage, say) is a new minute.
TEST_F(PknTest, SameMinuteOfAnotherHourStartsANewSum)
{
    panel.peer.SetLong(kG1T1, 250);
    PassAt(At(12, 4, 5));
    PassAt(At(13, 4, 5));
    EXPECT_EQ(pkn->CurValues[eG1T1], 250.0);
    PassAt(At(13, 4, 5, 17));
    EXPECT_EQ(pkn->CurValues[eG1T1], 250.0);
    const auto statements = context.Statements();
    ASSERT_EQ(statements.size(), 6u);
    EXPECT_NE(statements[3].find("VALUES ('2026-12-16 13:04:00', "), std::string::npos);
    EXPECT_NE(statements[5].find("VALUES ('2026-12-17 13:04:00', "), std::string::npos);
}

TEST_F(PknTest, AcknowledgementReadBackIsTriedTenTimes)
{
    struct Case {
        int failures;
        double total;
        int errors;
        int readBacks;
    };
    const Case cases[] = {{9, 250.0, 0, 10}, {10, 0.0, 1, 10}};
    int minute = 10;
    for (const auto& c : cases) {
        panel.peer.SetLong(kG1T1, 250);
        panel.peer.ClearCommands();
        int left = c.failures;
        panel.peer.SetFaultRule([&left](const std::string& command) {
            if (command == "RNL003F01" && left > 0) {
                --left;
                return PanelPeer::Reply::BadChecksum;
            }
            return PanelPeer::Reply::Normal;
        });
        const int errorsBefore = pkn->ErrorCount;
        PassAt(At(12, minute++, 5));
        EXPECT_EQ(pkn->CurValues[eG1T1], c.total) << c.failures << " failures";
        EXPECT_EQ(pkn->ErrorCount - errorsBefore, c.errors) << c.failures << " failures";
        EXPECT_EQ(panel.peer.CountCommands("RNL003F01"), c.readBacks) << c.failures << " failures";
        panel.peer.SetFaultRule(nullptr);
    }
}

TEST_F(PknTest, ReadBackOfAnotherNumberFailsTheTotal)
{
    panel.peer.SetLong(kG1T1, 250);
    panel.peer.SetFaultRule([this](const std::string& command) {
        if (command.rfind("RNL003F01", 0) == 0) {
            panel.peer.SetLong(63, 999); // the panel keeps another number than the one written
        }
        return PanelPeer::Reply::Normal;
    });
    PassAt(At(12, 20, 5));
    EXPECT_EQ(pkn->CurValues[eG1T1], 0.0);
    EXPECT_EQ(pkn->ErrorCount, 1);
    EXPECT_EQ(panel.peer.CountCommands("RNL003F01"), 1);
}

TEST_F(PknTest, UnknownKindFailsWithoutAnExchange)
{
    PassAt(At(12, 21, 5));
    ASSERT_EQ(pkn->CurValues[eTNK1], 11.0);
    {
        std::lock_guard lock(pkn->SignalsMutex());
        pkn->Signals[0].Kind = 5;
    }
    panel.peer.SetWord(kTNK1, 77);
    for (int pass = 1; pass <= 2; ++pass) {
        panel.peer.ClearCommands();
        PassAt(At(12, 21, 5 + pass));
        EXPECT_EQ(pkn->ErrorCount, pass);
        EXPECT_EQ(panel.peer.CountCommands("RW003201"), 0);
        EXPECT_EQ(pkn->CurValues[eTNK1], 11.0);
    }
}

// A value that converts to -1 is a reading like any other, not a failed one.
TEST_F(PknTest, ValueCalibratedToMinusOneIsTaken)
{
    {
        std::lock_guard lock(pkn->SignalsMutex());
        CalibrationTable& table = pkn->Signals[0].Calibration; // TNK1: raw - 12
        table.FVal[0] = -12;
        table.FVal[1] = 88;
    }
    PassAt(At(12, 28, 5));
    EXPECT_EQ(pkn->CurValues[eTNK1], -1.0);
    EXPECT_EQ(pkn->ErrorCount, 0);
    ASSERT_FALSE(context.Statements().empty());
    EXPECT_NE(context.Statements()[0].find("TNK1=-1, "), std::string::npos);
}

TEST_F(PknTest, CalibratedInfinityIsAFailedReadAndNeverAveraged)
{
    {
        std::lock_guard lock(pkn->SignalsMutex());
        CalibrationTable& table = pkn->Signals[0].Calibration; // TNK1
        table.AVal[1] = 1e-300;
        table.FVal[1] = 1e300;
    }
    PassAt(At(12, 28, 5));
    EXPECT_EQ(pkn->ErrorCount, 1);
    EXPECT_TRUE(Contains(TakeEvents(), "Сбой чтения сигнала TNK1"));
    // Never read yet, so no sample at all: NULL, not infinity.
    EXPECT_EQ(pkn->Averages[eTNK1].GetValCount(), 0);
    EXPECT_TRUE(std::isfinite(pkn->AvgValues[eTNK1]));
    ASSERT_FALSE(context.Statements().empty());
    EXPECT_EQ(context.Statements()[0].find("INF"), std::string::npos) << context.Statements()[0];
    EXPECT_NE(context.Statements()[0].find("TNK1=NULL, "), std::string::npos) << context.Statements()[0];
}

TEST_F(PknTest, FailedBitKeepsItsValueAndFeedsTheAverage)
{
    panel.peer.SetBit(10, true); // BKK1
    PassAt(At(12, 22, 5));
    ASSERT_EQ(pkn->CurValues[3], 1.0);
    panel.peer.SetBit(10, false);
    panel.peer.SetFaultRule([](const std::string& command) {
        return command == "RB000A01" ? PanelPeer::Reply::BadChecksum : PanelPeer::Reply::Normal;
    });
    PassAt(At(12, 22, 6));
    EXPECT_EQ(pkn->CurValues[3], 1.0);
    EXPECT_EQ(pkn->AvgValues[3], 1.0);
    EXPECT_EQ(pkn->Averages[3].GetValCount(), 2);
    EXPECT_EQ(pkn->ErrorCount, 1);
}

TEST_F(PknTest, DerivedBeltValuesFollowBothBits)
{
    struct Case {
        bool bkk20;
        bool bkk2;
        double bkk21;
        double tnk21;
    };
    const Case cases[] = {{true, false, 0, 0}, {true, true, 1, 42}, {false, true, 0, 0}};
    int second = 0;
    for (const auto& c : cases) {
        panel.peer.SetBit(kBKK20, c.bkk20);
        panel.peer.SetBit(kBKK2, c.bkk2);
        PassAt(At(12, 23, second++));
        EXPECT_EQ(pkn->CurValues[eBKK21], c.bkk21) << c.bkk20 << c.bkk2;
        EXPECT_EQ(pkn->CurValues[eTNK_21], c.tnk21) << c.bkk20 << c.bkk2;
    }
    EXPECT_EQ(pkn->CurValues[eTNK2], 42.0);
}

TEST_F(PknTest, EveryPolledSignalFailingWritesNothing)
{
    panel.peer.SetFaultRule([](const std::string&) { return PanelPeer::Reply::BadChecksum; });
    PassAt(At(12, 24, 5));
    EXPECT_EQ(pkn->ErrorCount, 12);
    EXPECT_TRUE(context.Statements().empty());
}

TEST_F(PknTest, LinkNotActiveFailsThePass)
{
    pkn->Link->SetActive(false);
    PassAt(At(12, 26, 5));
    EXPECT_EQ(pkn->CycleCounter, 1);
    EXPECT_EQ(pkn->ErrorCount, 1);
    EXPECT_TRUE(panel.peer.Commands().empty());
}

TEST_F(PknTest, KindAndAddressComeFromTheSettingsFile)
{
    const std::string path = ::testing::TempDir() + "pkn-kind.INI";
    {
        IniFile ini(path);
        ini.WriteInteger("TNK1", "Kind", 4);
        ini.WriteInteger("BKK1", "Addr", -1);
        ini.WriteInteger("TNK2", "Addr", 70);
        ini.WriteString("main", "PortName", "COM4");
    }
    TPKN_control configured(context, path);
    std::remove(path.c_str());
    EXPECT_EQ(configured.PortName(), "COM4");
    EXPECT_EQ(configured.Signals[0].Kind, 4);
    EXPECT_EQ(configured.Signals[2].Addr, 65535);
    configured.SetPortName(panel.peer.Path());
    panel.peer.ClearCommands();
    ASSERT_TRUE(configured.SetUpRun());
    context.clock.SetNow(At(12, 27, 5));
    configured.PollOnce();
    const auto commands = panel.peer.Commands();
    ASSERT_EQ(commands.size(), 9u);
    EXPECT_EQ(commands[0], "RNL003401");
    EXPECT_EQ(commands[1], "RW004601");
    // The first polled signal is not at position 0, so all nine count, plus one for the cycle.
    EXPECT_EQ(configured.CycleCounter, 10);
}

} // namespace
} // namespace orvex::test

namespace orvex::test {
namespace {

// A pass of two silent signals takes over two seconds; a stop asked in its first exchange
// outlasts the 1100 ms wait, and the thread ends by itself after the pass. A new start then
// runs normally.
TEST_F(PknTest, StopDuringAnExchangeReturnsFalseAndTheThreadEndsLater)
{
    {
        std::lock_guard lock(pkn->SignalsMutex());
        for (size_t i = 2; i < pkn->Signals.size(); ++i) {
            pkn->Signals[i].Kind = TPKN_control::kKindUnused;
        }
    }
    std::atomic<bool> silent{true};
    panel.peer.SetFaultRule(
        [&silent](const std::string&) { return silent ? PanelPeer::Reply::Silent : PanelPeer::Reply::Normal; });
    panel.peer.ClearCommands();
    context.clock.SetNow(At(12, 30, 5));
    ASSERT_TRUE(pkn->StartReceive());
    while (panel.peer.Commands().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(pkn->StopReceive());
    EXPECT_TRUE(pkn->Running);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pkn->Running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(pkn->Running);
    EXPECT_EQ(pkn->ErrorCount, 3); // two signals and the pass

    silent = false;
    context.Clear();
    ASSERT_TRUE(pkn->StartReceive());
    const auto restartDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (context.Statements().size() < 2 && std::chrono::steady_clock::now() < restartDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(context.Statements().size(), 2u);
    EXPECT_TRUE(pkn->StopReceive());
    EXPECT_EQ(pkn->ErrorCount, 0);
    const auto events = TakeEvents();
    EXPECT_TRUE(Contains(events, "Запуск приема данных для ПКН"));
    EXPECT_TRUE(Contains(events, "Завершение приема данных для ПКН"));
}

} // namespace
} // namespace orvex::test

namespace orvex::test {
namespace {

// A signal that fails before it was ever read has no value: NULL in both records and nothing
// in its average, until its first reading.
TEST_F(PknTest, SignalNeverReadIsNullAndStaysOutOfItsAverage)
{
    panel.peer.SetFaultRule([](const std::string& command) {
        return command == "RW003201" || command == "RB000B01" ? PanelPeer::Reply::BadChecksum
                                                              : PanelPeer::Reply::Normal;
    });
    PassAt(At(12, 40, 5));
    auto statements = context.Statements();
    ASSERT_EQ(statements.size(), 2u);
    // TNK1 unread; BKK20 unread with BKK2 off still makes BKK21 and TNK_21 known zeros.
    EXPECT_EQ(statements[0], "UPDATE pkn_state\n\rSET RecMoment='2026-12-16 12:40:05', TNK1=NULL, G_1T1=0, BKK1=0, "
                             "TNK2=42, G_1T20=0, BKK20=NULL, G_1T21=0, BKK2=0, BKK21=0, TNK3=33, G_1T3=0, BKK3=0, "
                             "TNK_21=0\n\r");
    EXPECT_EQ(statements[1], "INSERT INTO pkn \n\r(RecMoment, TNK1, G_1T1, BKK1, TNK2, G_1T20, BKK20, G_1T21, BKK2, "
                             "BKK21, TNK3, G_1T3, BKK3, TNK_21)\r\n VALUES ('2026-12-16 12:40:00', NULL, 0, 0, 42, 0, "
                             "NULL, 0, 0, 0, 33, 0, 0, 0)");
    EXPECT_EQ(pkn->Averages[eTNK1].GetValCount(), 0);

    // BKK2 on while BKK20 is still unknown: the pair, and the load behind it, are unknown.
    panel.peer.SetBit(kBKK2, true);
    PassAt(At(12, 40, 6));
    EXPECT_NE(context.Statements().back().find("BKK21=NULL, TNK3=33, G_1T3=0, BKK3=0, TNK_21=NULL\n\r"),
              std::string::npos)
        << context.Statements().back();

    panel.peer.SetFaultRule(nullptr);
    PassAt(At(12, 40, 7));
    EXPECT_EQ(pkn->Averages[eTNK1].GetValCount(), 1);
    EXPECT_EQ(pkn->AvgValues[eTNK1], 11.0);
    EXPECT_NE(context.Statements().back().find("SET TNK1=11, "), std::string::npos) << context.Statements().back();
}

// Restarts of the service within a minute, against the private server. The old process is a
// child that takes totals over and then stops, or is killed (SIGKILL) with its last pass's
// statements still in memory; the statements that got out run on the test database as the
// service would run them, a duplicate INSERT failing. Then a new controller in this process
// goes on in the same minute.
class PknRestart : public DatabaseSuite<PknRestart> {
public:
    static constexpr const char* kDatabasePrefix = "unit_pkn";

protected:
    enum class End { Stop, Kill };

    void SetUp() override
    {
        DatabaseSuite::SetUp();
        if (!Ready())
            return;
        work_ = std::make_unique<Database>(db_->Name());
        ASSERT_TRUE(OpenWork(*work_)) << work_->LastError();
        TakeEvents();
    }

    std::unique_ptr<TPKN_control> NewController()
    {
        auto pkn = std::make_unique<TPKN_control>(context, folder.File("pkn.INI"));
        pkn->SetPortName(panel.peer.Path());
        return pkn;
    }

    // The old process: one pass at each moment (the panel's G_1T1 fixed before), then the end.
    // Returns the statements that left it, in order.
    std::vector<std::string> OldProcess(const std::vector<TDateTime>& passes, End end)
    {
        const std::string out = folder.File("statements");
        const pid_t child = fork();
        if (child == 0) {
            auto pkn = NewController();
            if (!pkn->SetUpRun())
                _exit(2);
            std::ofstream file(out, std::ios::binary);
            for (size_t i = 0; i < passes.size(); ++i) {
                context.Clear();
                context.clock.SetNow(passes[i]);
                pkn->PollOnce();
                if (end == End::Kill && i + 1 == passes.size())
                    raise(SIGKILL); // this pass's statements die with the process
                for (const std::string& statement : context.Statements())
                    file << statement << '\0';
                file.flush();
            }
            pkn->StopReceive();
            pkn.reset();
            _exit(0);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        if (end == End::Kill)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::vector<std::string> statements;
        std::ifstream in(out, std::ios::binary);
        for (std::string statement; std::getline(in, statement, '\0');)
            statements.push_back(statement);
        return statements;
    }

    // Runs statements as the command queue does: each on its own, a failure is reported and
    // the next one goes on.
    void RunAll(const std::vector<std::string>& statements)
    {
        for (const std::string& statement : statements)
            work_->Execute(statement);
    }

    std::vector<std::string> Totals(const std::string& minute)
    {
        return db_->Rows("select G_1T1, G_1T20 from pkn where RecMoment='" + minute + "'");
    }

    TempFolder folder{"orvex-pkn"};
    FakeServiceContext context;
    PanelOnPty panel{context, "AsciiLink_PKN"};
    std::unique_ptr<Database> work_;
};

TEST_F(PknRestart, StopAndStartWithinTheMinuteKeepsWhatThePanelHandedOver)
{
    panel.peer.SetLong(kG1T1, 250);
    const auto old = OldProcess({At(10, 5, 10, 18)}, End::Stop);
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[1].rfind("INSERT INTO pkn", 0), 0u);
    RunAll(old);
    ASSERT_EQ(Totals("2026-12-18 10:05:00"), std::vector<std::string>{"250|0"});
    EXPECT_EQ(ReadFileBytes(folder.File("pkn.totals")),
              "2026-12-18 10:05:00\nG_1T1=250\nG_1T20=0\nG_1T21=0\nG_1T3=0\n");

    panel.peer.SetLong(kG1T1, 100);
    auto pkn = NewController();
    ASSERT_TRUE(pkn->SetUpRun());
    context.Clear();
    context.clock.SetNow(At(10, 5, 40, 18));
    pkn->PollOnce();
    const auto statements = context.Statements();
    // The INSERT meets the old process's row; the UPDATE right behind it carries the sum.
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[1].rfind("INSERT INTO pkn", 0), 0u);
    EXPECT_EQ(statements[2].rfind("UPDATE pkn \n\r SET ", 0), 0u);
    EXPECT_NE(statements[2].find("G_1T1=350, "), std::string::npos) << statements[2];
    RunAll(statements);
    EXPECT_EQ(Totals("2026-12-18 10:05:00"), std::vector<std::string>{"350|0"});

    // A replay of everything (a back-fill after a kill between commit and position) doubles
    // nothing: the UPDATEs carry the whole row.
    RunAll(old);
    RunAll(statements);
    EXPECT_EQ(Totals("2026-12-18 10:05:00"), std::vector<std::string>{"350|0"});

    // The next minute starts afresh.
    context.Clear();
    context.clock.SetNow(At(10, 6, 1, 18));
    pkn->PollOnce();
    RunAll(context.Statements());
    EXPECT_EQ(Totals("2026-12-18 10:06:00"), std::vector<std::string>{"100|0"});
    EXPECT_EQ(Totals("2026-12-18 10:05:00"), std::vector<std::string>{"350|0"});
}

TEST_F(PknRestart, KillWithinTheMinuteKeepsEvenTheTotalsItsLastStatementsHeld)
{
    panel.peer.SetLong(kG1T1, 250);
    const auto old = OldProcess({At(10, 7, 10, 18), At(10, 7, 11, 18)}, End::Kill);
    ASSERT_EQ(old.size(), 2u); // the first pass's; the second pass's died with the process
    RunAll(old);
    ASSERT_EQ(Totals("2026-12-18 10:07:00"), std::vector<std::string>{"250|0"});

    panel.peer.SetLong(kG1T1, 100);
    auto pkn = NewController();
    ASSERT_TRUE(pkn->SetUpRun());
    context.Clear();
    context.clock.SetNow(At(10, 7, 30, 18));
    pkn->PollOnce();
    RunAll(context.Statements());
    EXPECT_EQ(Totals("2026-12-18 10:07:00"), std::vector<std::string>{"600|0"});
}

// The file cannot be written: the totals go on in memory, with one event for the run of
// failures, not one per total.
TEST_F(PknTest, TotalsFileThatCannotBeWrittenIsReportedOnce)
{
    panel.peer.SetLong(kG1T1, 250);
    PassAt(At(12, 41, 5));
    PassAt(At(12, 41, 6));
    EXPECT_EQ(pkn->CurValues[eG1T1], 500.0);
    const auto events = TakeEvents();
    EXPECT_EQ(std::count_if(
                  events.begin(), events.end(),
                  [](const std::string& text) { return text.rfind("Не могу записать итоги минуты ПКН: ", 0) == 0; }),
              1);
    EXPECT_EQ(TPKN_control::TotalsPathFor("/nonexistent/pkn.INI"), "/nonexistent/pkn.totals");
    EXPECT_EQ(TPKN_control::TotalsPathFor("/opt/orvex.d/pkn"), "/opt/orvex.d/pkn.totals");
}

TEST(PknTotalsFile, DamagedFileStartsTheMinuteFromZeroWithAnEvent)
{
    TakeEvents();
    TempFolder folder("orvex-pkn");
    FakeServiceContext context;
    struct Case {
        std::string text;
        double total;
        bool reported;
    };
    const Case cases[] = {
        {"2026-12-18 10:05:00\nG_1T1=250\nG_1T3=12.5\n", 250, false},
        {"2026-12-18 10:05:00\nG_1T1=nan\n", 0, true},
        {"2026-12-18 10:05\nG_1T1=250\n", 0, true},
        {"2026-12-18 10:05:00\nTNK1=99\nG_1T1\n", 0, true},
        {"", 0, false},
    };
    for (const Case& c : cases) {
        WriteFileBytes(folder.File("pkn.totals"), c.text);
        TPKN_control pkn(context, folder.File("pkn.INI"));
        EXPECT_EQ(pkn.CurValues[eG1T1], c.total) << c.text;
        EXPECT_EQ(pkn.CurValues[eTNK1], 0.0) << c.text;
        const auto events = TakeEvents();
        EXPECT_EQ(Contains(events, "Файл итогов минуты ПКН " + folder.File("pkn.totals") +
                                       " повреждён: итоги минуты начаты с нуля."),
                  c.reported)
            << c.text;
    }
}

} // namespace
} // namespace orvex::test
