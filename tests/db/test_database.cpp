// The connection itself: host with port, session settings, one statement per call, texts in
// utf8mb4, and the difference between a refused statement and a lost connection.

#include "Database.h"
#include "DatabaseSuite.h"
#include "Utils.h"

#include <gtest/gtest.h>

namespace orvex::test {
namespace {

class DatabaseTest : public DatabaseSuite<DatabaseTest> {
public:
    static constexpr const char* kDatabasePrefix = "db_conn";

protected:
    // Each call writes a "Name=value" line into the work's parameter list; the first test relies
    // on this to find the host on the second line.
    void Configure(Database& work, const std::string& host, const std::string& user, const std::string& password)
    {
        SetConnectionParam(work.Params, "HostName", host);
        SetConnectionParam(work.Params, "User_Name", user);
        SetConnectionParam(work.Params, "Password", password);
    }
    // Gives the first column of the first row, or "<null>" when there is no row, no column or an
    // SQL NULL, so a failed select fails the expectation here and the caller compares against
    // "<null>" instead of crashing.
    std::string Field(Database& work, const std::string& sql)
    {
        SqlResult result;
        EXPECT_EQ(work.Select(sql, result), SqlStatus::Ok) << work.LastError();
        if (result.Rows.empty() || result.Rows[0].empty() || !result.Rows[0][0])
            return "<null>";
        return *result.Rows[0][0];
    }
};

TEST_F(DatabaseTest, ParameterLinesAndSessionSettings)
{
    Database work(db_->Name());
    Configure(work, TestDatabase::Host(), TestDatabase::User(), TestDatabase::Password());
    // Five lines: the three written by Configure plus those the constructor puts in, among them
    // Database, checked two lines down.
    EXPECT_EQ(work.Params.size(), 5u);
    EXPECT_EQ(work.Params[1], "HostName=" + TestDatabase::Host());
    EXPECT_EQ(work.Param("Database"), db_->Name());
    ASSERT_TRUE(work.Open()) << work.LastError();
    EXPECT_EQ(Field(work, "select database()"), db_->Name());
    EXPECT_EQ(Field(work, "select @@character_set_connection"), "utf8mb4");
    // locate gives 0 when the mode is absent, so backslash escapes stay in force for the session.
    EXPECT_EQ(Field(work, "select locate('NO_BACKSLASH_ESCAPES', @@session.sql_mode)"), "0");
    EXPECT_EQ(Field(work, "select @@autocommit"), "1");
}

TEST_F(DatabaseTest, OneStatementPerCallAndQuotedTextsStayTexts)
{
    Database work(db_->Name());
    Configure(work, TestDatabase::Host(), TestDatabase::User(), TestDatabase::Password());
    ASSERT_TRUE(work.Open());
    // Two statements in one call are refused, yet the connection stays open: a refused statement
    // is not a lost connection.
    EXPECT_EQ(work.Execute("insert into setup values ('A', '1'); delete from setup"), SqlStatus::Failed);
    EXPECT_TRUE(work.Connected());
    // Quote, semicolon, comment marker, backslash and double quote: the text comes back unchanged
    // only if SqlQuote escapes each of them.
    const std::string text = "Секция №1 'x'; delete from setup; -- \\ \"";
    ASSERT_EQ(work.Execute("insert into setup values ('K', " + SqlQuote(text) + ")"), SqlStatus::Ok)
        << work.LastError();
    ASSERT_EQ(work.Execute("insert into setup values ('N', NULL)"), SqlStatus::Ok);
    SqlResult result;
    // Ordered by name, so the 'K' row is first and the 'N' row second, whose NULL comes back as
    // nullopt.
    ASSERT_EQ(work.Select("select ConstName, ConstVal from setup order by ConstName", result), SqlStatus::Ok);
    EXPECT_EQ(result.Columns, (std::vector<std::string>{"ConstName", "ConstVal"}));
    // The lookup ignores case; an unknown column gives -1.
    EXPECT_EQ(result.ColumnIndex("constval"), 1);
    EXPECT_EQ(result.ColumnIndex("Rez"), -1);
    ASSERT_EQ(result.Rows.size(), 2u);
    EXPECT_EQ(result.Rows[0][1], SqlVariant(text));
    EXPECT_EQ(result.Rows[1][1], std::nullopt);
}

TEST_F(DatabaseTest, OpeningFailuresNeverShowThePassword)
{
    struct Case {
        std::string host, user, password;
    };
    // Port 1 refuses the connection; the second case is an unknown user. Neither error message may
    // contain the password.
    const std::vector<Case> cases{
        {"127.0.0.1:1", TestDatabase::User(), "TopSecret1"},
        {TestDatabase::Host(), "nobody_here", "TopSecret2"},
    };
    for (const auto& c : cases) {
        Database work(db_->Name());
        Configure(work, c.host, c.user, c.password);
        EXPECT_FALSE(work.Open()) << c.host;
        EXPECT_FALSE(work.Connected());
        EXPECT_FALSE(work.LastError().empty());
        EXPECT_EQ(work.LastError().find(c.password), std::string::npos) << work.LastError();
    }
}

TEST_F(DatabaseTest, LostConnectionIsToldApartAndClosesTheHandle)
{
    Database work(db_->Name());
    Configure(work, TestDatabase::Host(), TestDatabase::User(), TestDatabase::Password());
    ASSERT_TRUE(work.Open());
    EXPECT_EQ(work.Execute("insert into no_such_table values (1)"), SqlStatus::Failed);
    EXPECT_TRUE(work.Connected());
    const std::string id = Field(work, "select connection_id()");
    // Killing the session through the suite's own connection makes the work's next call meet a
    // lost connection.
    db_->Exec("kill connection " + id);
    EXPECT_EQ(work.Execute("insert into setup values ('A', '1')"), SqlStatus::ConnectionLost);
    EXPECT_TRUE(Database::IsConnectionLoss(work.LastErrorCode())) << work.LastErrorCode();
    EXPECT_FALSE(work.Connected());
    // Once lost, the handle stays closed and calls fail without reconnecting until Open is called
    // again.
    EXPECT_EQ(work.Execute("insert into setup values ('A', '1')"), SqlStatus::ConnectionLost);
    ASSERT_TRUE(work.Open());
    EXPECT_EQ(work.Execute("insert into setup values ('A', '1')"), SqlStatus::Ok);
    // One row: the inserts at 465 and 509 never landed.
    EXPECT_EQ(db_->Count("setup"), 1);
}

} // namespace
} // namespace orvex::test
