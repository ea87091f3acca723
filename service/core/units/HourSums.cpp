/*
 * Rebuilds the hourly rows of table hoursum from the minute rows of paf_data. RebuildHourSums
 * first reads one factor per column from setup. Then, in one transaction, it deletes the hour's
 * row, inserts SUM(source) times factor for each column, and fills the VFK and GFK balances; its
 * outcome tells whether anything changed. TimerHourUpdateTimer runs at most once per interval on
 * the monotonic tick: it rebuilds the previous hour when the hour changes, then the current hour.
 * LateHourSums keeps the hours owed a rebuild in a map mirrored to a file, and rebuilds the oldest
 * due hour per call, backing off after failures.
 */
#include "HourSums.h"

#include "Database.h"
#include "DateTime.h"
#include "Eventlog.h"
#include "FileWrite.h"
#include "NumberText.h"
#include "Puf_ctrl.h"
#include "UserNotifier.h"
#include "Utils.h"

#include <algorithm>
#include <exception>
#include <fstream>

namespace orvex {

namespace {

const char* const kSumsFailed = "Ошибка обновления интегральной базы данных ПУФ.";

void ScheduleFault()
{
    PutErrorEvent("Ошибка в TimerHourUpdateTimer.");
    Notifier().Beep();
}

bool Run(Database& query, const std::string& sql)
{
    // A failing statement is reported with its text; the caller decides whether to roll back.
    if (query.Execute(sql) == SqlStatus::Ok)
        return true;
    PutErrorEvent("*** SQL error: " + SqlQuote(sql));
    return false;
}

bool SelectField(Database& query, const std::string& sql, const std::string& column, SqlVariant& value)
{
    SqlResult result;
    if (query.Select(sql, result) != SqlStatus::Ok) {
        PutErrorEvent("*** SQL error: " + SqlQuote(sql));
        return false;
    }
    const int index = result.ColumnIndex(column);
    // A select that succeeds but returns no row, or lacks the column, yields an empty value and
    // still counts as success.
    value.reset();
    if (index >= 0 && !result.Rows.empty() && static_cast<size_t>(index) < result.Rows[0].size())
        value = result.Rows[0][index];
    return true;
}

bool SelectCount(Database& query, const std::string& sql, int32_t& count)
{
    SqlVariant value;
    if (!SelectField(query, sql, "Rez", value))
        return false;
    // An empty answer leaves count at 0, which callers read as no rows.
    count = 0;
    if (value)
        TryTextToInt(*value, count);
    return true;
}

// A missing or malformed factor counts as 1, with a beep (and, when malformed, an event).
bool ReadFactor(Database& query, const std::string& target, double& factor)
{
    factor = 1;
    // For target VF1 the constant looked up is KVF1.
    const std::string name = "K" + target;
    int32_t count = 0;
    if (!SelectCount(query, "select count(*) Rez from setup where ConstName = '" + name + "'", count))
        return false;
    if (count == 0) {
        Notifier().Beep();
        return true;
    }
    SqlVariant value;
    if (!SelectField(query, "select ConstVal from setup where ConstName = '" + name + "'", "ConstVal", value))
        return false;
    double number = 0;
    if (value && TryTextToDouble(*value, number)) {
        factor = number;
        return true;
    }
    Notifier().Beep();
    PutErrorEvent("Константа '" + name + "' указана неверно!");
    return true;
}

} // namespace

std::string HourWhere(TDateTime moment)
{
    // A moment at 14:37 gives RecMoment = the date and 14:00:00, which is the key of that hour's
    // row.
    return "where RecMoment ='" + FormatDateTime("yyyy-mm-dd hh", moment) + ":00:00'";
}

std::string BuildHourSumInsert(TDateTime moment, const std::array<double, 10>& factors)
{
    const std::string hour = FormatDateTime("yyyy-mm-dd hh", moment);
    std::string insert = "insert into hoursum( RecMoment";
    std::string select = "select '" + hour + ":00:00' RecMoment";
    for (size_t k = 0; k < kHourSumColumns.size(); ++k) {
        insert += std::string(", ") + kHourSumColumns[k].target;
        // Each column becomes SUM(source)*factor named after its target, for example
        // SUM(RVF1)*factor VF1. The range runs from hh:00:00 to hh:59:59 inclusive.
        select += std::string(", SUM(") + kHourSumColumns[k].source + ")*" + SqlFloat(factors[k]) + " " +
                  kHourSumColumns[k].target;
    }
    return insert + ")\r\n" + select + "\r\nFROM paf_data\r\n" + "WHERE RecMoment>='" + hour + ":00:00'" +
           " AND  RecMoment<='" + hour + ":59:59'";
}

HourSumOutcome RebuildHourSums(TDateTime moment, Database& query)
{
    const std::string where = HourWhere(moment);
    std::array<double, 10> factors{};
    // All ten factors are read before the transaction starts, so a failed factor select changes
    // nothing.
    for (size_t k = 0; k < kHourSumColumns.size(); ++k)
        if (!ReadFactor(query, kHourSumColumns[k].target, factors[k]))
            return HourSumOutcome::NotPrepared;
    int32_t rows = 0;
    if (!SelectCount(query, "select count(*) Rez from hoursum " + where, rows))
        return HourSumOutcome::NotPrepared;
    // Delete and insert together: a failure never leaves the hour without its row.
    if (!Run(query, "START TRANSACTION"))
        return HourSumOutcome::NotPrepared;
    // The delete runs only when a row exists. A failed delete is rolled back and reported as
    // NotPrepared, so the caller treats the hour as still due.
    if (rows > 0 && !Run(query, "delete from hoursum " + where)) {
        query.Execute("ROLLBACK");
        return HourSumOutcome::NotPrepared;
    }
    // The balance updates run after the insert and read its just-written columns. The chain stops
    // at the first failure, and COMMIT runs only if all steps succeeded.
    const bool built = Run(query, BuildHourSumInsert(moment, factors)) &&
                       Run(query, "update hoursum SET VFK=VF1+VF2-VOF " + where) &&
                       Run(query, "update hoursum SET GFK=GF1+GF2-GOF " + where) && Run(query, "COMMIT");
    if (!built)
        query.Execute("ROLLBACK");
    return built ? HourSumOutcome::Built : HourSumOutcome::NotBuilt;
}

bool TPUF_control::CalcHourSums(TDateTime moment, Database& query)
{
    return RebuildHourSums(moment, query) == HourSumOutcome::Built;
}

bool TPUF_control::RunHourSums(TDateTime moment, Database& query)
{
    // An exception is reported with the same event as a failed rebuild, so the caller sees one
    // kind of failure.
    try {
        if (CalcHourSums(moment, query))
            return true;
    } catch (const std::exception&) {
    }
    PutErrorEvent(kSumsFailed);
    return false;
}

void TPUF_control::TimerHourUpdateTimer(Database& query)
{
    const Clock& clock = context_.GetClock();
    TDateTime now = 0;
    try {
        const int64_t tick = clock.TickMs();
        // The first call always proceeds; later calls proceed only when more than five minutes of
        // ticks have passed.
        if (sumRunOnce_ && tick - lastSumTick_ <= kHourSumIntervalMs)
            return;
        now = clock.Now();
        const int hour = DecodeDateTime(now).Hour;
        if (hour != LastSumHour) {
            // A failed count, delete or factor select leaves the previous hour due: the next
            // tick tries it again, since after this one the hour would never be rebuilt.
            const HourSumOutcome previous = RebuildHourSums(now - kPreviousHourOffsetDays, query);
            if (previous == HourSumOutcome::NotPrepared) {
                ScheduleFault();
                return;
            }
            if (previous == HourSumOutcome::NotBuilt)
                PutErrorEvent(kSumsFailed);
        }
        // These are set only after the previous hour is handled. A NotPrepared outcome leaves both
        // the hour and the tick unchanged, so the next call passes the interval check and retries
        // at once.
        LastSumMoment = now;
        LastSumHour = hour;
        lastSumTick_ = tick;
        sumRunOnce_ = true;
    } catch (const std::exception&) {
        ScheduleFault();
        return;
    }
    // The current hour is rebuilt on every run that passes the interval check. This call sits
    // outside the try, so its failures are reported by RunHourSums rather than ScheduleFault.
    RunHourSums(now, query);
}

namespace {

// "yyyy-mm-dd hh" of a minute text, or empty when it is not one.
std::string HourOf(const std::string& minuteText)
{
    int32_t parts[4] = {};
    const size_t starts[4] = {0, 5, 8, 11};
    const size_t widths[4] = {4, 2, 2, 2};
    // Expects at least "yyyy-mm-dd hh". Each field is range-checked on its own, so day 31 passes
    // in any month.
    if (minuteText.size() < 13 || minuteText[4] != '-' || minuteText[7] != '-' || minuteText[10] != ' ')
        return {};
    for (size_t i = 0; i < 4; ++i)
        if (!TryTextToInt(minuteText.substr(starts[i], widths[i]), parts[i]))
            return {};
    if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 || parts[3] < 0 || parts[3] > 23)
        return {};
    // Only the first 13 characters are kept, so every minute of an hour maps to the same key.
    return minuteText.substr(0, 13);
}

} // namespace

