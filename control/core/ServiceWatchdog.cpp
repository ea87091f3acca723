/*
 * Runs one watchdog check per timer tick: reap ended children, start the service when none runs,
 * otherwise require its link window, read every counter into the grid and apply the time rule.
 * lastChangeTickMs_ is the clock of that rule, reset by a start, a kill or a changed unit counter.
 * State changes go through set_state, which stores text and colour and then calls OnStateChanged.
 * StatusText renders the same state as Prometheus text for WriteStatusFile.
 */
#include "ServiceWatchdog.h"

#include "FileWrite.h"

#include <cstdio>
#include <exception>

namespace orvex {

namespace {

constexpr const char* kNoLink = "Нет связи";

// Backslash and quote get a leading backslash, and a newline becomes the two characters "\n": a"b
// becomes a\"b.
std::string EscapeLabel(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

const char* ColourName(StateColour colour)
{
    switch (colour) {
    case StateColour::Red:
        return "red";
    case StateColour::Green:
        return "green";
    case StateColour::Yellow:
        return "yellow";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

} // namespace

uint32_t StateColourRgb(StateColour colour)
{
    switch (colour) {
    case StateColour::Red:
        return 0xFF0000;
    case StateColour::Green:
        return 0x008000;
    case StateColour::Yellow:
        return 0xFFFF00;
    }
    return 0;
}

ServiceWatchdog::ServiceWatchdog(std::string serviceExePath, const Clock& clock, ServiceProcesses& processes,
                                 ServiceLink& link, GuardLog& log, SystemdNotify systemd)
    : serviceExePath_(std::move(serviceExePath)),
      clock_(clock),
      processes_(processes),
      link_(link),
      log_(log),
      systemd_(std::move(systemd)),
      lastChangeTickMs_(clock.TickMs())
{
}

void ServiceWatchdog::TimerServiceCheckTimer()
{
    // The catch lets the systemd beat follow even a check that threw, so only a check that never
    // returns stops the beat.
    try {
        check_service_state();
    } catch (...) {
        WriteGuardLog("Ошибка при вызове check_service_state.");
    }
    systemd_.Notify("WATCHDOG=1");
}

void ServiceWatchdog::AnnounceReady() const
{
    systemd_.Notify("READY=1");
}

void ServiceWatchdog::check_service_state()
{
    processes_.ReapServices();
    // After a start the check ends, and the link is first looked at in the next check.
    if (processes_.CountProcesses(serviceExePath_) <= 0) {
        StartService();
        return;
    }
    // Without its link window a running service is never killed: it may still be starting.
    if (!link_.FindLinkWindow()) {
        ReportNoLinkWindow();
        return;
    }
    // The header row is written only once the link window has been found.
    gridLaidOut_ = true;
    cells_[0] = {"Счетчик", "Значение"};
    bool anyAnswer = false;
    if (!ReadCounters(anyAnswer))
        return;
    ApplyTimeRule(anyAnswer);
}

void ServiceWatchdog::StartService()
{
    // Reset even when the spawn fails, so the 30 s limit counts from this attempt.
    lastChangeTickMs_ = clock_.TickMs();
    WriteGuardLog("*** Запуск службы приема ***");
    if (processes_.StartService(serviceExePath_)) {
        // Counts successful spawns only.
        ++starts_;
        set_state("Запускается", StateColour::Red);
    } else {
        set_state("Остановлена", StateColour::Red);
        WriteGuardLog("*** Не удалось запустить службу приема ***");
    }
}

void ServiceWatchdog::ReportNoLinkWindow()
{
    WriteGuardLog("!! Окно связи не найдено.");
    set_state("Нет окна связи", StateColour::Red);
}

bool ServiceWatchdog::ReadCounters(bool& anyAnswer)
{
    // Seven entries fill grid rows 1..7; row 0 is the header.
    for (size_t p = 0; p < kCounterTable.size(); ++p) {
        auto& row = cells_[p + 1];
        try {
            row[0] = kCounterTable[p].caption;
            const LinkAnswer answer = link_.QueryLinkCounter(kCounterTable[p].code);
            if (answer.result == LinkResult::NotFound) {
                // Whoever holds the name now is not the service: no time rule, no kill.
                row[1] = kNoLink;
                ReportNoLinkWindow();
                return false;
            }
            // NoAnswer marks this row and moves on, so one silent counter does not hide the rest;
            // anyAnswer stays false only when none answered.
            if (answer.result != LinkResult::Answered) {
                row[1] = kNoLink;
                continue;
            }
            anyAnswer = true;
            row[1] = std::to_string(answer.value);
            // Any difference counts: a counter that restarted from 0 has moved too.
            if (static_cast<int>(p) < kUnitCounterCount) {
                // lastCounters_ starts at 0, so a first reading of 0 is no change, while 412
                // followed by 0 is one.
                if (answer.value != lastCounters_[p])
                    lastChangeTickMs_ = clock_.TickMs();
                lastCounters_[p] = answer.value;
            }
        } catch (...) {
            WriteGuardLog("check_service_state() - ошибка чтения состояния");
            // The time rule is skipped for this check.
            return false;
        }
    }
    return true;
}

int64_t ServiceWatchdog::SecondsSinceChange() const
{
    const int64_t elapsedMs = clock_.TickMs() - lastChangeTickMs_;
    // Truncated to whole seconds: 15999 ms gives 15.
    return (elapsedMs < 0 ? -elapsedMs : elapsedMs) / 1000;
}

void ServiceWatchdog::ApplyTimeRule(bool anyAnswer)
{
    const int64_t seconds = SecondsSinceChange();
    // With 5 s checks, 0..14 s is green and 15..30 s is yellow; the first check at 31 s or more
    // kills.
    if (seconds < kNormalSeconds) {
        set_state("Выполняется нормально", StateColour::Green);
    } else if (seconds <= kRestartAfterSeconds) {
        // The text tells apart counters that answer but do not move from no answers at all.
        set_state(anyAnswer ? "Нет контроля аппаратуры" : "Нет ответов на запросы.", StateColour::Yellow);
    } else {
        set_state("Принудительный перезапуск.", StateColour::Red);
        WriteGuardLog("Принудительный перезапуск службы приема.");
        if (processes_.KillServiceProcess(serviceExePath_))
            ++kills_;
        // Reset even when no process was killed, so another kill waits a further 30 s; meanwhile a
        // check that finds none running starts one.
        lastChangeTickMs_ = clock_.TickMs();
    }
}

void ServiceWatchdog::set_state(const std::string& text, StateColour colour)
{
    stateText_ = text;
    stateColour_ = colour;
    // The state is already stored when the callback throws.
    try {
        if (OnStateChanged)
            OnStateChanged();
    } catch (...) {
        WriteGuardLog("Ошибка в TFormControl::set_state");
    }
}

void ServiceWatchdog::LogUnexpectedError(const std::string& message)
{
    WriteGuardLog("!!!  Ошибка: " + message);
}

std::string ServiceWatchdog::StatusText() const
{
    std::string text;
    text += "# HELP orvexctrl_service_state The service state the control program shows (1 for the current one).\n";
    text += "# TYPE orvexctrl_service_state gauge\n";
    text += "orvexctrl_service_state{state=\"" + EscapeLabel(stateText_) + "\",colour=\"" + ColourName(stateColour_) +
            "\"} 1\n";
    text += "# HELP orvexctrl_seconds_since_change Seconds since a unit counter last changed or the service was "
            "started or killed.\n";
    text += "# TYPE orvexctrl_seconds_since_change gauge\n";
    text += "orvexctrl_seconds_since_change " + std::to_string(SecondsSinceChange()) + "\n";
    text += "# HELP orvexctrl_unit_counter Unit counters as last read from the service.\n";
    text += "# TYPE orvexctrl_unit_counter gauge\n";
    // All six unit counters are written from the last reading, labelled by position.
    for (int p = 0; p < kUnitCounterCount; ++p)
        text += "orvexctrl_unit_counter{position=\"" + std::to_string(p) + "\"} " +
                std::to_string(lastCounters_[static_cast<size_t>(p)]) + "\n";
    text += "# HELP orvexctrl_service_starts_total Service starts by this control program.\n";
    text += "# TYPE orvexctrl_service_starts_total counter\n";
    text += "orvexctrl_service_starts_total " + std::to_string(starts_) + "\n";
    text += "# HELP orvexctrl_service_kills_total Forced restarts that killed a service process.\n";
    text += "# TYPE orvexctrl_service_kills_total counter\n";
    text += "orvexctrl_service_kills_total " + std::to_string(kills_) + "\n";
    return text;
}

bool ServiceWatchdog::WriteStatusFile(const std::string& path) const
{
    // Once a second: no sync to disk, but never a half file for a collector to read.
    std::string error;
    // Only the success flag reaches the caller; the error text is dropped.
    return ReplaceFile(path, StatusText(), 0644, false, error);
}

} // namespace orvex
