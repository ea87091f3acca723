/*
 * Builds and writes step-grouped exports. The parsers turn settings and text into a ShiftPlan, a
 * StepPlan and a list of aggregates. StepStatement groups rows by step number in SQL, and
 * ExportStepsCsv writes the header lines and one line per returned step. FirstStepStart aligns
 * every step to a day's anchor, and both ShiftRange and the export use it, so shift ranges and
 * step stamps fall on the same clock times.
 */
#include "StepExport.h"

#include "CsvWriter.h"
#include "IniFile.h"
#include "RecordTables.h"
#include "SqlFields.h"
#include "TrendBuckets.h"
#include "Utils.h"
#include "ViewerLogin.h"

#include <algorithm>

namespace orvex {

namespace {

constexpr long long kSecondsPerMinute = 60;
constexpr long long kSecondsPerDay = 86400;

// Suffix for header names such as COLUMN_avg.
const char* AggregateName(Aggregate a)
{
    switch (a) {
    case Aggregate::Avg:
        return "avg";
    case Aggregate::Min:
        return "min";
    case Aggregate::Max:
        return "max";
    }
    return "";
}

// SQL function used for each aggregate in StepStatement.
const char* AggregateFunction(Aggregate a)
{
    switch (a) {
    case Aggregate::Avg:
        return "AVG";
    case Aggregate::Min:
        return "MIN";
    case Aggregate::Max:
        return "MAX";
    }
    return "";
}

// The start of the step holding from: steps count from a day's anchor.
long long FirstStepStart(long long from, const StepPlan& step)
{
    // Example with 8 h steps anchored at 08:00 and from at 03:00: anchor is 08:00 that day and
    // since is -18000, which rounds down to -1 step and gives 00:00. A negative since rounds
    // toward the earlier step, so the step never starts after from.
    const long long anchor = from - from % kSecondsPerDay + step.AnchorSeconds % kSecondsPerDay;
    const long long since = from - anchor;
    return anchor + (since >= 0 ? since / step.Seconds : -((-since + step.Seconds - 1) / step.Seconds)) * step.Seconds;
}

} // namespace

ShiftPlan LoadShiftPlan(const std::string& folder)
{
    ShiftPlan plan;
    const IniFile file(folder + "/" + kViewerSettingsFileName);
    long long start = 0;
    // Start is kept only when it parses as hh:nn, and Hours only when it divides 24, so a value of
    // 5 leaves 8 h.
    if (ParseClockTime(file.ReadString("Shifts", "Start", ""), start))
        plan.StartSeconds = start;
    const int hours = file.ReadInteger("Shifts", "Hours", 0);
    if (hours > 0 && 24 % hours == 0)
        plan.Seconds = hours * 3600LL;
    return plan;
}

TimeRange ShiftRange(ShiftPreset preset, TDateTime now, const ShiftPlan& shifts)
{
    const long long at = MomentSeconds(now);
    const long long shiftStart = FirstStepStart(at, {shifts.Seconds, shifts.StartSeconds});
    switch (preset) {
    case ShiftPreset::CurrentShift:
        return {SecondsMoment(shiftStart), now};
    case ShiftPreset::PreviousShift:
        // The previous shift ends one second before the current one, since ranges include both
        // ends.
        return {SecondsMoment(shiftStart - shifts.Seconds), SecondsMoment(shiftStart - 1)};
    case ShiftPreset::ProductionDay:
        // The production day is a day-long step anchored at the first shift's start: with shifts
        // from 06:00, at 03:00 it starts at 06:00 of the day before.
        return {SecondsMoment(FirstStepStart(at, {kSecondsPerDay, shifts.StartSeconds})), now};
    }
    return {now, now};
}

bool ParseClockTime(const std::string& text, long long& seconds)
{
    if (text.size() != 5 || text[2] != ':' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c == ':' || (c >= '0' && c <= '9'); }))
        return false;
    const int hour = std::stoi(text.substr(0, 2));
    const int minute = std::stoi(text.substr(3, 2));
    if (hour > 23 || minute > 59)
        return false;
    // Example: "07:30" gives 7 * 3600 + 30 * 60 = 27000.
    seconds = hour * 3600LL + minute * kSecondsPerMinute;
    return true;
}

