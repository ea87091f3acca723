/*
 * Parses fault specifications of the form name[:value][@probability] and keeps the current setting
 * of each fault kind. kFaults, indexed by FaultKind, gives each fault's name, its default value
 * and the protocols it applies to. parseFault checks a text against that table for one protocol,
 * FaultSet::set stores the result, and fires draws from the caller's generator to decide whether a
 * fault hits. describe writes the active settings back in the same syntax.
 */
#include "Faults.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace panelsim {

namespace {

struct FaultInfo {
    std::string_view name;
    int defaultValue;
    bool modbus;
    bool ascii;
};

constexpr int kDefaultNoiseBytes = 10;
constexpr int kDefaultExceptionCode = 4; // server device failure
constexpr int kDefaultSlowMs = 300;
constexpr int kDefaultTrickleMs = 1500;
constexpr int kDefaultCutBytes = 3;

// Entries must stay in FaultKind order, because info and parseFault turn the enum value into an
// index here.
constexpr std::array<FaultInfo, static_cast<size_t>(FaultKind::Count)> kFaults{{
    {"silence", 0, true, true},
    {"noise", kDefaultNoiseBytes, true, true},
    {"badcrc", 0, true, true},
    {"lowercrc", 0, false, true},
    {"exception", kDefaultExceptionCode, true, false},
    {"nostx", 0, false, true},
    {"long", 0, false, true},
    {"slow", kDefaultSlowMs, true, true},
    {"trickle", kDefaultTrickleMs, true, true},
    {"nan", 0, true, false},
    {"cut", kDefaultCutBytes, true, true},
}};

const FaultInfo& info(FaultKind kind)
{
    return kFaults[static_cast<size_t>(kind)];
}

bool toInt(std::string_view text, int& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Only values in (0, 1] pass: "0", "1.5" and "nan" are refused.
bool toProbability(std::string_view text, double& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value) && value > 0.0 && value <= 1.0;
}

} // namespace

std::string_view faultName(FaultKind kind)
{
    return info(kind).name;
}

bool faultApplies(FaultKind kind, Protocol protocol)
{
    return protocol == Protocol::Modbus ? info(kind).modbus : info(kind).ascii;
}

std::optional<FaultSpec> parseFault(std::string_view text, Protocol protocol, std::string& error)
{
    FaultSpec parsed;
    parsed.setting.on = true;
    std::string_view name = text;
    if (auto at = name.find('@'); at != std::string_view::npos) {
        if (!toProbability(name.substr(at + 1), parsed.setting.probability)) {
            error = "bad probability in fault '" + std::string(text) + "' (0 < p <= 1)";
            return std::nullopt;
        }
        name = name.substr(0, at);
    }
    std::string_view valueText;
    if (auto colon = name.find(':'); colon != std::string_view::npos) {
        valueText = name.substr(colon + 1);
        name = name.substr(0, colon);
    }
    for (size_t i = 0; i < kFaults.size(); ++i) {
        if (kFaults[i].name != name)
            continue;
        parsed.kind = static_cast<FaultKind>(i);
        if (!faultApplies(parsed.kind, protocol)) {
            error = "fault '" + std::string(name) + "' does not apply to this panel's protocol";
            return std::nullopt;
        }
        // Without ":value" the kind's default is kept, e.g. plain "slow" takes kDefaultSlowMs.
        parsed.setting.value = kFaults[i].defaultValue;
        // Exception values must lie in 1..255; all other kinds take 0..1000000.
        const int lowest = parsed.kind == FaultKind::Exception ? 1 : 0;
        const int highest = parsed.kind == FaultKind::Exception ? 255 : 1000000;
        if (!valueText.empty() && (!toInt(valueText, parsed.setting.value) || parsed.setting.value < lowest ||
                                   parsed.setting.value > highest)) {
            error = "bad value in fault '" + std::string(text) + "'";
            return std::nullopt;
        }
        return parsed;
    }
    error = "unknown fault '" + std::string(name) + "'";
    return std::nullopt;
}

void FaultSet::set(const FaultSpec& parsed)
{
    settings_[static_cast<size_t>(parsed.kind)] = parsed.setting;
}

void FaultSet::clear(FaultKind kind)
{
    settings_[static_cast<size_t>(kind)] = FaultSetting{};
}

void FaultSet::clearAll()
{
    settings_.fill(FaultSetting{});
}

// An unset fault never fires. A probability of 1 fires without drawing, so the generator advances
// only for faults with a probability below 1.
bool FaultSet::fires(FaultKind kind, std::mt19937& rng) const
{
    const FaultSetting& s = settings_[static_cast<size_t>(kind)];
    if (!s.on)
        return false;
    if (s.probability >= 1.0)
        return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < s.probability;
}

int FaultSet::value(FaultKind kind) const
{
    return settings_[static_cast<size_t>(kind)].value;
}

std::string FaultSet::describe() const
{
    std::string text;
    for (size_t i = 0; i < settings_.size(); ++i) {
        const FaultSetting& s = settings_[i];
        if (!s.on)
            continue;
        if (!text.empty())
            text += ' ';
        text += kFaults[i].name;
        if (s.value != 0)
            text += ':' + std::to_string(s.value);
        if (s.probability < 1.0) {
            std::ostringstream p;
            p << s.probability;
            text += '@' + p.str();
        }
    }
    return text.empty() ? "none" : text;
}

} // namespace panelsim
