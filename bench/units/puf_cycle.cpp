// The flotation poll cycle's period on the panel simulator's paced line at 19 200 Bd: the time
// between the state records of successive cycles, with 34 polled float signals (the work fits
// the 980 ms period) and with 90, the most the poll allows (the work alone is longer).
// Then with 89 signals and the dosing control's per-cycle selects answered by a service core on
// the private MariaDB (ORVEX_TEST_DB_HOST), its main thread either ticking every 100 ms only or
// also woken by each queued select: the spread of the period (p99 - p50) shows the wait.
//
// On a virtual machine a virtual CPU that has halted for want of work takes long and unevenly
// to wake (tens of ms in runs of several cycles here), and that enters every exchange on the
// line. With awake_cpus:1 threads of the idle scheduling class, which give way to any other
// thread at once, keep the CPUs from halting, so that the spread is the program's own;
// awake_cpus:0 shows the machine as it is.

#include "PanelSimProcess.h"
#include "Puf_ctrl.h"
#include "PufSignalSets.h"
#include "ServiceCore.h"
#include "TempFolder.h"
#include "TestDatabase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <sched.h>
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
    bool Select_MySQL_value(const std::string& statement, SqlVariant& result) override
    {
        if (core_ == nullptr)
            return false;
        const auto start = SteadyClock::now();
        const bool answered = core_->Select_MySQL_value(statement, result);
        const double waited = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
        std::lock_guard lock(mutex_);
        selectWaits_.push_back(waited);
        return answered;
    }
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
    // Selects go to core from now on (none: every select fails at once).
    void AnswerSelectsWith(ServiceCore* core) { core_ = core; }
    // How long each select waited for its answer, in ms.
    std::vector<double> SelectWaits()
    {
        std::lock_guard lock(mutex_);
        return selectWaits_;
    }

private:
    ServiceCore* core_ = nullptr;
    std::vector<double> selectWaits_;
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

