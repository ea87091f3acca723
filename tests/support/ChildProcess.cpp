/*
 * Starts a program in a forked child for a test. The argument and environment arrays, and the open
 * flags, are all built before the fork. The child then only redirects output, drops to another
 * user, changes folder and calls execve. Each step that fails ends the child with its own exit
 * status: 124 for output, 126 for user, 125 for folder, 127 for exec. The parent learns of these
 * only by waiting on the PID.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

extern char** environ;

namespace orvex::test {

namespace {

// Keeps this process's entries whose name is not in changes, then appends every change. A PATH in
// changes therefore replaces the inherited one.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!changes.contains(text.substr(0, text.find('='))))
            env.push_back(text);
    }
    for (const auto& [name, value] : changes)
        env.push_back(name + "=" + value);
    return env;
}

// The pointers point into the strings' own buffers and end with nullptr. texts must outlive them
// and must not be resized.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

pid_t StartChildProcess(const ChildProcessOptions& options)
{
    if (options.argv.empty())
        return -1;
    // Copied so that data() gives the writable char* that execve takes.
    std::vector<std::string> args = options.argv;
    std::vector<std::string> env = ChildEnvironment(options.env);
    const std::vector<char*> argv = Pointers(args);
    const std::vector<char*> envp = Pointers(env);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.appendOutput ? O_APPEND : O_TRUNC);

    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (!options.outputFile.empty()) {
        const int fd = ::open(options.outputFile.c_str(), flags, 0644);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0 || (options.outputToo && ::dup2(fd, STDOUT_FILENO) < 0))
            ::_exit(124);
    }
    // setgroups and setgid come before setuid, because after setuid the child no longer has the
    // rights to drop groups or change its group.
    if (options.runAs != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(options.runAs) != 0 || ::setuid(options.runAs) != 0))
        ::_exit(126);
    if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0)
        ::_exit(125);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

} // namespace orvex::test
