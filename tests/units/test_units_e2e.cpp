// The jig, hydrosizer and weigher controllers end to end: poll threads on pseudo-terminals
// (scripted panels and the panel simulator), the service core's command queue and the private
// MariaDB.

#include "AsciiLinkSet.h"
#include "Pkn_ctrl.h"
#include "Pug_ctrl.h"
#include "Puo_ctrl.h"
#include "ServiceCore.h"
#include "DatabaseSuite.h"
#include "PanelSimProcess.h"
#include "TempFolder.h"
#include "TestEnvironment.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

// Drives the jig, hydrosizer and weigher controllers against panels on pseudo-terminals and checks
// the rows their work leaves in a rebuilt test database. SetUp fixes the fake clock at 09:00:10,
// builds a ServiceCore on the suite's database with the test login in a fresh folder, connects it
// and registers every ASCII link. Add then creates units on that core with their settings files in
// the folder. Polling runs on the units' own threads, while PumpUntil runs the core's command
// queue on the test thread until a database condition holds. StopAll has to finish before the
// final checks so that queued writes reach the tables.
class UnitsEndToEnd : public DatabaseSuite<UnitsEndToEnd, Between::Rebuild> {
public:
    static constexpr const char* kDatabasePrefix = "units_e2e";

protected:
    void SetUp() override
    {
        DatabaseSuite::SetUp();
        if (!Ready())
            return;
        folder_ = MakeTempFolder("orvex-units-e2e");
        // Drops the last character of the returned path, since every later use appends its own "/"
        // before a file name; the assert catches a path that held only that character.
        folder_.pop_back();
        ASSERT_FALSE(folder_.empty());
        // Discards events left from before, so UnexpectedEvents at the end of a test sees only
        // this test's.
        TakeEvents();
        // Every state row checked below carries this moment, and the first minute rows are stamped
        // 09:00:00.
        clock_.SetNow(At(9, 0, 10));
        core_ = std::make_unique<ServiceCore>(clock_, db_->Name(), folder_);
        core_->MutableSettings().HostName = TestDatabase::Host();
        core_->MutableSettings().Login = TestDatabase::User();
        core_->MutableSettings().Password = TestDatabase::Password();
        // Runs the connect timer's handler once by hand; the work connection must be up before any
        // unit queues a command.
        core_->TimerMySQLConnectTimer();
        ASSERT_TRUE(core_->WorkConnected());
        // Links are registered by name before any unit exists, so units made by Add can find
        // theirs.
        for (const auto& name : links_.Names()) {
            core_->RegisterAsciiLink(name, links_.Find(name));
        }
    }

    void TearDown() override
    {
        // Units go before the core because each was built on *core_.
        units_.clear();
        core_.reset();
        if (!folder_.empty()) {
            fs::remove_all(folder_);
        }
    }

    // Each unit gets the core and the full path of its settings file in folder_, and a non-empty
    // port replaces the port name. The returned reference stays valid while units_ owns the
    // object, that is until TearDown.
    template <typename Unit> Unit& Add(const std::string& iniName, const std::string& port = {})
    {
        auto unit = std::make_unique<Unit>(*core_, folder_ + "/" + iniName);
        if (!port.empty()) {
            unit->SetPortName(port);
        }
        Unit& ref = *unit;
        units_.push_back(std::move(unit));
        return ref;
    }