void LateHourSums::Open(const std::string& path)
{
    path_ = path;
    std::ifstream in(path_);
    std::string line;
    bool damaged = false;
    while (std::getline(in, line)) {
        const std::string hour = HourOf(line);
        // Only a line that is exactly an hour is taken; a full minute text or trailing characters
        // mark the file damaged. Hours taken from the file are due at once.
        if (hour.empty() || line.size() != hour.size())
            damaged = true;
        else
            hours_.try_emplace(hour);
    }
    if (damaged)
        PutErrorEvent("Список часов для пересчёта " + path_ +
                      " повреждён: часы, которые в нём читаются, пересчитываются.");
}

void LateHourSums::Save()
{
    if (path_.empty())
        return;
    std::string text;
    for (const auto& entry : hours_)
        text += entry.first + "\n";
    std::string error;
    // The file is replaced as a whole with mode 0600. The event is raised once per run of
    // failures, and a success resets it.
    if (ReplaceFile(path_, text, 0600, true, error)) {
        saveFailed_ = false;
        return;
    }
    if (!saveFailed_)
        PutErrorEvent("Не могу записать список часов для пересчёта: " + error);
    saveFailed_ = true;
}

void LateHourSums::Add(const std::string& minuteText)
{
    const std::string hour = HourOf(minuteText);
    // The list is saved only when the hour is new, so further minutes of the same hour cost no
    // file writes.
    if (!hour.empty() && hours_.try_emplace(hour).second)
        Save();
}

