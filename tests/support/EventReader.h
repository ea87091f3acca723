#pragma once
// Reading the events a test caused: every text waiting in an event queue (the service's own by
// default), taken out so that the next check starts empty.

#include "Eventlog.h"

#include <algorithm>
#include <string>
#include <vector>

namespace orvex::test {

inline std::vector<std::string> TakeEvents(TEventFIFO& events = EventFIFO())
{
    std::vector<std::string> texts;
    TEventFIFO_Rec record;
    while (events.Get(record))
        texts.push_back(record.text);
    return texts;
}

inline bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace orvex::test
