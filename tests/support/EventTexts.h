#pragma once
// Empties an event queue into the list of its texts, oldest first.

#include "Eventlog.h"

#include <string>
#include <vector>

namespace orvex::test {

inline std::vector<std::string> TakeTexts(TEventFIFO& events)
{
    std::vector<std::string> texts;
    TEventFIFO_Rec record;
    while (events.Get(record))
        texts.push_back(record.text);
    return texts;
}

} // namespace orvex::test
