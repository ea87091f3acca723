/*
 * Advances a step counter once per tick while the work connection is open. The window hides at
 * kHideStep, and UnitAtStep decides which unit each odd step from 5 to 15 toggles.
 */
#include "BackWork.h"

#include "ServiceCore.h"

namespace orvex {

int BackWork::UnitAtStep(int step)
{
    switch (step) {
    case 5:
        return UNIT_PUO1;
    case 7:
        return UNIT_PUO2;
    case 9:
        return UNIT_PUO3;
    case 11:
        return UNIT_PUG;
    case 13:
        return UNIT_PKN;
    case 15:
        return UNIT_PUF;
    default:
        return -1;
    }
}

void BackWork::TimerBackWorkTimer(bool workConnected, bool autoHide, bool autoStart, const Actions& actions)
{
    if (!workConnected)
        return;
    ++BackWorkStep;
    if (BackWorkStep > kLastStep) {
        // After step 15 the counter is set to 20. Every later tick raises it to 21, which again
        // exceeds kLastStep, so it settles back at 20 and nothing more happens.
        BackWorkStep = kDoneStep;
        return;
    }
    if (BackWorkStep == kHideStep) {
        if (autoHide && actions.Hide)
            actions.Hide();
        return;
    }
    const int unit = UnitAtStep(BackWorkStep);
    if (unit >= 0 && autoStart && actions.Toggle)
        actions.Toggle(unit);
}

} // namespace orvex
