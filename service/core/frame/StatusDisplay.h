#pragma once
// What the refresh timer shows of the controllers: the tray image, the status grid rows and
// the status text used as the tray hint. Pure functions of the controllers' flags and counters.

#include "Clock.h"

#include <array>
#include <cstdint>
#include <string>

namespace orvex {

class Spool;
class UnitController;
class WriteRefusal;

using UnitArray = std::array<const UnitController*, 6>;

// 0 while no controller runs; otherwise 2 in odd seconds of now and 1 in even ones.
int TrayImageIndex(const UnitArray& units, TDateTime now);

// The tray hint is renewed when the clock's second is divisible by 5.
bool StatusHintDue(TDateTime now);

struct UnitStatusRow {
    std::string State; // "Активен" or "Пауза"
    int32_t CycleCounter = 0;
    int32_t ErrorCount = 0;
};

struct ServiceStatus {
    std::string Text; // three lines: the service, the first three units, the last three
    std::array<UnitStatusRow, 6> Rows;
};

// Status grid rows and status text. False (and status untouched) unless all six exist.
bool BuildServiceStatus(const UnitArray& units, ServiceStatus& status);

// The HELP and TYPE lines of one metric of the status file.
void AppendMetric(std::string& text, const std::string& name, const std::string& help, const std::string& type);
// A metric without labels: its HELP and TYPE lines and its one value line.
void AppendValueMetric(std::string& text, const std::string& name, const std::string& help, const std::string& type,
                       int64_t value);
// The spool's lines of the status file: records held, age of the oldest, bytes on disk,
// records lost past the cap, 1 while active, records and bytes lost to damage, its state.
std::string SpoolMetrics(const Spool& spool, TDateTime now);
// The server's refusal of writes and what it cost: 1 while it refuses, seconds since it began,
// its error number (0: none), statements kept in the quarantine since start, pushes dropped
// because a refusing server left no room (no spool).
std::string RefusalMetrics(const WriteRefusal& refusal, int64_t quarantined, int64_t dropped, TDateTime now);
// orvex_service_database_server{server="..."} 1 for the server the work connection writes to;
// nothing but the help lines while it is closed.
std::string DatabaseServerMetric(const std::string& server);

} // namespace orvex
