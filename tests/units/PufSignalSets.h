#pragma once
// Flotation signal sets for tests and benchmarks that poll a panel: signals of slave 1 with a
// two-point calibration from 0 to (raw, engineering).

#include "PufSignals.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvex::test {

struct TestSignal {
    std::string name;
    uint16_t address = 0;
    int32_t kind = 1; // 0: one 16-bit register; otherwise a float in two registers
    double raw = 100;
    double engineering = 100;
};

inline LoadedSignalSet MakeSignalSet(const std::vector<TestSignal>& signals)
{
    LoadedSignalSet set;
    for (const TestSignal& source : signals) {
        TSignalSet signal;
        signal.SignalName = source.name;
        signal.DevNum = 1;
        signal.Addr = source.address;
        signal.Kind = source.kind;
        signal.Calibration.Size = 2;
        signal.Calibration.AVal[1] = source.raw;
        signal.Calibration.FVal[1] = source.engineering;
        set.names.push_back(source.name);
        set.signals.push_back(signal);
    }
    return set;
}

// Float signals with an identity calibration.
inline LoadedSignalSet FloatSignalSet(const std::vector<std::pair<std::string, uint16_t>>& signals)
{
    std::vector<TestSignal> floats;
    for (const auto& [name, address] : signals)
        floats.push_back({name, address});
    return MakeSignalSet(floats);
}

} // namespace orvex::test
