#pragma once
// What the viewer's tests share: the private server's login and rows made for the test.

#include "DatabaseSuite.h"
#include "TimeRange.h"
#include "ViewerLogin.h"

#include <memory>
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

// The moment of "yyyy-mm-dd hh:nn[:ss]"; fails the test for any other text.
inline TDateTime Moment(const std::string& text)
{
    TDateTime value = 0;
    EXPECT_TRUE(ParseMomentText(text, value)) << text;
    return value;
}

// A suite on a fresh database with the viewer's own connection to it (conn_), opened for each test.
template <typename Suite> class ViewerSuite : public DatabaseSuite<Suite, Between::Clear> {
protected:
    void SetUp() override
    {
        DatabaseSuite<Suite, Between::Clear>::SetUp();
        if (!this->Ready())
            return;
        conn_ = std::make_unique<Database>(this->db_->Name());
        ApplyLogin(*conn_, TestLogin());
        ASSERT_TRUE(conn_->Open()) << conn_->LastError();
    }

    std::unique_ptr<Database> conn_;
    std::string error_;
};

// One row per minute in table from start for count minutes: column = first + minute index
// (so each row's value tells its minute).
inline void FillMinutes(TestDatabase& db, const std::string& table, const std::string& column, const std::string& start,
                        int count, int first = 0)
{
    db.Exec("INSERT INTO " + table + " (RecMoment, " + column + ") SELECT '" + start + "' + INTERVAL seq MINUTE, " +
            std::to_string(first) + " + seq FROM seq_0_to_" + std::to_string(count - 1));
}

} // namespace orvex::test
