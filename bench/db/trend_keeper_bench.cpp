// The hourly ranges' catch-up as the service runs it: work timer ticks after the start over the
// six minute tables each holding one row per minute for the days kept (240, the default). First
// over an empty trend_hour (a database from before the keeper), then, after a restart, over a
// complete one (what every later start pays to find nothing missing). The figures are the longest
// tick and the 99th percentile, the time the main thread (windows, link endpoint) is blocked.
// Run with ORVEX_TEST_DB_HOST set (scripts/mariadb-local).

#include "FakeClock.h"
#include "RecordTables.h"
#include "ServiceCore.h"
#include "TestDatabase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace orvex {
namespace {

constexpr int kMinutesPerDay = 1440;
constexpr int kMaxTicks = 100'000;

// One row per minute back from now, every value column filled.
std::string FillStatement(test::TestDatabase& db, const std::string& table, int minutes)
{
    std::string columns = "RecMoment";
    std::string values = "NOW() - INTERVAL seq MINUTE";
    for (const std::string& column :
         db.Rows("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" + db.Name() +
                 "' AND TABLE_NAME='" + table + "' AND COLUMN_NAME <> 'RecMoment'")) {
        columns += ", " + column;
        values += ", seq % 997";
    }
    return "INSERT INTO " + table + " (" + columns + ") SELECT " + values + " FROM seq_1_to_" + std::to_string(minutes);
}

struct CatchUpRun {
    double longestMs = 0;
    double totalMs = 0;
    int ticks = 0;
    std::vector<double> tickMs;
    // The tick time that 99 % of the ticks stay within.
    double P99() const
    {
        if (tickMs.empty())
            return 0;
        std::vector<double> sorted = tickMs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() * 99 / 100];
    }
};

// A core started on the database, ticked until the keeper is idle.
bool RunCatchUp(test::TestDatabase& db, const test::FakeClock& clock, int days, CatchUpRun& run)
{
    TEventFIFO events{kEventFIFOCapacity, clock};
    const std::string folder = (std::filesystem::temp_directory_path() / "orvex-bench-trend-keeper").string();
    std::filesystem::create_directories(folder);
    auto core = std::make_unique<ServiceCore>(clock, db.Name(), folder, events);
    core->MutableSettings().HostName = test::TestDatabase::Host();
    core->MutableSettings().Login = test::TestDatabase::User();
    core->MutableSettings().Password = test::TestDatabase::Password();
    core->MutableSettings().DatabaseSize = days;
    core->TimerMySQLConnectTimer();
    if (!core->WorkConnected())
        return false;
    const auto& keeper = core->Work().TrendHours();
    do {
        const auto start = std::chrono::steady_clock::now();
        core->TimerMySQL_workTimer();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        run.longestMs = std::max(run.longestMs, ms);
        run.totalMs += ms;
        run.tickMs.push_back(ms);
        ++run.ticks;
    } while ((keeper.CatchingUp() || keeper.DueCount() > 0) && run.ticks < kMaxTicks);
    return run.ticks < kMaxTicks && events.Count() == 0;
}

void BM_TrendKeeper_CatchUp(benchmark::State& state)
{
    const int days = static_cast<int>(state.range(0));
    test::FakeClock clock{SystemClock().Now()};
    test::TestDatabase db{"bench_trend"};
    if (!db.Available()) {
        state.SkipWithError(("no test database: " + db.Error()).c_str());
        return;
    }
    for (const RecordUnit& unit : RecordUnits())
        db.Exec(FillStatement(db, unit.Table, days * kMinutesPerDay));

    CatchUpRun empty, complete;
    for (auto _ : state) {
        if (!RunCatchUp(db, clock, days, empty) || !RunCatchUp(db, clock, days, complete)) {
            state.SkipWithError("the catch-up failed or did not end");
            return;
        }
    }
    state.counters["longest_tick_ms"] = empty.longestMs;
    state.counters["p99_tick_ms"] = empty.P99();
    state.counters["ticks"] = empty.ticks;
    state.counters["catch_up_ms"] = empty.totalMs;
    state.counters["trend_rows"] = static_cast<double>(db.Count("trend_hour"));
    state.counters["complete_longest_tick_ms"] = complete.longestMs;
    state.counters["complete_ticks"] = complete.ticks;
    state.counters["complete_ms"] = complete.totalMs;
}

BENCHMARK(BM_TrendKeeper_CatchUp)->Arg(240)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace orvex

BENCHMARK_MAIN();
