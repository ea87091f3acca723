// The flotation poll cycle's period on the panel simulator's paced line at 19 200 Bd: the time
// between the state records of successive cycles, with 34 polled float signals (the work fits
// the 980 ms period) and with 90, the most the poll allows (the work alone is longer).

#include "PanelSimProcess.h"
#include "Puf_ctrl.h"
#include "PufSignalSets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace orvex;
using SteadyClock = std::chrono::steady_clock;

constexpr int kPace = 19200;
constexpr int kCyclesMeasured = 20;
// Measured floats of section 1 in the simulator's register map.
constexpr uint16_t kFloatRegisters[] = {102, 104};

// Takes the controller's statements and stamps each state record as it is handed over.
class StampingContext final : public ServiceContext {
public:
    bool Push_MySQL_cmd(const std::string& statement) override
    {
        if (statement.find("last_state") != std::string::npos) {
            std::lock_guard lock(mutex_);
            stamps_.push_back(SteadyClock::now());
        }
        return true;
    }
    bool Select_MySQL_value(const std::string&, SqlVariant&) override { return false; }
    bool Add_log_record(const std::string&, const std::string&, int32_t, const std::string&) override { return true; }
    bool DatabaseOpenedOnce() const override { return true; }
    TAsciiLink* FindAsciiLink(const std::string&) override { return nullptr; }
    std::string ProgramFolder() const override { return "./"; }
    const Clock& GetClock() const override { return DefaultClock(); }

    std::vector<SteadyClock::time_point> Stamps()
    {
        std::lock_guard lock(mutex_);
        return stamps_;
    }

private:
    std::mutex mutex_;
    std::vector<SteadyClock::time_point> stamps_;
};

LoadedSignalSet FloatSignals(int count)
{
    std::vector<std::pair<std::string, uint16_t>> signals;
    for (int i = 0; i < count; ++i)
        signals.emplace_back("T" + std::to_string(i + 1), kFloatRegisters[i % 2]);
    return test::FloatSignalSet(signals);
}

void BM_FlotationCyclePeriod(benchmark::State& state)
{
    const int signals = static_cast<int>(state.range(0));
    test::PanelSimProcess sim({"--panels", "puf", "--pace", std::to_string(kPace)});
    if (!sim.ok()) {
        state.SkipWithError(sim.error().c_str());
        return;
    }
    StampingContext context;
    TPUF_control puf("puf-bench.INI", context);
    puf.SetPortName(sim.link("puf"));
    puf.SetPortSpeed(kPace);
    puf.SetSignalSet(FloatSignals(signals));
    std::vector<double> periods;
    for (auto _ : state) {
        if (!puf.StartReceive()) {
            state.SkipWithError("the poll thread did not start");
            return;
        }
        // The first cycle's record, then kCyclesMeasured more.
        const auto limit = SteadyClock::now() + std::chrono::seconds(5 + 2 * kCyclesMeasured);
        while (context.Stamps().size() < kCyclesMeasured + 1 && SteadyClock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        puf.StopReceive();
        while (puf.Running)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto stamps = context.Stamps();
    for (size_t i = 1; i < stamps.size(); ++i)
        periods.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    // A read the loaded machine spoils now and then (the simulator stalls longer than the
    // inter-byte limit) costs its cycle a little; a line that fails throughout makes no figure.
    const int failedReads = puf.ErrorCount.load();
    if (periods.size() < kCyclesMeasured || failedReads > signals) {
        state.SkipWithError(("cycles measured " + std::to_string(periods.size()) + ", failed reads " +
                             std::to_string(failedReads)).c_str());
        return;
    }
    std::sort(periods.begin(), periods.end());
    state.counters["median_period_ms"] = periods[periods.size() / 2];
    state.counters["min_period_ms"] = periods.front();
    state.counters["max_period_ms"] = periods.back();
    state.counters["signals"] = signals;
    state.counters["failed_reads"] = failedReads;
}
BENCHMARK(BM_FlotationCyclePeriod)->Arg(34)->Arg(90)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
