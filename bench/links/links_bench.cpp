// Exchanges of the two panel links. Over a bare pty (no baud rate), one TModBUS register read
// beside the same read done by libmodbus's own master, same slave, same run. On the panel
// simulator's paced lines (bytes at the configured speed), one exchange of each kind beside its
// line time, (request + reply bytes) x 10 bits / speed: a Modbus float read at 19 200 Bd, and
// a jig, hydrosizer and weigher read at 57 600 Bd.
// The frame monitor: the same paced exchanges with the monitor off and on, alternating within
// one run (so that the line and the load are the same for both), its cost per exchange in the
// poll thread, and the memory of one line's ring.
#include "Asciilink.h"
#include "FrameRing.h"
#include "Modbusio.h"
#include "ModbusSlave.h"
#include "PanelSimProcess.h"
#include "PtyLine.h"

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

constexpr int kRegister = 100;
constexpr int kModbusPace = 19200;
constexpr int kAsciiPace = 57600;
constexpr int kBitsPerChar = 10;
// A measured float of flotation section 1 in the simulator's register map.
constexpr uint16_t kSimFloatRegister = 102;
constexpr int kFloatRequestBytes = 8;
constexpr int kFloatReplyBytes = 9;

double LineMs(int bytes, int baudRate)
{
    return 1000.0 * bytes * kBitsPerChar / baudRate;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_TModBUS_ReadWord(benchmark::State& state)
{
    test::PtyLine line;
    test::ModbusSlave slave(line.MasterFd(), {1});
    slave.SetRegister(1, kRegister, 1234);
    double gapSeconds = 0;
    TModBUS bus(nullptr, DefaultClock(), [&gapSeconds](std::chrono::microseconds time) {
        const auto start = Clock::now();
        std::this_thread::sleep_for(time);
        gapSeconds += Seconds(Clock::now() - start);
    });
    bus.PortName = line.LinkPath();
    if (!bus.Connect(115200)) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    int32_t value = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!bus.ReadWord(kRegister, value) || value != 1234) {
            state.SkipWithError("read failed");
            return;
        }
    }
    const double total = Seconds(Clock::now() - start);
    const double n = static_cast<double>(state.iterations());
    state.counters["exchange_ms"] = 1000.0 * total / n;
    state.counters["frame_gap_sleep_ms"] = 1000.0 * gapSeconds / n;
}
BENCHMARK(BM_TModBUS_ReadWord)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

void BM_libmodbus_ReadRegisters(benchmark::State& state)
{
    test::PtyLine line;
    test::ModbusSlave slave(line.MasterFd(), {1});
    slave.SetRegister(1, kRegister, 1234);
    modbus_t* ctx = modbus_new_rtu(line.LinkPath().c_str(), 115200, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        state.SkipWithError("cannot open the pty");
        if (ctx)
            modbus_free(ctx);
        return;
    }
    modbus_set_slave(ctx, 1);
    uint16_t value = 0;
    for (auto _ : state) {
        if (modbus_read_registers(ctx, kRegister, 1, &value) != 1 || value != 1234) {
            state.SkipWithError(modbus_strerror(errno));
            break;
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
}
BENCHMARK(BM_libmodbus_ReadRegisters)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

void BM_TModBUS_ReadFloat_Paced(benchmark::State& state)
{
    test::PanelSimProcess sim({"--panels", "puf", "--pace", std::to_string(kModbusPace)});
    if (!sim.ok()) {
        state.SkipWithError(sim.error().c_str());
        return;
    }
    TModBUS bus;
    bus.PortName = sim.link("puf");
    if (!bus.Connect(kModbusPace)) {
        state.SkipWithError(bus.LastError.c_str());
        return;
    }
    float value = 0;
    for (auto _ : state) {
        if (!bus.ReadFloat(kSimFloatRegister, value)) {
            state.SkipWithError(bus.LastError.c_str());
            return;
        }
    }
    const double lineMs = LineMs(kFloatRequestBytes + kFloatReplyBytes, kModbusPace);
    const double gapMs = std::chrono::duration<double, std::milli>(bus.FrameGap()).count();
    state.counters["line_ms"] = lineMs;
    state.counters["frame_gap_ms"] = gapMs;
    state.counters["limit_ms"] = 1.3 * lineMs + gapMs;
}
BENCHMARK(BM_TModBUS_ReadFloat_Paced)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

// One register read of an ASCII panel on its paced line, as its controller makes it.
void AsciiRead(benchmark::State& state, const std::string& panel, int start, int count, bool isLong)
{
    test::PanelSimProcess sim({"--panels", panel, "--pace", std::to_string(kAsciiPace)});
    if (!sim.ok()) {
        state.SkipWithError(sim.error().c_str());
        return;
    }
    TAsciiLink link;
    link.SetPortName(sim.link(panel));
    link.SetSpeed(kAsciiPace);
    link.SetActive(true);
    if (!link.Active()) {
        state.SkipWithError(link.Status().c_str());
        return;
    }
    std::array<int32_t, 16> values{};
    for (auto _ : state) {
        if (!link.GetIntArray(start, count, values, isLong)) {
            state.SkipWithError(link.Status().c_str());
            return;
        }
    }
    // Request and reply lines with their carriage returns.
    const int bytes = static_cast<int>(link.QueryString().size() + 1 + link.ResultStr().size() + 1);
    state.counters["line_ms"] = LineMs(bytes, kAsciiPace);
    state.counters["bytes"] = bytes;
    link.SetActive(false);
}

void BM_Ascii_Jig_Paced(benchmark::State& state)
{
    AsciiRead(state, "puo1", 120, 16, false);
}
void BM_Ascii_Hydrosizer_Paced(benchmark::State& state)
{
    AsciiRead(state, "pug", 50, 16, false);
}
void BM_Ascii_Weigher_Paced(benchmark::State& state)
{
    AsciiRead(state, "pkn", 52, 1, true);
}
BENCHMARK(BM_Ascii_Jig_Paced)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_Ascii_Hydrosizer_Paced)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_Ascii_Weigher_Paced)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// Mean and standard deviation of a series, in milliseconds.
struct Series {
    double sum = 0;
    double squares = 0;
    int n = 0;
    void Add(double ms)
    {
        sum += ms;
        squares += ms * ms;
        ++n;
    }
    double Mean() const { return n ? sum / n : 0; }
    double Deviation() const { return n > 1 ? std::sqrt(std::max(0.0, squares / n - Mean() * Mean())) : 0; }
};

