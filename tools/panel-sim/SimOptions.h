#pragma once
// Command line of orvex-panel-sim.

#include "Faults.h"
#include "JigPanel.h"
#include "PlantUnits.h"

#include <cstdint>
#include <string>
#include <vector>

namespace panelsim {

// The plant units' names, in object index order.
inline const std::vector<std::string> kPanelNames = [] {
    std::vector<std::string> names;
    for (const orvex::PlantUnit& unit : orvex::kPlantUnits)
        names.emplace_back(unit.Name);
    return names;
}();

Protocol panelProtocol(const std::string& panel);

struct PanelFault {
    std::string panel;
    FaultSpec fault;
};

struct PanelPace {
    std::string panel; // empty: every panel
    int baudRate = 0;
};

struct PlannedDrop {
    std::string panel;
    int64_t atMs = 0;
    int64_t downMs = 0;
    int64_t everyMs = 0;
};

struct SimOptions {
    std::string dir = "var/tty";
    std::vector<std::string> panels = kPanelNames;
    std::vector<PanelFault> faults;
    std::vector<PlannedDrop> drops;
    JigTiming jig;
    int asciiUnit = 1;
    // Masters clear their input right after sending; a reply must not beat that.
    int64_t turnaroundMs = 10;
    bool turnaroundGiven = false;
    // Paced lines, the last one given for a panel holding.
    std::vector<PanelPace> paces;
    int paceFor(const std::string& panel) const;
    uint32_t seed = 0;
    bool seedGiven = false;
    bool verbose = false;
    bool help = false;
};

// Parses argv; false with an error text on a bad option.
bool parseOptions(int argc, char** argv, SimOptions& options, std::string& error);

const char* usageText();

} // namespace panelsim