bool ParseStep(const std::string& text, const ShiftPlan& shifts, StepPlan& step)
{
    if (text == "shift") {
        if (shifts.Seconds <= 0 || kSecondsPerDay % shifts.Seconds != 0 || shifts.StartSeconds < 0 ||
            shifts.StartSeconds >= kSecondsPerDay)
            return false;
        step = {shifts.Seconds, shifts.StartSeconds};
        return true;
    }
    // One to four digits and a unit letter, so a count stays far from overflow even in days.
    if (text.size() < 2 || text.size() > 5)
        return false;
    const std::string digits = text.substr(0, text.size() - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long long count = std::stoll(digits);
    long long unit = 0;
    switch (text.back()) {
    case 'm':
        unit = kSecondsPerMinute;
        break;
    case 'h':
        unit = 3600;
        break;
    case 'd':
        unit = kSecondsPerDay;
        break;
    default:
        return false;
    }
    const long long seconds = count * unit;
    // Steps that fit a day a whole number of times, or whole days: each starts at the same
    // clock time every day.
    if (seconds <= 0 || (seconds < kSecondsPerDay ? kSecondsPerDay % seconds != 0 : seconds % kSecondsPerDay != 0))
        return false;
    // Example: "15m" is 900 s and divides 86400, while "7m" (420 s) does not and fails. Multi-day
    // steps keep anchor 0, so FirstStepStart begins the first one at midnight of the range's first
    // day.
    step = {seconds, 0};
    return true;
}

bool ParseAggregates(const std::string& text, std::vector<Aggregate>& aggregates)
{
    aggregates.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Each comma-separated name is trimmed of spaces. An empty name, as from empty text or a
        // trailing comma, is rejected like any unknown name.
        std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        Aggregate a{};
        if (name == "avg")
            a = Aggregate::Avg;
        else if (name == "min")
            a = Aggregate::Min;
        else if (name == "max")
            a = Aggregate::Max;
        else
            return false;
        if (std::find(aggregates.begin(), aggregates.end(), a) != aggregates.end())
            return false;
        aggregates.push_back(a);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

std::string StepStatement(const std::string& table, const std::vector<std::string>& columns, const TimeRange& range,
                          const StepPlan& step, const std::vector<Aggregate>& aggregates)
{
    const long long from = MomentSeconds(range.From);
    // A row's step number is its seconds since the first step start divided by the step. Example:
    // with the first step at 08:00 and 1 h steps, a row at 09:15 gives 4500 DIV 3600 = 1.
    std::string sql = "SELECT TIMESTAMPDIFF(SECOND, " + MomentLiteral(FirstStepStart(from, step)) + ", " +
                      kMomentColumn + ") DIV " + std::to_string(step.Seconds);
    // Aggregates loop inside columns, the same order the header below uses.
    for (const auto& column : columns)
        for (const Aggregate a : aggregates)
            sql += std::string(", ") + AggregateFunction(a) + "(" + QuoteName(column) + ")";
    return sql + " FROM " + QuoteName(table) + " WHERE " + kMomentColumn + " BETWEEN " + MomentLiteral(from) + " AND " +
           MomentLiteral(MomentSeconds(range.To)) + " GROUP BY 1 ORDER BY 1";
}

SqlStatus ExportStepsCsv(Database& db, const RecordRequest& request, const StepPlan& step,
                         const std::vector<Aggregate>& aggregates, std::ostream& out, std::string& error,
                         const std::vector<SignalInfo>* captions)
{
    std::vector<std::string> columns;
    if (const SqlStatus status = CheckColumns(db, request.Table, request.Columns, columns, error);
        status != SqlStatus::Ok)
        return status;
    SqlResult result;
    if (const SqlStatus status =
            db.Select(StepStatement(request.Table, columns, request.Range, step, aggregates), result);
        status != SqlStatus::Ok) {
        error = db.LastError();
        return status;
    }
    std::vector<std::string> header{kMomentColumn};
    for (const auto& column : columns)
        for (const Aggregate a : aggregates)
            header.push_back(CsvText(column + "_" + AggregateName(a)));
    WriteCsvLine(out, header);
    if (captions != nullptr) {
        std::vector<std::string> fields{kMomentColumn};
        std::vector<std::string> suffixes;
        for (const Aggregate a : aggregates)
            suffixes.push_back(a == Aggregate::Avg   ? ", среднее"
                               : a == Aggregate::Min ? ", наименьшее"
                                                     : ", наибольшее");
        // The caption line repeats each column once per aggregate, so CaptionFields cycles the
        // suffixes in step with the header.
        for (const auto& column : columns)
            for (size_t i = 0; i < aggregates.size(); ++i)
                fields.push_back(column);
        WriteCsvLine(out, CaptionFields(*captions, fields, suffixes));
    }
    const long long first = FirstStepStart(MomentSeconds(request.Range.From), step);
    for (const auto& row : result.Rows) {
        long long number = 0;
        // Rows whose first field is not a whole number are skipped.
        if (row.empty() || !FieldToWhole(row[0], number))
            continue;
        // Each line is stamped with its step's start: number 1 from a first step at 08:00 with 1 h
        // steps gives 09:00.
        std::vector<std::string> fields{MomentText(SecondsMoment(first + number * step.Seconds))};
        for (size_t i = 1; i < row.size(); ++i)
            fields.push_back(CsvNumber(row[i]));
        WriteCsvLine(out, fields);
    }
    return out.good() ? SqlStatus::Ok : SqlStatus::Failed;
}

} // namespace orvex
