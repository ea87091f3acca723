#pragma once
// Deletion of old records and of the hourly ranges made of them every two hours, spread over
// the work timer's ticks: each tick deletes one bounded batch from one table through the key on
// its moment column, so that a clean-up never holds the main thread (windows, link endpoint) for
// long, however many rows are due.
// The old day-log files go with each clean-up. Elapsed time on the monotonic tick, so clock
// steps never shift the schedule. Main thread only.

#include "Clock.h"
#include "ServiceSettings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvex {

class Database;

class Housekeeping {
public:
    static constexpr int64_t kIntervalMs = 2 * 3600 * 1000;
    static constexpr int32_t kMinAgeDays = 30; // at or below this nothing is deleted
    // Rows one statement deletes at most; a shorter batch means the table is done.
    static constexpr int kRowsPerBatch = 500;

    // Tables cleaned, in this order.
    static const std::vector<std::string>& CleanedTables();
    // Day-log folders cleaned with them.
    static const std::vector<std::string>& CleanedLogFolders();

    // startTickMs counts as the last clean-up.
    explicit Housekeeping(int64_t startTickMs) : lastCleanTickMs_(startTickMs) {}

    // One work timer tick, after the queued statements, on the open work connection: starts a
    // clean-up when due (deleting the old day-log files at once, by clock's date), and runs one batch of the
    // clean-up under way. A failing statement is reported through report ("*** SQL error: "
    // and the quoted statement) and its table skipped until the next clean-up. True when a
    // statement ran.
    bool Tick(const ServiceSettings& settings, const Clock& clock, Database& work,
              const std::function<void(const std::string&)>& report);
    // A clean-up has tables left.
    bool Busy() const { return nextTable_ < CleanedTables().size(); }

    // The date-time column whose age counts: HourMoment for trend_hour, RecMoment for the others.
    static std::string MomentColumn(const std::string& table);
    // Deletes at most kRowsPerBatch rows of table older than days whole calendar days: the rows
    // "DATEDIFF(CURDATE(), RecMoment) > days" names, found through the key on the moment column.
    static std::string DeleteStatement(const std::string& table, int32_t days);

private:
    bool RunBatch(Database& work, const std::function<void(const std::string&)>& report);

    int64_t lastCleanTickMs_;
    int32_t days_ = 0;
    size_t nextTable_ = CleanedTables().size();
};

} // namespace orvex
