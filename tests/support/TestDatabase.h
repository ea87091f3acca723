#pragma once
// A fresh database on the private test server, built from db/orvex.sql under a name of its
// own (the test program's name plus the process id), dropped again at the end.
// Without a test server (ORVEX_TEST_DB_HOST unset) Available() is false: skip the test.

#include <optional>
#include <string>
#include <vector>

struct st_mysql;

namespace orvex::test {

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
    // Why it is not available (no server, schema failed ...).
    const std::string& Error() const { return error_; }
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
    void Connect(const std::string& user, const std::string& password);

    st_mysql* admin_ = nullptr;
    std::string name_;
    std::string host_;
    std::string user_;
    std::string password_;
    std::string error_;
};

} // namespace orvex::test
