// The clean-up as the service runs it: the work timer's ticks after the two-hour mark, over
// the cleaned tables, the eight record tables each holding one row per minute (trend_hour one
// row per hour and column of the six minute tables) for the age kept (240 days, the
// default, and 730) and two days beyond, as after a two-day outage. The figure is the longest
// tick, the time the main thread (windows, link endpoint) is blocked.
// Run with ORVEX_TEST_DB_HOST set (scripts/mariadb-local).

#include "FakeClock.h"
#include "Housekeeping.h"
#include "ServiceCore.h"
#include "TestDatabase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

namespace orvex {
namespace {

constexpr int kMinutesPerDay = 1440;
// Days beyond the limit, so every clean-up finds rows to delete.
constexpr int kDaysDue = 2;

// Every numeric value column of a table gets a value, so rows are as wide as the service's.
std::string FillStatement(test::TestDatabase& db, const std::string& table, int fromMinute, int toMinute)
{
    std::string columns = "RecMoment";
    std::string values = "NOW() - INTERVAL seq MINUTE";
    for (const std::string& column : db.Rows("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" +
                                             db.Name() + "' AND TABLE_NAME='" + table +
                                             "' AND DATA_TYPE IN ('double','float','int') AND COLUMN_NAME <> 'Id'")) {
        columns += ", " + column;
        values += ", seq % 1000";
    }
    if (table == "control_log") {
        columns += ", MessageText, ObjectName";
        values += ", 'Запуск службы приема', 'puf'";
    }
    return "INSERT INTO " + table + " (" + columns + ") SELECT " + values + " FROM seq_" + std::to_string(fromMinute) +
           "_to_" + std::to_string(toMinute);
}

// One row per hour and column of the six minute tables, as the service keeps them.
std::string FillTrendHourStatement(test::TestDatabase& db, int fromHour, int toHour)
{
    return "INSERT INTO trend_hour (TableName, ColumnName, HourMoment, LowValue, HighValue) SELECT c.TABLE_NAME, "
           "c.COLUMN_NAME, DATE_FORMAT(NOW(), '%Y-%m-%d %H:00:00') - INTERVAL s.seq HOUR, s.seq % 1000, s.seq % 1000 + "
           "1 "
           "FROM information_schema.COLUMNS c CROSS JOIN seq_" +
           std::to_string(fromHour) + "_to_" + std::to_string(toHour) + " s WHERE c.TABLE_SCHEMA = '" + db.Name() +
           "' AND c.TABLE_NAME IN ('paf_data', 'pu1', 'pu2', 'pu3', 'pug', 'pkn') AND c.COLUMN_NAME <> 'RecMoment'";
}

// Rows of the cleaned tables; olderThanDays >= 0 counts only those the clean-up deletes.
long long TotalRows(test::TestDatabase& db, int olderThanDays = -1)
{
    long long rows = 0;
    for (const std::string& table : Housekeeping::CleanedTables()) {
        const std::string where = olderThanDays < 0 ? "1"
                                                    : Housekeeping::MomentColumn(table) + " < CURDATE() - INTERVAL " +
                                                          std::to_string(olderThanDays) + " DAY";
        rows += std::stoll(db.Rows("SELECT COUNT(*) FROM " + table + " WHERE " + where).at(0));
    }
    return rows;
}

void BM_Housekeeping_WorkTimer(benchmark::State& state)
{
    const int days = static_cast<int>(state.range(0));
    const int filledMinutes = (days + kDaysDue) * kMinutesPerDay;
    test::FakeClock clock;
    TEventFIFO events{kEventFIFOCapacity, clock};
    test::TestDatabase db{"bench_hk"};
    if (!db.Available()) {
        state.SkipWithError(("no test database: " + db.Error()).c_str());
        return;
    }
    const std::string folder = (std::filesystem::temp_directory_path() / "orvex-bench-housekeeping").string();
    std::filesystem::create_directories(folder);
    auto core = std::make_unique<ServiceCore>(clock, db.Name(), folder, events);
    core->MutableSettings().HostName = test::TestDatabase::Host();
    core->MutableSettings().Login = test::TestDatabase::User();
    core->MutableSettings().Password = test::TestDatabase::Password();
    core->MutableSettings().AutoCleanFlag = true;
    core->MutableSettings().DatabaseSize = days;
    core->TimerMySQLConnectTimer();
    if (!core->WorkConnected()) {
        state.SkipWithError("cannot connect");
        return;
    }
    for (const std::string& table : Housekeeping::CleanedTables())
        db.Exec(table == "trend_hour" ? FillTrendHourStatement(db, 0, filledMinutes / 60)
                                      : FillStatement(db, table, 0, filledMinutes));

    double longestMs = 0;
    long long deleted = 0;
    int ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long long before = TotalRows(db);
        clock.AdvanceMs(Housekeeping::kIntervalMs + 1);
        state.ResumeTiming();
        // Ticks until nothing is due, and the one that finds the last table done.
        for (bool last = false; !last;) {
            const auto start = std::chrono::steady_clock::now();
            core->TimerMySQL_workTimer();
            const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longestMs = std::max(longestMs, ms);
            ++ticks;
            state.PauseTiming();
            last = TotalRows(db, days) == 0;
            state.ResumeTiming();
            if (ticks > 10'000) {
                state.SkipWithError("the clean-up does not end");
                return;
            }
        }
        core->TimerMySQL_workTimer();
        state.PauseTiming();
        deleted += before - TotalRows(db);
        state.ResumeTiming();
    }
    if (deleted <= 0)
        state.SkipWithError("nothing was deleted");
    state.counters["longest_tick_ms"] = longestMs;
    state.counters["ticks"] = ticks;
    state.counters["rows_deleted"] = static_cast<double>(deleted);
    state.counters["rows_per_table"] = static_cast<double>(db.Count("paf_data"));
}

BENCHMARK(BM_Housekeeping_WorkTimer)->Arg(240)->Arg(730)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace orvex

BENCHMARK_MAIN();
