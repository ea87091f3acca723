/*
 * Converts text between UTF-8 and code page 1251 one character at a time. Bytes below 0x80 stay as
 * they are, 0xC0..0xFF map onto one contiguous Cyrillic range, and 0x80..0xBF go through a
 * 64-entry table, which encoding searches in reverse. UTF-8 decoding checks the lead byte, the
 * continuation bytes, overlong forms and the upper limit. A malformed sequence skips only its lead
 * byte, so each bad byte becomes one "?".
 */
#include "Cp1251.h"

#include <array>
#include <cstdint>

namespace orvex {

namespace {

// The table slot holding this value has no character, and CodePointToByte refuses to map it back,
// so U+FFFD in UTF-8 becomes "?" rather than that byte.
constexpr char32_t kUnassigned = 0xFFFD;

// Code points of bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char32_t, 64> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,      0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, kUnassigned, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490,      0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406,      0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

char32_t ByteToCodePoint(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    // For example, 0xC0 gives U+0410 and 0xFF gives 0x0410 + 0x3F = U+044F.
    if (byte >= 0xC0)
        return 0x0410 + (byte - 0xC0);
    return kHighHalf[byte - 0x80];
}

int CodePointToByte(char32_t cp)
{
    if (cp < 0x80)
        return static_cast<int>(cp);
    if (cp >= 0x0410 && cp <= 0x044F)
        return static_cast<int>(0xC0 + (cp - 0x0410));
    // Linear search over the 64 table entries; a match at index i gives byte 0x80 + i.
    for (size_t i = 0; i < kHighHalf.size(); ++i) {
        if (kHighHalf[i] == cp && cp != kUnassigned)
            return static_cast<int>(0x80 + i);
    }
    // -1 tells Utf8ToCp1251 that the character has no byte and must become "?".
    return -1;
}

// Three bytes are enough here because every value ByteToCodePoint returns is at most U+FFFD.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[pos]; advances pos. -1 for a malformed sequence
// (pos then moves past its first byte only).
long DecodeUtf8(const std::string& text, size_t& pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++pos;
        return -1;
    }
    // A sequence cut off by the end of the text is malformed.
    if (pos + length > text.size()) {
        ++pos;
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return -1;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms: C0 80 decodes to 0, which is below 0x80 for length 2. Entries 0 and
    // 1 are unused because length is 2 to 4 here.
    constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    // Also rejects values past U+10FFFF; for example, F4 90 80 80 decodes to 0x110000.
    if (cp < kMinForLength[length] || cp > 0x10FFFF) {
        ++pos;
        return -1;
    }
    pos += length;
    return static_cast<long>(cp);
}

} // namespace

std::string Utf8ToCp1251(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const long cp = DecodeUtf8(utf8, pos);
        // A malformed sequence and an unmappable character both end up as '?'.
        const int byte = cp < 0 ? -1 : CodePointToByte(static_cast<char32_t>(cp));
        out += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return out;
}

std::string Cp1251ToUtf8(const std::string& cp1251)
{
    std::string out;
    // Each byte yields one to three UTF-8 bytes, and Cyrillic letters take two.
    out.reserve(cp1251.size() * 2);
    for (const char c : cp1251)
        AppendUtf8(out, ByteToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

} // namespace orvex
