#pragma once
// The 250 ms refresh of the main window (TimerUpdateTimer / UpdateStatus) without the window:
// button states, tray image and hint, the status grid and the equipment state view. The window
// implements StatusView; tests record it.
//
// Threads: main thread only. Controller flags and counters are read without locks.

#include "Clock.h"
#include "EquipmentState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

class ServiceCore;
class CalibrationEditor;

class StatusView {
public:
    virtual ~StatusView() = default;
    virtual void SetDoserButtonsEnabled(bool enabled) = 0;
    virtual void SetCalibrationButtonsEnabled(bool enabled) = 0;
    // False when the tray refused the image or the hint.
    virtual bool SetTrayImage(int image) = 0;
    virtual bool SetTrayHint(const std::string& hint) = 0;
    // Status grid row of object index unit (grid row unit + 1).
    virtual void SetStatusRow(int unit, const std::string& state, int32_t cycles, int32_t errors) = 0;
    // Object index chosen on the equipment state page, -1 for none.
    virtual int ChosenStateUnit() const = 0;
    virtual void ShowEquipmentState(const std::vector<StateField>& fields) = 0;
};

class StatusRefresh {
public:
    static constexpr int kTrayStopped = 0;
    static constexpr int kTrayEven = 1;
    static constexpr int kTrayOdd = 2;
    static constexpr int kHintEverySeconds = 5;

    StatusRefresh(ServiceCore& core, const CalibrationEditor& editor, StatusView& view);

    // Once set, the tray image and hint are left alone for the life of the process.
    bool TrayFailed = false;
    // Equipment state queries run so far (the view queries only with a chosen unit).
    int64_t StateQueries = 0;

    // Skips a tick while an earlier one is still running (a wait on the doser page lets the
    // timers run inside a handler).
    void TimerUpdateTimer();
    void UpdateStatus();

    // Tray image for now: 0 with no unit running, else 2 in odd and 1 in even seconds.
    static int TrayImageFor(bool anyRunning, TDateTime now);
    // The three-line status text from the units' states ("Активен" / "Пауза").
    static std::string StatusText(const std::vector<std::string>& shortNames,
                                  const std::vector<std::string>& states);

private:
    void UpdateButtons();
    void UpdateTray();
    void UpdateUnits();
    void UpdateEquipmentState();
    void Fail(const char* text);
    void TrayFail();

    ServiceCore& core_;
    const CalibrationEditor& editor_;
    StatusView& view_;
    bool busy_ = false;
};

} // namespace orvex
