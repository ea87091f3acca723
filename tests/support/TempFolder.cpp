/*
 * Gives each test a unique folder under /tmp that is removed with its contents afterwards, copies
 * programs into it so that other users can run them, and caps the size of files the process writes
 * for as long as a FileSizeLimit lives. The remaining helpers read and write whole files as raw
 * bytes and report a file's permission bits.
 */
#include "TempFolder.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace orvex::test {

namespace fs = std::filesystem;

namespace {
// Mode 0755: the owner may do anything, while group and others may list, enter and execute but not
// write.
constexpr fs::perms kOpenToOthers = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;
}

std::string MakeTempFolder(const std::string& tag)
{
    std::string pattern = "/tmp/" + tag + "-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it is given the string's own buffer; it
    // creates the folder with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // The trailing "/" lets File and CopyProgram append a name directly.
    return pattern + "/";
}

TempFolder::TempFolder(const std::string& tag, bool othersMayEnter) : path_(MakeTempFolder(tag))
{
    if (othersMayEnter)
        fs::permissions(path_, kOpenToOthers);
}

std::string TempFolder::CopyProgram(const std::string& program, const std::string& name) const
{
    const std::string target = path_ + name;
    fs::copy_file(program, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, kOpenToOthers);
    return target;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // Gives the owner full rights back first, so that a test which took them away does not stop
    // remove_all; errors are ignored so that the destructor cannot throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

FileSizeLimit::FileSizeLimit(unsigned long bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    savedCurrent_ = limit.rlim_cur;
    savedMax_ = limit.rlim_max;
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN); // write() then fails with EFBIG
    // Only the soft limit changes and the hard limit stays, so the destructor can raise the soft
    // limit back to its saved value.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    const rlimit limit{savedCurrent_, savedMax_};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, savedHandler_);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    // Keeps the permission bits together with the setuid, setgid and sticky bits; when stat fails,
    // st is still zeroed, so the result is 0.
    return st.st_mode & 07777;
}

} // namespace orvex::test
