/*
 * Drives one refresh tick of the main window through the StatusView interface, reading ServiceCore
 * and the calibration editor. TimerUpdateTimer guards against re-entry and calls UpdateStatus,
 * which runs the button, tray, unit grid and equipment state steps in that order. Each step
 * catches its own std::exception, logs it to the core's event log and beeps, so one failing step
 * does not stop the rest. TrayFailed latches after the first refused tray call and mutes later
 * tray image and hint updates.
 */
#include "StatusRefresh.h"

#include "CalibrationEditor.h"
#include "DateTime.h"
#include "Eventlog.h"
#include "ServiceCore.h"
#include "UserNotifier.h"
#include "Utils.h"

#include <exception>

namespace orvex {

namespace {

constexpr const char* kTrayError = "Ошибка обновления значка в панели задач";
constexpr const char* kRunning = "Активен";
constexpr const char* kPaused = "Пауза";
constexpr const char* kStatusHead = "Служба ORVEX\n\r";

} // namespace

StatusRefresh::StatusRefresh(ServiceCore& core, const CalibrationEditor& editor, StatusView& view)
    : core_(core), editor_(editor), view_(view)
{
}

void StatusRefresh::TimerUpdateTimer()
{
    // A nested tick, such as timers firing inside a handler's wait, returns at once instead of
    // running the steps twice over the same view.
    if (busy_)
        return;
    busy_ = true;
    try {
        UpdateStatus();
    } catch (...) {
        Notifier().Beep();
    }
    busy_ = false;
}

void StatusRefresh::Fail(const char* text)
{
    core_.Events().Put(text, EK_SYSTEM);
    Notifier().Beep();
}

void StatusRefresh::TrayFail()
{
    core_.Events().Put(kTrayError, EK_SYSTEM);
    // The event is logged once, because UpdateTray and UpdateUnits test this flag before any
    // further tray call.
    TrayFailed = true;
}

void StatusRefresh::UpdateStatus()
{
    UpdateButtons();
    UpdateTray();
    UpdateUnits();
    UpdateEquipmentState();
}

void StatusRefresh::UpdateButtons()
{
    try {
        view_.SetDoserButtonsEnabled(core_.WorkConnected());
        view_.SetCalibrationButtonsEnabled(editor_.LoadedFlag());
    } catch (const std::exception&) {
        Fail("Ошибка в TimerUpdateTimer (1).");
    }
}

int StatusRefresh::TrayImageFor(bool anyRunning, TDateTime now)
{
    if (!anyRunning)
        return kTrayStopped;
    // Alternating images between odd and even seconds makes the tray icon blink while any unit
    // runs; second 7, for example, gives kTrayOdd.
    return DecodeDateTime(now).Second % 2 == 1 ? kTrayOdd : kTrayEven;
}

void StatusRefresh::UpdateTray()
{
    if (TrayFailed)
        return;
    try {
        bool anyRunning = false;
        for (const auto& unit : core_.Controllers)
            anyRunning = anyRunning || (unit && unit->Running.load());
        if (!view_.SetTrayImage(TrayImageFor(anyRunning, core_.GetClock().Now())))
            TrayFail();
    } catch (const std::exception&) {
        Fail("Ошибка в TimerUpdateTimer (2).");
    }
}

std::string StatusRefresh::StatusText(const std::vector<std::string>& shortNames,
                                      const std::vector<std::string>& states)
{
    std::string text = kStatusHead;
    // The loop is bounded by both lists, so the empty entry that ends UnitShortNames and a states
    // list cut short by an exception are both handled. Four states give "A: x  B: y  C: z", then a
    // line break, then "D: w".
    for (size_t r = 0; r < states.size() && r < shortNames.size(); ++r) {
        if (r > 0)
            text += r % 3 != 0 ? "  " : "\n\r";
        text += shortNames[r] + ": " + states[r];
    }
    return text;
}

void StatusRefresh::UpdateUnits()
{
    // A null controller means the grid and the hint are left unchanged for this tick.
    for (const auto& unit : core_.Controllers)
        if (!unit)
            return;
    std::vector<std::string> states;
    try {
        for (int r = 0; r < UNIT_COUNT; ++r) {
            const UnitController& unit = *core_.Controllers[r];
            states.push_back(unit.Running.load() ? kRunning : kPaused);
            view_.SetStatusRow(r, states.back(), unit.CycleCounter.load(), unit.ErrorCount.load());
        }
    } catch (const std::exception&) {
        Fail("Ошибка в TimerUpdateTimer (7).");
    }
    try {
        // The hint is rewritten only in seconds divisible by kHintEverySeconds, such as 0, 5 and
        // 10, using the states gathered above.
        if (DecodeDateTime(core_.GetClock().Now()).Second % kHintEverySeconds == 0 && !TrayFailed &&
            !view_.SetTrayHint(StatusText(UnitShortNames(), states)))
            TrayFail();
    } catch (const std::exception&) {
        Fail("Ошибка в TimerUpdateTimer (8).");
    }
}

void StatusRefresh::UpdateEquipmentState()
{
    try {
        const int unit = view_.ChosenStateUnit();
        if (!core_.WorkConnected() || unit < 0)
            return;
        // The counter is raised before the read, so failed reads are counted too.
        ++StateQueries;
        std::vector<StateField> fields;
        std::string error;
        if (!ReadEquipmentState(core_.WorkConnection(), unit, fields, error)) {
            Fail("Ошибка в TimerUpdateTimer (4).");
            return;
        }
        view_.ShowEquipmentState(fields);
    } catch (const std::exception&) {
        Fail("Ошибка в TimerUpdateTimer.");
    }
}

} // namespace orvex
