/*
 * Gives each test program its own database named prefix_pid on a MariaDB server, but only after
 * CheckTestServer finds the marker database there. The constructor checks the server, then Connect
 * opens the admin connection, and Reset drops, recreates and selects the database and loads
 * db/orvex.sql through CreateFromSchema. Every failure is stored in check_ by Failed, where the
 * ORVEX_REQUIRE macros read it. Exec, Rows, Scalar and Count run queries on the same admin
 * connection and report errors to gtest, and the destructor drops the database.
 */
#include "TestDatabase.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvex::test {

namespace {

void SplitHost(const std::string& host, std::string& name, unsigned& port)
{
    const auto colon = host.rfind(':');
    name = colon == std::string::npos ? host : host.substr(0, colon);
    port = colon == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(host.substr(colon + 1)));
}

// The statements of the schema script, without the lines that pick the database "orvex".
std::vector<std::string> SchemaStatements(const std::string& path)
{
    std::vector<std::string> statements = ScriptStatements(path);
    // These statements are removed so that the schema loads into the per-test database selected by
    // Reset and not into "orvex"; rfind(x, 0) == 0 tests whether sql starts with x.
    std::erase_if(statements, [](const std::string& sql) {
        return sql.rfind("CREATE DATABASE", 0) == 0 || sql.rfind("USE ", 0) == 0;
    });
    return statements;
}

} // namespace

std::vector<std::string> ScriptStatements(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> statements;
    std::string line, current;
    while (std::getline(in, line)) {
        // Comment lines are skipped everywhere, but blank lines only between statements. Text
        // after the last line ending in ";" is dropped.
        if (line.rfind("--", 0) == 0 || (current.empty() && line.empty()))
            continue;
        current += line + "\n";
        if (!line.empty() && line.back() == ';') {
            statements.push_back(current);
            current.clear();
        }
    }
    return statements;
}

TestServerCheck CheckTestServer(const std::string& host, const std::string& user, const std::string& password)
{
    using Verdict = TestServerCheck::Verdict;
    std::string name;
    unsigned port = 0;
    SplitHost(host, name, port);
    MYSQL* handle = mysql_init(nullptr);
    const unsigned timeoutSeconds = 10;
    // A ten-second connect timeout turns an unreachable host into a Fail verdict instead of a
    // hang.
    mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeoutSeconds);
    TestServerCheck check;
    if (mysql_real_connect(handle, name.c_str(), user.c_str(), password.c_str(), nullptr, port, nullptr, 0) ==
        nullptr) {
        check = {Verdict::Fail, "cannot reach the test server " + host + ": " + mysql_error(handle)};
    } else {
        const std::string sql =
            std::string("select 1 from information_schema.SCHEMATA where SCHEMA_NAME = '") + kTestServerMark + "'";
        // A result is fetched only after the query succeeds, so rows is null both when the query
        // fails and when storing its result fails.
        MYSQL_RES* rows = mysql_query(handle, sql.c_str()) == 0 ? mysql_store_result(handle) : nullptr;
        if (rows == nullptr)
            check = {Verdict::Fail, "cannot ask the test server " + host + ": " + mysql_error(handle)};
        else if (mysql_num_rows(rows) == 0)
            check = {Verdict::Skip,
                     "the server " + host + " has no database " + kTestServerMark +
                         ", so the test run did not start it (scripts/mariadb-local marks its test servers)"};
        else
            check = {Verdict::Usable, {}};
        if (rows != nullptr)
            mysql_free_result(rows);
    }
    mysql_close(handle);
    return check;
}

const TestServerCheck& CheckTestServer()
{
    // A function-local static, so the server is asked only on the first call. Without
    // ORVEX_TEST_DB_HOST it gives Skip without connecting.
    static const TestServerCheck check =
        HaveTestDatabase() ? CheckTestServer(TestDbHost(), TestDbUser(), TestDbPassword())
                           : TestServerCheck{TestServerCheck::Verdict::Skip, "ORVEX_TEST_DB_HOST is not set"};
    return check;
}

std::string TestDatabase::Host()
{
    return TestDbHost();
}
std::string TestDatabase::User()
{
    return TestDbUser();
}
std::string TestDatabase::Password()
{
    return TestDbPassword();
}

// Adding the pid keeps apart the databases of test programs that run side by side on one server.
TestDatabase::TestDatabase(const std::string& prefix) : name_(prefix + "_" + std::to_string(getpid())), host_(Host())
{
    check_ = CheckTestServer();
    if (check_.verdict == TestServerCheck::Verdict::Usable)
        Connect(User(), Password());
}

TestDatabase::TestDatabase(const std::string& prefix, const std::string& host)
    : name_(prefix + "_" + std::to_string(getpid())),
      host_(host)
{
    check_ = CheckTestServer(host, "root", "");
    if (check_.verdict == TestServerCheck::Verdict::Usable)
        Connect("root", "");
}

// Returns false so that callers can write return Failed(...) in one step.
bool TestDatabase::Failed(const std::string& why)
{
    check_ = {TestServerCheck::Verdict::Fail, why};
    return false;
}

void TestDatabase::Connect(const std::string& user, const std::string& password)
{
    user_ = user;
    password_ = password;
    MYSQL* handle = mysql_init(nullptr);
    std::string host;
    unsigned port = 0;
    SplitHost(host_, host, port);
    if (mysql_real_connect(handle, host.c_str(), user.c_str(), password.c_str(), nullptr, port, nullptr, 0) ==
        nullptr) {
        Failed(mysql_error(handle));
        mysql_close(handle);
        return;
    }
    // admin_ is set before Reset because Reset sends its queries through it. If Reset fails, the
    // handle is closed and nulled, so Available() is false and the destructor drops nothing.
    admin_ = handle;
    if (!Reset()) {
        mysql_close(admin_);
        admin_ = nullptr;
    }
}

