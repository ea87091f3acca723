#include "StatusDisplay.h"

#include "Spool.h"

#include "DateTime.h"
#include "UnitController.h"
#include "Utils.h"

#include <cmath>

namespace orvex {

namespace {

constexpr int kHintEverySeconds = 5;
constexpr int kUnitsPerLine = 3;
const char* const kLineBreak = "\n\r";

bool AnyRunning(const UnitArray& units)
{
    for (const UnitController* unit : units)
        if (unit != nullptr && unit->Running)
            return true;
    return false;
}

} // namespace

int TrayImageIndex(const UnitArray& units, TDateTime now)
{
    if (!AnyRunning(units))
        return 0;
    return DecodeDateTime(now).Second % 2 == 1 ? 2 : 1;
}

bool StatusHintDue(TDateTime now) { return DecodeDateTime(now).Second % kHintEverySeconds == 0; }

bool BuildServiceStatus(const UnitArray& units, ServiceStatus& status)
{
    for (const UnitController* unit : units)
        if (unit == nullptr)
            return false;
    const auto& names = UnitShortNames();
    std::string text = std::string("Служба ORVEX") + kLineBreak;
    for (size_t r = 0; r < units.size(); ++r) {
        UnitStatusRow& row = status.Rows[r];
        row.State = units[r]->Running ? "Активен" : "Пауза";
        row.CycleCounter = units[r]->CycleCounter;
        row.ErrorCount = units[r]->ErrorCount;
        if (r > 0)
            text += r % kUnitsPerLine != 0 ? "  " : kLineBreak;
        text += names[r] + ": " + row.State;
    }
    status.Text = std::move(text);
    return true;
}

void AppendMetric(std::string& text, const std::string& name, const std::string& help, const std::string& type)
{
    text += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

std::string SpoolMetrics(const Spool& spool, TDateTime now)
{
    constexpr double kSecondsPerDay = 86400;
    const TDateTime oldest = spool.OldestMoment();
    const int64_t age = oldest > 0 && now > oldest ? std::llround((now - oldest) * kSecondsPerDay) : 0;
    const std::pair<const char*, const char*> metrics[] = {
        {"orvex_service_spool_records", "Statements held in the spool, not yet written to the database."},
        {"orvex_service_spool_oldest_age_seconds", "Age of the oldest statement in the spool (0: empty)."},
        {"orvex_service_spool_bytes", "Bytes of the spool's segment files."},
        {"orvex_service_spool_dropped_total", "Spooled statements dropped past the size cap since start."},
        {"orvex_service_spool_active", "1 while pushes go to the spool (database down, or back-fill running)."},
    };
    const int64_t values[] = {std::max<int64_t>(spool.Depth(), 0), age, spool.DiskBytes(), spool.DroppedCount(),
                              spool.Active() ? 1 : 0};
    std::string text;
    for (size_t i = 0; i < std::size(metrics); ++i) {
        AppendMetric(text, metrics[i].first, metrics[i].second, i == 3 ? "counter" : "gauge");
        text += std::string(metrics[i].first) + " " + std::to_string(values[i]) + "\n";
    }
    return text;
}

std::string DatabaseServerMetric(const std::string& server)
{
    std::string text;
    AppendMetric(text, "orvex_service_database_server", "The server the work connection writes to (label).", "gauge");
    if (server.empty())
        return text;
    std::string label;
    for (const char c : server) {  // the exposition format's label escapes
        if (c == '\\' || c == '"')
            label += '\\';
        label += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return text + "orvex_service_database_server{server=\"" + label + "\"} 1\n";
}

} // namespace orvex
