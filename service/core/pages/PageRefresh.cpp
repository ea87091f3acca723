/*
 * Runs two steps of the periodic page refresh. UpdatePageButtons passes two flags to the view:
 * whether the work connection is open and whether the calibration editor has a loaded signal.
 * UpdateEquipmentState reads the chosen unit's state and hands the fields to the view callback.
 * Failures are not passed on to the caller: Fail writes them to the event list as system events
 * and beeps.
 */
#include "PageRefresh.h"

#include "CalibrationEditor.h"
#include "Eventlog.h"
#include "ServiceCore.h"
#include "UserNotifier.h"

#include <exception>

namespace orvex {

namespace {

// This is the shared failure path. The text is logged before the beep.
void Fail(ServiceCore& core, const char* text)
{
    PutEventTo(core.Events(), text, EK_SYSTEM);
    Notifier().Beep();
}

} // namespace

void UpdatePageButtons(ServiceCore& core, const CalibrationEditor& editor, const std::function<void(bool, bool)>& show)
{
    try {
        show(core.WorkConnected(), editor.LoadedFlag());
    } catch (const std::exception&) {
        Fail(core, "Ошибка в TimerUpdateTimer (1).");
    }
}

bool UpdateEquipmentState(ServiceCore& core, int chosenUnit,
                          const std::function<void(const std::vector<StateField>&)>& show)
{
    if (!core.WorkConnected() || chosenUnit < 0)
        return false;
    std::vector<StateField> fields;
    std::string error;
    if (!ReadEquipmentState(core.WorkConnection(), chosenUnit, fields, error)) {
        Fail(core, "Ошибка в TimerUpdateTimer (4).");
        // The result is true here as well, so it only tells that a read was tried with an open
        // connection and a chosen unit.
        return true;
    }
    // Only exceptions derived from std::exception thrown by show are caught; any others go on to
    // the caller.
    try {
        show(fields);
    } catch (const std::exception&) {
        Fail(core, "Ошибка в TimerUpdateTimer.");
    }
    return true;
}

} // namespace orvex
