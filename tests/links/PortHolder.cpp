/*
 * Forks a child that opens the port and reports over the ready pipe whether that worked, then
 * blocks on the release pipe until Release writes a byte. The constructor waits for that report,
 * so Holding is settled before it returns.
 */
#include "PortHolder.h"

#include "SerialPort.h"

#include <sys/wait.h>
#include <unistd.h>

namespace orvex::test {

PortHolder::PortHolder(const std::string& path)
{
    if (pipe(ready_) != 0 || pipe(release_) != 0)
        return;
    child_ = fork();
    if (child_ == 0) {
        SerialPort holder;
        const char ok = holder.Open(path, {}) == OpenResult::Ok ? '1' : '0';
        (void)!write(ready_[1], &ok, 1);
        char done;
        (void)!read(release_[0], &done, 1);
        _exit(0);
    }
    char ok = 0;
    // A failed fork (-1) leaves holding_ false without reading.
    holding_ = child_ > 0 && read(ready_[0], &ok, 1) == 1 && ok == '1';
}

PortHolder::~PortHolder()
{
    Release();
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) {
        if (fd >= 0)
            close(fd);
    }
}

void PortHolder::Release()
{
    if (child_ <= 0)
        return;
    (void)!write(release_[1], "x", 1);
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    holding_ = false;
}

} // namespace orvex::test
