/*
 * Builds and checks the text lines of the ASCII panel protocol. A command line is a letter prefix,
 * a four-digit hex start, a two-digit hex count and, for writes, the values, with every number
 * formatted by HexDigits. CheckReply validates a reply and strips it down to its data part.
 * DecodeInts or DecodeBits then turns that data part into values.
 */
#include "AsciiFrame.h"

#include <cstdio>

namespace orvex::asciiframe {

namespace {

// Characters after STX1 that the checksum covers but the data part drops; together with the stx1
// length they also set the shortest reply accepted.
constexpr std::size_t kUnexaminedChars = 4;
constexpr std::size_t kCrcChars = 2;
constexpr std::size_t kWordDigits = 4;
constexpr std::size_t kLongDigits = 8;

// The width is only a minimum. The cast makes a negative n print as eight digits, so -1 gives
// FFFFFFFF, and a wider value keeps all its digits, so Hex2(300) gives 12C.
std::string HexDigits(int32_t n, int minDigits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", minDigits, static_cast<uint32_t>(n));
    return text;
}

// Every character must be a hex digit; at most 8 of them, so the value fits 32 bits.
bool ParseHexGroup(std::string_view group, uint32_t& value)
{
    value = 0;
    for (char c : group) {
        const int digit = HexValue(c);
        if (digit < 0)
            return false;
        // Each digit shifts the value one nibble left: "1A2B" gives 0x1A2B.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return true;
}

// Example: ReadWordsCommand(1, 2) gives "RW" + "0001" + "02" = "RW000102".
std::string ReadCommand(const char* letters, int32_t start, int32_t count)
{
    return letters + Hex4(start) + Hex2(count);
}

} // namespace

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string Hex2(int32_t n)
{
    return HexDigits(n, 2);
}
std::string Hex4(int32_t n)
{
    return HexDigits(n, 4);
}
std::string Hex8(int32_t n)
{
    return HexDigits(n, 8);
}

// Example: "AB" sums 65 + 66 = 131, which is 83 in hex; only the low byte of the sum is kept.
std::string CalcCRC(std::string_view text)
{
    unsigned sum = 0;
    for (char c : text)
        sum += static_cast<unsigned char>(c);
    return Hex2(static_cast<int32_t>(sum % 256));
}

std::string ReadWordsCommand(int32_t start, int32_t count)
{
    return ReadCommand("RW", start, count);
}
std::string ReadLongsCommand(int32_t start, int32_t count)
{
    return ReadCommand("RNL", start, count);
}
std::string ReadBitsCommand(int32_t start, int32_t count)
{
    return ReadCommand("RB", start, count);
}

std::string WriteWordsCommand(int32_t start, std::span<const int32_t> values)
{
    std::string line = ReadCommand("SW", start, static_cast<int32_t>(values.size()));
    for (int32_t v : values)
        line += Hex4(v);
    return line;
}

std::string WriteLongsCommand(int32_t start, std::span<const int32_t> values)
{
    std::string line = ReadCommand("SNL", start, static_cast<int32_t>(values.size()));
    for (int32_t v : values)
        line += Hex8(v);
    return line;
}

std::string WriteBitsCommand(int32_t start, std::span<const bool> bits)
{
    std::string line = ReadCommand("SB", start, static_cast<int32_t>(bits.size()));
    // Bits travel as one character each, '1' or '0', without hex encoding.
    for (bool b : bits)
        line += b ? '1' : '0';
    return line;
}

ReplyCheck CheckReply(std::string_view stx1, std::string& answer)
{
    if (answer.size() < stx1.size() + kUnexaminedChars)
        return ReplyCheck::TooShort;
    if (std::string_view(answer).substr(0, stx1.size()) != stx1)
        return ReplyCheck::NoStx1;
    // What follows STX1 is at least four characters, so the checksum is always there.
    std::string_view rest = std::string_view(answer).substr(stx1.size());
    // The checksum covers everything between STX1 and the two checksum characters, including the
    // four unexamined ones.
    const std::string_view received = rest.substr(rest.size() - kCrcChars);
    rest.remove_suffix(kCrcChars);
    if (CalcCRC(rest) != received)
        return ReplyCheck::BadCrc;
    // When four characters or fewer precede the checksum, the data part is empty rather than an
    // error.
    answer = std::string(rest.size() > kUnexaminedChars ? rest.substr(kUnexaminedChars) : std::string_view());
    return ReplyCheck::Ok;
}

const char* ReplyCheckText(ReplyCheck check)
{
    switch (check) {
    case ReplyCheck::Ok:
        return "";
    case ReplyCheck::TooShort:
        return "Answer too short.";
    case ReplyCheck::NoStx1:
        return "STX1 is missing in answer.";
    case ReplyCheck::BadCrc:
        return "CRC check error.";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

DecodeResult DecodeInts(std::string_view data, int32_t count, bool isLong, std::span<int32_t> values)
{
    const std::size_t width = isLong ? kLongDigits : kWordDigits;
    // A negative count decodes nothing and returns Ok.
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    // Checked before any write, so TooShort leaves values as they were.
    if (n > values.size() || data.size() < n * width)
        return DecodeResult::TooShort;
    for (std::size_t k = 0; k < n; ++k) {
        uint32_t value = 0;
        if (!ParseHexGroup(data.substr(k * width, width), value))
            return DecodeResult::NotHex;
        // A word group is at most 0xFFFF and stays positive, while an eight-digit group above
        // 0x7FFFFFFF wraps, so FFFFFFFF becomes -1.
        values[k] = static_cast<int32_t>(value);
    }
    return DecodeResult::Ok;
}

bool DecodeBits(std::string_view data, int32_t count, std::span<bool> bits)
{
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (n > bits.size() || data.size() < n)
        return false;
    // Any character other than '1', not only '0', reads as false.
    for (std::size_t k = 0; k < n; ++k)
        bits[k] = data[k] == '1';
    return true;
}

} // namespace orvex::asciiframe
