// Two plants' services on a three-node Galera cluster of the test's own, over verify-full TLS:
// the node they write to is killed, comes back by IST, then the node they write to next leaves
// the primary component. Each time both services move to a ready node within 15 s, say so in
// SYS_LOG and the status file, and at the end every minute polled has its row in each plant's
// database on every node, no journal row is there twice, and the kilograms the weigher handed
// over (acknowledged) add up in each plant's minute rows on every node.

#include "Cp1251.h"
#include "Database.h"
#include "GaleraCluster.h"
#include "PanelSimProcess.h"
#include "ServiceProcess.h"
#include "TempFolder.h"
#include "TestDatabase.h"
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

constexpr int kNodes = 3;
constexpr auto kMoveLimit = 15s;
const std::map<std::string, std::string> kUnitTables{{"PUF", "paf_data"}, {"PUO1", "pu1"}};

struct Counters {
    double cycles = 0;
    double errors = 0;
};

// One plant: its simulator, its service folder and what its status file showed.
struct Plant {
    std::string database;
    std::unique_ptr<PanelSimProcess> sim;
    std::unique_ptr<TempFolder> temp;
    std::string folder;
    std::unique_ptr<ServiceProcess> service;
    pid_t pid = 0;
    std::map<std::string, std::map<std::string, std::vector<Counters>>> looks; // unit -> minute -> looks

    std::map<std::string, std::string> Status() const
    {
        std::map<std::string, std::string> values;
        std::ifstream in(folder + "/ORVEX_Service.prom");
        std::string line;
        while (std::getline(in, line)) {
            const size_t space = line.rfind(' ');
            if (!line.empty() && line[0] != '#' && space != std::string::npos)
                values[line.substr(0, space)] = line.substr(space + 1);
        }
        return values;
    }
    // The server named in the status file, or empty.
    std::string Server() const
    {
        const std::string prefix = "orvex_service_database_server{server=\"";
        for (const auto& [name, value] : Status())
            if (name.rfind(prefix, 0) == 0 && value == "1")
                return name.substr(prefix.size(), name.size() - prefix.size() - 2);
        return {};
    }
    double Metric(const std::string& name) const
    {
        const auto values = Status();
        const auto found = values.find(name);
        try {
            return found == values.end() ? -1 : std::stod(found->second);
        } catch (const std::exception&) {
            return -1;
        }
    }
    void Look()
    {
        const std::string minute = MinuteOf(std::time(nullptr));
        for (const auto& [label, table] : kUnitTables) {
            const double cycles = Metric("orvex_service_unit_cycle_counter{unit=\"" + label + "\"}");
            const double errors = Metric("orvex_service_unit_error_count{unit=\"" + label + "\"}");
            if (cycles >= 0 && errors >= 0)
                looks[label][minute].push_back({cycles, errors});
        }
    }
    // Minutes with a whole poll cycle that worked (its row was pushed in that minute).
    std::set<std::string> Polled(const std::string& label)
    {
        std::set<std::string> minutes;
        for (const auto& [minute, seen] : looks[label])
            for (size_t i = 0; i < seen.size() && !minutes.count(minute); ++i)
                for (size_t j = i + 1; j < seen.size(); ++j)
                    if (seen[j].cycles >= seen[i].cycles + 2 && seen[j].errors == seen[i].errors) {
                        minutes.insert(minute);
                        break;
                    }
        return minutes;
    }
};

class ClusterProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVEX_REQUIRE_TEST_SERVER();
        const std::string program = BinDir() + "/ORVEX_Service";
        if (!fs::exists(program))
            GTEST_SKIP() << "no program at " << program;
        TestCertificates certificates(certs_.Path().substr(0, certs_.Path().size() - 1));
        ASSERT_TRUE(certificates.MakeAuthority("cluster") &&
                    certificates.MakeCertificate("node", "cluster", "IP:127.0.0.1"));
        authority_ = certificates.Path("cluster-ca.pem");
        ASSERT_TRUE(cluster_.Start(kNodes, "--ssl-ca=" + authority_ + " --ssl-cert=" + certificates.Path("node.pem") +
                                               " --ssl-key=" + certificates.Path("node.key")))
            << cluster_.Error();
        for (int p = 1; p <= 2; ++p) {
            Plant& plant = plants_.emplace_back();
            plant.database = "orvex_plant" + std::to_string(p);
            const std::string schema = SourceDir() + "/scripts/plant-schema " + plant.database +
                                       " | mariadb --no-defaults -h127.0.0.1 -P" + Port(1) + " -uroot";
            ASSERT_EQ(std::system(schema.c_str()), 0);
            ASSERT_TRUE(cluster_.Client(1, plant.database + " < " + SourceDir() + "/db/demo-signals.sql"));
            plant.sim = std::make_unique<PanelSimProcess>(std::vector<std::string>{"--panels", "puf,puo1,pkn"});
            ASSERT_TRUE(plant.sim->ok()) << plant.sim->error();
            ASSERT_TRUE(plant.sim->command("puf slow:5"));
            ASSERT_TRUE(plant.sim->command("puo1 slow:5"));
            plant.temp = std::make_unique<TempFolder>("orvex-plant");
            plant.folder = plant.temp->Path().substr(0, plant.temp->Path().size() - 1);
            plant.service = std::make_unique<ServiceProcess>(program, plant.folder);
            plant.service->SetEndpoint(ServiceProcess::EndpointName() + "-" + plant.database);
            WriteIni(plant.folder + "/ORVEX_Service.INI",
                     "[MySQL]\r\nHostName=" + cluster_.Hosts() + "\r\nDatabase=" + plant.database +
                         "\r\nLogin=root\r\nTLS=verify-full\r\nTLSCA=" + authority_ + "\r\n[main]\r\nAutoStart=1\r\n");
            WriteIni(plant.folder + "/puf.INI", "[main]\r\nPortName=" + plant.sim->link("puf") + "\r\n");
            WriteIni(plant.folder + "/puo1.INI",
                     "[main]\r\nPUO_index=1\r\nSQL_prefix=pu1\r\nPortName=" + plant.sim->link("puo1") + "\r\n");
            for (const std::string jig : {"2", "3"})
                WriteIni(plant.folder + "/puo" + jig + ".INI", "[main]\r\nPUO_index=" + jig + "\r\nSQL_prefix=pu" +
                                                                   jig + "\r\nPortName=" + plant.folder +
                                                                   "/absent-puo" + jig + "\r\n");
            WriteIni(plant.folder + "/pkn.INI", "[main]\r\nPortName=" + plant.sim->link("pkn") + "\r\n");
            WriteIni(plant.folder + "/pug.INI", "[main]\r\nPortName=" + plant.folder + "/absent-pug\r\n");
        }
    }

    void TearDown() override
    {
        for (auto& plant : plants_) {
            plant.service.reset();
            plant.sim.reset();
        }
        cluster_.Stop();
    }

    // What the services said, for a failure.
    std::string Diagnosis() const
    {
        std::string text;
        for (const auto& plant : plants_) {
            std::ifstream in(plant.folder + "/ORVEX_Service.prom");
            std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            text += plant.database + ": server '" + plant.Server() + "'\nSYS_LOG:\n" +
                    ReadDayLog(plant.folder, "SYS_LOG") + "\nstatus:\n" + status + "\n";
        }
        return text;
    }

    std::string Port(int node) const
    {
        const std::string host = cluster_.Host(node);
        return host.substr(host.find(':') + 1);
    }

    template <typename F> bool WaitUntil(F condition, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (auto& plant : plants_)
                plant.Look();
            if (condition())
                return true;
            std::this_thread::sleep_for(250ms);
        }
        return condition();
    }
    bool BothWriteTo(const std::string& server)
    {
        return plants_[0].Server() == server && plants_[1].Server() == server;
    }
    // Both name a server, and neither names the one left.
    bool BothLeft(const std::string& left)
    {
        for (const auto& plant : plants_)
            if (plant.Server().empty() || plant.Server() == left)
                return false;
        return true;
    }

    long long Number(int node, const std::string& sql)
    {
        const std::string text = cluster_.Scalar(node, sql);
        try {
            return text.empty() ? -1 : std::stoll(text);
        } catch (const std::exception&) {
            return -1;
        }
    }

    TempFolder certs_{"orvex-cluster-certs"};
    GaleraCluster cluster_;
    std::string authority_;
    std::vector<Plant> plants_;
};

