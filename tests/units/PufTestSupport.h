#pragma once
// Shared bits of the flotation tests: the work connection opened on a test database.

#include "Database.h"
#include "EventReader.h"
#include "TestDatabase.h"
#include "Utils.h"

#include <string>
#include <vector>

namespace orvex::test {

// Opens a work connection on the test database.
inline bool OpenWork(Database& work)
{
    SetConnectionParam(work.Params, "HostName", TestDatabase::Host());
    SetConnectionParam(work.Params, "User_Name", TestDatabase::User());
    SetConnectionParam(work.Params, "Password", TestDatabase::Password());
    return work.Open();
}

} // namespace orvex::test