bool LateHourSums::RebuildNext(TPUF_control& flotation, Database& query, int64_t nowMs)
{
    // Keys compare as text, and "yyyy-mm-dd hh" text sorts in time order, so the first due entry
    // is the oldest due hour.
    const auto next = std::find_if(hours_.begin(), hours_.end(),
                                   [nowMs](const auto& entry) { return entry.second.notBeforeMs <= nowMs; });
    if (next == hours_.end())
        return false;
    const std::string hour = next->first;
    bool built = false;
    try {
        // A key that fails to parse makes std::stoi throw, which counts as a failed build.
        const TDateTime moment = EncodeDateTime(std::stoi(hour.substr(0, 4)), std::stoi(hour.substr(5, 2)),
                                                std::stoi(hour.substr(8, 2)), std::stoi(hour.substr(11, 2)), 0, 0, 0);
        built = flotation.CalcHourSums(moment, query);
    } catch (const std::exception&) {
    }
    if (built) {
        hours_.erase(next);
        Save();
        return true;
    }
    Due& due = next->second;
    ++due.failures;
    // The pause doubles from 30 s: failures 1, 2, 3 give 30, 60, 120 s, and the 7th would be 1920
    // s, so it is capped at 1800 s. Limiting the shift to 16 keeps it from overflowing.
    const int64_t pause = std::min(kLongestRetryMs, kFirstRetryMs << std::min(due.failures - 1, 16));
    due.notBeforeMs = nowMs + pause;
    PutErrorEvent("Ошибка обновления интегральной базы данных ПУФ за час " + hour + ":00 (попытка " +
                  std::to_string(due.failures) + "), следующая через " + std::to_string(pause / 1000) + " с.");
    return false;
}

} // namespace orvex
