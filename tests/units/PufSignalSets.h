#pragma once
// Flotation signal sets for tests and benchmarks that poll a panel: float signals of slave 1
// with an identity calibration.

#include "PufSignals.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvex::test {

inline LoadedSignalSet FloatSignalSet(const std::vector<std::pair<std::string, uint16_t>>& signals)
{
    LoadedSignalSet set;
    for (const auto& [name, address] : signals) {
        TSignalSet signal;
        signal.SignalName = name;
        signal.DevNum = 1;
        signal.Addr = address;
        signal.Kind = 1;
        signal.Calibration.Size = 2;
        signal.Calibration.AVal[1] = 100;
        signal.Calibration.FVal[1] = 100;
        set.names.push_back(name);
        set.signals.push_back(signal);
    }
    return set;
}

} // namespace orvex::test
