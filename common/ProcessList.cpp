#include "ProcessList.h"

#include <cctype>
#include <climits>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

std::string UpperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool IsPid(const char* name)
{
    if (*name == '\0')
        return false;
    for (; *name; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name)))
            return false;
    }
    return true;
}

// State letter from /proc/<pid>/stat: it follows the last ')' closing the command name.
char ProcessState(const std::string& procDir)
{
    std::ifstream stat(procDir + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return '?';
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return '?';
    return line[close + 2];
}

// Program file of a process; empty for kernel threads and where the link cannot be read.
std::string ProgramFileOf(const std::string& procDir)
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink((procDir + "/exe").c_str(), buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, static_cast<size_t>(length));
    if (path.ends_with(kDeletedMark))
        path.resize(path.size() - kDeletedMark.size());
    return path;
}

bool OwnedByUs(const std::string& procDir)
{
    struct stat st {};
    return stat(procDir.c_str(), &st) == 0 && st.st_uid == geteuid();
}

} // namespace

std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CountProcesses(const std::string& programFileOrPath)
{
    const std::string wanted = UpperAscii(FileNamePart(programFileOrPath));
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc)
        return 0;
    int count = 0;
    while (const dirent* entry = readdir(proc.get())) {
        if (!IsPid(entry->d_name))
            continue;
        const std::string procDir = std::string("/proc/") + entry->d_name;
        if (!OwnedByUs(procDir))
            continue;
        const std::string program = ProgramFileOf(procDir);
        if (program.empty() || ProcessState(procDir) == 'Z')
            continue;
        if (program == programFileOrPath || UpperAscii(FileNamePart(program)) == wanted)
            ++count;
    }
    return count;
}

} // namespace orvex
