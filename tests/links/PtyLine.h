#pragma once
// A pseudo-terminal published under a stable link name, as the panel simulator publishes its
// lines. The test is the panel: it holds the master side. Pull() closes the line so that the
// link dangles and the port sees a hang-up; Plug() makes a new pty behind the same name.

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::test {

class PtyLine {
public:
    PtyLine();
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // The stable name the port opens.
    const std::string& LinkPath() const { return linkPath_; }
    int MasterFd() const { return master_; }

    void Pull();
    void Plug();

    // Sends bytes to the port.
    void Send(const std::vector<uint8_t>& bytes) const;
    // Collects what the port sent until nothing more arrives for quietMs.
    std::vector<uint8_t> Collect(int quietMs = 30) const;

private:
    std::string dir_;
    std::string linkPath_;
    int master_ = -1;
    int slave_ = -1;
};

} // namespace orvex::test
