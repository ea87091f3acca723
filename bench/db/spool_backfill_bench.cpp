// A day's outage of all six units, then its back-fill as the service runs it: the work timer's
// ticks, back to back, until the spool is written. The figures: rows per second (back to back,
// and at the service's pace of one tick every 100 ms), the longest tick (the main thread is
// blocked that long: the link endpoint answers late by as much), and the spool's size on disk
// per day of outage (the cap's default holds seven such days).
// Run with ORVEX_TEST_DB_HOST set (scripts/mariadb-local).

#include "ServiceCore.h"
#include "TestDatabase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace orvex {
namespace {

constexpr int kMinutesPerDay = 1440;
constexpr int kUpdatesPerMinute = 3; // what the spool gets of a minute; it keeps the last one
constexpr int kWorkTickMs = 100;
const char* const kTables[] = {"paf_data", "pu1", "pu2", "pu3", "pug", "pkn"};
const char* const kStateTables[] = {"last_state", "pu1_state", "pu2_state", "pu3_state", "pug_state", "pkn_state"};

std::string MinuteText(int minute)
{
    char text[32];
    std::snprintf(text, sizeof text, "2025-06-01 %02d:%02d:00", minute / 60, minute % 60);
    return text;
}

// Statements as wide as the units': every value column of the table with a value.
struct TableStatements {
    std::string table;
    std::vector<std::string> columns;

    std::string Insert(const std::string& minute, int value) const
    {
        std::string names = "RecMoment";
        std::string values = "'" + minute + "'";
        for (const auto& column : columns) {
            names += ", " + column;
            values += ", " + std::to_string(value) + ".123456789012";
        }
        return "INSERT INTO " + table + " \n\r(" + names + ")\n\r VALUES (" + values + ")";
    }
    std::string Assignments(int value) const
    {
        std::string set;
        for (const auto& column : columns)
            set += (set.empty() ? "" : ", ") + column + "=" + std::to_string(value) + ".987654321098";
        return set;
    }
    std::string Update(const std::string& minute, int value) const
    {
        return "UPDATE " + table + " \n\r SET " + Assignments(value) + " WHERE RecMoment='" + minute + "'";
    }
};

TableStatements StatementsOf(test::TestDatabase& db, const std::string& table)
{
    return {table,
            db.Rows("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" + db.Name() +
                    "' AND TABLE_NAME='" + table + "' AND DATA_TYPE IN ('double','float') ORDER BY ORDINAL_POSITION")};
}

void BM_Spool_BackFillOfADay(benchmark::State& state)
{
    // The real clock: the back-fill's chunk budget is time.
    const Clock& clock = DefaultClock();
    TEventFIFO events{kEventFIFOCapacity, clock};
    test::TestDatabase db{"bench_spool"};
    if (!db.Available()) {
        state.SkipWithError(("no test database: " + db.Error()).c_str());
        return;
    }
    std::vector<TableStatements> units;
    for (const char* table : kTables)
        units.push_back(StatementsOf(db, table));

    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = (std::filesystem::temp_directory_path() / "orvex-bench-spool").string();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        db.Clear();
        auto core = std::make_unique<ServiceCore>(clock, db.Name(), folder, events);
        core->MutableSettings().Login = test::TestDatabase::User();
        core->MutableSettings().Password = test::TestDatabase::Password();
        core->MutableSettings().AutoCleanFlag = false;
        core->MutableSettings().HostName = "127.0.0.1:1";
        core->TimerMySQLConnectTimer(); // fails: from now on everything is spooled
        long long pushed = 0;
        for (int minute = 0; minute < kMinutesPerDay; ++minute) {
            const std::string text = MinuteText(minute);
            for (size_t u = 0; u < units.size(); ++u) {
                pushed += core->Push_MySQL_cmd(units[u].Insert(text, minute));
                for (int k = 1; k <= kUpdatesPerMinute; ++k) {
                    pushed += core->Push_MySQL_cmd(units[u].Update(text, minute + k));
                    pushed += core->Push_MySQL_cmd("UPDATE " + std::string(kStateTables[u]) + "\n\rSET " +
                                                   units[u].Assignments(minute + k));
                }
            }
            if (minute % 60 == 0)
                pushed += core->Add_log_record("Состояние секции " + std::to_string(minute), "Состояние", 1, "puf");
            core->Work().StatementSpool().FlushNow(); // a flush a second in the service: here one a minute
        }
        core->Work().StatementSpool().FlushNow(); // compacts the last sealed segment
        const double spoolMiB = static_cast<double>(core->Work().StatementSpool().DiskBytes()) / (1 << 20);
        const long long held = core->Work().StatementSpool().Depth();
        core->MutableSettings().HostName = test::TestDatabase::Host();
        core->TimerMySQLConnectTimer();
        if (!core->WorkConnected()) {
            state.SkipWithError("cannot connect");
            return;
        }
        state.ResumeTiming();

        double longestMs = 0;
        std::vector<double> ticks;
        const auto start = std::chrono::steady_clock::now();
        while (core->Work().StatementSpool().Active() && ticks.size() < 200000) {
            const auto tick = std::chrono::steady_clock::now();
            core->TimerMySQL_workTimer();
            ticks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tick).count());
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        long long rows = 0;
        for (const char* table : kTables)
            rows += db.Count(table);
        if (rows != static_cast<long long>(units.size()) * kMinutesPerDay)
            state.SkipWithError("minute rows missing after the back-fill");
        std::sort(ticks.begin(), ticks.end());
        longestMs = ticks.empty() ? 0 : ticks.back();
        state.counters["pushed"] = static_cast<double>(pushed);
        state.counters["spooled_records"] = static_cast<double>(held);
        state.counters["spool_MiB_per_day"] = spoolMiB;
        state.counters["written"] = core->Work().ProcessedCommandCount();
        state.counters["rows_per_s"] = core->Work().ProcessedCommandCount() / seconds;
        state.counters["rows_per_s_at_100ms_ticks"] =
            core->Work().ProcessedCommandCount() / (static_cast<double>(ticks.size()) * kWorkTickMs / 1000.0);
        state.counters["ticks"] = static_cast<double>(ticks.size());
        state.counters["longest_tick_ms"] = longestMs;
        state.counters["p99_tick_ms"] = ticks.empty() ? 0 : ticks[ticks.size() * 99 / 100];
        core.reset();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_Spool_BackFillOfADay)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace orvex

BENCHMARK_MAIN();
