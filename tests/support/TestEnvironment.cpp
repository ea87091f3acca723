#include "TestEnvironment.h"

#include <cstdlib>

namespace orvex::test {

namespace {
std::string EnvOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value ? value : fallback;
}
} // namespace

std::string SourceDir() { return EnvOr("ORVEX_SOURCE_DIR", ORVEX_SOURCE_DIR_DEFAULT); }
std::string BinDir() { return EnvOr("ORVEX_BIN_DIR", ""); }

bool HaveTestDatabase() { return std::getenv("ORVEX_TEST_DB_HOST") != nullptr; }
std::string TestDbHost() { return EnvOr("ORVEX_TEST_DB_HOST", "127.0.0.1"); }
std::string TestDbUser() { return EnvOr("ORVEX_TEST_DB_USER", "root"); }
std::string TestDbPassword() { return EnvOr("ORVEX_TEST_DB_PASSWORD", ""); }

std::string TestDbClientArguments()
{
    const std::string host = TestDbHost();
    const size_t colon = host.find(':');
    std::string args = "-h " + host.substr(0, colon);
    if (colon != std::string::npos)
        args += " -P " + host.substr(colon + 1);
    return args + " -u " + TestDbUser();
}

} // namespace orvex::test
