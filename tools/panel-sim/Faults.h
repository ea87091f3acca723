#pragma once
// Faults a panel can be told to show, switched per run by options or live by the control channel.

#include <array>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace panelsim {

enum class FaultKind {
    Silence,   // no reply, and the request is not acted on
    Noise,     // value: stray bytes before the reply
    BadCrc,    // wrong CRC or checksum
    LowerCrc,  // ASCII checksum in lower-case letters
    Exception, // Modbus exception reply; value: exception code
    NoStx,     // ASCII reply without its "/A"
    Long,      // ASCII reply of more than 900 characters
    Slow,      // value: ms before the reply starts
    Trickle,   // value: ms over which the reply's bytes are spread
    Nan,       // measured Modbus floats read as NaN
    Cut,       // value: only the first N bytes (Modbus) or characters (ASCII) of the reply
    Count
};

enum class Protocol { Modbus, Ascii };

struct FaultSetting {
    bool on = false;
    int value = 0;
    double probability = 1.0; // share of replies that show the fault
};

struct FaultSpec {
    FaultKind kind = FaultKind::Silence;
    FaultSetting setting;
};

std::string_view faultName(FaultKind kind);
bool faultApplies(FaultKind kind, Protocol protocol);

// Parses "name[:value][@probability]"; empty result and an error text on bad text.
std::optional<FaultSpec> parseFault(std::string_view text, Protocol protocol, std::string& error);

class FaultSet {
public:
    void set(const FaultSpec& fault);
    void clear(FaultKind kind);
    void clearAll();
    // Decides for one reply whether the fault shows, drawing from rng when it is intermittent.
    bool fires(FaultKind kind, std::mt19937& rng) const;
    int value(FaultKind kind) const;
    // "silence noise:130 slow:300@0.5" or "none".
    std::string describe() const;

private:
    std::array<FaultSetting, static_cast<size_t>(FaultKind::Count)> settings_{};
};

} // namespace panelsim
