// Hot paths of every poll cycle: calibration, moving averages and number formatting for SQL.
#include "Flyaverage.h"
#include "Utils.h"

#include <benchmark/benchmark.h>

using namespace orvex;

static void BM_CalibrateFullTable(benchmark::State& state)
{
    CalibrationTable table;
    table.Size = CalibrationTable::kMaxSize;
    for (int i = 0; i < table.Size; ++i) {
        table.AVal[i] = (i * 37) % table.Size; // unsorted, as operators may enter them
        table.FVal[i] = 0.5 * table.AVal[i];
    }
    double raw = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Calibrate(raw, &table));
        // Steps the input by 1.37 and, once it passes 520, restarts at -10, so successive calls
        // see changing and also negative raw values.
        raw = raw > 520 ? -10 : raw + 1.37;
    }
}
BENCHMARK(BM_CalibrateFullTable);

static void BM_FlyAverageAdd(benchmark::State& state)
{
    TFlyAverage average;
    // The window size comes from the registration below: 60 or TFlyAverage::kMaxSize.
    average.SetSize(static_cast<int32_t>(state.range(0)));
    double x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(average.Add(x));
        x += 0.25;
    }
}
BENCHMARK(BM_FlyAverageAdd)->Arg(60)->Arg(TFlyAverage::kMaxSize);

static void BM_SqlFloat(benchmark::State& state)
{
    // Eight inputs covering zero, whole numbers, short and repeating fractions, and very small and
    // very large magnitudes.
    const double values[] = {0, 3, 2.5, -0.25, 1e-5, 1e20, 123456.789012345, 1.0 / 3.0};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SqlFloat(values[i]));
        // Cycles through the eight values, wrapping back to index 0 after index 7.
        i = (i + 1) % std::size(values);
    }
}
BENCHMARK(BM_SqlFloat);

BENCHMARK_MAIN();
