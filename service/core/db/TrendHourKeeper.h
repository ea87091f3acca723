#pragma once
// Keeps trend_hour complete: each hour of the six minute tables is written once it has ended,
// again when minute rows of it arrive late (written back from the spool), and on start the
// hours missing since the retention limit are filled in, newest days first. The current hour is
// never written: its minute rows still change.
// Bounded like the housekeeping: each tick runs at most one statement, which covers at most a
// quarter of a day of one table. A failed statement is reported ("*** SQL error: " and the
// quoted text) and tried again later, after a growing pause, never dropped. Main thread only.

#include "Clock.h"
#include "Database.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

// Hours since 30 December 1899 00:00 local time; hour h begins at h / 24 as a TDateTime.
using HourNumber = int64_t;

HourNumber HourOf(TDateTime moment);

class TrendHourKeeper {
public:
    // An hour is written this long after it ended, so that the statements of its last minute,
    // built just before the hour turned, are in.
    static constexpr int64_t kSettleMs = 10'000;
    // Hours one statement writes at most: a day of paf_data's 22 columns in one statement costs
    // 10..25 ms on a busy server, a quarter of it a few ms.
    static constexpr HourNumber kHoursPerWrite = 6;
    // Pauses before a failed statement runs again: doubling from the first to the longest.
    static constexpr int64_t kFirstRetryMs = 30'000;
    static constexpr int64_t kLongestRetryMs = 30 * 60'000;

    enum class TickResult {
        Idle,           // nothing due
        Ran,            // one statement ran (successfully or reported)
        ConnectionLost, // the statement met a lost connection; it stays due
    };
    using Report = std::function<void(const std::string&)>;

    TrendHourKeeper();

    // A minute row of table at minuteText ("yyyy-mm-dd hh:nn:ss") reached the database late:
    // its hour is written again. Other tables and malformed texts are ignored.
    void AddLate(const std::string& table, const std::string& minuteText);

    // One work tick on the open work connection, when the queue is empty and the spool idle.
    // The first tick plans the catch-up back to retentionDays whole days before today.
    TickResult Tick(Database& work, const Clock& clock, int32_t retentionDays, const Report& report);

    // The catch-up of the start has work left (before the first tick: true).
    bool CatchingUp() const { return !started_ || !catchUp_.empty(); }
    // Table-days waiting to be written after their hour ended or rows came late.
    size_t DueCount() const { return due_.size(); }

    // SELECT of the number of trend_hour rows per day (day count since 30 December 1899, column
    // d; count, column n) of table's first column from hour first through hour last.
    static std::string SurveyStatement(const std::string& table, const std::string& firstColumn, HourNumber first,
                                       HourNumber last);
    // SELECT of the number of hours first..last that have minute rows in table but no row of
    // its first column in trend_hour.
    static std::string MissingHoursStatement(const std::string& table, const std::string& firstColumn, HourNumber first,
                                             HourNumber last);

private:
    // Survey: which days of a table lack rows; Check: whether one day lacks hours that have
    // minute rows; Write: the day's hours First..Last.
    enum class Step { Survey, Check, Write };
    struct Task {
        Step Kind = Step::Write;
        size_t Table = 0; // index in RecordUnits()
        HourNumber First = 0;
        HourNumber Last = 0;
        int Failures = 0;
        int64_t NotBeforeMs = 0;
    };
    struct Window {
        HourNumber Oldest; // first hour kept
        HourNumber Newest; // last hour that has ended and settled
        int64_t TickMs;
    };
    struct Outcome {
        Outcome(TickResult result = TickResult::Ran, bool done = false, std::vector<Task> found = {})
            : Result(result),
              Done(done),
              Found(std::move(found))
        {
        }
        TickResult Result;
        bool Done;               // the task is finished
        std::vector<Task> Found; // checks a survey found due
    };

    void Start(const Window& window);
    void QueueEndedHours(const Window& window);
    void AddDue(size_t table, HourNumber first, HourNumber last);
    bool Clip(Task& task, const Window& window) const;
    Outcome Run(Task& task, Database& work, const Window& window, const Report& report);
    Outcome LookUpColumns(Task& task, Database& work, const Window& window, const Report& report);
    std::vector<Task> DaysToCheck(const Task& survey, const SqlResult& result) const;
    void Fail(Task& task, const std::string& text, const Window& window, const Report& report);
    void Succeeded() { failureStreak_ = 0; }
    void AddCatchUpChecks(std::vector<Task> checks);

    bool started_ = false;
    HourNumber nextLive_ = 0;                        // the first hour the live path has not queued yet
    std::map<std::pair<int64_t, size_t>, Task> due_; // (day, table) -> hours to write
    std::deque<Task> catchUp_;
    std::vector<std::vector<std::string>> columns_; // per table, while known
    std::vector<bool> columnsKnown_;
    // Failures in a row: every failure pauses the whole keeper, longer each time, so that a
    // broken trend_hour gives a slow trickle of events instead of one per task.
    int failureStreak_ = 0;
    int64_t pauseUntilMs_ = 0;
};

} // namespace orvex
