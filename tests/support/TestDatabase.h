#pragma once
// A fresh database on the private test server, built from db/orvex.sql under a name of its
// own (the test program's name plus the process id), dropped again at the end.
// The tests change only a server that the test run started: one that carries the database
// kTestServerMark, which scripts/mariadb-local creates on the servers it starts for tests.
// Without ORVEX_TEST_DB_HOST, or on a server without the mark, a test skips; with the variable
// set, a server it cannot reach or a schema that does not load fails it.

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

struct st_mysql;

namespace orvex::test {

inline constexpr const char* kTestServerMark = "orvex_test_suite_mark";

// Whether a test may use a database server.
struct TestServerCheck {
    enum class Verdict { Usable, Skip, Fail };
    Verdict verdict = Verdict::Fail;
    std::string why;
};

// The server in ORVEX_TEST_DB_HOST, asked once per process.
const TestServerCheck& CheckTestServer();
// Any server, e.g. one a test started itself with scripts/mariadb-local.
TestServerCheck CheckTestServer(const std::string& host, const std::string& user, const std::string& password);

// Ends the current test unless check is Usable: skipped (noted as missing the database), or failed.
#define ORVEX_REQUIRE_USABLE(check)                                                                                    \
    do {                                                                                                               \
        const ::orvex::test::TestServerCheck& orvexCheck_ = (check);                                                   \
        if (orvexCheck_.verdict == ::orvex::test::TestServerCheck::Verdict::Fail) {                                    \
            FAIL() << orvexCheck_.why;                                                                                 \
        }                                                                                                              \
        if (orvexCheck_.verdict == ::orvex::test::TestServerCheck::Verdict::Skip) {                                    \
            GTEST_SKIP() << ::orvex::test::MissingNeed("database", orvexCheck_.why);                                   \
        }                                                                                                              \
    } while (0)
// For tests that change the test server themselves (the programs' own database "orvex").
#define ORVEX_REQUIRE_TEST_SERVER() ORVEX_REQUIRE_USABLE(::orvex::test::CheckTestServer())
// For tests on a TestDatabase.
#define ORVEX_REQUIRE_DATABASE(db) ORVEX_REQUIRE_USABLE((db).Check())

// The statements of an SQL script, one per line ending in ";", without "--" comment lines.
std::vector<std::string> ScriptStatements(const std::string& path);

class TestDatabase {
public:
    // prefix: a short name for the database, e.g. "db_queue"; letters, digits and "_".
    explicit TestDatabase(const std::string& prefix);
    // On another server than the private test server ("127.0.0.1:PORT", root, no password).
    TestDatabase(const std::string& prefix, const std::string& host);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    bool Available() const { return admin_ != nullptr; }
    // Usable, or why not: Skip (no marked test server) or Fail (unreachable, schema failed ...).
    const TestServerCheck& Check() const { return check_; }
    const std::string& Error() const { return check_.why; }
    const std::string& Name() const { return name_; }

    // Settings of the private server as the service takes them.
    static std::string Host();
    static std::string User();
    static std::string Password();
    // The server this database lives on.
    const std::string& ServerHost() const { return host_; }

    // Runs a statement in this database; fails the current test on error.
    void Exec(const std::string& sql);
    // First column of the first row as text (nullopt for NULL or no row); fails on error.
    std::optional<std::string> Scalar(const std::string& sql);
    // Every row, fields joined with "|" ("NULL" for NULL).
    std::vector<std::string> Rows(const std::string& sql);
    long long Count(const std::string& table);

    // Opens the admin connection afresh (after the server was restarted); keeps the data.
    bool Reopen();
    // Empties every table and gives the state tables their row again, as the schema does:
    // much faster than Reset between the tests of one program.
    bool Clear();
    // Drops and recreates the database from the schema (between tests of one program).
    bool Reset();

private:
    bool CreateFromSchema();
    bool Failed(const std::string& why);
    void Connect(const std::string& user, const std::string& password);

    st_mysql* admin_ = nullptr;
    std::string name_;
    std::string host_;
    std::string user_;
    std::string password_;
    TestServerCheck check_;
};

} // namespace orvex::test
