#pragma once
// The operator pages' share of the 250 ms refresh (TimerUpdateTimer): the button states of the
// calibration and doser pages (step 1) and the equipment state view (step 4). The tray and the
// status grid are ServiceMain::UpdateStatus. Main thread only.

#include "EquipmentState.h"

#include <functional>
#include <vector>

namespace orvex {

class ServiceCore;
class CalibrationEditor;

// Step 1: "Прочитать" / "Записать" enabled while the work connection is open; "Добавить",
// "Удалить", "Применить" while the calibration editor holds a loaded signal. A failure puts
// "Ошибка в TimerUpdateTimer (1)." and beeps.
void UpdatePageButtons(ServiceCore& core, const CalibrationEditor& editor,
                       const std::function<void(bool doserEnabled, bool calibrationEnabled)>& show);

// Step 4: with the work connection open and a unit chosen (chosenUnit >= 0), the first row of
// its state table. A failed query or value puts "Ошибка в TimerUpdateTimer (4)." and beeps;
// a failure of show "Ошибка в TimerUpdateTimer.". True when a query ran.
bool UpdateEquipmentState(ServiceCore& core, int chosenUnit,
                          const std::function<void(const std::vector<StateField>& fields)>& show);

} // namespace orvex
