#pragma once
// A scripted ASCII panel on the master side of a pseudo-terminal: answers word, long and bit
// reads from its register maps and stores writes, byte-exact to the line protocol. Faults are
// set per request: a wrong checksum (an immediate failure) or silence (a time-out).

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex::test {

class PanelPeer {
public:
    enum class Reply { Normal, BadChecksum, Silent };
    // Decides the reply to one request by its command text ("RW007810", "RNL003F01" ...).
    using FaultRule = std::function<Reply(const std::string& command)>;

    PanelPeer();
    ~PanelPeer();
    PanelPeer(const PanelPeer&) = delete;
    PanelPeer& operator=(const PanelPeer&) = delete;

    // Path of the slave side, for the link's PortName.
    const std::string& Path() const { return path_; }

    void SetWord(int addr, int value);
    void SetLong(int addr, int32_t value);
    void SetBit(int addr, bool value);
    int32_t Long(int addr) const;
    void SetFaultRule(FaultRule rule);

    // Every command received, in order.
    std::vector<std::string> Commands() const;
    void ClearCommands();
    int CountCommands(const std::string& prefix) const;

    static std::string Checksum(const std::string& text);

private:
    void Serve();
    void Answer(const std::string& line);
    std::string Data(const std::string& command);

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<int, int> words_;
    std::map<int, int32_t> longs_;
    std::map<int, bool> bits_;
    FaultRule rule_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

} // namespace orvex::test
