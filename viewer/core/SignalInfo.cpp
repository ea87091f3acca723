/*
 * Reads and writes rows of signal_info that describe a record table's columns, and builds captions
 * from them. ReadSignalInfo loads one table's rows, and FindSignalInfo looks a column up without
 * regard to letter case. SignalCaption and CaptionFields turn those rows into header text, and
 * WriteSignalInfo stores one row after checking the column against the table.
 */
#include "SignalInfo.h"

#include "CsvWriter.h"
#include "RecordTables.h"
#include "SqlFields.h"
#include "Utils.h"

#include <cstdio>
#include <strings.h>

namespace orvex {

namespace {

constexpr unsigned kNoSuchTable = 1146; // ER_NO_SUCH_TABLE

// %.17g gives enough digits for the text to read back as the same double; an absent value becomes
// SQL NULL.
std::string OptionalNumber(const std::optional<double>& value)
{
    if (!value)
        return "NULL";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", *value);
    return text;
}

} // namespace

SqlStatus ReadSignalInfo(Database& db, const std::string& table, std::vector<SignalInfo>& infos, std::string& error)
{
    infos.clear();
    SqlResult result;
    const SqlStatus status =
        db.Select(std::string("SELECT ColumnName, Unit, Description, ScaleLow, ScaleHigh FROM ") + kSignalInfoTable +
                      " WHERE TableName = " + SqlQuote(table) + " ORDER BY ColumnName",
                  result);
    if (status == SqlStatus::Failed && db.LastErrorCode() == kNoSuchTable)
        return SqlStatus::Ok;
    if (status != SqlStatus::Ok) {
        error = db.LastError();
        return status;
    }
    for (const auto& row : result.Rows) {
        // Rows of the wrong width or with a NULL column name are skipped; a NULL unit or
        // description becomes empty text.
        if (row.size() != 5 || !row[0])
            continue;
        SignalInfo info{*row[0], row[1].value_or(""), row[2].value_or(""), std::nullopt, std::nullopt};
        double low = 0;
        double high = 0;
        // A scale is kept only when both ends parse and high exceeds low; otherwise both ends stay
        // unset.
        if (FieldToNumber(row[3], low) && FieldToNumber(row[4], high) && high > low) {
            info.ScaleLow = low;
            info.ScaleHigh = high;
        }
        infos.push_back(std::move(info));
    }
    return SqlStatus::Ok;
}

// strcasecmp compares without letter case, and the first matching entry wins.
const SignalInfo* FindSignalInfo(const std::vector<SignalInfo>& infos, const std::string& column)
{
    for (const auto& info : infos)
        if (strcasecmp(info.Column.c_str(), column.c_str()) == 0)
            return &info;
    return nullptr;
}

SqlStatus WriteSignalInfo(Database& db, const std::string& table, const SignalInfo& info, std::string& error)
{
    std::vector<std::string> checked;
    if (const SqlStatus status = CheckColumns(db, table, {info.Column}, checked, error); status != SqlStatus::Ok)
        return status;
    // Scales are written only as a valid pair and otherwise both as NULL, which matches what
    // ReadSignalInfo keeps.
    const bool scaled = info.ScaleLow && info.ScaleHigh && *info.ScaleHigh > *info.ScaleLow;
    const std::string sql = std::string("REPLACE INTO ") + kSignalInfoTable +
                            " (TableName, ColumnName, Unit, Description, ScaleLow, ScaleHigh) VALUES (" +
                            SqlQuote(table) + ", " + SqlQuote(checked.front()) + ", " + SqlQuote(info.Unit) + ", " +
                            SqlQuote(info.Description) + ", " + OptionalNumber(scaled ? info.ScaleLow : std::nullopt) +
                            ", " + OptionalNumber(scaled ? info.ScaleHigh : std::nullopt) + ")";
    if (const SqlStatus status = db.Execute(sql); status != SqlStatus::Ok) {
        error = db.LastError();
        return status;
    }
    return SqlStatus::Ok;
}

std::string SignalCaption(const std::vector<SignalInfo>& infos, const std::string& column)
{
    const SignalInfo* info = FindSignalInfo(infos, column);
    // Example: an empty description, unit "bar" and column P1 give "P1, bar"; with both empty the
    // result is just P1.
    if (info == nullptr || (info->Description.empty() && info->Unit.empty()))
        return column;
    std::string caption = info->Description.empty() ? column : info->Description;
    if (!info->Unit.empty())
        caption += ", " + info->Unit;
    return caption;
}

std::vector<std::string> CaptionFields(const std::vector<SignalInfo>& infos, const std::vector<std::string>& fields,
                                       const std::vector<std::string>& suffixes)
{
    std::vector<std::string> captions;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Only index 0 may be the moment column. Each later field i takes suffix (i - 1) modulo
        // the suffix count, so fields RecMoment, A, A, B, B with avg and max suffixes get avg,
        // max, avg, max.
        if (i == 0 && strcasecmp(fields[0].c_str(), kMomentColumn) == 0) {
            captions.push_back(CsvText(kMomentCaption));
            continue;
        }
        const std::string suffix = suffixes.empty() ? std::string() : suffixes[(i - 1) % suffixes.size()];
        captions.push_back(CsvText(SignalCaption(infos, fields[i]) + suffix));
    }
    return captions;
}

} // namespace orvex