// Runs the poll thread for warmUp cycles, then until the next state record and cycles more (or
// the time limit), stops it and gives the periods between the records after the warm-up. False
// (the benchmark skipped) when the thread did not start.
bool MeasurePeriods(benchmark::State& state, TPUF_control& puf, StampingContext& context, int cycles,
                    std::chrono::seconds limit, std::vector<double>& periods, int warmUp = 0)
{
    for (auto _ : state) {
        if (!puf.StartReceive()) {
            state.SkipWithError("the poll thread did not start");
            return false;
        }
        const auto end = SteadyClock::now() + limit;
        while (context.Stamps().size() < static_cast<size_t>(warmUp + cycles) + 1 && SteadyClock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        puf.StopReceive();
        while (puf.Running)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto stamps = context.Stamps();
    for (size_t i = static_cast<size_t>(warmUp) + 1; i < stamps.size(); ++i)
        periods.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    return true;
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
    TPUF_control puf(context, "puf-bench.INI");
    puf.SetPortName(sim.link("puf"));
    puf.SetPortSpeed(kPace);
    puf.SetSignalSet(FloatSignals(signals));
    std::vector<double> periods;
    if (!MeasurePeriods(state, puf, context, kCyclesMeasured, std::chrono::seconds(5 + 2 * kCyclesMeasured), periods))
        return;
    // A read the loaded machine spoils now and then (the simulator stalls longer than the
    // inter-byte limit) costs its cycle a little; a line that fails throughout makes no figure.
    const int failedReads = puf.ErrorCount.load();
    if (periods.size() < kCyclesMeasured || failedReads > signals) {
        state.SkipWithError(
            ("cycles measured " + std::to_string(periods.size()) + ", failed reads " + std::to_string(failedReads))
                .c_str());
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

constexpr int kSelectSignals = 89;
constexpr int kSelectCyclesMeasured = 30;
constexpr auto kQueueTick = std::chrono::milliseconds(100);
// The first cycles take the stored vector, write its set-points to the panel and read them
// back: longer by those frames, once. The period of the steady cycles follows them.
constexpr int kSelectWarmUpCycles = 3;

// The service's main thread as the Qt shell runs it: the queue timers every 100 ms and, when
// woken, the select timer as soon as a select is queued.
class MainThread {
public:
    MainThread(ServiceCore& core, bool wake) : core_(core)
    {
        if (wake)
            core_.Work().SetSelectWake([this] {
                {
                    std::lock_guard lock(mutex_);
                    woken_ = true;
                }
                changed_.notify_one();
            });
        thread_ = std::thread([this] { Run(); });
    }
    ~MainThread()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_one();
        thread_.join();
        core_.Work().SetSelectWake(nullptr);
    }

private:
    void Run()
    {
        auto nextTick = SteadyClock::now() + kQueueTick;
        std::unique_lock lock(mutex_);
        while (!stop_) {
            changed_.wait_until(lock, nextTick, [this] { return woken_ || stop_; });
            const bool woken = woken_;
            woken_ = false;
            lock.unlock();
            if (woken)
                core_.TimerMySQL_selectTimer();
            if (SteadyClock::now() >= nextTick) {
                core_.TimerMySQL_workTimer();
                core_.TimerMySQL_selectTimer();
                nextTick += kQueueTick;
            }
            lock.lock();
        }
    }

    ServiceCore& core_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// While it lives, a thread of the idle class spins on each CPU, so that no CPU halts.
class CpusKeptAwake {
public:
    explicit CpusKeptAwake(bool wanted)
    {
        const unsigned cpus = wanted ? std::max(1u, std::thread::hardware_concurrency()) : 0u;
        for (unsigned i = 0; i < cpus; ++i)
            threads_.emplace_back([this] {
                const sched_param lowest{};
                // A spinner of the normal class would take time from the measured threads.
                if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest) != 0)
                    return;
                ++spinning_;
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~CpusKeptAwake()
    {
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
    }
    int Spinning() const { return spinning_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> spinning_{0};
    std::vector<std::thread> threads_;
};

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double fraction)
{
    const size_t rank = static_cast<size_t>(fraction * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// wake 0: the main thread only ticks; 1: a queued select also wakes it. awake_cpus: above.
void BM_FlotationCycleWithSelects(benchmark::State& state)
{
    const bool wake = state.range(0) != 0;
    const CpusKeptAwake awake(state.range(1) != 0);
    test::TestDatabase db("puf_cycle");
    if (!db.Available()) {
        state.SkipWithError(("test database: " + db.Error()).c_str());
        return;
    }
    // A stored vector: every cycle asks for the count and the newest moment.
    db.Exec("insert into control_vector (RecMoment, ZRRS1) values (Now() - interval 1 hour, 1)");
    test::PanelSimProcess sim({"--panels", "puf", "--pace", std::to_string(kPace)});
    if (!sim.ok()) {
        state.SkipWithError(sim.error().c_str());
        return;
    }
    const std::string folder = test::MakeTempFolder("puf-cycle-bench");
    std::vector<double> periods;
    std::vector<double> selectWaits;
    int failedReads = 0;
    {
        ServiceCore core(DefaultClock(), db.Name(), folder);
        core.MutableSettings().HostName = test::TestDatabase::Host();
        core.MutableSettings().Login = test::TestDatabase::User();
        core.MutableSettings().Password = test::TestDatabase::Password();
        core.TimerMySQLConnectTimer();
        if (!core.WorkConnected()) {
            state.SkipWithError("the core did not connect");
            return;
        }
        StampingContext context;
        context.AnswerSelectsWith(&core);
        MainThread mainThread(core, wake);
        TPUF_control puf(context, (std::filesystem::path(folder) / "puf.INI").string());
        puf.SetPortName(sim.link("puf"));
        puf.SetPortSpeed(kPace);
        puf.SetSignalSet(FloatSignals(kSelectSignals));
        if (!MeasurePeriods(state, puf, context, kSelectCyclesMeasured,
                            std::chrono::seconds(10 + 3 * (kSelectWarmUpCycles + kSelectCyclesMeasured)), periods,
                            kSelectWarmUpCycles))
            return;
        failedReads = puf.ErrorCount.load();
        selectWaits = context.SelectWaits();
    }
    std::filesystem::remove_all(folder);
    // A loaded machine spoils a read now and then; the select waits are measured regardless.
    if (periods.size() < kSelectCyclesMeasured / 2 || selectWaits.empty()) {
        state.SkipWithError(
            ("cycles measured " + std::to_string(periods.size()) + ", failed reads " + std::to_string(failedReads))
                .c_str());
        return;
    }
    std::sort(periods.begin(), periods.end());
    const double p50 = Percentile(periods, 0.5);
    const double p99 = Percentile(periods, 0.99);
    state.counters["p50_period_ms"] = p50;
    state.counters["p99_period_ms"] = p99;
    state.counters["p99_minus_p50_ms"] = p99 - p50;
    // The body of the spread, whichever of two alternating periods is the more frequent, without
    // the line's rare slow exchange (a read retried costs 150 ms).
    state.counters["p90_minus_p10_ms"] = Percentile(periods, 0.9) - Percentile(periods, 0.1);
    state.counters["min_period_ms"] = periods.front();
    state.counters["cycles"] = static_cast<double>(periods.size());
    std::sort(selectWaits.begin(), selectWaits.end());
    state.counters["select_wait_p50_ms"] = Percentile(selectWaits, 0.5);
    state.counters["select_wait_p99_ms"] = Percentile(selectWaits, 0.99);
    state.counters["selects"] = static_cast<double>(selectWaits.size());
    state.counters["signals"] = kSelectSignals;
    state.counters["failed_reads"] = failedReads;
    state.counters["cpus_kept_awake"] = awake.Spinning();
}
BENCHMARK(BM_FlotationCycleWithSelects)
    ->ArgNames({"wake", "awake_cpus"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
