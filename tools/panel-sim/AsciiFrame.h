#pragma once
// Panel side of the ASCII request/reply lines: parsing requests, building replies.

#include <cstdint>
#include <string>
#include <string_view>

namespace panelsim {

// n in upper-case hexadecimal, at least `digits` digits (negative longs as 32-bit two's complement).
std::string hexText(uint32_t n, int digits);

// Sum of the character codes modulo 256 as two upper-case hexadecimal digits.
std::string asciiChecksum(std::string_view text);

enum class AsciiCommand { ReadWords, ReadLongs, ReadBits, WriteWords, WriteLongs, WriteBits };

struct AsciiRequest {
    int unit = 0;
    AsciiCommand command = AsciiCommand::ReadWords;
    unsigned start = 0;
    unsigned count = 0;
    std::string data; // write data as sent, unchecked
};

enum class AsciiParse { Ok, NotARequest, BadChecksum, Malformed };

// Parses one request line without its carriage return ("/" unit command checksum).
// BadChecksum when the frame is whole but its checksum (exact upper-case text) differs.
AsciiParse parseAsciiRequest(std::string_view line, AsciiRequest& out);

bool isWrite(AsciiCommand command);

// Characters per value in the data part of a read reply or a write request.
unsigned valueWidth(AsciiCommand command);

// Status codes a panel puts in the last two of the four characters after "/A".
enum AsciiStatus : int { StatusOk = 0, StatusBadFormat = 1, StatusBadAddress = 2 };

// The reply line without its carriage return: "/A" + Hex2(unit) + Hex2(status) + data + checksum.
std::string buildAsciiReply(int unit, int status, std::string_view data);

} // namespace panelsim
