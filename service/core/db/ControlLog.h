#pragma once
// The journal's sequence state: NPP tells entries of the same moment apart. Shared by every
// caller of Add_log_record; one lock around the rule.

#include "Clock.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace orvex {

class ControlLog {
public:
    // LastLogMoment = now, LastLogNpp = 0 (at the main window's construction).
    void Reset(TDateTime now);

    // NPP for an entry at now: the millisecond of now, plus 1 when now and the previous entry
    // fall in the same thousandth of a day and had the same value. Updates the state.
    int32_t NextNpp(TDateTime now);

    // The INSERT of one control_log row.
    static std::string BuildStatement(TDateTime now, int32_t npp, const std::string& messageText,
                                      const std::string& messageKind, int32_t section, const std::string& objectName);

private:
    std::mutex mutex_;
    TDateTime lastLogMoment_ = 0;
    int32_t lastLogNpp_ = 0;
};

} // namespace orvex
