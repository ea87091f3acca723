#pragma once
// A process of user nobody that binds an abstract name before the service and never accepts:
// someone squatting the link endpoint. With a full backlog a connect to it would block.
// Needs root; stopped (by its PID) when the object goes.

#include "AsNobody.h"
#include "LinkClient.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex::test {

class Squatter {
public:
    Squatter(const std::string& name, bool fillBacklog)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const char ok = Squat(name, fillBacklog) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char ok = 0;
        ready_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~Squatter()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

    // True once the child holds the name (and has filled its backlog when asked to).
    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }

private:
    // In the child: become nobody, bind and listen with the smallest backlog, fill it.
    static bool Squat(const std::string& name, bool fillBacklog)
    {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return false;
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        const socklen_t length = LinkEndpointAddress(name, addr);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(listener, 0) != 0)
            return false;
        if (!fillBacklog)
            return true;
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0)
                return errno == EAGAIN; // full: the connects stay queued while we live
        }
        return false;
    }

    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace orvex::test
