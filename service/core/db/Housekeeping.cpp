#include "Housekeeping.h"

namespace orvex {

const std::vector<std::string>& Housekeeping::CleanedTables()
{
    static const std::vector<std::string> tables{"paf_data", "control_log", "control_vector", "pkn",
                                                 "pug",      "pu1",         "pu2",            "pu3"};
    return tables;
}

std::string Housekeeping::DeleteStatement(const std::string& table, int32_t days)
{
    return "delete from " + table + " where DATEDIFF( CURDATE(), RecMoment ) > " + std::to_string(days);
}

bool Housekeeping::Check(const ServiceSettings& settings, int64_t nowTickMs,
                         const std::function<bool(const std::string&)>& push)
{
    if (!settings.AutoCleanFlag || settings.DatabaseSize <= kMinAgeDays)
        return false;
    if (nowTickMs - lastCleanTickMs_ < kIntervalMs)
        return false;
    lastCleanTickMs_ = nowTickMs;
    // A refused push loses that table's deletion until the next clean-up; nothing more to do.
    for (const auto& table : CleanedTables())
        push(DeleteStatement(table, settings.DatabaseSize));
    return true;
}

} // namespace orvex
