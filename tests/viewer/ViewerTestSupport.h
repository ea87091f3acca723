#pragma once
// What the viewer's tests share: the private server's login and rows made for the test.

#include "TestDatabase.h"
#include "ViewerLogin.h"

#include <string>

namespace orvex::test {

inline ViewerLogin TestLogin()
{
    ViewerLogin login;
    login.HostName = TestDatabase::Host();
    login.Login = TestDatabase::User();
    login.Password = TestDatabase::Password();
    return login;
}

// One row per minute in table from start for count minutes: column = first + minute index
// (so each row's value tells its minute).
inline void FillMinutes(TestDatabase& db, const std::string& table, const std::string& column,
                        const std::string& start, int count, int first = 0)
{
    db.Exec("INSERT INTO " + table + " (RecMoment, " + column + ") SELECT '" + start + "' + INTERVAL seq MINUTE, " +
            std::to_string(first) + " + seq FROM seq_0_to_" + std::to_string(count - 1));
}

} // namespace orvex::test
