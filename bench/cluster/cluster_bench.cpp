// The service's statement mix against one server or a Galera cluster: per plant one work
// connection (as each plant's service has) that, once per poll cycle, updates the six state
// tables and the six current minute rows, inserts each minute's six rows when the minute begins
// and a journal row a minute; every statement is its own commit (auto-commit, as the service).
// Prints commits per second and the p50/p99/max commit latency over all plants.
//
//   cluster_bench --hosts LIST --plants N --seconds S --cycles-per-second R
// R = 0 runs back to back (the most one connection a plant commits); the demo's plants poll about
// once a second (R = 1). Each plant gets a database of its own (created on the first host from
// db/orvex.sql, dropped at the end) on a server that carries the test mark (galera-local and
// mariadb-local make it). Needs ORVEX_SOURCE_DIR for the schema.

#include "Database.h"
#include "TestDatabase.h"
#include "Utils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
const char* const kTables[] = {"paf_data", "pu1", "pu2", "pu3", "pug", "pkn"};
const char* const kStateTables[] = {"last_state", "pu1_state", "pu2_state", "pu3_state", "pug_state", "pkn_state"};
constexpr int kCyclesPerMinute = 60;

struct Table {
    std::string name;
    std::vector<std::string> columns;
    std::string Assignments(int value) const
    {
        std::string set;
        for (const auto& column : columns)
            set += (set.empty() ? "" : ", ") + column + "=" + std::to_string(value) + ".25";
        return set;
    }
};

std::string MinuteText(int minute)
{
    char text[32];
    std::snprintf(text, sizeof text, "2025-06-%02d %02d:%02d:00", 1 + minute / 1440, minute / 60 % 24, minute % 60);
    return text;
}

struct Options {
    std::string hosts;
    int plants = 1;
    int seconds = 20;
    double cyclesPerSecond = 1;
};

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--hosts")
            options.hosts = value;
        else if (name == "--plants")
            options.plants = std::max(1, std::atoi(value.c_str()));
        else if (name == "--seconds")
            options.seconds = std::max(1, std::atoi(value.c_str()));
        else if (name == "--cycles-per-second")
            options.cyclesPerSecond = std::max(0.0, std::atof(value.c_str()));
        else
            return false;
    }
    return !options.hosts.empty();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace orvex;
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: cluster_bench --hosts LIST [--plants N] [--seconds S] [--cycles-per-second R]\n");
        return 2;
    }
    const std::string first = options.hosts.substr(0, options.hosts.find(','));
    std::vector<std::unique_ptr<test::TestDatabase>> databases;
    std::vector<std::vector<Table>> tables(options.plants);
    for (int p = 0; p < options.plants; ++p) {
        databases.push_back(std::make_unique<test::TestDatabase>("bench_plant" + std::to_string(p), first));
        if (!databases.back()->Available()) {
            std::fprintf(stderr, "no database on %s: %s\n", first.c_str(), databases.back()->Error().c_str());
            return 1;
        }
        for (const char* table : kTables)
            tables[p].push_back({table, databases.back()->Rows(
                                            "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" +
                                            databases.back()->Name() + "' AND TABLE_NAME='" + table +
                                            "' AND DATA_TYPE IN ('double','float') ORDER BY ORDINAL_POSITION")});
    }

    std::mutex latenciesLock;
    std::vector<double> latencies; // ms
    std::atomic<long long> failed{0};
    const auto end = Steady::now() + std::chrono::seconds(options.seconds);
    std::vector<std::thread> plants;
    for (int p = 0; p < options.plants; ++p) {
        plants.emplace_back([&, p] {
            Database db(databases[p]->Name());
            SetConnectionParam(db.Params, "HostName", options.hosts);
            SetConnectionParam(db.Params, "User_Name", "root");
            if (!db.Open()) {
                std::fprintf(stderr, "plant %d: %s\n", p, db.LastError().c_str());
                ++failed;
                return;
            }
            std::vector<double> own;
            auto run = [&](const std::string& sql) {
                const auto start = Steady::now();
                if (db.Execute(sql) != SqlStatus::Ok)
                    ++failed;
                own.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
            };
            const auto period = options.cyclesPerSecond > 0
                                    ? std::chrono::duration_cast<Steady::duration>(
                                          std::chrono::duration<double>(1.0 / options.cyclesPerSecond))
                                    : Steady::duration::zero();
            auto next = Steady::now();
            for (int cycle = 0; Steady::now() < end; ++cycle) {
                const int minute = cycle / kCyclesPerMinute;
                const std::string minuteText = MinuteText(minute);
                if (cycle % kCyclesPerMinute == 0) {
                    for (const auto& table : tables[p])
                        run("INSERT INTO " + table.name + " (RecMoment) VALUES ('" + minuteText + "')");
                    run("INSERT INTO control_log (RecMoment, NPP, MessageText, MessageKind, Section, ObjectName) "
                        "VALUES ('" +
                        minuteText + "', 1, 'bench', 'bench', 1, 'puf')");
                }
                for (size_t u = 0; u < tables[p].size(); ++u) {
                    run("UPDATE " + std::string(kStateTables[u]) + " SET " + tables[p][u].Assignments(cycle));
                    run("UPDATE " + tables[p][u].name + " SET " + tables[p][u].Assignments(cycle) +
                        " WHERE RecMoment='" + minuteText + "'");
                }
                next += period;
                std::this_thread::sleep_until(next);
            }
            std::lock_guard<std::mutex> lock(latenciesLock);
            latencies.insert(latencies.end(), own.begin(), own.end());
        });
    }
    for (auto& plant : plants)
        plant.join();
    if (latencies.empty()) {
        std::fprintf(stderr, "nothing committed\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
    };
    std::printf("plants=%d cycles_per_second=%g seconds=%d commits=%zu commits_per_second=%.0f p50_ms=%.2f "
                "p99_ms=%.2f max_ms=%.2f failed=%lld\n",
                options.plants, options.cyclesPerSecond, options.seconds, latencies.size(),
                static_cast<double>(latencies.size()) / options.seconds, at(0.5), at(0.99), latencies.back(),
                failed.load());
    return failed.load() == 0 ? 0 : 1;
}
