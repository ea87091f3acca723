#pragma once
// Runs part of a test as user nobody in a child process, for checks that root's rights would
// defeat (root reads every file and may act as anyone). The caller needs root.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex::test {

inline constexpr uid_t kNobody = 65534;

// body returns the child's exit status (0: as expected); 99 when the child could not become
// nobody, 98 when it did not exit normally.
template <typename Body> int AsNobody(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

} // namespace orvex::test
