// ORVEX_Service with the panel simulator (jig panel 1 and the flotation panel) on a MariaDB server
// of the test's own. The server goes away for minutes, the service is killed inside the outage
// and started again, the server comes back: every minute polled has its row, every journal row
// is there once, the outage's hour has its sums. And SIGTERM with statements queued: they reach
// the database, or the spool and the database after the next start.

#include "Cp1251.h"
#include "Database.h"
#include "TestDatabase.h"
#include "PanelSimProcess.h"
#include "PrivateServer.h"
#include "ServiceProcess.h"
#include "TempFolder.h"
#include "TestEnvironment.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace orvex;
using namespace orvex::test;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

const char* const kShutdownRow = "...Завершение работы перед выгрузкой Windows...";
// Status file labels and minute tables of the two units polled.
const std::map<std::string, std::string> kUnitTables{{"PUF", "paf_data"}, {"PUO1", "pu1"}};

class SpoolProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is the test's own, but only under a test run that has one.
        ORVEX_REQUIRE_TEST_SERVER();
        const std::string program = BinDir() + "/ORVEX_Service";
        if (!fs::exists(program))
            GTEST_SKIP() << "no program at " << program;
        ASSERT_TRUE(server_.Start());
        ASSERT_TRUE(server_.Client("< " + SourceDir() + "/db/orvex.sql"));
        ASSERT_TRUE(server_.Client("orvex < " + SourceDir() + "/db/demo-signals.sql"));
        sim_ = std::make_unique<PanelSimProcess>(std::vector<std::string>{"--panels", "puf,puo1"});
        ASSERT_TRUE(sim_->ok()) << sim_->error();
        // An answer sent before the request has left the line can be purged by the master.
        ASSERT_TRUE(sim_->command("puf slow:5"));
        ASSERT_TRUE(sim_->command("puo1 slow:5"));
        folder_ = temp_.Path().substr(0, temp_.Path().size() - 1);
        service_ = std::make_unique<ServiceProcess>(program, folder_);
        WriteIni(folder_ + "/ORVEX_Service.INI",
                 "[MySQL]\r\nHostName=" + server_.Host() + "\r\nLogin=root\r\n[main]\r\nAutoStart=1\r\n");
        WriteIni(folder_ + "/puf.INI", "[main]\r\nPortName=" + sim_->link("puf") + "\r\n");
        WriteIni(folder_ + "/puo1.INI",
                 "[main]\r\nPUO_index=1\r\nSQL_prefix=pu1\r\nPortName=" + sim_->link("puo1") + "\r\n");
        // Jig panels 2 and 3 need their own numbers: a jig settings file without PUO_index makes
        // that controller panel 1 too, and its start would point panel 1's link at its absent port.
        for (const std::string jig : {"2", "3"})
            WriteIni(folder_ + "/puo" + jig + ".INI", "[main]\r\nPUO_index=" + jig + "\r\nSQL_prefix=pu" + jig +
                                                          "\r\nPortName=" + folder_ + "/absent-puo" + jig + "\r\n");
        for (const char* unit : {"pug", "pkn"})
            WriteIni(folder_ + "/" + unit + ".INI", "[main]\r\nPortName=" + folder_ + "/absent-" + unit + "\r\n");
    }

    void TearDown() override
    {
        service_.reset(); // kills what is still running
        sim_.reset();
        server_.Stop();
    }

    // --- observation

    std::map<std::string, double> Status() const
    {
        std::map<std::string, double> values;
        std::ifstream in(folder_ + "/ORVEX_Service.prom");
        std::string line;
        while (std::getline(in, line)) {
            const size_t space = line.rfind(' ');
            if (line.empty() || line[0] == '#' || space == std::string::npos)
                continue;
            try {
                values[line.substr(0, space)] = std::stod(line.substr(space + 1));
            } catch (const std::exception&) {
            }
        }
        return values;
    }
    double Metric(const std::string& name) const
    {
        const auto values = Status();
        const auto found = values.find(name);
        return found == values.end() ? -1 : found->second;
    }

    // Notes each unit's counters with the minute they were seen in.
    void Look()
    {
        const std::string minute = MinuteOf(std::time(nullptr));
        const auto values = Status();
        for (const auto& [label, table] : kUnitTables) {
            const auto cycles = values.find("orvex_service_unit_cycle_counter{unit=\"" + label + "\"}");
            const auto errors = values.find("orvex_service_unit_error_count{unit=\"" + label + "\"}");
            if (cycles != values.end() && errors != values.end())
                looks_[label][minute].push_back({cycles->second, errors->second});
        }
    }

    // The minutes in which a unit had a whole poll cycle that worked: between two looks of the
    // minute its cycle counter moved by two or more (a cycle began and ended in between) and its
    // error count did not move. Such a cycle pushed the minute's row.
    std::set<std::string> Polled(const std::string& label)
    {
        std::set<std::string> minutes;
        for (const auto& [minute, looks] : looks_[label])
            for (size_t i = 0; i < looks.size() && !minutes.count(minute); ++i)
                for (size_t j = i + 1; j < looks.size(); ++j)
                    if (looks[j].cycles >= looks[i].cycles + 2 && looks[j].errors == looks[i].errors) {
                        minutes.insert(minute);
                        break;
                    }
        return minutes;
    }

    // Per minute the unit's first and last counters: what a failure shows.
    std::string Looks(const std::string& label)
    {
        std::ostringstream text;
        for (const auto& [minute, looks] : looks_[label])
            text << minute << ": cycles " << looks.front().cycles << ".." << looks.back().cycles << ", errors "
                 << looks.front().errors << ".." << looks.back().errors << "\n";
        return text.str();
    }

    template <typename F> bool WaitUntil(F condition, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Look();
            if (condition())
                return true;
            std::this_thread::sleep_for(250ms);
        }
        return condition();
    }

    // --- the database, through the project's own connection

    bool Query(const std::string& sql, SqlResult& result)
    {
        if (!db_.Connected()) {
            SetConnectionParam(db_.Params, "HostName", server_.Host());
            SetConnectionParam(db_.Params, "User_Name", "root");
            SetConnectionParam(db_.Params, "Password", "");
            if (!db_.Open())
                return false;
        }
        return db_.Select(sql, result) == SqlStatus::Ok;
    }
    long long Number(const std::string& sql)
    {
        SqlResult result;
        if (!Query(sql, result) || result.Rows.empty() || !result.Rows[0][0])
            return -1;
        return std::stoll(*result.Rows[0][0]);
    }
    std::string Text(const std::string& sql)
    {
        SqlResult result;
        if (!Query(sql, result) || result.Rows.empty() || !result.Rows[0][0])
            return {};
        return *result.Rows[0][0];
    }

    // Minutes a unit polled that have no row.
    std::vector<std::string> MissingRows()
    {
        std::vector<std::string> missing;
        for (const auto& [label, table] : kUnitTables)
            for (const auto& minute : Polled(label))
                if (Number("select count(*) from " + kUnitTables.at(label) + " where RecMoment='" + minute + "'") != 1)
                    missing.push_back(label + " " + minute);
        return missing;
    }
    long long DoubledJournalRows()
    {
        return Number("select count(*) from (select count(*) c from control_log group by RecMoment, NPP, MessageText, "
                      "MessageKind, Section, ObjectName having c > 1) d");
    }
    long long ShutdownRows()
    {
        return Number("select count(*) from control_log where MessageText='" + std::string(kShutdownRow) + "'");
    }
    bool BackFillEnded(size_t times) const
    {
        const std::string log = ReadDayLog(folder_, "SYS_LOG");
        size_t count = 0;
        for (size_t at = log.find("--> Буфер SPOOL записан в базу данных"); at != std::string::npos;
             at = log.find("--> Буфер SPOOL записан в базу данных", at + 1))
            ++count;
        return count >= times;
    }
    size_t SegmentFiles() const
    {
        size_t count = 0;
        if (fs::exists(folder_ + "/SPOOL"))
            for (const auto& entry : fs::directory_iterator(folder_ + "/SPOOL"))
                count += entry.path().extension() == ".spool";
        return count;
    }

    bool Terminate(pid_t pid)
    {
        int status = -1;
        return ::kill(pid, SIGTERM) == 0 && ServiceProcess::WaitExit(pid, 30000, status) && WIFEXITED(status);
    }

    struct Counters {
        double cycles = 0;
        double errors = 0;
    };

    PrivateServer server_;
    std::unique_ptr<PanelSimProcess> sim_;
    TempFolder temp_;
    std::string folder_;
    std::unique_ptr<ServiceProcess> service_;
    Database db_{"orvex"};
    std::map<std::string, std::map<std::string, std::vector<Counters>>> looks_; // unit -> minute -> looks
};

