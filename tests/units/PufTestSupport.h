#pragma once
// Shared bits of the flotation tests: events taken from the service's queue, and the work
// connection opened on a test database.

#include "Database.h"
#include "Eventlog.h"
#include "TestDatabase.h"
#include "Utils.h"

#include <string>
#include <vector>

namespace orvex::test {

// Takes every event waiting in the service's queue.
inline std::vector<std::string> TakeEvents()
{
    std::vector<std::string> texts;
    TEventFIFO_Rec record;
    while (EventFIFO().Get(record))
        texts.push_back(record.text);
    return texts;
}

inline bool HasEvent(const std::vector<std::string>& events, const std::string& text)
{
    for (const auto& e : events)
        if (e == text)
            return true;
    return false;
}

// Opens a work connection on the test database.
inline bool OpenWork(Database& work)
{
    SetConnectionParam(work.Params, "HostName", TestDatabase::Host());
    SetConnectionParam(work.Params, "User_Name", TestDatabase::User());
    SetConnectionParam(work.Params, "Password", TestDatabase::Password());
    return work.Open();
}

} // namespace orvex::test
