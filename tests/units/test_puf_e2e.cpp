// The flotation controller end to end: the panel simulator on a pseudo-terminal (through a tap
// that notes what the simulator served), the service core on a fresh database of the private
// MariaDB, the real poll thread. The test thread is the main thread: it runs the core's queue
// timers.

#include "DatabaseSuite.h"
#include "DateTime.h"
#include "FakeClock.h"
#include "ModbusTap.h"
#include "PanelSimProcess.h"
#include "Puf_ctrl.h"
#include "PufTestSupport.h"
#include "RecordingNotifier.h"
#include "ServiceCore.h"
#include "TestEnvironment.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

using namespace orvex;
using namespace orvex::test;
using namespace std::chrono_literals;

namespace {

// Hands everything to the service core and keeps the statements with the queue's answer.
class RecordingContext final : public ServiceContext {
public:
    explicit RecordingContext(ServiceCore& core) : core_(core) {}

    struct Push {
        std::string statement;
        bool accepted;
    };

    bool Push_MySQL_cmd(const std::string& statement) override
    {
        const bool accepted = core_.Push_MySQL_cmd(statement);
        std::lock_guard lock(mutex_);
        pushes_.push_back({statement, accepted});
        return accepted;
    }
    bool Select_MySQL_value(const std::string& statement, SqlVariant& result) override
    {
        return core_.Select_MySQL_value(statement, result);
    }
    bool Add_log_record(const std::string& text, const std::string& kind, int32_t section,
                        const std::string& object) override
    {
        return core_.Add_log_record(text, kind, section, object);
    }
    bool DatabaseOpenedOnce() const override { return core_.DatabaseOpenedOnce(); }
    TAsciiLink* FindAsciiLink(const std::string& name) override { return core_.FindAsciiLink(name); }
    std::string ProgramFolder() const override { return core_.ProgramFolder(); }
    const Clock& GetClock() const override { return core_.GetClock(); }