TEST_F(SpoolProgram, AnOutageWithAKillInsideLosesNoMinuteRowAndDoublesNoJournalRow)
{
    const pid_t first = service_->Start();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitUntil([&] { return Polled("PUF").size() >= 1; }, 120s)) << "the flotation panel polled";

    ASSERT_TRUE(server_.Stop());
    const std::time_t outageStart = std::time(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Metric("orvex_service_spool_active") == 1; }, 60s));
    // Past a minute boundary, and far from the next one: the minute's INSERT is on disk.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::time_t now = std::time(nullptr);
            return now >= outageStart + 65 && now % 60 >= 20 && now % 60 < 40;
        },
        150s));
    EXPECT_GT(Metric("orvex_service_spool_records"), 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    int status = -1;
    ASSERT_TRUE(ServiceProcess::WaitExit(first, 10000, status));

    // Started again inside the outage: it holds the spool it finds.
    const pid_t second = service_->Start();
    ASSERT_GT(second, 0);
    const std::time_t restarted = std::time(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return std::time(nullptr) >= restarted + 20; }, 60s));
    EXPECT_GT(Metric("orvex_service_spool_records"), 0);
    EXPECT_GT(Metric("orvex_service_spool_oldest_age_seconds"), 60);

    // No more flotation rows from here: the outage's hour then has a sum to compare with.
    ASSERT_TRUE(sim_->command("puf silence"));
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(WaitUntil([&] { return BackFillEnded(1) && Metric("orvex_service_spool_records") == 0; }, 180s))
        << ReadDayLog(folder_, "SYS_LOG");

    EXPECT_EQ(MissingRows(), std::vector<std::string>{});
    // Both panels polled in the minute after the outage began.
    EXPECT_EQ(Polled("PUF").count(MinuteOf(outageStart + 60)), 1u) << Looks("PUF");
    EXPECT_EQ(Polled("PUO1").count(MinuteOf(outageStart + 60)), 1u) << Looks("PUO1");
    EXPECT_EQ(DoubledJournalRows(), 0);
    EXPECT_EQ(Number("select count(*) from control_log where MessageText='Запуск службы приема'"), 2);
    // The hour of the outage got its sums again once its late rows had come.
    const std::string hour = MinuteOf(outageStart).substr(0, 13) + ":00:00";
    const std::string expected = "(select SUM(RVF1) from paf_data where RecMoment >= '" + hour + "' and RecMoment < '" +
                                 hour +
                                 "' + INTERVAL 1 HOUR) * "
                                 "coalesce((select ConstVal from setup where ConstName='KVF1'), 1)";
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Number("select count(*) from hoursum where RecMoment='" + hour + "' and abs(VF1 - " + expected +
                          ") <= 1e-6 * greatest(1, abs(VF1))") == 1;
        },
        60s))
        << "hoursum " << Text("select VF1 from hoursum where RecMoment='" + hour + "'") << " against "
        << Text("select " + expected);
    EXPECT_TRUE(Terminate(second));
}

