#include "TestEnvironment.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orvex::test {

namespace {
std::string EnvOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value ? value : fallback;
}
} // namespace

std::string SourceDir()
{
    return EnvOr("ORVEX_SOURCE_DIR", ORVEX_SOURCE_DIR_DEFAULT);
}
std::string BinDir()
{
    return EnvOr("ORVEX_BIN_DIR", "");
}

bool HaveTestDatabase()
{
    return std::getenv("ORVEX_TEST_DB_HOST") != nullptr;
}
// Without a test server, a port where nothing listens: a test that connects by mistake meets
// no server at all rather than one on the standard port.
std::string TestDbHost()
{
    return EnvOr("ORVEX_TEST_DB_HOST", "127.0.0.1:1");
}
std::string TestDbUser()
{
    return EnvOr("ORVEX_TEST_DB_USER", "root");
}
std::string TestDbPassword()
{
    return EnvOr("ORVEX_TEST_DB_PASSWORD", "");
}

std::string TestDbClientArguments()
{
    const std::string host = TestDbHost();
    const size_t colon = host.find(':');
    std::string args = "-h " + host.substr(0, colon);
    if (colon != std::string::npos)
        args += " -P " + host.substr(colon + 1);
    return args + " -u " + TestDbUser();
}

std::string MissingNeed(const std::string& need, const std::string& why)
{
    const char* log = std::getenv("ORVEX_TEST_SKIP_LOG");
    if (log != nullptr && *log != '\0') {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "?";
        const std::string line = need + ": " + name + ": " + why + "\n";
        // One write with O_APPEND: the test programs that ctest runs side by side share the file.
        const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    return "needs " + need + ": " + why;
}

} // namespace orvex::test
