/*
 * Parses the monitor's command line and then either replays a saved frame file or connects to the
 * service's Unix socket and prints one line's exchanges as they arrive. RunMonitorCommand picks
 * the mode. ReadFile and Watch both pass each text line to PrintLine, which turns save-file lines
 * into printouts through ParseFrameSaveLine and FramePrintout and skips comment lines. Watch opens
 * the save file and writes its header, checks the peer through ConnectToService, sends "LINE name"
 * and waits for "OK name". It then reads in short polls until stop, the time limit or the end of
 * the stream. Received lines go to the save file as they came, so the file can be replayed with
 * --read.
 */
#include "MonitorCommand.h"

#include "FrameText.h"
#include "LinkClient.h"
#include "MonitorEndpoint.h"
#include "NumberText.h"
#include "PlantUnits.h"
#include "ProcessList.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace {

// Each poll waits at most this long, so stop and the --seconds deadline are checked about ten
// times a second.
constexpr int kPollMs = 100;
constexpr const char* kName = "orvex-monitor: ";
// The service closes a caller of another user unanswered, at once or after the request.
constexpr const char* kRefused = "the service refused this user (or did not answer)\n";

// Prints both forms of the command and returns 2, the wrong-use status, so callers can return its
// result directly.
int Usage(std::ostream& err)
{
    err << "usage: orvex-monitor LINE [--seconds N] [--save FILE] [--text]   (LINE: puf puo1 puo2 puo3 pug pkn)\n"
           "       orvex-monitor --read FILE [--text]\n";
    return 2;
}

bool KnownLine(const std::string& line)
{
    return FindPlantUnit(line) != nullptr;
}

// Keeps what follows the last '/', e.g. "/usr/bin/ORVEX_Service" gives "ORVEX_Service"; a path
// without '/' is returned whole.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The line of text without "\n"; prints an exchange, or a note for a comment.
void PrintLine(const std::string& text, FrameView view, std::ostream& out, bool& damaged)
{
    // A "# lost N" line from the service becomes a note, e.g. "# lost 12" prints "# 12 exchanges
    // not shown (too many at once)". It is checked before the general '#' rule, which would
    // otherwise drop it without a word.
    if (text.rfind("# lost ", 0) == 0) {
        out << "# " << text.substr(7) << " exchanges not shown (too many at once)\n";
        return;
    }
    // Empty lines and other comment lines are skipped and do not count as damage.
    if (text.empty() || text[0] == '#')
        return;
    std::string line;
    FrameRecord record;
    // damaged is only ever set here, never cleared, so the caller must pass a fresh false for each
    // line.
    if (!ParseFrameSaveLine(text, line, record)) {
        damaged = true;
        return;
    }
    out << FramePrintout(line, record, view);
}

int ReadFile(const std::string& path, FrameView view, std::ostream& out, std::ostream& err)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        err << kName << "cannot read " << path << "\n";
        return 1;
    }
    std::string text;
    // The first line must equal kFrameFileHeader exactly; a file without it is refused before
    // anything is printed.
    if (!std::getline(file, text) || text != kFrameFileHeader) {
        err << kName << path << " is not a saved frame file\n";
        return 1;
    }
    int number = 1;
    int damagedLines = 0;
    while (std::getline(file, text)) {
        ++number;
        bool damaged = false;
        PrintLine(text, view, out, damaged);
        if (damaged) {
            err << kName << path << ":" << number << ": damaged line\n";
            ++damagedLines;
        }
    }
    // Damaged lines are reported one by one without stopping the read; any one of them makes the
    // status 1.
    return damagedLines == 0 ? 0 : 1;
}

