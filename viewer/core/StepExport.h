#pragma once
// Averaged exports for reports: a record table's rows over a range grouped into steps of
// minutes, hours, shifts or days, one CSV line per step with each column's mean, lowest and
// highest value over that step's rows. A step without rows gives no line, never zeros. Steps
// are counted on the stored wall-clock times (so a summer-time day still has 24 hourly steps
// of its rows) from midnight, or from the shift start for shifts.

#include "Database.h"
#include "RecordRows.h"
#include "SignalInfo.h"

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace orvex {

// Shifts as the plant works them: the first one of the day begins at StartSeconds after
// midnight and each lasts Seconds.
struct ShiftPlan {
    long long StartSeconds = 8 * 3600;
    long long Seconds = 8 * 3600;
};

// The plant's shifts from folder's ORVEXVIEW.INI, section [Shifts]: Start ("hh:nn") and Hours
// (dividing a day); the defaults (08:00, 8 h) for what is missing or unusable.
ShiftPlan LoadShiftPlan(const std::string& folder);

enum class ShiftPreset {
    CurrentShift,  // from the start of the shift running at now to now
    PreviousShift, // the whole shift before it
    ProductionDay, // from the start of the production day (the first shift's start) to now
};

// The range of preset at now, aligned to the shifts' clock times.
TimeRange ShiftRange(ShiftPreset preset, TDateTime now, const ShiftPlan& shifts);

struct StepPlan {
    long long Seconds = 3600;
    long long AnchorSeconds = 0; // where a day's first step begins, after midnight
};

// "15m", "1h", "2h", "1d", "shift": false for anything else, for steps that do not divide a day
// (or are not whole days), or for a bad shift plan.
bool ParseStep(const std::string& text, const ShiftPlan& shifts, StepPlan& step);

// "hh:nn" as seconds after midnight; false otherwise.
bool ParseClockTime(const std::string& text, long long& seconds);

enum class Aggregate { Avg, Min, Max };

// "avg,min,max" in any order and subset, each at most once; false otherwise.
bool ParseAggregates(const std::string& text, std::vector<Aggregate>& aggregates);

// The grouping select of request's range (columns checked): per step its number from the first
// step, then per column the aggregates asked for.
std::string StepStatement(const std::string& table, const std::vector<std::string>& columns, const TimeRange& range,
                          const StepPlan& step, const std::vector<Aggregate>& aggregates);

// Writes request's steps to out: a header line (RecMoment, then "COLUMN_avg" ... per column and
// aggregate), then one line per step with rows, stamped with the step's start. Failed with error
// for an unknown table or column (nothing written then).
// With captions a second header line names each field by description, unit and aggregate.
SqlStatus ExportStepsCsv(Database& db, const RecordRequest& request, const StepPlan& step,
                         const std::vector<Aggregate>& aggregates, std::ostream& out, std::string& error,
                         const std::vector<SignalInfo>* captions = nullptr);

} // namespace orvex
