/*
 * Simulates one ASCII panel. onBytes gathers bytes into lines ended by carriage return, answer
 * decides the reply to each line, and withFaults distorts that reply before sendReply sends it.
 * answer parses the request and checks the unit and the address range. It then either stores write
 * data through store and afterWrite, or calls refresh and formats the registers through readData.
 * The three register vectors are sized once in the constructor, and the range check in answer
 * keeps every index below those sizes.
 */
#include "AsciiPanel.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace panelsim {

namespace {

constexpr char kCr = '\r';
constexpr size_t kLongReply = 950;

// Both long commands fall to the default.
size_t spaceSize(AsciiCommand command)
{
    switch (command) {
    case AsciiCommand::ReadBits:
    case AsciiCommand::WriteBits:
        return AsciiPanel::kBits;
    case AsciiCommand::ReadWords:
    case AsciiCommand::WriteWords:
        return AsciiPanel::kWords;
    default:
        return AsciiPanel::kLongs;
    }
}

// Unlike parseHex, this accepts lower-case digits; empty text passes the loop but fails in
// from_chars.
bool hexValue(std::string_view text, uint32_t& value)
{
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

AsciiPanel::AsciiPanel(std::string name, const std::string& linkPath, uint32_t seed, int unit)
    : Panel(std::move(name), Protocol::Ascii, linkPath, seed),
      bits_(kBits, 0),
      words_(kWords, 0),
      longs_(kLongs, 0),
      unit_(unit)
{
}

void AsciiPanel::onBytes(std::span<const uint8_t> bytes, Millis now)
{
    // Time passed to refresh counts from the first bytes received, not from construction.
    if (startedAt_ < 0)
        startedAt_ = now;
    for (uint8_t b : bytes) {
        if (b != kCr) {
            line_.push_back(static_cast<char>(b));
            // A line that grows past kMaxLine without a carriage return is dropped and collection
            // starts again, so noise cannot grow line_ without limit.
            if (line_.size() > kMaxLine)
                line_.clear();
            continue;
        }
        // Anything before the request's "/" is line noise.
        const auto stx = line_.find('/');
        // For example, "xx/01RW..." becomes "/01RW..."; a line without '/' becomes empty, which
        // answer treats as not a request.
        std::string request = stx == std::string::npos ? std::string() : line_.substr(stx);
        line_.clear();
        if (faults().fires(FaultKind::Silence, rng()))
            continue; // a silent panel acts on nothing: a write it never confirmed is not taken
        std::string response = answer(request, static_cast<double>(now - startedAt_) / 1000.0);
        if (verbose())
            log(request + " -> " + (response.empty() ? "(silent)" : response.substr(0, response.size() - 1)));
        if (response.empty())
            continue;
        response = withFaults(std::move(response));
        sendReply(std::vector<uint8_t>(response.begin(), response.end()), now, kCr);
    }
}

std::string AsciiPanel::answer(const std::string& line, double t)
{
    AsciiRequest request;
    const AsciiParse parsed = parseAsciiRequest(line, request);
    // A garbled request, or one for another unit on the line, gets no reply.
    if (parsed == AsciiParse::NotARequest || parsed == AsciiParse::BadChecksum)
        return {};
    // A malformed frame with a correct checksum gets a bad-format reply only when the two
    // characters after "/" are this unit's number in hex. Otherwise, or when they are missing, the
    // panel stays silent.
    if (parsed == AsciiParse::Malformed) {
        if (line.size() < 3)
            return {};
        uint32_t unit = 0;
        if (!hexValue(std::string_view(line).substr(1, 2), unit) || static_cast<int>(unit) != unit_)
            return {};
        return reply(StatusBadFormat, {});
    }
    if (request.unit != unit_)
        return {};
    // For example, ReadLongs at start 120 with count 10 reaches 130 > 128 and gets bad-address.
    // Start and count hold at most four and two hex digits, so the sum cannot overflow.
    if (request.start + request.count > spaceSize(request.command))
        return reply(StatusBadAddress, {});
    if (isWrite(request.command)) {
        if (!store(request))
            return reply(StatusBadFormat, {});
        afterWrite(request);
        return reply(StatusOk, {});
    }
    // Measured registers are refreshed only before reads, not before writes.
    refresh(t);
    return reply(StatusOk, readData(request));
}

std::string AsciiPanel::reply(int status, const std::string& data) const
{
    return buildAsciiReply(unit_, status, data) + kCr;
}

std::string AsciiPanel::readData(const AsciiRequest& request) const
{
    std::string data;
    for (unsigned i = 0; i < request.count; ++i) {
        const unsigned a = request.start + i;
        switch (request.command) {
        case AsciiCommand::ReadBits:
            data += bits_[a] ? '1' : '0';
            break;
        case AsciiCommand::ReadWords:
            data += hexText(words_[a], 4);
            break;
        default:
            data += hexText(static_cast<uint32_t>(longs_[a]), 8);
            break;
        }
    }
    return data;
}

bool AsciiPanel::store(const AsciiRequest& request)
{
    const unsigned width = valueWidth(request.command);
    // The data length must equal count times width exactly: three words need 12 characters, three
    // bits need 3.
    if (request.data.size() != static_cast<size_t>(request.count) * width)
        return false;
    std::vector<uint32_t> values;
    for (unsigned i = 0; i < request.count; ++i) {
        const std::string_view item = std::string_view(request.data).substr(i * width, width);
        uint32_t v = 0;
        if (request.command == AsciiCommand::WriteBits) {
            if (item != "0" && item != "1")
                return false;
            v = item == "1";
        } else if (!hexValue(item, v)) {
            return false;
        }
        values.push_back(v);
    }
    // Checked whole before anything is stored: a bad request changes nothing.
    for (unsigned i = 0; i < request.count; ++i) {
        const unsigned a = request.start + i;
        if (request.command == AsciiCommand::WriteBits)
            bits_[a] = static_cast<uint8_t>(values[i]);
        else if (request.command == AsciiCommand::WriteWords)
            words_[a] = static_cast<uint16_t>(values[i]);
        else
            longs_[a] = static_cast<int32_t>(values[i]);
    }
    return true;
}

// Faults are applied in a fixed order: long padding, wrong checksum, lower-case checksum, missing
// start, cut.
std::string AsciiPanel::withFaults(std::string line)
{
    // line is "/A" + body + checksum + CR
    const size_t checksumAt = line.size() - 3;
    // The zeros go just before the checksum, which is not recalculated.
    if (faults().fires(FaultKind::Long, rng()))
        line.insert(checksumAt, std::string(kLongReply, '0'));
    // Recomputed because the long fault may have lengthened the line.
    const size_t crcAt = line.size() - 3;
    if (faults().fires(FaultKind::BadCrc, rng())) {
        // Adds one to the checksum modulo 256, e.g. "FF" becomes "00".
        const unsigned wrong = (std::stoul(line.substr(crcAt, 2), nullptr, 16) + 1) % 256;
        line.replace(crcAt, 2, hexText(wrong, 2));
    }
    if (faults().fires(FaultKind::LowerCrc, rng()))
        std::transform(line.begin() + crcAt, line.begin() + crcAt + 2, line.begin() + crcAt,
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (faults().fires(FaultKind::NoStx, rng()))
        line.erase(0, 2);
    const auto cut = static_cast<size_t>(faults().value(FaultKind::Cut));
    // Keeps the first value() characters and ends them with a carriage return, e.g. cut 3 on
    // "/A0100C3\r" gives "/A0\r"; applied only when this makes the line shorter.
    if (faults().fires(FaultKind::Cut, rng()) && cut + 1 < line.size())
        line = line.substr(0, cut) + kCr;
    return line;
}

} // namespace panelsim
