/*
 * Turns the controllers' flags and counters, the spool and the server's write refusal into what
 * the refresh shows and what the status file holds. The refresh gets the tray image index, the
 * status grid rows and the status text. The status file gets its lines in the Prometheus text
 * exposition format. Every function reads only its arguments. AppendMetric writes the HELP and
 * TYPE header, which AppendValueMetric and the labelled series of the spool state and the database
 * server build on.
 */
#include "StatusDisplay.h"

#include "Spool.h"
#include "WriteRefusal.h"

#include "DateTime.h"
#include "UnitController.h"
#include "Utils.h"

#include <cmath>
#include <tuple>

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
    // The image alternates each second, for example second 7 gives 2 and second 8 gives 1, and
    // stays at 0 while no controller runs.
    return DecodeDateTime(now).Second % 2 == 1 ? 2 : 1;
}

bool StatusHintDue(TDateTime now)
{
    // This is true in seconds 0, 5, …, 55, twelve times a minute.
    return DecodeDateTime(now).Second % kHintEverySeconds == 0;
}

bool BuildServiceStatus(const UnitArray& units, ServiceStatus& status)
{
    // The check comes before any write, so a missing controller leaves both Rows and Text as they
    // were.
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
        // Units 1 and 2 follow a unit with two spaces, and unit 3 starts a new line. The text is
        // therefore the service line, then units 0–2, then units 3–5.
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

void AppendValueMetric(std::string& text, const std::string& name, const std::string& help, const std::string& type,
                       int64_t value)
{
    AppendMetric(text, name, help, type);
    text += name + " " + std::to_string(value) + "\n";
}

std::string SpoolMetrics(const Spool& spool, TDateTime now)
{
    constexpr double kSecondsPerDay = 86400;
    const TDateTime oldest = spool.OldestMoment();
    // TDateTime counts days, so a difference of 0.001 days gives llround(86.4) = 86 seconds. A
    // non-positive oldest moment, or a clock behind it, gives 0.
    const int64_t age = oldest > 0 && now > oldest ? std::llround((now - oldest) * kSecondsPerDay) : 0;
    struct Metric {
        const char* name;
        const char* help;
        const char* type;
        int64_t value;
    };
    const Metric metrics[] = {
        {"orvex_service_spool_records", "Statements held in the spool, not yet written to the database.", "gauge",
         std::max<int64_t>(spool.Depth(), 0)},
        {"orvex_service_spool_oldest_age_seconds", "Age of the oldest statement in the spool (0: empty).", "gauge",
         age},
        {"orvex_service_spool_bytes", "Bytes of the spool's segment files.", "gauge", spool.DiskBytes()},
        {"orvex_service_spool_dropped_total",
         "Spooled statements lost past the size cap since start (superseded UPDATEs not counted).", "counter",
         spool.DroppedCount()},
        {"orvex_service_spool_active", "1 while pushes go to the spool (database down, or back-fill running).", "gauge",
         spool.Active() ? 1 : 0},
        {"orvex_service_spool_damaged_records_total", "Spooled statements lost to damaged or torn files since start.",
         "counter", spool.DamagedRecords()},
        {"orvex_service_spool_damaged_bytes_total", "Bytes of spool files stepped over as damaged or torn since start.",
         "counter", spool.DamagedBytes()},
    };
    std::string text;
    for (const auto& metric : metrics)
        AppendValueMetric(text, metric.name, metric.help, metric.type, metric.value);
    // One line per state, 1 for the current one.
    const char* const state = "orvex_service_spool_state";
    AppendMetric(text, state,
                 "The spool: ok, refusing_disk (the disk refused a write), could_not_open (folder unusable or held by "
                 "another process), off.",
                 "gauge");
    const SpoolState current = spool.State();
    // One line is written for each of the four states, and only the current state carries 1. For
    // RefusingDisk, that line reads 1 and the other three read 0.
    for (const SpoolState each : {SpoolState::Ok, SpoolState::RefusingDisk, SpoolState::CouldNotOpen, SpoolState::Off})
        text += std::string(state) + "{state=\"" + SpoolStateName(each) + "\"} " + (each == current ? "1" : "0") + "\n";
    return text;
}

std::string RefusalMetrics(const WriteRefusal& refusal, int64_t quarantined, int64_t dropped, TDateTime now)
{
    constexpr double kSecondsPerDay = 86400;
    const bool active = refusal.Active();
    // Seconds are rounded the same way as the spool age. The value is 0 while no refusal is active
    // or the clock is behind Since().
    const int64_t since = active && now > refusal.Since() ? std::llround((now - refusal.Since()) * kSecondsPerDay) : 0;
    const std::tuple<const char*, const char*, const char*, int64_t> metrics[] = {
        {"orvex_service_database_refusing", "1 while the server refuses writes (statements wait in order).", "gauge",
         active ? 1 : 0},
        {"orvex_service_database_refusing_seconds",
         "Seconds since the server began to refuse writes (0: it takes them).", "gauge", since},
        {"orvex_service_database_refusal_error", "Error number of the refusal under way (0: none).", "gauge",
         active ? int64_t{refusal.Code()} : 0},
        {"orvex_service_quarantined_total", "Statements the server rejected, kept in the quarantine file since start.",
         "counter", quarantined},
        {"orvex_service_refusal_dropped_total",
         "Statements dropped since start because a refusing server left no room.", "counter", dropped},
    };
    std::string text;
    for (const auto& [name, help, type, value] : metrics)
        AppendValueMetric(text, name, help, type, value);
    return text;
}

std::string DatabaseServerMetric(const std::string& server)
{
    std::string text;
    AppendMetric(text, "orvex_service_database_server", "The server the work connection writes to (label).", "gauge");
    if (server.empty())
        return text;
    std::string label;
    // A backslash or a quote gets a backslash before it, and a newline becomes the two characters
    // \n. For example, a"b becomes a\"b.
    for (const char c : server) { // the exposition format's label escapes
        if (c == '\\' || c == '"')
            label += '\\';
        label += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return text + "orvex_service_database_server{server=\"" + label + "\"} 1\n";
}

} // namespace orvex
