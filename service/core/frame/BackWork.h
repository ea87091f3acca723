#pragma once
// The auto-hide and auto-start sequence of the main window: once the work connection is open,
// one step every 750 ms; the window hides at step 2 and the controllers are toggled one by one
// at steps 5..15, the flotation panel last. It runs once per process. Main thread only.

#include <functional>

namespace orvex {

class BackWork {
public:
    static constexpr int kLastStep = 15;
    static constexpr int kDoneStep = 20;
    static constexpr int kHideStep = 2;

    struct Actions {
        std::function<void()> Hide;                // event "## Скрытый режим ##", minimise, hide
        std::function<void(int unitIndex)> Toggle; // the unit's Start/Stop button
    };

    // One tick of the timer. Nothing happens (the step does not advance) while the work
    // connection is closed; after step 15 the step stays at 20.
    void TimerBackWorkTimer(bool workConnected, bool autoHide, bool autoStart, const Actions& actions);

    // The object index toggled at step, or -1 when the step toggles nothing.
    static int UnitAtStep(int step);

    int BackWorkStep = 0;
};

} // namespace orvex