// Exchanges alternately without and with the monitor; exchange(on) makes one and says if it
// went well.
void MonitorOffOn(benchmark::State& state, const std::function<void(bool on)>& attach,
                  const std::function<bool()>& exchange)
{
    Series off;
    Series on;
    for (auto _ : state) {
        for (const bool monitored : {false, true}) {
            attach(monitored);
            const auto start = Clock::now();
            if (!exchange()) {
                state.SkipWithError("exchange failed");
                return;
            }
            (monitored ? on : off).Add(1000.0 * Seconds(Clock::now() - start));
        }
    }
    state.counters["off_ms"] = off.Mean();
    state.counters["on_ms"] = on.Mean();
    state.counters["diff_ms"] = on.Mean() - off.Mean();
    state.counters["off_sd_ms"] = off.Deviation();
    state.counters["on_sd_ms"] = on.Deviation();
    // The difference of two means of n samples has this standard error.
    state.counters["diff_se_ms"] =
        std::sqrt((off.Deviation() * off.Deviation() + on.Deviation() * on.Deviation()) / std::max(off.n, 1));
}

void BM_Monitor_ModbusFloat_Paced(benchmark::State& state)
{
    test::PanelSimProcess sim({"--panels", "puf", "--pace", std::to_string(kModbusPace)});
    if (!sim.ok()) {
        state.SkipWithError(sim.error().c_str());
        return;
    }
    FrameRing ring("puf");
    TModBUS bus;
    bus.PortName = sim.link("puf");
    if (!bus.Connect(kModbusPace)) {
        state.SkipWithError(bus.LastError.c_str());
        return;
    }
    float value = 0;
    MonitorOffOn(
        state, [&](bool on) { bus.SetFrameRing(on ? &ring : nullptr); },
        [&] {
            if (!bus.ReadFloat(kSimFloatRegister, value))
                return false;
            // As the flotation controller notes the value.
            if (bus.Frames()) {
                const FrameValue note = FrameValue::Make("RVF1", value, value);
                ring.Annotate(bus.LastFrame(), {&note, 1});
            }
            return true;
        });
    state.counters["ring_records"] = static_cast<double>(ring.LastSeq());
}
BENCHMARK(BM_Monitor_ModbusFloat_Paced)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();

void BM_Monitor_Jig_Paced(benchmark::State& state)
{
    test::PanelSimProcess sim({"--panels", "puo1", "--pace", std::to_string(kAsciiPace)});
    if (!sim.ok()) {
        state.SkipWithError(sim.error().c_str());
        return;
    }
    FrameRing ring("puo1");
    TAsciiLink link;
    link.SetPortName(sim.link("puo1"));
    link.SetSpeed(kAsciiPace);
    link.SetActive(true);
    std::array<int32_t, 16> values{};
    MonitorOffOn(
        state, [&](bool on) { link.SetFrameRing(on ? &ring : nullptr); },
        [&] {
            if (!link.GetIntArray(120, 16, values, false))
                return false;
            if (link.Frames()) {
                std::array<FrameValue, 16> notes;
                for (size_t k = 0; k < notes.size(); ++k)
                    notes[k] = FrameValue::Make("TPST_1", values[k], values[k]);
                ring.Annotate(link.LastFrame(), notes);
            }
            return true;
        });
    link.SetActive(false);
}
BENCHMARK(BM_Monitor_Jig_Paced)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

// The poll thread's own cost of the monitor per exchange: one record and its values.
void BM_Monitor_RecordAndValues(benchmark::State& state)
{
    FrameRing ring("puo1");
    FrameRecord record;
    const std::string request = "/01RW00781021\r";
    record.SetRequest({reinterpret_cast<const uint8_t*>(request.data()), request.size()});
    record.SetReply(std::vector<uint8_t>(73, '0'));
    std::array<FrameValue, 16> notes;
    for (auto& note : notes)
        note = FrameValue::Make("TPST_1", 1, 1);
    for (auto _ : state) {
        const uint64_t seq = ring.Push(record);
        ring.Annotate(seq, notes);
    }
    state.counters["ring_bytes_per_line"] = static_cast<double>(ring.MemoryBytes());
    state.counters["records_per_line"] = static_cast<double>(ring.Capacity());
    state.counters["bytes_per_record"] = static_cast<double>(ring.MemoryBytes()) / static_cast<double>(ring.Capacity());
}
BENCHMARK(BM_Monitor_RecordAndValues)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