TEST_F(ClusterProgram, BothPlantsMoveOffAKilledAndAnIsolatedNodeAndLoseNoMinute)
{
    for (auto& plant : plants_)
        ASSERT_GT(plant.pid = plant.service->Start(), 0);
    const std::string node1 = cluster_.Host(1);
    ASSERT_TRUE(WaitUntil(
        [&] { return BothWriteTo(node1) && !plants_[0].Polled("PUF").empty() && !plants_[1].Polled("PUF").empty(); },
        120s))
        << Diagnosis();

    // The node both write to dies.
    ASSERT_TRUE(cluster_.Kill(1));
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return BothLeft(node1); }, kMoveLimit))
        << plants_[0].Server() << " / " << plants_[1].Server();
    ASSERT_TRUE(WaitUntil([&] { return BothLeft(node1); }, 60s));
    const auto moveSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - killed);
    RecordProperty("move_after_kill_s", static_cast<int>(moveSeconds.count()));
    for (const auto& plant : plants_) {
        const std::string log = ReadDayLog(plant.folder, "SYS_LOG");
        EXPECT_NE(log.find("перешло с сервера " + node1 + " на сервер " + plant.Server()), std::string::npos) << log;
    }

    // It comes back by IST while the plants write to the others.
    ASSERT_TRUE(cluster_.StartNode(1));
    EXPECT_EQ(cluster_.Scalar(1, "SHOW STATUS LIKE 'wsrep_local_state_comment'"), "wsrep_local_state_comment\tSynced");

    // The node they write to now leaves the primary component but stays up.
    const std::string isolated = plants_[0].Server();
    int isolatedNode = 0;
    for (int node = 1; node <= kNodes; ++node)
        if (cluster_.Host(node) == isolated)
            isolatedNode = node;
    ASSERT_NE(isolatedNode, 0) << isolated;
    ASSERT_TRUE(cluster_.Client(isolatedNode, "-e \"SET GLOBAL wsrep_provider_options='gmcast.isolate=1'\""));
    EXPECT_TRUE(WaitUntil([&] { return BothLeft(isolated); }, kMoveLimit))
        << plants_[0].Server() << " / " << plants_[1].Server();
    ASSERT_TRUE(WaitUntil([&] { return BothLeft(isolated); }, 60s));

    // Past the next minute boundary on the new node, then the isolated node rejoins.
    const std::time_t moved = std::time(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return std::time(nullptr) >= moved + 60 - moved % 60 + 10; }, 80s));
    ASSERT_TRUE(cluster_.Client(isolatedNode, "-e \"SET GLOBAL wsrep_provider_options='gmcast.isolate=0'\""));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return cluster_.Scalar(isolatedNode, "SHOW STATUS LIKE 'wsrep_local_state_comment'") ==
                   "wsrep_local_state_comment\tSynced";
        },
        90s));
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& plant : plants_)
                if (plant.Metric("orvex_service_spool_records") != 0 || plant.Metric("orvex_service_spool_active") != 0)
                    return false;
            return true;
        },
        90s));

    for (auto& plant : plants_) {
        SCOPED_TRACE(plant.database);
        for (int node = 1; node <= kNodes; ++node) {
            SCOPED_TRACE("node " + std::to_string(node));
            for (const auto& [label, table] : kUnitTables) {
                const auto polled = plant.Polled(label);
                // The schedule spans at least the minute of the last move and the one after it.
                EXPECT_GE(polled.size(), 2u) << label;
                for (const auto& minute : polled)
                    EXPECT_EQ(Number(node, "select count(*) from " + plant.database + "." + table +
                                               " where RecMoment='" + minute + "'"),
                              1)
                        << label << " " << minute;
            }
            EXPECT_EQ(Number(node, "select count(*) from (select count(*) c from " + plant.database +
                                       ".control_log group by RecMoment, NPP, MessageText, MessageKind, Section, "
                                       "ObjectName having c > 1) d"),
                      0);
        }
    }

    // The weigher: a total the panel handed over is forgotten by it, so each kilogram it counts
    // as acknowledged must be in the minute rows, once, on every node. The services stop first
    // (a stop writes what is queued), so that nothing is handed over after the count.
    for (auto& plant : plants_) {
        SCOPED_TRACE(plant.database);
        ASSERT_EQ(::kill(plant.pid, SIGTERM), 0);
        int status = 0;
        ASSERT_TRUE(ServiceProcess::WaitExit(plant.pid, 30000, status)) << Diagnosis();
        ASSERT_TRUE(plant.sim->command("pkn state"));
        std::map<std::string, long long> handed;
        std::ifstream state(plant.sim->dir() + "/state");
        for (std::string line; std::getline(state, line);)
            if (line.rfind("handed pkn ", 0) == 0) {
                std::istringstream totals(line.substr(11));
                for (std::string pair; totals >> pair;)
                    if (const size_t equals = pair.find('='); equals != std::string::npos)
                        handed[pair.substr(0, equals)] = std::stoll(pair.substr(equals + 1));
            }
        ASSERT_EQ(handed.size(), 4u) << "no weigher totals in the simulator's state";
        long long all = 0;
        for (const auto& [total, kg] : handed)
            all += kg;
        EXPECT_GT(all, 0) << "the weigher handed nothing over: the check would prove nothing";
        for (int node = 1; node <= kNodes; ++node)
            for (const auto& [total, kg] : handed)
                EXPECT_EQ(Number(node, "select coalesce(round(sum(" + total + ")), 0) from " + plant.database + ".pkn"),
                          kg)
                    << total << " on node " << node;
    }
}

} // namespace