// A connected socket to a trusted service, or -1 with the reason in err.
int ConnectToService(const MonitorOptions& options, std::ostream& err)
{
    // The endpoint name is derived from the caller's own user id, so each user looks for their own
    // service.
    const std::string name = MonitorEndpointName(::getuid());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    const socklen_t length = LinkEndpointAddress(name, addr);
    // Through short-circuiting, connect is not tried when socket failed, so errno in the message
    // comes from whichever call failed.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        err << kName << "no service answers (" << std::strerror(errno) << ")\n";
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Anyone may bind the name first: only the service of this user (or root's) is believed.
    ucred cred{};
    socklen_t size = sizeof cred;
    // SO_PEERCRED gives the pid and uid of the process holding the other end of the connection.
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0;
    const std::string program = known ? ProgramFileOf(cred.pid) : std::string();
    // Root's program file cannot be read by another user; root is trusted as it stands.
    const bool programMatches = BaseName(program) == options.trustedProgramName || (program.empty() && cred.uid == 0);
    // The socket is kept only when the credentials are known, the peer is this user or root, and
    // its program's base name equals trustedProgramName (or, for root, its program file could not
    // be read).
    if (!known || (cred.uid != ::getuid() && cred.uid != 0) || !programMatches) {
        err << kName << "the monitor socket is not the service's (user " << (known ? std::to_string(cred.uid) : "?")
            << ", program " << (program.empty() ? "?" : program) << ")\n";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what is there (waiting at most waitMs). False at the end of the stream.
bool ReadSome(int fd, std::string& buffer, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0)
        return true;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // recv returning 0 (the peer closed) or an error other than EINTR/EAGAIN ends the stream. A
    // poll timeout returns true with the buffer unchanged.
    if (n <= 0)
        return n < 0 && (errno == EINTR || errno == EAGAIN);
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

int Watch(const std::string& line, int seconds, const std::string& savePath, FrameView view, std::ostream& out,
          std::ostream& err, const std::atomic<bool>& stop, const MonitorOptions& options)
{
    using Clock = std::chrono::steady_clock;
    // The save file is opened and given its header before connecting, so an unwritable path fails
    // without contacting the service.
    std::ofstream save;
    if (!savePath.empty()) {
        save.open(savePath, std::ios::binary | std::ios::trunc);
        if (!save) {
            err << kName << "cannot write " << savePath << "\n";
            return 1;
        }
        save << kFrameFileHeader << "\n" << std::flush;
    }
    const int fd = ConnectToService(options, err);
    if (fd < 0)
        return 1;
    const std::string request = "LINE " + line + "\n";
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A short or failed send is reported as
    // a refusal, since the service may close another user's caller at once.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        err << kName << kRefused;
        ::close(fd);
        return 1;
    }
    std::string buffer;
    const auto answerBy = Clock::now() + std::chrono::milliseconds(options.answerWaitMs);
    // Waits for the first complete answer line until answerWaitMs passes, stop is set or the
    // stream ends; bytes after that newline are already exchanges and stay in buffer.
    while (buffer.find('\n') == std::string::npos && Clock::now() < answerBy && !stop)
        if (!ReadSome(fd, buffer, kPollMs))
            break;
    const size_t end = buffer.find('\n');
    // The whole first line must equal "OK " plus the requested line, e.g. "OK puf" for "LINE puf".
    // An "ERR reason" line prints the reason; anything else, including silence, prints kRefused.
    if (end == std::string::npos || buffer.compare(0, end, "OK " + line) != 0) {
        if (end != std::string::npos && buffer.rfind("ERR ", 0) == 0)
            err << kName << "the service: " << buffer.substr(4, end - 4) << "\n";
        else
            err << kName << kRefused;
        ::close(fd);
        return 1;
    }
    buffer.erase(0, end + 1);
    // Without --seconds the deadline is time_point::max, so only stop or the end of the stream
    // ends the loop.
    const auto until = seconds > 0 ? Clock::now() + std::chrono::seconds(seconds) : Clock::time_point::max();
    // open holds the result of the previous read. When it turns false, the loop first prints the
    // lines already buffered and then reports the end with status 1.
    bool open = true;
    int status = 0;
    while (!stop && Clock::now() < until) {
        // Only whole lines are taken; a partial last line stays in buffer for the next read.
        for (size_t next = buffer.find('\n'); next != std::string::npos; next = buffer.find('\n')) {
            const std::string text = buffer.substr(0, next);
            buffer.erase(0, next + 1);
            bool damaged = false;
            PrintLine(text, view, out, damaged);
            if (save)
                save << text << "\n";
        }
        // Flushing after each batch shows exchanges at once even when out is a pipe or file.
        out.flush();
        if (save)
            save.flush();
        if (!open) {
            err << kName << "the service ended the stream\n";
            status = 1;
            break;
        }
        open = ReadSome(fd, buffer, kPollMs);
    }
    ::close(fd);
    return status;
}

} // namespace

// Options may come in any order. The first argument not starting with '-' is the line; a second
// such argument, an unknown option or an option missing its value is a usage error.
int RunMonitorCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const std::atomic<bool>& stop, const MonitorOptions& options)
{
    std::string line;
    std::string readPath;
    std::string savePath;
    int seconds = 0;
    FrameView view = FrameView::Hex;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--text") {
            view = FrameView::Text;
        } else if (arg == "--read" && hasValue) {
            readPath = args[++i];
        } else if (arg == "--save" && hasValue) {
            savePath = args[++i];
        } else if (arg == "--seconds" && hasValue) {
            int32_t value = 0;
            // --seconds must be a whole number of at least 1, so "0" or "-5" gives the usage text.
            if (!TryTextToInt(args[++i], value) || value < 1)
                return Usage(err);
            seconds = value;
        } else if (!arg.empty() && arg[0] != '-' && line.empty()) {
            line = arg;
        } else {
            return Usage(err);
        }
    }
    // Since a given --seconds is at least 1, seconds == 0 means it was absent. --read accepts only
    // --text beside it.
    if (!readPath.empty())
        return line.empty() && savePath.empty() && seconds == 0 ? ReadFile(readPath, view, out, err) : Usage(err);
    if (!KnownLine(line))
        return Usage(err);
    return Watch(line, seconds, savePath, view, out, err, stop, options);
}

} // namespace orvex