    std::vector<Push> Pushes()
    {
        std::lock_guard lock(mutex_);
        return pushes_;
    }

private:
    ServiceCore& core_;
    std::mutex mutex_;
    std::vector<Push> pushes_;
};

// The recorded signals of db/demo-signals.sql in the order the set is loaded (by name).
const char* const kRecordedColumns = "DPF1, DPF2, DSF1, DSF2, F1A, F1R, F2A, F2R, PVOF, RGF1, RGF2, RVF1, RVF2, "
                                     "RVOF, TRRP1, TRRP2, TRRS1, TRRS2, ZRRP1, ZRRP2, ZRRS1, ZRRS2";

class PufEndToEnd : public DatabaseSuite<PufEndToEnd, Between::Rebuild> {
public:
    static constexpr const char* kDatabasePrefix = "puf_e2e";

protected:
    void SetUp() override
    {
        DatabaseSuite::SetUp();
        if (!Ready())
            return;
        for (const std::string& sql : ScriptStatements(SourceDir() + "/db/demo-signals.sql"))
            db_->Exec(sql);
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        // A panel answers after the request has left the line and the frame gap has passed;
        // an instant answer on a pty can be discarded by the master's purge after sending.
        ASSERT_TRUE(sim_.command("puf slow:5"));
        folder_ = std::filesystem::temp_directory_path() / ("puf-e2e-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        SetLastMinute("");
        TakeEvents();

        clock_.SetNow(EncodeDateTime(2025, 12, 16, 10, 30, 20, 0));
        core_ = std::make_unique<ServiceCore>(clock_, db_->Name(), folder_.string());
        core_->MutableSettings().HostName = TestDatabase::Host();
        core_->MutableSettings().Login = TestDatabase::User();
        core_->MutableSettings().Password = TestDatabase::Password();
        recorder_ = std::make_unique<RecordingContext>(*core_);
        auto puf = std::make_unique<TPUF_control>(*recorder_, (folder_ / "puf.INI").string());
        puf_ = puf.get();
        tap_ = std::make_unique<ModbusTap>(sim_.link("puf"));
        ASSERT_TRUE(tap_->Ready());
        puf_->SetPortName(tap_->Path());
        core_->SetUnit(UNIT_PUF, std::move(puf));
    }

    void TearDown() override
    {
        if (puf_) {
            puf_->StopRequested = true;
            Drive([&] { return !puf_->Running; }, 5s);
        }
        core_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Runs the main thread's queue timers until condition holds.
    bool Drive(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            core_->TimerMySQL_workTimer();
            core_->TimerMySQL_selectTimer();
            if (condition())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return condition();
    }

    // Statements pushed so far whose text starts with prefix.
    std::vector<std::string> Pushed(const std::string& prefix, bool acceptedOnly = true)
    {
        std::vector<std::string> texts;
        for (const auto& push : recorder_->Pushes())
            if (push.statement.rfind(prefix, 0) == 0 && (push.accepted || !acceptedOnly))
                texts.push_back(push.statement);
        return texts;
    }

    bool QueueEmpty() { return core_->Work().CommandQueueCount() == 0; }

    // Stops the poll thread while the main thread keeps answering its selects.
    bool Stop()
    {
        puf_->StopRequested = true;
        return Drive([&] { return !puf_->Running && QueueEmpty(); });
    }

    PanelSimProcess sim_{{"--panels", "puf"}};
    std::unique_ptr<ModbusTap> tap_;
    FakeClock clock_;
    RecordingNotifier notifier_;
    std::filesystem::path folder_;
    std::unique_ptr<ServiceCore> core_;
    std::unique_ptr<RecordingContext> recorder_;
    TPUF_control* puf_ = nullptr;
};

TEST_F(PufEndToEnd, StateEveryCycleAndOneRowPerMinute)
{
    core_->TimerMySQLConnectTimer();
    ASSERT_TRUE(puf_->Loaded()) << "the first connection loads the signal set";
    EXPECT_EQ(puf_->SignalCount(), 34);
    ASSERT_TRUE(puf_->StartReceive());

    ASSERT_TRUE(Drive([&] { return Pushed("UPDATE last_state").size() >= 3 && QueueEmpty(); }));
    clock_.SetNow(EncodeDateTime(2025, 12, 16, 10, 31, 5, 0));
    ASSERT_TRUE(Drive([&] { return Pushed("INSERT into paf_data").size() >= 2; }));
    ASSERT_TRUE(Stop());

    const auto states = Pushed("UPDATE last_state");
    const std::regex number("-?[0-9.]+(E-?[0-9]+)?");
    const std::regex stateShape(
        "UPDATE last_state SET RecMoment=Now\\(\\), DPF1=[^,]+, DPF2=[^,]+, DSF1=.*ZRRS2=[-0-9.E]+");
    for (const auto& s : states)
        EXPECT_TRUE(std::regex_match(s, stateShape)) << s;

    const auto inserts = Pushed("INSERT into paf_data");
    ASSERT_EQ(inserts.size(), 2u);
    const std::string head = std::string("INSERT into paf_data (RecMoment, ") + kRecordedColumns + ") VALUES( '";
    EXPECT_EQ(inserts[0].rfind(head + "2025-12-16 10:30:00', ", 0), 0u) << inserts[0];
    EXPECT_EQ(inserts[1].rfind(head + "2025-12-16 10:31:00', ", 0), 0u) << inserts[1];
    const auto updates = Pushed("UPDATE paf_data\r\n SET DPF1=");
    ASSERT_GE(updates.size(), 1u);
    EXPECT_NE(updates.front().find(" where RecMoment='2025-12-16 10:30:00'"), std::string::npos);

    EXPECT_EQ(db_->Rows("select RecMoment from paf_data order by RecMoment"),
              (std::vector<std::string>{"2025-12-16 10:30:00", "2025-12-16 10:31:00"}));
    EXPECT_EQ(db_->Count("last_state"), 1);
    const auto events = TakeEvents();
    for (const auto& event : events)
        EXPECT_EQ(event.rfind("*** SQL error", 0), std::string::npos) << event;

    // The state row holds the last cycle's readings: what the simulator served, as the tap saw
    // it, through the demo set's calibration (a line through zero: flows 0..10000 -> 0..1000,
    // solids 0..10000 -> 0..200, the rest as read). The thread may have stopped between its
    // last read and its statements, so the reply before the last one counts as well.
    struct Signal {
        const char* name;
        int slave;
        bool isFloat; // two registers, the high word first
        double scale;
    };
    for (const Signal& signal : {Signal{"RVF1", 1, false, 0.1}, Signal{"RGF2", 2, false, 0.02},
                                 Signal{"F1A", 1, false, 1.0}, Signal{"TRRS1", 1, true, 1.0}}) {
        SCOPED_TRACE(signal.name);
        // Where the signal set puts it; what is there comes from the simulator alone.
        const int reg =
            std::stoi(db_->Scalar(std::string("select Addr from `signal` where SignalName='") + signal.name + "'")
                          .value_or("-1"));
        const std::vector<uint16_t> words = tap_->Served(signal.slave, reg);
        const std::vector<uint16_t> lowWords = tap_->Served(signal.slave, reg + 1);
        ASSERT_GE(words.size(), 2u) << "replies seen by the tap";
        std::vector<double> expected;
        for (size_t back = 1; back <= 2; ++back) {
            const size_t at = words.size() - back;
            double raw = words[at];
            if (signal.isFloat) {
                ASSERT_EQ(lowWords.size(), words.size());
                const uint32_t bits = (uint32_t(words[at]) << 16) | lowWords[at];
                float value = 0;
                std::memcpy(&value, &bits, sizeof value);
                raw = value;
            }
            expected.push_back(raw * signal.scale);
        }
        const auto stored = db_->Scalar(std::string("select ") + signal.name + " from last_state");
        ASSERT_TRUE(stored.has_value());
        const double value = std::stod(*stored);
        const auto near = [&](double e) { return std::abs(value - e) <= 1e-6 * std::max(1.0, std::abs(e)); };
        EXPECT_TRUE(near(expected[0]) || near(expected[1]))
            << value << " recorded, last served " << expected[0] << ", before that " << expected[1];
    }
    EXPECT_EQ(puf_->ErrorCount, 0) << ::testing::PrintToString(events);
}

TEST_F(PufEndToEnd, SetPointVectorReachesThePanelAndReadsBack)
{
    db_->Exec("insert into control_vector (RecMoment, ZRRS1, ZRRS2, ZRRP1, ZRRP2) "
              "VALUES ('2025-12-16 10:30:40', 12.5, NULL, NULL, NULL)");
    core_->TimerMySQLConnectTimer();
    ASSERT_TRUE(puf_->StartReceive());
    ASSERT_TRUE(Drive([&] {
        const auto z = db_->Scalar("select ZRRS1 from last_state");
        return z && *z == "12.5";
    }));
    ASSERT_TRUE(Stop());
    EXPECT_EQ(db_->Rows("select ZRRS2, ZRRP1, ZRRP2 from last_state"), std::vector<std::string>{"0|0|0"});
    EXPECT_FALSE(puf_->SetPointsPending) << "confirmed by the read-back";
    // The section journal of the run's first cycle reached control_log.
    EXPECT_EQ(db_->Rows("select Section, MessageKind from control_log where Section > 0 order by Section"),
              (std::vector<std::string>{"1|Состояние секции", "2|Состояние секции"}));
}

// Without a spool (the setting at 0, or a disk that refuses): the full queue refuses.
TEST_F(PufEndToEnd, RefusedMinuteInsertTriedAgainOnceTheQueueHasRoom)
{
    core_->Work().StatementSpool().Close();
    core_->TimerMySQLConnectTimer();
    while (core_->Push_MySQL_cmd("DO 0")) {
    }
    ASSERT_TRUE(puf_->StartReceive());
    // No drain yet: the cycle's statements are refused.
    const auto refusedInsert = [&] {
        for (const auto& p : recorder_->Pushes())
            if (!p.accepted && p.statement.rfind("INSERT into paf_data", 0) == 0)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(refusedInsert)) << "the first cycle's minute insert is refused";
    EXPECT_EQ(LastMinute(), "");
    ASSERT_TRUE(Drive([&] { return Pushed("UPDATE paf_data").size() >= 1 && QueueEmpty(); }));
    ASSERT_TRUE(Stop());
    EXPECT_EQ(Pushed("INSERT into paf_data").size(), 1u);
    EXPECT_EQ(db_->Rows("select RecMoment from paf_data"), std::vector<std::string>{"2025-12-16 10:30:00"});
}

TEST_F(PufEndToEnd, NotANumberFromThePanelNeverReachesTheRecords)
{
    ASSERT_TRUE(sim_.command("puf nan"));
    core_->TimerMySQLConnectTimer();
    ASSERT_TRUE(puf_->StartReceive());
    ASSERT_TRUE(Drive([&] { return Pushed("UPDATE paf_data").size() >= 1 && QueueEmpty(); }));
    ASSERT_TRUE(Stop());
    EXPECT_GE(puf_->ErrorCount, 4); // TRRS1, TRRS2, TRRP1, TRRP2 every cycle
    // Never a finite reading since the start: no value at all, so NULL, neither NaN nor 0.
    for (const auto& push : recorder_->Pushes()) {
        EXPECT_EQ(push.statement.find("NAN"), std::string::npos) << push.statement;
        EXPECT_EQ(push.statement.find("INF"), std::string::npos) << push.statement;
    }
    EXPECT_EQ(db_->Rows("select TRRS1, TRRP2 from paf_data"), std::vector<std::string>{"NULL|NULL"});
    EXPECT_EQ(db_->Rows("select TRRS1, TRRP2 from last_state"), std::vector<std::string>{"NULL|NULL"});
    EXPECT_EQ(db_->Scalar("select count(*) from paf_data where RVF1 is null"), "0");
    EXPECT_TRUE(Contains(TakeEvents(), "Сбой чтения сигнала TRRS1"));
}

} // namespace
