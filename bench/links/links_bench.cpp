// One ReadWord exchange over a pseudo-terminal against a libmodbus slave, beside the same read
// done by libmodbus's own master. The fixed settle sleep after each send is timed on its own.
#include "Modbusio.h"
#include "ModbusSlave.h"
#include "PtyLine.h"

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <chrono>
#include <thread>

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

constexpr int kRegister = 100;

void BM_TModBUS_ReadWord(benchmark::State& state)
{
    test::PtyLine line;
    test::ModbusSlave slave(line.MasterFd(), {1});
    slave.SetRegister(1, kRegister, 1234);
    double settleSeconds = 0;
    TModBUS bus(nullptr, DefaultClock(), [&settleSeconds](int ms) {
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        settleSeconds += std::chrono::duration<double>(Clock::now() - start).count();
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
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    const double n = static_cast<double>(state.iterations());
    state.counters["exchange_ms"] = 1000.0 * total / n;
    state.counters["settle_sleep_ms"] = 1000.0 * settleSeconds / n;
    state.counters["rest_ms"] = 1000.0 * (total - settleSeconds) / n;
}
BENCHMARK(BM_TModBUS_ReadWord)->Unit(benchmark::kMillisecond)->Iterations(40);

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
    const auto start = Clock::now();
    for (auto _ : state) {
        if (modbus_read_registers(ctx, kRegister, 1, &value) != 1 || value != 1234) {
            state.SkipWithError(modbus_strerror(errno));
            break;
        }
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["exchange_ms"] = 1000.0 * total / static_cast<double>(state.iterations());
    modbus_close(ctx);
    modbus_free(ctx);
}
BENCHMARK(BM_libmodbus_ReadRegisters)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
