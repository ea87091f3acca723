// Exchanges of the two panel links. Over a bare pty (no baud rate), one TModBUS register read
// beside the same read done by libmodbus's own master, same slave, same run. On the panel
// simulator's paced lines (bytes at the configured speed), one exchange of each kind beside its
// line time, (request + reply bytes) x 10 bits / speed: a Modbus float read at 19 200 Bd, and
// a jig, hydrosizer and weigher read at 57 600 Bd.
#include "Asciilink.h"
#include "Modbusio.h"
#include "ModbusSlave.h"
#include "PanelSimProcess.h"
#include "PtyLine.h"

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <array>
#include <chrono>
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

void BM_Ascii_Jig_Paced(benchmark::State& state) { AsciiRead(state, "puo1", 120, 16, false); }
void BM_Ascii_Hydrosizer_Paced(benchmark::State& state) { AsciiRead(state, "pug", 50, 16, false); }
void BM_Ascii_Weigher_Paced(benchmark::State& state) { AsciiRead(state, "pkn", 52, 1, true); }
BENCHMARK(BM_Ascii_Jig_Paced)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_Ascii_Hydrosizer_Paced)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_Ascii_Weigher_Paced)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
