#pragma once
// The flotation signal set: naming rules and the load of the set from tables `signal` and
// `kalibr`. A signal's name decides how it is read, converted, averaged and recorded.

#include "SignalSet.h"

#include <functional>
#include <string>
#include <vector>

namespace orvex {

class Database;

// Most signals the flotation panel's set may hold; 91..MaxSignals load but are never polled.
constexpr int MaxPufSignals = 100;
constexpr int MaxPolledPufSignals = 90;

// Write channels (set-points, doser coefficients): "_" first. Never read nor recorded.
bool IsWriteChannel(const std::string& name);
// Doser coefficients read back from the panel: "KD" first. Read only on request, not recorded.
bool IsCoefficientName(const std::string& name);
// Set-points read back: "Z" first. Copied, neither converted nor averaged.
bool IsCopiedName(const std::string& name);
// A column of last_state and paf_data: not empty, no "_" and no "KD" in front.
bool IsRecordedName(const std::string& name);
// The names that may become column names in statements (IsSqlIdentifier), and the empty name.
bool IsSafeSignalName(const std::string& name);

// Index of name in names ignoring letter case, or -1.
int FindSignalName(const std::vector<std::string>& names, const std::string& name);

// The set as the load leaves it: names and records in the same order.
struct LoadedSignalSet {
    std::vector<std::string> names;
    std::vector<TSignalSet> signals;
};

// Builds the flotation signal set on the given session, creating the default rows the tables
// lack. False when the load ended early (too many signals, a database failure); then the
// caller keeps its old set. Refused names and "too many" are reported as error events.
// refreshSignalView runs once the row count is known (the signal table view shows new rows).
bool LoadSignalSet(Database& query, LoadedSignalSet& result, const std::function<void()>& refreshSignalView);

} // namespace orvex
