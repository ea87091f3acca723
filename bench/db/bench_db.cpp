// How many queued statements the work timer executes per second (state UPDATE and minute
// INSERT shapes), and how long one housekeeping DELETE takes on a paf_data of 240 days of
// minute rows. Run with ORVEX_TEST_DB_HOST set (scripts/mariadb-local).

#include "DateTime.h"
#include "FakeClock.h"
#include "Housekeeping.h"
#include "ServiceCore.h"
#include "TestDatabase.h"
#include "TestEnvironment.h"
#include "Utils.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace orvex {
namespace {

// Eighteen pu1 value columns; their order fixes the index i in the value formula that Values and
// StateUpdate share.
const char* const kPuColumns[] = {"TPST_1", "TPST_2", "TPST_3", "ZPST_1", "ZPST_2", "ZPST_3", "TIN",  "TOUT", "TPAUSA",
                                  "KKP",    "TS_1",   "TS_2",   "TS_3",   "TN",     "TU",     "PLOW", "RAB",  "NRAB"};

// Builds one SqlFloat per column with value seed*0.37 + i*1.5; only the column count is used. Seed
// 2 gives 0.74, 2.24, 3.74 and so on.
std::string Values(int seed)
{
    std::string text;
    int i = 0;
    for (const char* column : kPuColumns) {
        (void)column;
        text += (i ? ", " : "") + SqlFloat(seed * 0.37 + i * 1.5);
        ++i;
    }
    return text;
}

std::string StateUpdate(int seed)
{
    // Uses the same per-column values as Values(seed), so consecutive seeds change every value
    // column.
    std::string sql = "UPDATE pu1_state SET RecMoment='2025-03-14 08:05:09'";
    int i = 0;
    for (const char* column : kPuColumns)
        sql += std::string(", ") + column + "=" + SqlFloat(seed * 0.37 + i++ * 1.5);
    return sql;
}

std::string MinuteInsert(int minute)
{
    std::string columns = "RecMoment";
    for (const char* column : kPuColumns)
        columns += std::string(", ") + column;
    // Offsets midnight of 2025-01-01 by minute/1440.0; the format stops at minutes, so ':00' is
    // appended for the seconds.
    const TDateTime moment = EncodeDateTime(2025, 1, 1, 0, 0, 0, 0) + minute / 1440.0;
    return "INSERT INTO pu1 (" + columns + ") VALUES ('" + FormatDateTime("yyyy-mm-dd hh:nn", moment) + ":00', " +
           Values(minute) + ")";
}

// ServiceCore is declared last, so it is destroyed before the clock, event queue and test database
// it was built from.
struct Bench {
    test::FakeClock clock;
    TEventFIFO events{kEventFIFOCapacity, clock};
    test::TestDatabase db{"bench_db"};
    std::string folder = (std::filesystem::temp_directory_path() / "orvex-bench-db").string();
    std::unique_ptr<ServiceCore> core;

    bool Open(benchmark::State& state)
    {
        // Skips rather than fails when no test database is reachable.
        if (!db.Available()) {
            state.SkipWithError(("no test database: " + db.Error()).c_str());
            return false;
        }
        std::filesystem::create_directories(folder);
        core = std::make_unique<ServiceCore>(clock, db.Name(), folder, events);
        core->MutableSettings().HostName = test::TestDatabase::Host();
        core->MutableSettings().Login = test::TestDatabase::User();
        core->MutableSettings().Password = test::TestDatabase::Password();
        core->MutableSettings().AutoCleanFlag = false;
        // One connect tick opens the work connection; WorkConnected then tells whether it came up.
        core->TimerMySQLConnectTimer();
        if (!core->WorkConnected()) {
            state.SkipWithError("cannot connect");
            return false;
        }
        return true;
    }
};

template <typename MakeStatement> void RunWorkTimer(benchmark::State& state, MakeStatement make)
{
    Bench bench;
    if (!bench.Open(state))
        return;
    int n = 0;
    // Each iteration queues one tick's worth of statements and runs one work-timer tick; n counts
    // every statement pushed.
    for (auto _ : state) {
        for (int i = 0; i < WorkPipeline::kStatementsPerTick; ++i)
            bench.core->Push_MySQL_cmd(make(n++));
        bench.core->TimerMySQL_workTimer();
    }
    // A processed count below n means some statement did not go through, and the run is marked as
    // failed.
    if (bench.core->Work().ProcessedCommandCount() != n)
        state.SkipWithError("statements failed");
    state.SetItemsProcessed(bench.core->Work().ProcessedCommandCount());
}

void BM_WorkTimer_StateUpdate(benchmark::State& state)
{
    RunWorkTimer(state, StateUpdate);
}
void BM_WorkTimer_MinuteInsert(benchmark::State& state)
{
    RunWorkTimer(state, MinuteInsert);
}

// 240 days of paf_data minute rows plus one day beyond the limit; each run deletes one
// clean-up batch of it, which is put back between the timed runs.
void BM_Housekeeping_DeletePafData(benchmark::State& state)
{
    Bench bench;
    if (!bench.Open(state))
        return;
    constexpr int kDays = 240;
    constexpr int kMinutesPerDay = 1440;
    const std::string fill =
        "insert into paf_data (RecMoment, RVF1, RVF2, RGF1, RGF2, TRRS1, TRRS2, TRRP1, TRRP2, RVOF, PVOF, ZRRS1, "
        "ZRRS2, "
        "ZRRP1, ZRRP2, F1R, F1A, DSF1, DPF1, F2R, F2A, DSF2, DPF2) "
        "select CURDATE() - INTERVAL seq MINUTE, seq, seq, seq, seq, seq, seq, seq, seq, seq, seq, seq, seq, seq, seq, "
        "seq, seq, seq, seq, seq, seq, seq, seq from ";
    // (240 + 1) * 1440 = 347040 rows, one per minute going back from today's midnight, so one day
    // lies beyond the 240-day limit.
    bench.db.Exec(fill + "seq_1_to_" + std::to_string((kDays + 1) * kMinutesPerDay));
    // Reuses the fill as 'insert ignore' over seq 345601 to 347040, the oldest 1440 minutes, so
    // rows that duplicate an existing key are skipped instead of failing the statement.
    const std::string refill = "insert ignore" + fill.substr(std::string("insert").size()) + "seq_" +
                               std::to_string(kDays * kMinutesPerDay + 1) + "_to_" +
                               std::to_string((kDays + 1) * kMinutesPerDay);
    const std::string remove = Housekeeping::DeleteStatement("paf_data", kDays);
    Database& work = bench.core->WorkConnection();
    for (auto _ : state) {
        // Runs the delete on the core's work connection; a failure ends the loop with that
        // connection's error.
        if (work.Execute(remove) != SqlStatus::Ok) {
            state.SkipWithError(work.LastError().c_str());
            break;
        }
        // The refill is excluded from the measured time.
        state.PauseTiming();
        bench.db.Exec(refill);
        state.ResumeTiming();
    }
    // Reports the table size left after the last refill.
    state.counters["rows"] = static_cast<double>(bench.db.Count("paf_data"));
}

BENCHMARK(BM_WorkTimer_StateUpdate)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WorkTimer_MinuteInsert)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Five fixed iterations, each one delete plus an untimed refill.
BENCHMARK(BM_Housekeeping_DeletePafData)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
} // namespace orvex

BENCHMARK_MAIN();
