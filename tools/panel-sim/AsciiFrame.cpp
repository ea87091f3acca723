/*
 * Handles the panel side of the ASCII protocol. A request is "/" followed by a two-digit hex unit,
 * a command name, a four-digit hex start, a two-digit hex count, optional data and a two-digit
 * checksum. parseAsciiRequest checks the checksum over everything between "/" and the checksum
 * before splitting the fields. buildAsciiReply makes "/A" lines under the same checksum rule.
 * hexText and asciiChecksum serve both directions, and isWrite and valueWidth tell callers how to
 * treat the data part.
 */
#include "AsciiFrame.h"

#include <array>
#include <charconv>

namespace panelsim {

namespace {

constexpr std::string_view kStx = "/";
constexpr std::string_view kReplyStart = "/A";
constexpr size_t kUnitDigits = 2;
constexpr size_t kStartDigits = 4;
constexpr size_t kCountDigits = 2;
constexpr size_t kChecksumDigits = 2;

struct CommandName {
    std::string_view text;
    AsciiCommand command;
};

// Three-letter commands first so that "RNL" is never taken for a shorter one.
constexpr std::array<CommandName, 6> kCommands{{
    {"RNL", AsciiCommand::ReadLongs},
    {"SNL", AsciiCommand::WriteLongs},
    {"RW", AsciiCommand::ReadWords},
    {"RB", AsciiCommand::ReadBits},
    {"SW", AsciiCommand::WriteWords},
    {"SB", AsciiCommand::WriteBits},
}};

// Accepts only digits and upper-case A–F, so "0a" is refused even though from_chars would read it;
// empty text is refused too.
bool parseHex(std::string_view text, unsigned& value)
{
    if (text.empty())
        return false;
    for (char c : text) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (!digit)
            return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

// Builds digits from the lowest nibble up, then pads with zeros. It never shortens: hexText(10, 4)
// gives "000A", hexText(0x1234, 2) gives "1234", and 0 gives at least "0".
std::string hexText(uint32_t n, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[n & 0xF]);
        n >>= 4;
    } while (n != 0);
    while (static_cast<int>(text.size()) < digits)
        text.insert(text.begin(), '0');
    return text;
}

// For example, "ABCD" sums to 65+66+67+68 = 266, and 266 % 256 = 10 gives "0A".
std::string asciiChecksum(std::string_view text)
{
    unsigned sum = 0;
    for (unsigned char c : text)
        sum += c;
    return hexText(sum % 256, 2);
}

bool isWrite(AsciiCommand command)
{
    return command == AsciiCommand::WriteWords || command == AsciiCommand::WriteLongs ||
           command == AsciiCommand::WriteBits;
}

unsigned valueWidth(AsciiCommand command)
{
    switch (command) {
    case AsciiCommand::ReadWords:
    case AsciiCommand::WriteWords:
        return 4;
    case AsciiCommand::ReadLongs:
    case AsciiCommand::WriteLongs:
        return 8;
    case AsciiCommand::ReadBits:
    case AsciiCommand::WriteBits:
        return 1;
    }
    // Reached only for a value outside the listed enumerators.
    return 1;
}

AsciiParse parseAsciiRequest(std::string_view line, AsciiRequest& out)
{
    if (!line.starts_with(kStx))
        return AsciiParse::NotARequest;
    std::string_view body = line.substr(kStx.size());
    // A body too short to hold a unit and a checksum is malformed rather than a checksum mismatch.
    if (body.size() < kUnitDigits + kChecksumDigits)
        return AsciiParse::Malformed;
    const std::string_view checked = body.substr(0, body.size() - kChecksumDigits);
    // The checksum is compared as text, so a correct sum written in lower case counts as
    // BadChecksum.
    if (asciiChecksum(checked) != body.substr(checked.size()))
        return AsciiParse::BadChecksum;

    unsigned unit = 0;
    if (!parseHex(checked.substr(0, kUnitDigits), unit))
        return AsciiParse::Malformed;
    std::string_view rest = checked.substr(kUnitDigits);
    const CommandName* found = nullptr;
    for (const auto& name : kCommands) {
        if (rest.starts_with(name.text)) {
            found = &name;
            break;
        }
    }
    // Four start digits and two count digits must follow the command name; whatever comes after
    // them is taken as data unchecked.
    if (!found || rest.size() < found->text.size() + kStartDigits + kCountDigits)
        return AsciiParse::Malformed;
    rest.remove_prefix(found->text.size());
    unsigned start = 0;
    unsigned count = 0;
    // For example, "01RW000A02" gives unit 1, ReadWords, start 10 and count 2, with empty data.
    if (!parseHex(rest.substr(0, kStartDigits), start) || !parseHex(rest.substr(kStartDigits, kCountDigits), count))
        return AsciiParse::Malformed;
    out.unit = static_cast<int>(unit);
    out.command = found->command;
    out.start = start;
    out.count = count;
    out.data = std::string(rest.substr(kStartDigits + kCountDigits));
    return AsciiParse::Ok;
}

std::string buildAsciiReply(int unit, int status, std::string_view data)
{
    // Unit and status are cut to their low byte so each fills exactly two digits. Unit 1 with
    // status 2 gives "/A0102" + data + checksum of "0102" + data.
    std::string body = hexText(static_cast<uint32_t>(unit) & 0xFF, 2) +
                       hexText(static_cast<uint32_t>(status) & 0xFF, 2) + std::string(data);
    return std::string(kReplyStart) + body + asciiChecksum(body);
}

} // namespace panelsim
