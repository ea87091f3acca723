#pragma once
// Text of the ASCII panel protocol: hexadecimal fields, the additive checksum, the command lines
// of the register operations, reply validation and the decoding of a reply's data part.
// Pure functions: no port, no state, safe on any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvex::asciiframe {

// n in upper-case hexadecimal, at least 2 / 4 / 8 digits; a negative n as the eight digits of
// its 32-bit two's complement.
std::string Hex2(int32_t n);
std::string Hex4(int32_t n);
std::string Hex8(int32_t n);

// The value of a hexadecimal digit (either case), -1 for any other character.
int HexValue(char c);

// Sum of the byte values of text modulo 256 as two upper-case hex digits.
std::string CalcCRC(std::string_view text);

// Command lines of the register operations.
std::string ReadWordsCommand(int32_t start, int32_t count);
std::string ReadLongsCommand(int32_t start, int32_t count);
std::string ReadBitsCommand(int32_t start, int32_t count);
std::string WriteWordsCommand(int32_t start, std::span<const int32_t> values);
std::string WriteLongsCommand(int32_t start, std::span<const int32_t> values);
std::string WriteBitsCommand(int32_t start, std::span<const bool> bits);

enum class ReplyCheck { Ok, TooShort, NoStx1, BadCrc };

// Validates a reply line (without its CR): stx1, four unexamined characters, data, checksum.
// On Ok, answer is reduced to its data part; otherwise answer is left as it was.
ReplyCheck CheckReply(std::string_view stx1, std::string& answer);
// The Status text of a failed check ("Answer too short." ...), empty for Ok.
const char* ReplyCheckText(ReplyCheck check);

enum class DecodeResult { Ok, TooShort, NotHex };

// Decodes count groups of 4 hex digits (unsigned words) or 8 (two's-complement longs) from the
// data part into values[0..count). TooShort leaves values untouched; NotHex keeps the groups
// already decoded. values must hold at least count entries.
DecodeResult DecodeInts(std::string_view data, int32_t count, bool isLong, std::span<int32_t> values);
// bits[k] := (data[k] == '1') for k < count; false (bits untouched) when data is shorter.
bool DecodeBits(std::string_view data, int32_t count, std::span<bool> bits);

} // namespace orvex::asciiframe
