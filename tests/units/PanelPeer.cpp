/*
 * Answers the scripted panel's requests. The ScriptedPanel on the pty master hands each request to
 * Answer, which logs the command, asks the fault rule how to reply, builds the data part in Data
 * from the word, long and bit maps, and frames it with a byte-sum checksum. The setters, Long and
 * the command queries share those maps, the rule and the log with Answer through mutex_, which
 * Answer releases while the rule runs.
 */
#include "PanelPeer.h"

#include <cstdio>

namespace orvex::test {

namespace {

// Uppercase hexadecimal zero-padded to digits characters, e.g. Hex(0x1F, 4) gives "001F"; the
// widths used here are 2, 4 and 8.
std::string Hex(unsigned long value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*lX", digits, value);
    return text;
}

int ParseHex(const std::string& text)
{
    return static_cast<int>(std::stoul(text, nullptr, 16));
}

} // namespace

PanelPeer::PanelPeer()
    : line_(std::make_unique<ScriptedPanel>(pty_.MasterFd(),
                                            [this](const std::string& request) { return Answer(request); }))
{
}

// The panel stops answering before its pty closes.
PanelPeer::~PanelPeer() = default;

void PanelPeer::SetWord(int addr, int value)
{
    std::lock_guard lock(mutex_);
    words_[addr] = value;
}

void PanelPeer::SetLong(int addr, int32_t value)
{
    std::lock_guard lock(mutex_);
    longs_[addr] = value;
}

void PanelPeer::SetBit(int addr, bool value)
{
    std::lock_guard lock(mutex_);
    bits_[addr] = value;
}

int32_t PanelPeer::Long(int addr) const
{
    std::lock_guard lock(mutex_);
    auto it = longs_.find(addr);
    return it == longs_.end() ? 0 : it->second;
}

void PanelPeer::SetFaultRule(FaultRule rule)
{
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
}

std::vector<std::string> PanelPeer::Commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

void PanelPeer::ClearCommands()
{
    std::lock_guard lock(mutex_);
    commands_.clear();
}

int PanelPeer::CountCommands(const std::string& prefix) const
{
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& command : commands_) {
        // rfind at position 0 matches only at the start, so this counts commands beginning with
        // prefix; an empty prefix counts them all.
        count += command.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

std::string PanelPeer::Checksum(const std::string& text)
{
    // The sum of the byte values modulo 256, as two hex digits: "01" is 48 + 49 = 97, giving "61".
    unsigned sum = 0;
    for (unsigned char c : text) {
        sum += c;
    }
    return Hex(sum % 256, 2);
}

// Request: "/" unit(2) command checksum(2) CR. Reply: "/A" + four characters + data + checksum.
PanelAnswer PanelPeer::Answer(const std::string& request)
{
    // Everything from the first CR on is dropped; the line needs at least the slash, two unit
    // characters and two trailing checksum characters, else no answer is given.
    const std::string line = request.substr(0, request.find('\r'));
    if (line.size() < 5 || line[0] != '/') {
        return {};
    }
    const std::string unit = line.substr(1, 2);
    const std::string command = line.substr(3, line.size() - 5);
    FaultRule rule;
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        rule = rule_;
    }
    // The rule runs unlocked: it may change registers.
    const Reply reply = rule ? rule(command) : Reply::Normal;
    if (reply == Reply::Silent) {
        return {};
    }
    std::string data;
    {
        std::lock_guard lock(mutex_);
        data = Data(command);
    }
    const std::string body = unit + "00" + data;
    std::string checksum = Checksum(body);
    // The false checksum is "00", or "01" when the true one is "00", so it always differs from the
    // correct value.
    if (reply == Reply::BadChecksum) {
        checksum = checksum == "00" ? "01" : "00";
    }
    return {"/A" + body + checksum + "\r"};
}

// Data part of the answer; writes are stored. Called with mutex_ held.
std::string PanelPeer::Data(const std::string& command)
{
    // RNL and SNL have three letters, the other operations two; then come four hex digits of start
    // address and two of count, so "RW007810" reads 0x10 = 16 words from 0x0078 = 120.
    const bool isLong = command.rfind("RNL", 0) == 0 || command.rfind("SNL", 0) == 0;
    const size_t letters = isLong ? 3 : 2;
    if (command.size() < letters + 6) {
        return {};
    }
    const std::string op = command.substr(0, letters);
    const int start = ParseHex(command.substr(letters, 4));
    const int count = ParseHex(command.substr(letters + 4, 2));
    const std::string payload = command.substr(letters + 6);
    std::string data;
    // Reads through operator[] give 0 for unknown addresses and insert them. Writes take 4, 8 or 1
    // payload characters per item, store nothing once the payload runs short and add nothing to
    // data; an unknown operation yields an empty data part.
    for (int k = 0; k < count; ++k) {
        const int addr = start + k;
        if (op == "RW") {
            data += Hex(static_cast<uint16_t>(words_[addr]), 4);
        } else if (op == "RNL") {
            data += Hex(static_cast<uint32_t>(longs_[addr]), 8);
        } else if (op == "RB") {
            data += bits_[addr] ? "1" : "0";
        } else if (op == "SW" && payload.size() >= static_cast<size_t>(4 * (k + 1))) {
            words_[addr] = ParseHex(payload.substr(4 * k, 4));
        } else if (op == "SNL" && payload.size() >= static_cast<size_t>(8 * (k + 1))) {
            longs_[addr] = static_cast<int32_t>(std::stoul(payload.substr(8 * k, 8), nullptr, 16));
        } else if (op == "SB" && payload.size() > static_cast<size_t>(k)) {
            bits_[addr] = payload[k] == '1';
        }
    }
    return data;
}

} // namespace orvex::test
