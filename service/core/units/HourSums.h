#pragma once
// Hourly totals of the flotation section in hoursum, built from the minute rows of paf_data
// and the factors of table setup, on the main thread with a query object of its own.

#include "Clock.h"

#include <array>
#include <map>
#include <string>

namespace orvex {

class Database;

struct HourSumColumn {
    const char* target; // column of hoursum
    const char* source; // column of paf_data
};

inline constexpr std::array<HourSumColumn, 10> kHourSumColumns{{
    {"VF1", "RVF1"},
    {"VF2", "RVF2"},
    {"GF1", "RGF1"},
    {"GF2", "RGF2"},
    {"VRRS1", "TRRS1"},
    {"VRRS2", "TRRS2"},
    {"VRRP1", "TRRP1"},
    {"VRRP2", "TRRP2"},
    {"VOF", "RVOF"},
    {"GOF", "PVOF"},
}};

// Runs are at least this far apart (on the monotonic tick).
constexpr int64_t kHourSumIntervalMs = 5 * 60 * 1000;
// The previous-hour run looks this far back.
constexpr double kPreviousHourOffsetDays = (58 * 60 + 58) / 86400.0;

// How a rebuild of an hour's row ended.
enum class HourSumOutcome {
    Built,
    // The count, a factor select or the delete failed: nothing changed, the rebuild is still due.
    NotPrepared,
    // The insert or an update failed: rolled back, the hour keeps the row it had.
    NotBuilt,
};

// Rebuilds the hoursum row of the hour containing moment, delete and insert in one transaction.
HourSumOutcome RebuildHourSums(TDateTime moment, Database& query);

// "where RecMoment ='yyyy-mm-dd hh:00:00'" of the hour containing moment.
std::string HourWhere(TDateTime moment);

// The insert ... select of the hour's row with the given factors (table order).
std::string BuildHourSumInsert(TDateTime moment, const std::array<double, 10>& factors);

class Database;
class TPUF_control;

// Hours whose flotation minute rows reached the database late (written back from the spool):
// their hoursum rows are built again once the back-fill has ended. The list is kept in a file
// (beside the spool's position), replaced whenever it changes, so a close, a kill or a power
// cut before the rebuild leaves the hours owed to the next start. Main thread.
class LateHourSums {
public:
    // A failed hour waits this long before its next try, twice as long after each failure.
    static constexpr int64_t kFirstRetryMs = 30'000;
    static constexpr int64_t kLongestRetryMs = 30 * 60'000;

    // Keeps the list in the file at path from now on and takes the hours it holds (an earlier
    // run's); a line that is not an hour is reported and left out.
    void Open(const std::string& path);
    // The hour of a minute row's RecMoment text ("yyyy-mm-dd hh:nn:ss"); ignored when malformed.
    void Add(const std::string& minuteText);
    // Hours still owed a rebuild, those waiting after a failure included.
    size_t Count() const { return hours_.size(); }
    // Builds the oldest hour that is due (nowMs on the monotonic tick) again. A failure is
    // reported, naming the hour and its attempt, and the hour waits a growing pause; a server
    // that refuses for a while never makes an hour give up. False when nothing was built.
    bool RebuildNext(TPUF_control& flotation, Database& query, int64_t nowMs);

private:
    struct Due {
        int failures = 0;
        int64_t notBeforeMs = 0;
    };
    // Replaces the file with the list; one event while it fails.
    void Save();

    std::map<std::string, Due> hours_; // "yyyy-mm-dd hh" -> when it may be tried
    std::string path_;
    bool saveFailed_ = false;
};

} // namespace orvex
