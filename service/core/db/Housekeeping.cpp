#include "Housekeeping.h"

#include "Database.h"
#include "DayLog.h"
#include "PlantUnits.h"
#include "RecordTables.h"
#include "TrendHours.h"
#include "Utils.h"

#include <charconv>

namespace orvex {

namespace {

struct CleanedTable {
    const char* name;
    const char* moment; // the date-time column the age is taken from
};

// The hourly ranges go with the minute rows they were made of.
constexpr CleanedTable kCleanedTables[] = {
    {kPlantUnits[UNIT_PUF].Table, kMomentColumn},
    {kJournalTable, kMomentColumn},
    {"control_vector", kMomentColumn},
    {kPlantUnits[UNIT_PKN].Table, kMomentColumn},
    {kPlantUnits[UNIT_PUG].Table, kMomentColumn},
    {kPlantUnits[UNIT_PUO1].Table, kMomentColumn},
    {kPlantUnits[UNIT_PUO2].Table, kMomentColumn},
    {kPlantUnits[UNIT_PUO3].Table, kMomentColumn},
    {kTrendHourTable, "HourMoment"},
};

} // namespace

const std::vector<std::string>& Housekeeping::CleanedTables()
{
    static const std::vector<std::string> tables = [] {
        std::vector<std::string> names;
        for (const CleanedTable& table : kCleanedTables)
            names.emplace_back(table.name);
        return names;
    }();
    return tables;
}

std::string Housekeeping::MomentColumn(const std::string& table)
{
    for (const CleanedTable& cleaned : kCleanedTables)
        if (table == cleaned.name)
            return cleaned.moment;
    return kMomentColumn;
}

const std::vector<std::string>& Housekeeping::CleanedLogFolders()
{
    static const std::vector<std::string> folders{"SYS_LOG", "LOG"};
    return folders;
}

std::string Housekeeping::DeleteStatement(const std::string& table, int32_t days)
{
    // Before midnight "days" days back is exactly more than "days" calendar days old.
    return "delete from " + table + " where " + MomentColumn(table) + " < CURDATE() - INTERVAL " +
           std::to_string(days) + " DAY limit " + std::to_string(kRowsPerBatch);
}

bool Housekeeping::Tick(const ServiceSettings& settings, const Clock& clock, Database& work,
                        const std::function<void(const std::string&)>& report)
{
    const int64_t nowTickMs = clock.TickMs();
    if (!settings.AutoCleanFlag || settings.DatabaseSize <= kMinAgeDays) {
        // Turning the clean-up off stops the one under way too.
        nextTable_ = CleanedTables().size();
        return false;
    }
    if (!Busy() && nowTickMs - lastCleanTickMs_ >= kIntervalMs) {
        lastCleanTickMs_ = nowTickMs;
        days_ = settings.DatabaseSize;
        nextTable_ = 0;
        for (const std::string& folder : CleanedLogFolders())
            DeleteOldLogFiles(folder, days_, clock);
    }
    return Busy() && RunBatch(work, report);
}

bool Housekeeping::RunBatch(Database& work, const std::function<void(const std::string&)>& report)
{
    const std::string statement = DeleteStatement(CleanedTables()[nextTable_], days_);
    switch (work.Execute(statement)) {
    case SqlStatus::ConnectionLost:
        return false; // the same batch again once the connect timer has reopened the connection
    case SqlStatus::Failed:
        report("*** SQL error: " + SqlQuote(statement));
        ++nextTable_;
        return true;
    case SqlStatus::Ok:
        break;
    }
    // A full batch leaves the table for the next tick; anything else (or no count) ends it.
    SqlResult deleted;
    long long rows = 0;
    if (work.Select("select ROW_COUNT()", deleted) == SqlStatus::Ok && !deleted.Rows.empty() &&
        !deleted.Rows[0].empty() && deleted.Rows[0][0]) {
        const std::string& text = *deleted.Rows[0][0];
        std::from_chars(text.data(), text.data() + text.size(), rows);
    }
    if (rows < kRowsPerBatch)
        ++nextTable_;
    return true;
}

} // namespace orvex
