/*
 * Checks CountProcesses, FindProcesses, IsProcessOf and ProgramFileOf against real child
 * processes. Each test copies /bin/sleep into a temporary folder under a name only it uses. It
 * forks children that exec that copy, waits until /proc shows the exec has happened, queries, and
 * then kills and reaps the children with Stop. The cases show what counts: only the exact full
 * path of the program file, even after that file is deleted, and only processes of the calling
 * user that are not zombies.
 */
#include "ProcessList.h"
#include "TempFolder.h"
#include "TestEnvironment.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvex;
using orvex::test::TempFolder;

namespace {

// A copy of sleep under a name of our own, so that only the test's processes carry it.
class Program {
public:
    // std::filesystem::copy_file with no options fails when the target exists, so each Program
    // needs a path not yet taken.
    explicit Program(const std::string& path) : path_(path)
    {
        std::filesystem::copy_file("/bin/sleep", path);
        // owner_all gives the owner read, write and execute, and execl needs execute.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Reads the /proc/<pid>/exe link. readlink does not end the text with a NUL, so the string is
// built from the returned length n. It returns empty when the link cannot be read, for example
// once the process has been reaped.
std::string ExeOf(pid_t pid)
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Starts path (as user uid when given) and waits until the child has become it.
pid_t Start(const std::string& path, uid_t uid = static_cast<uid_t>(-1))
{
    const pid_t pid = fork();
    if (pid == 0) {
        // setuid runs before exec, so the new program belongs to uid. Exit code 126 marks a setuid
        // failure, kept apart from 127, which marks a failed exec.
        if (uid != static_cast<uid_t>(-1) && setuid(uid) != 0)
            _exit(126);
        // The argument "30" keeps sleep alive for the whole test. argv[0] is the full path.
        execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Until exec completes, the child's exe link still names the test binary, so querying any
    // earlier would miss the new process.
    EXPECT_TRUE(orvex::test::WaitFor([&] { return ExeOf(pid) == path; }, std::chrono::seconds(30)))
        << "the started process did not exec " << path;
    return pid;
}

// waitpid reaps the killed child, so it leaves no zombie behind and later counts drop at once.
void Stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

TEST(CountProcesses, OnlyTheFullPathOfTheProgramFileCounts)
{
    TempFolder dir;
    TempFolder elsewhere;
    const Program program(dir.File("orvexProbe"));
    // The same program file under the same name in another folder: another program.
    const Program copy(elsewhere.File("orvexProbe"));
    EXPECT_EQ(CountProcesses(program.Path()), 0);
    const pid_t a = Start(program.Path());
    const pid_t b = Start(program.Path());
    const pid_t c = Start(copy.Path());
    // Every query that is not the exact full path finds nothing: the bare name, other letter case,
    // another folder, a "./" spelling of the same file, a shorter name, or the folder itself.
    const struct {
        std::string query;
        int count;
    } cases[] = {
        {program.Path(), 2},
        {copy.Path(), 1},
        {"orvexProbe", 0},
        {"ORVEXPROBE", 0},
        {dir.File("ORVEXPROBE"), 0},
        {"/elsewhere/orvexProbe", 0},
        {dir.Path() + "./orvexProbe", 0},
        {dir.File("orvexProb"), 0},
        {dir.Path(), 0},
    };
    for (const auto& probe : cases)
        EXPECT_EQ(CountProcesses(probe.query), probe.count) << probe.query;
    EXPECT_EQ(FindProcesses(copy.Path()), std::vector<pid_t>{c});
    EXPECT_TRUE(IsProcessOf(c, copy.Path()));
    EXPECT_FALSE(IsProcessOf(c, program.Path()));
    EXPECT_EQ(ProgramFileOf(c), copy.Path());
    Stop(a);
    EXPECT_EQ(CountProcesses(program.Path()), 1);
    Stop(b);
    EXPECT_EQ(CountProcesses(program.Path()), 0);
    EXPECT_EQ(CountProcesses(copy.Path()), 1);
    Stop(c);
    // Once c has been reaped it has no /proc entry, so no program file can be found for it.
    EXPECT_EQ(ProgramFileOf(c), "");
}

TEST(CountProcesses, ReplacedProgramFileStillCounts)
{
    TempFolder dir;
    const Program program(dir.File("orvexReplaced"));
    const pid_t pid = Start(program.Path());
    std::filesystem::remove(program.Path()); // the kernel now shows "... (deleted)"
    // The count is expected to stay 1 even though the exe link now carries the "(deleted)" suffix.
    EXPECT_EQ(CountProcesses(program.Path()), 1);
    Stop(pid);
}

TEST(CountProcesses, ZombiesDoNotCount)
{
    TempFolder dir;
    const Program program(dir.File("orvexZombie"));
    const pid_t pid = Start(program.Path());
    ASSERT_EQ(CountProcesses(program.Path()), 1);
    kill(pid, SIGKILL);
    // Not reaped yet: wait until the kernel shows it as a zombie.
    for (int i = 0; i < 500; ++i) {
        siginfo_t info{};
        // WNOWAIT reports the child once it has exited but leaves it unreaped, so it stays a
        // zombie. The 500 tries put a bound on the wait.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0)
            break;
    }
    EXPECT_EQ(CountProcesses(program.Path()), 0);
    // The zombie is reaped only now, after the count has been checked.
    waitpid(pid, nullptr, 0);
}

TEST(CountProcesses, TheCallerCountsItself)
{
    // canonical turns /proc/self/exe into the running test binary's real path. The check is GE
    // because other copies of the binary may be running.
    EXPECT_GE(CountProcesses(std::filesystem::canonical("/proc/self/exe").string()), 1);
}

TEST(CountProcesses, OtherUsersProcessesDoNotCount)
{
    if (geteuid() != 0)
        GTEST_SKIP() << orvex::test::MissingNeed("root", "start a process as another user");
    TempFolder dir;
    // Full permissions on the folder and the file let the unprivileged user reach and execute the
    // copy.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
    const Program program(dir.File("orvexForeign"));
    std::filesystem::permissions(program.Path(), std::filesystem::perms::all);
    constexpr uid_t kNobody = 65534;
    const pid_t foreign = Start(program.Path(), kNobody);
    // As root the test can read the foreign process's exe link, which proves the process exists
    // before the count of 0 is checked.
    ASSERT_EQ(ExeOf(foreign), program.Path());
    EXPECT_EQ(CountProcesses(program.Path()), 0);
    const pid_t own = Start(program.Path());
    EXPECT_EQ(CountProcesses(program.Path()), 1);
    Stop(foreign);
    Stop(own);
}
