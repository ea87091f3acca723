#pragma once
// A panel on the ASCII request/reply protocol, with three register spaces (bits, words,
// longs). Derived panels keep their measured registers up to date and react to writes.

#include "AsciiFrame.h"
#include "Panel.h"

#include <string>
#include <vector>

namespace panelsim {

class AsciiPanel : public Panel {
public:
    static constexpr size_t kBits = 256;
    static constexpr size_t kWords = 256;
    static constexpr size_t kLongs = 128;
    static constexpr size_t kMaxLine = 200; // longer input is noise, not a request

    AsciiPanel(std::string name, const std::string& linkPath, uint32_t seed, int unit);

    void onBytes(std::span<const uint8_t> bytes, Millis now) override;

    // The reply line (with its carriage return) the panel gives to one request line, before
    // faults; empty when the panel stays silent. Public so that tests can drive it directly.
    std::string answer(const std::string& line, double t);

protected:
    // Brings the registers the panel measures up to date at t seconds since start.
    virtual void refresh(double /*t*/) {}
    // Called after a write request has been stored.
    virtual void afterWrite(const AsciiRequest& /*request*/) {}
    void onLineReset() override { line_.clear(); }

    std::vector<uint8_t> bits_;
    std::vector<uint16_t> words_;
    std::vector<int32_t> longs_;

private:
    std::string reply(int status, const std::string& data) const;
    std::string readData(const AsciiRequest& request) const;
    bool store(const AsciiRequest& request);
    std::string withFaults(std::string line);

    int unit_;
    std::string line_;
    Millis startedAt_ = -1;
};

} // namespace panelsim
