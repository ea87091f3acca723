/*
 * Reads and writes the shared unit settings layout through IniFile: the main keys, each signal's
 * Addr and Kind, and its calibration points. Reads keep the current value whenever a key is
 * missing or refused, so a partial file changes only what it names. The write functions combine
 * their key writes with && or an early return, so they stop at the first failed key and return
 * false.
 */
#include "UnitIni.h"

#include <limits>

namespace orvex {

namespace {

// Example: a signal named "Level" gives the section "Level_calibr".
std::string CalibrationSection(const std::string& signalName)
{
    return signalName + kCalibrationSuffix;
}

// Bounds both the Size accepted from a file and the point loops below.
bool ValidSize(int32_t size)
{
    return size >= 1 && size <= CalibrationTable::kMaxSize;
}

} // namespace

void ReadUnitMain(const IniFile& ini, UnitMainSettings& settings)
{
    settings.PortName = ini.ReadString(kUnitMainSection, "PortName", settings.PortName);
    settings.PortSpeed = ini.ReadInteger(kUnitMainSection, "PortSpeed", settings.PortSpeed);
    settings.AverageLen = ini.ReadInteger(kUnitMainSection, "AverageLen", settings.AverageLen);
}

bool WriteUnitMain(IniFile& ini, const UnitMainSettings& settings)
{
    return ini.WriteString(kUnitMainSection, "PortName", settings.PortName) &&
           ini.WriteInteger(kUnitMainSection, "PortSpeed", settings.PortSpeed) &&
           ini.WriteInteger(kUnitMainSection, "AverageLen", settings.AverageLen);
}

void ReadSignal(const IniFile& ini, TSignalSet& signal, bool readKind)
{
    // An address outside 16 bits would silently poll another register: keep the known one.
    const int32_t addr = ini.ReadInteger(signal.SignalName, "Addr", signal.Addr);
    // Example: 70000 or -1 from the file leaves Addr unchanged; any value from 0 to 65535 is
    // taken.
    if (addr >= 0 && addr <= std::numeric_limits<uint16_t>::max())
        signal.Addr = static_cast<uint16_t>(addr);
    // Kind is read only when the caller asks, otherwise the in-memory Kind stays, although
    // WriteSignal always writes it.
    if (readKind)
        signal.Kind = ini.ReadInteger(signal.SignalName, "Kind", signal.Kind);
    ReadCalibration(ini, signal.SignalName, signal.Calibration);
}

bool WriteSignal(IniFile& ini, const TSignalSet& signal)
{
    return ini.WriteInteger(signal.SignalName, "Addr", signal.Addr) &&
           ini.WriteInteger(signal.SignalName, "Kind", signal.Kind) &&
           WriteCalibration(ini, signal.SignalName, signal.Calibration);
}

void ReadCalibration(const IniFile& ini, const std::string& signalName, CalibrationTable& table)
{
    const std::string section = CalibrationSection(signalName);
    const int32_t size = ini.ReadInteger(section, "Size", table.Size);
    if (ValidSize(size))
        table.Size = size;
    // The stored Size is checked too, because it is kept when the file's value is refused and may
    // itself be out of range; then no points are read.
    if (!ValidSize(table.Size))
        return;
    for (int32_t i = 0; i < table.Size; ++i) {
        // Keys are numbered from 1: index 0 reads AVal1 and FVal1.
        const std::string number = std::to_string(i + 1);
        table.AVal[i] = ini.ReadFloat(section, "AVal" + number, table.AVal[i]);
        table.FVal[i] = ini.ReadFloat(section, "FVal" + number, table.FVal[i]);
    }
}

bool WriteCalibration(IniFile& ini, const std::string& signalName, const CalibrationTable& table)
{
    const std::string section = CalibrationSection(signalName);
    if (!ini.WriteInteger(section, "Size", table.Size))
        return false;
    // An out-of-range Size is still written, but no points follow it, and the call counts as a
    // success.
    if (!ValidSize(table.Size))
        return true;
    for (int32_t i = 0; i < table.Size; ++i) {
        const std::string number = std::to_string(i + 1);
        if (!ini.WriteFloat(section, "AVal" + number, table.AVal[i]) ||
            !ini.WriteFloat(section, "FVal" + number, table.FVal[i]))
            return false;
    }
    return true;
}

void ReadSignals(const IniFile& ini, std::vector<TSignalSet>& signals, bool readKind)
{
    for (TSignalSet& signal : signals)
        ReadSignal(ini, signal, readKind);
}

bool WriteSignals(IniFile& ini, const std::vector<TSignalSet>& signals)
{
    // BeginUpdate and EndUpdate bracket all signals so the file is replaced once. After a failed
    // signal, the && skips the remaining signals, but EndUpdate still runs, and the result is
    // false if either step failed.
    ini.BeginUpdate();
    bool ok = true;
    for (const TSignalSet& signal : signals)
        ok = ok && WriteSignal(ini, signal);
    return ini.EndUpdate() && ok;
}

} // namespace orvex
