#pragma once
// The layout every unit settings file shares: [main] PortName, PortSpeed, AverageLen; one
// section per signal (Addr, Kind) and one "<signal>_calibr" section per signal (Size,
// AValN, FValN, points numbered from 1). Controllers add their own keys around these.

#include "IniFile.h"
#include "SignalSet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

struct UnitMainSettings {
    std::string PortName;
    int32_t PortSpeed = 0;
    int32_t AverageLen = 0;
};

inline constexpr const char* kUnitMainSection = "main";
inline constexpr const char* kCalibrationSuffix = "_calibr";

// Reads the [main] keys with the current values as defaults.
void ReadUnitMain(const IniFile& ini, UnitMainSettings& settings);
bool WriteUnitMain(IniFile& ini, const UnitMainSettings& settings);

// Reads Addr (and Kind when readKind) of signal from its section, with its current values as
// defaults, then its calibration.
void ReadSignal(const IniFile& ini, TSignalSet& signal, bool readKind);
// Writes Addr, Kind and the calibration of signal.
bool WriteSignal(IniFile& ini, const TSignalSet& signal);

// A Size from 1 to 511 replaces the point count, any other leaves it; each point whose key is
// present replaces the value it had.
void ReadCalibration(const IniFile& ini, const std::string& signalName, CalibrationTable& table);
// Writes Size and the points 1..Size (nothing but Size when Size is outside 1..511).
bool WriteCalibration(IniFile& ini, const std::string& signalName, const CalibrationTable& table);

// Every signal in list order. Writing happens in one replace of the file.
void ReadSignals(const IniFile& ini, std::vector<TSignalSet>& signals, bool readKind);
bool WriteSignals(IniFile& ini, const std::vector<TSignalSet>& signals);

} // namespace orvex
