/*
 * Backs the hardware connection table. Fill copies each unit's serial port name and speed from its
 * controller into a row, the rows are edited, and ButApplyHardConnectClick writes them back to the
 * controllers. Rows and the controllers array are matched by position, so row i always pairs with
 * controllers[i]. PortChoices and SpeedChoices supply the lists that the port and speed cells
 * choose from.
 */
#include "HardConnect.h"

#include "ConfigBackups.h"
#include "UnitController.h"
#include "Utils.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvex {

namespace {

// The number of fixed COMn names offered ahead of the devices that are actually found.
constexpr int kComPorts = 12;
// Names in the device folder that start with any of these prefixes are offered as serial ports.
constexpr std::array<const char*, 3> kDevicePrefixes{"ttyS", "ttyUSB", "ttyACM"};

bool HasPrefix(const std::string& name, const char* prefix)
{
    // rfind at position 0 only matches at the start, so ttyUSB0 matches ttyUSB but xttyS0 does not
    // match ttyS.
    return name.rfind(prefix, 0) == 0;
}

// Entries of folder whose name passes keep, as full paths; nothing when it cannot be read.
template <typename Keep> void AddEntries(const std::filesystem::path& folder, Keep keep, std::vector<std::string>& out)
{
    // The error_code overload keeps a missing or unreadable folder from throwing; the iterator is
    // then at its end and nothing is added.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (keep(name))
            out.push_back(entry.path().string());
    }
}

} // namespace

void HardConnectTable::Fill(const std::array<UnitController*, 6>& controllers)
{
    Rows.clear();
    const auto& names = UnitShortNames();
    // Filling stops at the first empty short name, so names after that marker get no row even when
    // a controller exists for their index.
    for (size_t i = 0; i < names.size() && !names[i].empty(); ++i) {
        Row row;
        // NPP counts from 1, so index 0 shows as row 1.
        row.NPP = static_cast<int32_t>(i) + 1;
        row.ObjectName = names[i];
        // A row without a controller keeps the Row defaults, an empty port name and speed 0.
        if (i < controllers.size() && controllers[i]) {
            row.PortName = controllers[i]->PortName();
            row.PortSpeed = controllers[i]->PortSpeed();
        }
        Rows.push_back(row);
    }
}

bool HardConnectTable::ButApplyHardConnectClick(const std::array<UnitController*, 6>& controllers) const
{
    // Rows are written in order and nothing is undone, so a missing controller for row 3 leaves
    // rows 0 to 2 already applied.
    for (size_t i = 0; i < Rows.size(); ++i) {
        if (i >= controllers.size() || !controllers[i])
            return false;
        controllers[i]->SetPortName(Rows[i].PortName);
        controllers[i]->SetPortSpeed(Rows[i].PortSpeed);
    }
    // PageChanged is reached only after every row was applied; a partial apply returns false
    // before it.
    PageChanged();
    return true;
}

std::vector<std::string> HardConnectTable::PortChoices(const std::string& devDir)
{
    std::vector<std::string> choices;
    for (int n = 1; n <= kComPorts; ++n)
        choices.push_back("COM" + std::to_string(n));
    std::vector<std::string> devices;
    AddEntries(
        devDir,
        [](const std::string& name) {
            return std::any_of(kDevicePrefixes.begin(), kDevicePrefixes.end(),
                               [&](const char* p) { return HasPrefix(name, p); });
        },
        devices);
    AddEntries(
        std::filesystem::path(devDir) / "serial" / "by-id", [](const std::string&) { return true; }, devices);
    // The folder entries and the by-id links are sorted together by full path. The COM names are
    // kept out of the sort, so COM2 stays before COM10.
    std::sort(devices.begin(), devices.end());
    choices.insert(choices.end(), devices.begin(), devices.end());
    return choices;
}

const std::vector<int32_t>& HardConnectTable::SpeedChoices()
{
    // A function-local static is built once on the first call, and every caller gets a reference
    // to the same vector.
    static const std::vector<int32_t> speeds{9600, 14400, 19200, 38400, 57600, 115200};
    return speeds;
}

} // namespace orvex