TEST_F(SpoolProgram, SigtermWritesWhatIsQueuedOrSpoolsItForTheNextStart)
{
    // The server is up: the shutdown's own journal row reaches it before the process ends.
    const pid_t first = service_->Start();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitUntil([&] { return !Polled("PUF").empty(); }, 120s));
    ASSERT_TRUE(Terminate(first));
    EXPECT_EQ(ShutdownRows(), 1);
    EXPECT_EQ(SegmentFiles(), 0u);

    // The server is down: the shutdown spools what is queued, the next start writes it.
    const pid_t second = service_->Start();
    ASSERT_GT(second, 0);
    // Polling again (its counters start from 0 in the new process).
    ASSERT_TRUE(WaitUntil([&] { return Metric("orvex_service_unit_cycle_counter{unit=\"PUF\"}") >= 5; }, 120s));
    ASSERT_TRUE(server_.Stop());
    db_.Close();
    ASSERT_TRUE(WaitUntil([&] { return Metric("orvex_service_spool_active") == 1; }, 60s));
    ASSERT_TRUE(Terminate(second));
    EXPECT_GT(SegmentFiles(), 0u);
    EXPECT_NE(ReadDayLog(folder_, "SYS_LOG").find("запись в буфер SPOOL"), std::string::npos);

    ASSERT_TRUE(server_.Start());
    const pid_t third = service_->Start();
    ASSERT_GT(third, 0);
    ASSERT_TRUE(WaitUntil([&] { return BackFillEnded(1) && ShutdownRows() == 2; }, 120s))
        << ReadDayLog(folder_, "SYS_LOG");
    EXPECT_EQ(MissingRows(), std::vector<std::string>{});
    EXPECT_EQ(DoubledJournalRows(), 0);
    EXPECT_TRUE(Terminate(third));
}

} // namespace