TestDatabase::~TestDatabase()
{
    if (admin_ == nullptr)
        return;
    const std::string drop = "DROP DATABASE IF EXISTS `" + name_ + "`";
    mysql_query(admin_, drop.c_str());
    mysql_close(admin_);
}

bool TestDatabase::Reopen()
{
    if (admin_ != nullptr)
        mysql_close(admin_);
    admin_ = nullptr;
    MYSQL* handle = mysql_init(nullptr);
    std::string host;
    unsigned port = 0;
    SplitHost(host_, host, port);
    // Uses the user and password that Connect saved and names name_ as the default database. On
    // failure admin_ stays null.
    if (mysql_real_connect(handle, host.c_str(), user_.c_str(), password_.c_str(), name_.c_str(), port, nullptr, 0) ==
        nullptr) {
        Failed(mysql_error(handle));
        mysql_close(handle);
        return false;
    }
    admin_ = handle;
    return true;
}

bool TestDatabase::Reset()
{
    const std::string drop = "DROP DATABASE IF EXISTS `" + name_ + "`";
    const std::string create = "CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4";
    // The order is drop, create, select. The select is needed because the schema statements no
    // longer contain USE and must land in this database.
    if (mysql_query(admin_, drop.c_str()) != 0 || mysql_query(admin_, create.c_str()) != 0 ||
        mysql_select_db(admin_, name_.c_str()) != 0)
        return Failed(mysql_error(admin_));
    return CreateFromSchema();
}

bool TestDatabase::Clear()
{
    if (admin_ == nullptr)
        return false;
    std::vector<std::string> tables;
    // If listing the tables fails, tables stays empty, and the method ends in the "has no tables"
    // failure below.
    if (mysql_query(admin_, "show tables") == 0) {
        if (MYSQL_RES* rows = mysql_store_result(admin_)) {
            while (MYSQL_ROW row = mysql_fetch_row(rows))
                tables.emplace_back(row[0]);
            mysql_free_result(rows);
        }
    }
    for (const auto& table : tables) {
        const std::string sql = "delete from `" + table + "`";
        if (mysql_query(admin_, sql.c_str()) != 0)
            return Failed(mysql_error(admin_));
    }
    for (const auto& sql : SchemaStatements(SourceDir() + "/db/orvex.sql")) {
        // Only the INSERT statements of the schema run again, which restores the rows the schema
        // puts in its tables.
        if (sql.rfind("INSERT", 0) == 0 && mysql_query(admin_, sql.c_str()) != 0)
            return Failed(mysql_error(admin_));
    }
    return !tables.empty() || Failed("the test database " + name_ + " has no tables");
}

bool TestDatabase::CreateFromSchema()
{
    const auto statements = SchemaStatements(SourceDir() + "/db/orvex.sql");
    if (statements.empty())
        return Failed("db/orvex.sql has no statements");
    for (const auto& sql : statements) {
        if (mysql_query(admin_, sql.c_str()) != 0)
            return Failed(std::string("db/orvex.sql does not load: ") + mysql_error(admin_) + " in: " + sql);
    }
    return true;
}

void TestDatabase::Exec(const std::string& sql)
{
    // A failed ASSERT_ returns from Exec only; the calling test goes on but is marked failed.
    ASSERT_NE(admin_, nullptr);
    ASSERT_EQ(mysql_query(admin_, sql.c_str()), 0) << mysql_error(admin_) << " in: " << sql;
    // Fetching and freeing any result set keeps the connection ready for the next query after a
    // statement that returns rows.
    if (MYSQL_RES* rows = mysql_store_result(admin_))
        mysql_free_result(rows);
}

std::vector<std::string> TestDatabase::Rows(const std::string& sql)
{
    std::vector<std::string> out;
    if (admin_ == nullptr || mysql_query(admin_, sql.c_str()) != 0) {
        // ADD_FAILURE does not stop the test, which goes on with an empty list.
        ADD_FAILURE() << (admin_ ? mysql_error(admin_) : "no database") << " in: " << sql;
        return out;
    }
    MYSQL_RES* rows = mysql_store_result(admin_);
    if (rows == nullptr)
        return out;
    const unsigned fields = mysql_num_fields(rows);
    while (MYSQL_ROW row = mysql_fetch_row(rows)) {
        std::ostringstream line;
        for (unsigned i = 0; i < fields; ++i)
            line << (i ? "|" : "") << (row[i] ? row[i] : "NULL");
        out.push_back(line.str());
    }
    mysql_free_result(rows);
    return out;
}

std::optional<std::string> TestDatabase::Scalar(const std::string& sql)
{
    if (admin_ == nullptr || mysql_query(admin_, sql.c_str()) != 0) {
        ADD_FAILURE() << (admin_ ? mysql_error(admin_) : "no database") << " in: " << sql;
        return std::nullopt;
    }
    MYSQL_RES* rows = mysql_store_result(admin_);
    if (rows == nullptr)
        return std::nullopt;
    std::optional<std::string> value;
    // Only the first column of the first row is read; any further rows are discarded.
    if (MYSQL_ROW row = mysql_fetch_row(rows); row != nullptr && row[0] != nullptr)
        value = row[0];
    mysql_free_result(rows);
    return value;
}

long long TestDatabase::Count(const std::string& table)
{
    const auto value = Scalar("select count(*) from `" + table + "`");
    // Returns -1 when the count query failed, which Scalar has already reported.
    return value ? std::stoll(*value) : -1;
}

} // namespace orvex::test