    // Runs the command queue as the main thread's timer does until done() or the time is up.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 15000)
    {
        // The limit runs on steady_clock, apart from clock_, which only the tests move.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            core_->TimerMySQL_workTimer();
            // done is checked after each pass, so even a condition that is already true costs one
            // pass over the queue.
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Stops every unit at once (each stop waits its 1100 ms) and runs what they queued.
    void StopAll()
    {
        // StopReceive blocks, so one thread per unit lets all the stops overlap; the queue is
        // pumped only after every thread has joined.
        std::vector<std::thread> stops;
        for (auto& unit : units_) {
            stops.emplace_back([&unit] { unit->StopReceive(); });
        }
        for (auto& stop : stops) {
            stop.join();
        }
        for (auto& unit : units_) {
            // Each unit gets up to 5 s of pumping for Running to clear, and then the whole queue
            // must drain.
            ASSERT_TRUE(PumpUntil([&] { return !unit->Running; }, 5000));
        }
        ASSERT_TRUE(PumpUntil([&] { return core_->Work().CommandQueueCount() == 0; }));
    }

    // A NULL value or a missing row becomes the text NULL, so string comparisons fail plainly,
    // while Number on it throws from std::stod.
    std::string Scalar(const std::string& sql) { return db_->Scalar(sql).value_or("NULL"); }
    double Number(const std::string& sql) { return std::stod(Scalar(sql)); }

    // Everything put as an event that is not a start or stop message.
    static std::vector<std::string> UnexpectedEvents()
    {
        std::vector<std::string> unexpected;
        for (const auto& text : TakeEvents()) {
            // Any event text without this phrase is kept; comparing the result with an empty
            // vector prints all of them on failure.
            if (text.find("приема данных для") == std::string::npos) {
                unexpected.push_back(text);
            }
        }
        return unexpected;
    }

    FakeClock clock_;
    std::string folder_;
    AsciiLinkSet links_;
    std::unique_ptr<ServiceCore> core_;
    std::vector<std::unique_ptr<AsciiUnitControl>> units_;
};

TEST_F(UnitsEndToEnd, ScriptedPanelsFillStateAndMinuteRows)
{
    PanelPeer jigPanel;
    // Consecutive words from kFirstWordAddr get 10, 20, 30 and so on, so word k reads 10 * (k +
    // 1).
    for (int k = 0; k < TPUO_control::kWordCount; ++k) {
        jigPanel.SetWord(TPUO_control::kFirstWordAddr + k, 10 * (k + 1));
    }
    PanelPeer pugPanel;
    pugPanel.SetWord(50, 1200);
    pugPanel.SetWord(60, 500);
    PanelPeer pknPanel;
    pknPanel.SetLong(52, 250);
    pknPanel.SetWord(51, 42);
    pknPanel.SetBit(11, true);
    pknPanel.SetBit(105, true);

    auto& jig = Add<TPUO_control>("puo1.INI", jigPanel.Path());
    {
        // Signals is changed under its mutex because the unit's poll thread reads it once started.
        std::lock_guard lock(jig.SignalsMutex());
        jig.Signals[0].Calibration.FVal[1] = 200; // TPST_1 doubled
    }
    auto& pug = Add<TPUG_control>("pug.INI", pugPanel.Path());
    auto& pkn = Add<TPKN_control>("pkn.INI", pknPanel.Path());
    for (auto& unit : units_) {
        ASSERT_TRUE(unit->StartReceive());
    }

    // True when each unit table has rows and exactly one for the given minute, so a duplicate row
    // for that minute fails it.
    const auto rowsAt = [&](const std::string& minute) {
        return db_->Count("pu1") >= 1 && db_->Count("pug") >= 1 && db_->Count("pkn") >= 1 &&
               Scalar("select count(*) from pu1 where RecMoment='" + minute + "'") == "1" &&
               Scalar("select count(*) from pug where RecMoment='" + minute + "'") == "1" &&
               Scalar("select count(*) from pkn where RecMoment='" + minute + "'") == "1";
    };
    // With the clock at 09:00:10 the minute rows are expected at 09:00:00; the pkn_state moment
    // shows that the weigher's state was written too.
    ASSERT_TRUE(PumpUntil([&] {
        return rowsAt("2026-12-16 09:00:00") && Scalar("select RecMoment from pkn_state") == "2026-12-16 09:00:10";
    }));
    EXPECT_EQ(Scalar("select RecMoment from pu1_state"), "2026-12-16 09:00:10");
    // TPST_1 reads the first word, 10, which its changed calibration makes 20; TPST_2 is the
    // second word, 20, as read.
    EXPECT_EQ(Number("select TPST_1 from pu1_state"), 20.0);
    EXPECT_EQ(Number("select TPST_2 from pu1_state"), 20.0);
    // TU is the fifteenth word, 10 * 15 = 150, and KKP the tenth, 100, in the column order the
    // simulator test below uses.
    EXPECT_EQ(Number("select TU from pu1_state"), 150.0);
    EXPECT_EQ(Number("select KKP from pu1_state"), 100.0);
    EXPECT_EQ(Number("select RAB from pu1_state"), 1.0);
    EXPECT_EQ(Number("select NRAB from pu1_state"), 1.0);
    EXPECT_EQ(Number("select TPST_1 from pu1 where RecMoment='2026-12-16 09:00:00'"), 20.0);
    // RG1_GS is word 50 times word 60 times 0.001: 1200 * 500 * 0.001 = 600.
    EXPECT_EQ(Number("select RG1_GS from pug_state"), 600.0);
    EXPECT_EQ(Number("select TNK_21 from pkn_state"), 42.0);
    EXPECT_EQ(Number("select BKK21 from pkn_state"), 1.0);

    // The next minute gets a row of its own, the previous one stays.
    clock_.SetNow(At(9, 1, 10));
    // Moving the clock into the next minute makes the units write rows stamped 09:01:00 next to
    // the first ones.
    ASSERT_TRUE(PumpUntil([&] { return rowsAt("2026-12-16 09:01:00"); }));
    EXPECT_EQ(db_->Count("pu1"), 2);
    EXPECT_EQ(db_->Count("pug"), 2);
    EXPECT_EQ(db_->Count("pkn"), 2);

    StopAll();
    EXPECT_EQ(jig.ErrorCount, 0);
    EXPECT_EQ(pug.ErrorCount, 0);
    EXPECT_EQ(pkn.ErrorCount, 0);
    // The weigher's minute row holds the sum of the totals taken over in that minute.
    const double sum = Number("select G_1T1 from pkn where RecMoment='2026-12-16 09:01:00'");
    EXPECT_EQ(sum, Number("select G_1T1 from pkn_state"));
    // The panel's total is 250, so the sum for the minute is a whole number of 250s, and at least
    // one.
    EXPECT_GE(sum, 250.0);
    EXPECT_EQ(std::fmod(sum, 250.0), 0.0);
    EXPECT_EQ(UnexpectedEvents(), std::vector<std::string>{});

    // A hydrosizer run started again within the minute updates that minute's row.
    pugPanel.SetWord(50, 1000);
    ASSERT_TRUE(pug.StartReceive());
    ASSERT_TRUE(PumpUntil([&] { return Number("select PL1_GS from pug_state") == 1000.0; }));
    EXPECT_GT(pug.CycleCounter, 0);
    std::thread stop([&] { pug.StopReceive(); });
    stop.join();
    ASSERT_TRUE(PumpUntil([&] { return core_->Work().CommandQueueCount() == 0; }));
    // The clock still stands at 09:01:10, so the restart rewrites the 09:01:00 row instead of
    // adding a third.
    EXPECT_EQ(db_->Count("pug"), 2);
    EXPECT_EQ(UnexpectedEvents(), std::vector<std::string>{});
}

// Data part of the last reply the simulator logged for a request containing command.
std::string LastReplyData(const std::string& logPath, const std::string& panel, const std::string& command)
{
    // Reads the whole log and overwrites data at each match, so the result is the reply to the
    // last matching request, or empty when none matched.
    std::ifstream log(logPath);
    std::string line;
    std::string data;
    const std::string tag = "orvex-panel-sim: " + panel + ": ";
    while (std::getline(log, line)) {
        const size_t arrow = line.find(" -> /A");
        // A line counts only if it starts with the tag, has a reply arrow and names the command
        // before that arrow; a command that is found only after the arrow, or nowhere (npos),
        // skips the line.
        if (line.rfind(tag, 0) != 0 || arrow == std::string::npos || line.find(command) > arrow) {
            continue;
        }
        const std::string reply = line.substr(arrow + 6); // four characters, data, checksum
        // A 14-character reply loses its four leading and two checksum characters and leaves 8
        // data characters, which are two words; a reply shorter than 6 gives empty data.
        data = reply.size() >= 6 ? reply.substr(4, reply.size() - 6) : std::string();
    }
    return data;
}

double HexWord(const std::string& data, size_t index)
{
    // Word index takes characters 4 * index to 4 * index + 3 as hexadecimal; index 1 of "000A0014"
    // gives 0x14 = 20.
    return static_cast<double>(std::stoul(data.substr(4 * index, 4), nullptr, 16));
}

TEST_F(UnitsEndToEnd, PanelSimulatorFeedsAllFiveControllers)
{
    // Five controllers, the jigs made panels 2 and 3 by their settings files, and the recorded
    // values equal to the simulator's last replies.
    PanelSimProcess sim({"--panels", "puo1,puo2,puo3,pug,pkn", "--seed", "7", "--verbose"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    const std::string dir = sim.dir();
    const std::string logPath = sim.logPath();
    // Waits until the simulator has created all five device paths before the settings files point
    // units at them.
    ASSERT_TRUE(PumpUntil([&] {
        for (const char* name : {"puo1", "puo2", "puo3", "pug", "pkn"}) {
            if (!fs::exists(dir + "/" + name)) {
                return false;
            }
        }
        return true;
    }));
    for (int n = 1; n <= 3; ++n) {
        // PUO_index n sends jig n's rows to table pu<n>, which the checks below read.
        std::ofstream(folder_ + "/puo" + std::to_string(n) + ".INI")
            << "[main]\r\nPUO_index=" << n << "\r\nPortName=" << dir << "/puo" << n << "\r\n";
    }
    std::ofstream(folder_ + "/pug.INI") << "[main]\r\nPortName=" << dir << "/pug\r\n";
    std::ofstream(folder_ + "/pkn.INI") << "[main]\r\nPortName=" << dir << "/pkn\r\n";
    // No port is passed, so each unit takes PortName from its settings file.
    Add<TPUO_control>("puo1.INI");
    Add<TPUO_control>("puo2.INI");
    Add<TPUO_control>("puo3.INI");
    Add<TPUG_control>("pug.INI");
    Add<TPKN_control>("pkn.INI");
    for (auto& unit : units_) {
        ASSERT_TRUE(unit->StartReceive());
    }
    const char* tables[] = {"pu1", "pu2", "pu3", "pug", "pkn"};
    // The clock never moves in this test, so each table must hold only the 09:00:00 row, and its
    // state the 09:00:10 moment.
    ASSERT_TRUE(PumpUntil([&] {
        for (const char* table : tables) {
            if (db_->Count(table) != 1 ||
                Scalar(std::string("select RecMoment from ") + table + "_state") != "2026-12-16 09:00:10") {
                return false;
            }
        }
        return true;
    }));
    StopAll();
    for (auto& unit : units_) {
        EXPECT_GT(unit->CycleCounter, 0);
        EXPECT_EQ(unit->ErrorCount, 0);
    }
    EXPECT_EQ(UnexpectedEvents(), std::vector<std::string>{});

    const char* jigColumns[] = {"TPST_1", "TPST_2", "TPST_3", "ZPST_1", "ZPST_2", "ZPST_3", "TIN", "TOUT",
                                "TPAUSA", "KKP",    "TS_1",   "TS_2",   "TS_3",   "TN",     "TU"};
    for (int n = 1; n <= 3; ++n) {
        // The block reply has 64 hex characters, sixteen words, and the first fifteen map in order
        // to jigColumns.
        const std::string data = LastReplyData(logPath, "puo" + std::to_string(n), "RW007810");
        ASSERT_EQ(data.size(), 64u) << "puo" << n;
        for (size_t k = 0; k < std::size(jigColumns); ++k) {
            EXPECT_EQ(Number(std::string("select ") + jigColumns[k] + " from pu" + std::to_string(n) + "_state"),
                      HexWord(data, k))
                << "pu" << n << " " << jigColumns[k];
        }
    }
    const std::string states = LastReplyData(logPath, "pug", "RW000402");
    const std::string block = LastReplyData(logPath, "pug", "RW003210");
    ASSERT_EQ(states.size(), 8u);
    ASSERT_EQ(block.size(), 64u);
    EXPECT_EQ(Number("select TRTW_GS from pug_state"), HexWord(states, 0));
    EXPECT_EQ(Number("select PL3_GS from pug_state"), HexWord(states, 1));
    EXPECT_EQ(Number("select PL1_GS from pug_state"), HexWord(block, 0));
    EXPECT_EQ(Number("select RV2_GS from pug_state"), HexWord(block, 15));
    // RG1_GS is derived rather than read: words 0 and 10 of the block are multiplied and scaled by
    // 0.001.
    EXPECT_DOUBLE_EQ(Number("select RG1_GS from pug_state"), HexWord(block, 0) * HexWord(block, 10) * 0.001);
    const std::string tnk1 = LastReplyData(logPath, "pkn", "RW003201");
    ASSERT_EQ(tnk1.size(), 4u);
    EXPECT_EQ(Number("select TNK1 from pkn_state"), HexWord(tnk1, 0));
}

} // namespace
} // namespace orvex::test
