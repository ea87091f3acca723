/*
 * Finds the processes of the effective user whose /proc/<pid>/exe link resolves to exactly a given
 * path, leaving out zombies. FindProcesses walks the entries of /proc. PidOf keeps the numeric
 * names, and Matches applies three tests in order: ownership of the /proc/<pid> directory, the
 * resolved program file, then the state letter in /proc/<pid>/stat. IsProcessOf and CountProcesses
 * use the same Matches test, so all three agree on what a match is. No state is kept between
 * calls.
 */
#include "ProcessList.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

// 0 for entries of /proc that are not processes.
pid_t PidOf(const char* name)
{
    char* end = nullptr;
    // Cleared first, so an ERANGE seen below comes from this strtol call alone.
    errno = 0;
    const long value = std::strtol(name, &end, 10);
    // Rejects an empty name, trailing characters ("self" leaves end at 's'), overflow, zero,
    // negatives and values beyond int.
    if (*name == '\0' || *end != '\0' || errno != 0 || value <= 0 || value > INT_MAX)
        return 0;
    return static_cast<pid_t>(value);
}

std::string ProcDir(pid_t pid)
{
    return "/proc/" + std::to_string(pid);
}

// The state letter of /proc/<pid>/stat follows the last ')' closing the command name.
bool IsZombieOrGone(const std::string& procDir)
{
    std::ifstream stat(procDir + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // rfind, because the command name may itself contain ')': in "9 (a) b) S 1" the last ')' is
    // followed by " S", so close + 2 holds 'S'.
    const size_t close = line.rfind(')');
    // An unreadable or truncated stat line counts as gone, the same as a zombie.
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

bool OwnedByUs(const std::string& procDir)
{
    struct stat info {};
    // The /proc/<pid> directory's owner is compared with our effective user ID.
    return ::stat(procDir.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

bool Matches(pid_t pid, const std::string& programPath)
{
    const std::string procDir = ProcDir(pid);
    // Ownership is tested before the link is read, so another user's process is rejected whatever
    // its program.
    if (!OwnedByUs(procDir))
        return false;
    const std::string program = ProgramFileOfLink(procDir + "/exe");
    // An empty link never matches, not even an empty programPath.
    return !program.empty() && program == programPath && !IsZombieOrGone(procDir);
}

} // namespace

std::string ProgramFileOfLink(const std::string& exeLink)
{
    char buffer[PATH_MAX];
    // readlink does not terminate the text, so the returned length is used directly.
    const ssize_t length = ::readlink(exeLink.c_str(), buffer, sizeof buffer - 1);
    // Covers both an error (-1) and an empty target.
    if (length <= 0)
        return {};
    std::string path(buffer, static_cast<size_t>(length));
    // The kernel marks a program file that was replaced while running.
    if (path.ends_with(kDeletedMark))
        path.resize(path.size() - kDeletedMark.size());
    return path;
}

std::string ProgramFileOf(pid_t pid)
{
    return pid > 0 ? ProgramFileOfLink(ProcDir(pid) + "/exe") : std::string();
}

std::string FileNamePart(const std::string& path)
{
    // For "/opt/x/ORVEX_Service" this gives "ORVEX_Service"; a path with no separator comes back
    // whole.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<pid_t> FindProcesses(const std::string& programPath)
{
    std::vector<pid_t> found;
    // closedir runs on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return found;
    // readdir gives nullptr both at the end and on error, and either one ends the scan.
    while (const dirent* entry = ::readdir(proc.get())) {
        // ".", ".." and "self" give 0 and are skipped.
        const pid_t pid = PidOf(entry->d_name);
        if (pid > 0 && Matches(pid, programPath))
            found.push_back(pid);
    }
    return found;
}

bool IsProcessOf(pid_t pid, const std::string& programPath)
{
    return Matches(pid, programPath);
}

int CountProcesses(const std::string& programPath)
{
    // Every call is a fresh scan of /proc.
    return static_cast<int>(FindProcesses(programPath).size());
}

} // namespace orvex
