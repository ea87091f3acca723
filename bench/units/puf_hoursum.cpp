// Time of one CalcHourSums (factor reads, delete and insert of the hour's row in one
// transaction, the two balance updates) on a paf_data of 240 days of minute rows, the age the
// housekeeping keeps by default, with the schema's keys.

#include "DateTime.h"
#include "Database.h"
#include "FakeServiceContext.h"
#include "Puf_ctrl.h"
#include "TestDatabase.h"
#include "Utils.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace orvex;

namespace {

constexpr int kDays = 240;
constexpr int kMinutes = kDays * 24 * 60;

struct Fixture {
    test::TestDatabase db{"puf_bench"};
    Database work{db.Name()};
    bool ready = false;

    Fixture()
    {
        if (!db.Available()) {
            std::fprintf(stderr, "no test database: %s\n", db.Error().c_str());
            return;
        }
        db.Exec("insert into paf_data (RecMoment, RVF1, RVF2, RGF1, RGF2, TRRS1, TRRS2, TRRP1, TRRP2, RVOF, PVOF) "
                "select '2025-04-01 00:00:00' + interval (seq - 1) minute, seq % 97, seq % 89, seq % 83, "
                "seq % 79, 1, 2, 3, 4, seq % 71, seq % 67 from seq_1_to_" +
                std::to_string(kMinutes));
        db.Exec("insert into setup VALUES ('KVF1', '1,5'), ('KVF2', '2'), ('KGF1', '1'), ('KGF2', '1'), "
                "('KVRRS1', '1'), ('KVRRS2', '1'), ('KVRRP1', '1'), ('KVRRP2', '1'), ('KVOF', '1'), ('KGOF', '1')");
        SetConnectionParam(work.Params, "HostName", test::TestDatabase::Host());
        SetConnectionParam(work.Params, "User_Name", test::TestDatabase::User());
        SetConnectionParam(work.Params, "Password", test::TestDatabase::Password());
        ready = work.Open() && db.Count("paf_data") == kMinutes;
    }
};

Fixture& Data()
{
    static Fixture fixture;
    return fixture;
}

void BM_CalcHourSums(benchmark::State& state)
{
    Fixture& data = Data();
    if (!data.ready) {
        state.SkipWithError("test database not available");
        return;
    }
    test::FakeServiceContext context;
    TPUF_control puf(context, "puf.INI");
    // An hour in the middle of the table, rebuilt again and again as the schedule does.
    const TDateTime hour = EncodeDateTime(2025, 8, 15, 10, 30, 0, 0);
    for (auto _ : state)
        if (!puf.CalcHourSums(hour, data.work))
            state.SkipWithError("CalcHourSums failed");
    state.counters["paf_data_rows"] = kMinutes;
}
BENCHMARK(BM_CalcHourSums)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
