/*
 * Creates a private temp directory and publishes a raw pty's slave under a fixed link name inside
 * it. Pull closes both ends and removes the link; Plug replaces them with a fresh pty under the
 * same name. The destructor pulls and then deletes the directory. Send and Collect work only on
 * the master end.
 */
#include "PtyLine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace orvex::test {

PtyLine::PtyLine()
{
    char pattern[] = "/tmp/orvex-pty-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    linkPath_ = dir_ + "/puf";
    Plug();
}

PtyLine::~PtyLine()
{
    Pull();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void PtyLine::Plug()
{
    Pull();
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // The slave stays open here too, so the master never sees a hang-up between exchanges.
    const std::string slavePath = ttyname(slave_);
    // The new link is made under a side name and renamed over the old one, so the fixed name is
    // replaced in one step rather than removed and then recreated.
    const std::string temp = linkPath_ + ".new";
    std::filesystem::remove(temp);
    std::filesystem::create_symlink(slavePath, temp);
    std::filesystem::rename(temp, linkPath_);
}

void PtyLine::Pull()
{
    std::error_code ignored;
    std::filesystem::remove(linkPath_, ignored);
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
}

void PtyLine::Send(const std::vector<uint8_t>& bytes) const
{
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("pty write failed");
}

std::vector<uint8_t> PtyLine::Collect(int quietMs) const
{
    std::vector<uint8_t> bytes;
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        // A timeout, an error or an event other than readable input, such as a hang-up, ends
        // collection with whatever has arrived so far.
        if (poll(&p, 1, quietMs) <= 0 || !(p.revents & POLLIN))
            return bytes;
        uint8_t chunk[256];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

} // namespace orvex::test
