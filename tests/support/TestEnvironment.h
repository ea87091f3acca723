#pragma once
// Where the tests find the source tree, the built programs and the private MariaDB
// that scripts/test starts.

#include <string>

namespace orvex::test {

std::string SourceDir();
std::string BinDir();

// True when scripts/test (or a developer) names a private server for the tests. Whether a test
// may change it is for CheckTestServer() (TestDatabase.h) to say.
bool HaveTestDatabase();
// "127.0.0.1:PORT" as the service's host setting takes it.
std::string TestDbHost();
std::string TestDbUser();
std::string TestDbPassword();
// The private server for the mariadb command line client: "-h HOST [-P PORT] -u USER".
std::string TestDbClientArguments();

// A test skips because the run lacks something it needs ("database", "root"): returns why for
// GTEST_SKIP() and appends "need: why" to the file named in ORVEX_TEST_SKIP_LOG, where
// scripts/test finds the skips that must not happen under it.
//   GTEST_SKIP() << MissingNeed("root", "starts a program as another user");
std::string MissingNeed(const std::string& need, const std::string& why);

} // namespace orvex::test
