#pragma once
// Where the tests find the source tree, the built programs and the private MariaDB
// that scripts/test starts.

#include <string>

namespace orvex::test {

std::string SourceDir();
std::string BinDir();

// True when scripts/test (or a developer) has started a private server for the tests.
bool HaveTestDatabase();
// "127.0.0.1:PORT" as the service's host setting takes it.
std::string TestDbHost();
std::string TestDbUser();
std::string TestDbPassword();
// The private server for the mariadb command line client: "-h HOST [-P PORT] -u USER".
std::string TestDbClientArguments();

} // namespace orvex::test
