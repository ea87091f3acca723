/*
 * Keeps trend_hour filled in, one statement per tick. Tick works out a window of hours, from the
 * first hour of the retention limit to the last hour that has ended and settled, and puts newly
 * ended hours into due_ under (day, table). It then runs one task: first the due_ entries, newest
 * first, then the catch-up queue. Catch-up runs in three stages: a Survey per table yields a Check
 * for each incomplete day, and a Check that finds unwritten hours turns into a Write of at most
 * kHoursPerWrite hours per tick. Column lists are read lazily and forgotten each new hour and
 * after a failed statement.
 */
#include "TrendHourKeeper.h"

#include "DateTime.h"
#include "NumberText.h"
#include "RecordTables.h"
#include "TrendHours.h"
#include "Utils.h"

#include <algorithm>
#include <cmath>

namespace orvex {

namespace {

constexpr int64_t kMsPerHour = 3'600'000;
constexpr double kMsPerDay = 86'400'000.0;
constexpr HourNumber kHoursPerDay = 24;
// Doublings of the retry pause before it reaches its longest.
constexpr int kMaxDoublings = 16;

// Integer division, so for hours 0 and up, hours 48..71 give day 2.
int64_t DayOf(HourNumber hour)
{
    return hour / kHoursPerDay;
}

TDateTime HourStart(HourNumber hour)
{
    // Hour 49 gives 49 / 24 = 2.0417, day 2 at 01:00.
    return static_cast<double>(hour) / kHoursPerDay;
}

std::string HourText(HourNumber hour)
{
    // Hour 49 gives "1900-01-01 01:00:00", since day 0 is 1899-12-30.
    return FormatDateTime("yyyy-mm-dd hh", HourStart(hour)) + ":00:00";
}

std::string HourEndText(HourNumber hour)
{
    // The hour's last second, so that a BETWEEN with this upper bound takes every minute row of
    // the last hour.
    return FormatDateTime("yyyy-mm-dd hh", HourStart(hour)) + ":59:59";
}

// "TableName = 't' AND ColumnName = 'c'": one column's rows stand for the hour (a written hour
// has a row for every column), and the primary key finds them without reading the others.
std::string FirstColumnRows(const std::string& table, const std::string& firstColumn)
{
    return "TableName = " + SqlQuote(table) + " AND ColumnName = " + SqlQuote(firstColumn);
}

int64_t RetryPauseMs(int failures)
{
    // failures 1 gives 30 s, 2 gives 60 s and 6 gives 960 s. From 7 on, 30000 << 6 = 1,920,000
    // exceeds the cap, so the pause is 30 minutes. The clamp keeps the shift small for any failure
    // count, including 0.
    const int doublings = std::clamp(failures - 1, 0, kMaxDoublings);
    return std::min(TrendHourKeeper::kFirstRetryMs << doublings, TrendHourKeeper::kLongestRetryMs);
}

int64_t FieldNumber(const SqlResult& result, size_t row, size_t column)
{
    int32_t value = 0;
    // A row or column beyond the result, or a NULL field, leaves 0.
    if (row < result.Rows.size() && column < result.Rows[row].size() && result.Rows[row][column])
        TryTextToInt(*result.Rows[row][column], value);
    return value;
}

} // namespace

HourNumber HourOf(TDateTime moment)
{
    // Rounds to whole milliseconds before dividing, so 2.5 days gives 216,000,000 ms, which is
    // hour 60.
    return std::llround(moment * kMsPerDay) / kMsPerHour;
}

// One column list and one known flag per entry of RecordUnits(), all unknown at first.
TrendHourKeeper::TrendHourKeeper() : columns_(RecordUnits().size()), columnsKnown_(RecordUnits().size(), false) {}

std::string TrendHourKeeper::SurveyStatement(const std::string& table, const std::string& firstColumn, HourNumber first,
                                             HourNumber last)
{
    // DATEDIFF from 1899-12-30 counts days the same way DayOf does, so DaysToCheck can match
    // column d against DayOf directly.
    return std::string("SELECT DATEDIFF(HourMoment, '1899-12-30') d, COUNT(*) n FROM ") + kTrendHourTable + " WHERE " +
           FirstColumnRows(table, firstColumn) + " AND HourMoment BETWEEN '" + HourText(first) + "' AND '" +
           HourText(last) + "' GROUP BY d";
}

std::string TrendHourKeeper::MissingHoursStatement(const std::string& table, const std::string& firstColumn,
                                                   HourNumber first, HourNumber last)
{
    // Distinct hours that have minute rows in first..last, counted only when trend_hour has no
    // first-column row for that hour. Zero means nothing in the span needs writing.
    return std::string("SELECT COUNT(*) FROM (SELECT DISTINCT DATE_FORMAT(") + kMomentColumn +
           ", '%Y-%m-%d %H:00:00') h FROM " + QuoteName(table) + " WHERE " + kMomentColumn + " BETWEEN '" +
           HourText(first) + "' AND '" + HourEndText(last) + "') m WHERE NOT EXISTS (SELECT 1 FROM " + kTrendHourTable +
           " r WHERE r." + FirstColumnRows(table, firstColumn) + " AND r.HourMoment = m.h)";
}

void TrendHourKeeper::AddLate(const std::string& table, const std::string& minuteText)
{
    const auto& units = RecordUnits();
    const auto unit = std::find_if(units.begin(), units.end(), [&](const RecordUnit& u) { return u.Table == table; });
    TDateTime moment = 0;
    // An unknown table or an unparsable moment queues nothing.
    if (unit == units.end() || !ParseSqlDateTime(minuteText, moment))
        return;
    const HourNumber hour = HourOf(moment);
    // Just the one hour. Tick clips it later and drops it if that hour has not ended and settled
    // yet.
    AddDue(static_cast<size_t>(unit - units.begin()), hour, hour);
}

void TrendHourKeeper::AddDue(size_t table, HourNumber first, HourNumber last)
{
    // Splits first..last at day boundaries. For example, hours 47..50 become day 1 with 47..47 and
    // day 2 with 48..50.
    for (int64_t day = DayOf(first); day <= DayOf(last); ++day) {
        const HourNumber from = std::max(first, day * kHoursPerDay);
        const HourNumber to = std::min(last, day * kHoursPerDay + kHoursPerDay - 1);
        auto [entry, added] = due_.try_emplace({day, table}, Task{Step::Write, table, from, to});
        // An existing (day, table) task is widened, not duplicated. Its Failures and NotBeforeMs
        // are kept, and late hours 26 and 30 give 26..30, so the hours between them get written
        // again too.
        if (!added) {
            entry->second.First = std::min(entry->second.First, from);
            entry->second.Last = std::max(entry->second.Last, to);
        }
    }
}

void TrendHourKeeper::Start(const Window& window)
{
    started_ = true;
    // Hours that end after the start go through the live path; the catch-up covers everything up
    // to Newest.
    nextLive_ = window.Newest + 1;
    if (window.Oldest > window.Newest)
        return;
    // One Survey per table over the whole window. AddCatchUpChecks keeps surveys ahead of the
    // checks they produce.
    for (size_t table = 0; table < RecordUnits().size(); ++table)
        catchUp_.push_back(Task{Step::Survey, table, window.Oldest, window.Newest});
}

// Each hour that has ended since the last tick, for every table. The columns are looked up
// again for it: a signal-set change may have added one.
void TrendHourKeeper::QueueEndedHours(const Window& window)
{
    // No hour has settled since the last queueing.
    if (nextLive_ > window.Newest)
        return;
    // After a long gap, hours older than the retention limit are not queued.
    const HourNumber first = std::max(nextLive_, window.Oldest);
    if (first <= window.Newest)
        for (size_t table = 0; table < RecordUnits().size(); ++table)
            AddDue(table, first, window.Newest);
    nextLive_ = window.Newest + 1;
    // The next task of each table first reads its columns again.
    std::fill(columnsKnown_.begin(), columnsKnown_.end(), false);
}

// Keeps the task within the hours kept that have ended; false when nothing is left of it.
bool TrendHourKeeper::Clip(Task& task, const Window& window) const
{
    // Moves the task's bounds in place. As the retention limit advances, old hours are trimmed off
    // tasks still waiting.
    task.First = std::max(task.First, window.Oldest);
    task.Last = std::min(task.Last, window.Newest);
    return task.First <= task.Last;
}

TrendHourKeeper::TickResult TrendHourKeeper::Tick(Database& work, const Clock& clock, int32_t retentionDays,
                                                  const Report& report)
{
    const TDateTime now = clock.Now();
    const int64_t today = DayOf(HourOf(now));
    // Oldest is the first hour of the day retentionDays before today. Newest is the hour before
    // the one holding now minus kSettleMs. At 14:00:05, that gives hour 13 - 1 = 12; at 14:00:10,
    // hour 13 becomes Newest.
    const Window window{(today - retentionDays) * kHoursPerDay,
                        HourOf(now - static_cast<double>(kSettleMs) / kMsPerDay) - 1, clock.TickMs()};
    if (!started_)
        Start(window);
    // Ended hours are queued even during a pause, so none are missed while failures back off.
    QueueEndedHours(window);
    // The keeper-wide pause set by Fail holds back every task, due or catch-up.
    if (window.TickMs < pauseUntilMs_)
        return TickResult::Idle;
    // Hours just ended and late ones first, newest day first: they are what is looked at now.
    for (auto entry = due_.end(); entry != due_.begin();) {
        // The map is ordered by (day, table), so walking back from the end takes the newest day
        // first. erase returns the following element, and the decrement then reaches the one
        // before the erased entry.
        --entry;
        if (!Clip(entry->second, window)) {
            entry = due_.erase(entry); // a late hour not ended yet: the live path writes it
            continue;
        }
        // A task waiting out its retry pause is skipped, and an older one may run instead.
        if (entry->second.NotBeforeMs > window.TickMs)
            continue;
        const Outcome outcome = Run(entry->second, work, window, report);
        if (outcome.Done)
            due_.erase(entry);
        // At most one statement per tick. A lost connection leaves the task in place, not done.
        return outcome.Result;
    }
    // The catch-up runs only when no due task could run, in the order AddCatchUpChecks keeps.
    for (auto task = catchUp_.begin(); task != catchUp_.end();) {
        if (!Clip(*task, window)) {
            task = catchUp_.erase(task);
            continue;
        }
        if (task->NotBeforeMs > window.TickMs) {
            ++task;
            continue;
        }
        Outcome outcome = Run(*task, work, window, report);
        if (outcome.Done)
            catchUp_.erase(task);
        // Only a finished Survey carries checks; other outcomes bring an empty list.
        AddCatchUpChecks(std::move(outcome.Found));
        return outcome.Result;
    }
    // Nothing queued, or every task still in its retry pause.
    return TickResult::Idle;
}

// Surveys stay ahead of the checks, and the checks go newest day first across the tables.
void TrendHourKeeper::AddCatchUpChecks(std::vector<Task> checks)
{
    if (checks.empty())
        return;
    catchUp_.insert(catchUp_.end(), checks.begin(), checks.end());
    // stable_sort keeps the insertion order within a day, so tables of the same day keep their
    // order. Writes that started as checks sort among the checks by their day.
    std::stable_sort(catchUp_.begin(), catchUp_.end(), [](const Task& a, const Task& b) {
        const bool aSurvey = a.Kind == Step::Survey, bSurvey = b.Kind == Step::Survey;
        if (aSurvey != bSurvey)
            return aSurvey;
        return DayOf(a.First) > DayOf(b.First);
    });
}

TrendHourKeeper::Outcome TrendHourKeeper::LookUpColumns(Task& task, Database& work, const Window& window,
                                                        const Report& report)
{
    const std::string& table = RecordUnits()[task.Table].Table;
    std::string error;
    switch (ReadTableColumns(work, table, columns_[task.Table], error)) {
    case SqlStatus::ConnectionLost:
        // A lost connection is neither reported nor paused; the task reads its columns again when
        // it next runs.
        return {TickResult::ConnectionLost};
    case SqlStatus::Failed:
        Fail(task, "*** Ошибка часовых диапазонов " + table + ": " + error, window, report);
        // A default Outcome: Ran, not done, so the task stays for its retry.
        return {};
    case SqlStatus::Ok:
        break;
    }
    // Reading the columns uses up this tick; the task's own statement runs on a later tick.
    Succeeded();
    columnsKnown_[task.Table] = true;
    // A table without value columns has nothing to keep.
    return {TickResult::Ran, columns_[task.Table].empty()};
}

TrendHourKeeper::Outcome TrendHourKeeper::Run(Task& task, Database& work, const Window& window, const Report& report)
{
    // Columns come first because every statement names the table's first column or all of its
    // columns.
    if (!columnsKnown_[task.Table])
        return LookUpColumns(task, work, window, report);
    const std::vector<std::string>& columns = columns_[task.Table];
    if (columns.empty())
        return {TickResult::Ran, true};
    const std::string& table = RecordUnits()[task.Table].Table;
    std::string statement;
    switch (task.Kind) {
    case Step::Survey:
        statement = SurveyStatement(table, columns.front(), task.First, task.Last);
        break;
    case Step::Check:
        statement = MissingHoursStatement(table, columns.front(), task.First, task.Last);
        break;
    case Step::Write:
        statement = TrendHoursStatement(table, columns, HourStart(task.First),
                                        HourStart(std::min(task.Last, task.First + kHoursPerWrite - 1)));
        break;
    }
    SqlResult result;
    // Only a Write changes rows; Survey and Check read a result.
    const SqlStatus status = task.Kind == Step::Write ? work.Execute(statement) : work.Select(statement, result);
    if (status == SqlStatus::ConnectionLost)
        return {TickResult::ConnectionLost};
    if (status == SqlStatus::Failed) {
        columnsKnown_[task.Table] = false; // the table may have changed: look again before the retry
        Fail(task, "*** SQL error: " + SqlQuote(statement), window, report);
        return {};
    }
    Succeeded();
    switch (task.Kind) {
    case Step::Survey:
        return {TickResult::Ran, true, DaysToCheck(task, result)};
    case Step::Check:
        // Zero missing hours means the day is complete, so the Check is done without writing.
        if (FieldNumber(result, 0, 0) == 0)
            return {TickResult::Ran, true};
        task.Kind = Step::Write; // the next tick writes the day
        // Restarts the backoff, so a failure of the new Write waits the first pause.
        task.Failures = 0;
        return {};
    case Step::Write:
        task.First += kHoursPerWrite; // the rest of the day, if any, on the next ticks
        task.Failures = 0;
        return {TickResult::Ran, task.First > task.Last};
    }
    return {TickResult::Ran, true};
}

// The days of the survey's span that trend_hour does not cover hour by hour.
std::vector<TrendHourKeeper::Task> TrendHourKeeper::DaysToCheck(const Task& survey, const SqlResult& result) const
{
    std::map<int64_t, int64_t> written;
    for (size_t row = 0; row < result.Rows.size(); ++row)
        written[FieldNumber(result, row, 0)] = FieldNumber(result, row, 1);
    std::vector<Task> checks;
    // Newest day first. Each day is clipped to the survey's span, so a partial first or last day
    // expects fewer hours.
    for (int64_t day = DayOf(survey.Last); day >= DayOf(survey.First); --day) {
        const HourNumber first = std::max(survey.First, day * kHoursPerDay);
        const HourNumber last = std::min(survey.Last, day * kHoursPerDay + kHoursPerDay - 1);
        const auto found = written.find(day);
        // Day 1 clipped to hours 30..47 needs 18 rows to count as complete. Fewer rows, or none,
        // give a Check, which writes only if hours with minute rows lack their row.
        if (found == written.end() || found->second < last - first + 1)
            checks.push_back(Task{Step::Check, survey.Table, first, last});
    }
    return checks;
}

void TrendHourKeeper::Fail(Task& task, const std::string& text, const Window& window, const Report& report)
{
    report(text);
    // Per-task backoff: the task's first failure waits 30 s.
    task.NotBeforeMs = window.TickMs + RetryPauseMs(++task.Failures);
    // Every failure in a row lengthens the keeper-wide pause as well; Succeeded resets it.
    pauseUntilMs_ = window.TickMs + RetryPauseMs(++failureStreak_);
}

} // namespace orvex
