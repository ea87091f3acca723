/*
 * Scrambles a password into text that carries its own key and alphabet, and recovers the password
 * from that text. The output holds a random filler byte and 16 random key bytes, then, for each
 * password byte p, a random byte b and the column p − key[b % 16], all as hex digits. Each digit
 * is then replaced by the letter at its index in a random 16-letter alphabet drawn from '0'..'Z',
 * and the alphabet is appended. UnscramblePassword maps the letters back through that alphabet and
 * adds key[b % 16] to each column. Every random byte comes from one normal draw.
 */
#include "Scrambler.h"

#include "Cp1251.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>

namespace orvex {

namespace {

constexpr std::string_view kDigits = "0123456789ABCDEF";
constexpr size_t kAlphabetSize = 16;
constexpr size_t kKeySize = 16;
// 34 digits: one filler byte and 16 key bytes, two hex digits each.
constexpr size_t kHeaderDigits = 2 * (1 + kKeySize); // filler and key
constexpr size_t kPairDigits = 4;
constexpr unsigned char kFirstAlphabetChar = '0';
constexpr unsigned char kLastAlphabetChar = 'Z';

using Key = std::array<uint8_t, kKeySize>;

// Table cell T[row][column] of the key's table.
uint8_t TableCell(const Key& key, size_t row, uint8_t column)
{
    // Undoes the subtraction in ScramblePassword, modulo 256: with key[3] = 0x80 and column 0xC1,
    // 0x80 + 0xC1 = 0x141 is cut to 0x41, the original byte.
    return static_cast<uint8_t>(key[row] + column);
}

void AppendHex(std::string& out, uint8_t byte)
{
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

uint8_t ByteAt(const std::string& digits, size_t pos)
{
    const auto value = [](char d) { return static_cast<uint8_t>(kDigits.find(d)); };
    // digits holds only characters of kDigits here, so find always succeeds.
    return static_cast<uint8_t>(value(digits[pos]) << 4 | value(digits[pos + 1]));
}

uint32_t ClockSeed()
{
    // The clock count is cut to its low 32 bits for the seed.
    return static_cast<uint32_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

} // namespace

TScrambler::TScrambler() : random_(ClockSeed()) {}

TScrambler::TScrambler(uint32_t seed) : random_(seed) {}

uint8_t TScrambler::DrawByte()
{
    // Mean 128 and deviation 43, truncated toward zero and clamped to 0..255, so bytes near 128
    // come most often.
    const double drawn = std::trunc(normal_(random_));
    return static_cast<uint8_t>(std::clamp(drawn, 0.0, 255.0));
}

std::string TScrambler::ScramblePassword(const std::string& password)
{
    const std::string bytes = Utf8ToCp1251(password);
    const uint8_t filler = DrawByte();
    Key key{};
    for (uint8_t& k : key)
        k = DrawByte();
    std::string digits;
    AppendHex(digits, filler);
    for (const uint8_t k : key)
        AppendHex(digits, k);
    for (const char p : bytes) {
        const uint8_t b = DrawByte();
        // Example: byte 0x41 with b = 0x93 uses key[3]; with key[3] = 0x80 the column is 0x41 −
        // 0x80 = 0xC1 in uint8_t arithmetic.
        const auto column = static_cast<uint8_t>(static_cast<uint8_t>(p) - key[b % kKeySize]);
        AppendHex(digits, b);
        AppendHex(digits, column);
    }
    std::string alphabet;
    // Keeps drawing until it has 16 distinct characters between '0' and 'Z'; draws outside that
    // range or already taken are discarded.
    while (alphabet.size() < kAlphabetSize) {
        const uint8_t c = DrawByte();
        if (c >= kFirstAlphabetChar && c <= kLastAlphabetChar &&
            alphabet.find(static_cast<char>(c)) == std::string::npos)
            alphabet += static_cast<char>(c);
    }
    std::string result;
    result.reserve(digits.size() + kAlphabetSize);
    for (const char d : digits)
        result += alphabet[kDigits.find(d)];
    return result + alphabet;
}

std::optional<std::string> UnscramblePassword(const std::string& textUtf8)
{
    // Characters are counted as the file holds them: one byte each.
    const std::string text = Utf8ToCp1251(textUtf8);
    // A text shorter than the alphabet gives an empty body and so nullopt below.
    const size_t bodyLength = text.size() < kAlphabetSize ? 0 : text.size() - kAlphabetSize;
    const std::string alphabet = text.substr(bodyLength);
    std::string digits;
    for (size_t i = 0; i < bodyLength; ++i) {
        const size_t position = alphabet.find(text[i]);
        // Letters that are not in the alphabet are dropped rather than failing.
        if (position != std::string::npos && position < kDigits.size())
            digits += kDigits[position];
    }
    if (digits.size() < kHeaderDigits)
        return std::nullopt;
    Key key{};
    for (size_t k = 0; k < kKeySize; ++k)
        key[k] = ByteAt(digits, 2 * (k + 1));
    std::string bytes;
    // pos never passes digits.size(), so the unsigned difference cannot wrap; one to three
    // trailing digits that do not make a full pair are ignored.
    for (size_t pos = kHeaderDigits; digits.size() - pos >= kPairDigits; pos += kPairDigits) {
        const uint8_t b = ByteAt(digits, pos);
        const uint8_t column = ByteAt(digits, pos + 2);
        bytes += static_cast<char>(TableCell(key, b % kKeySize, column));
    }
    return Cp1251ToUtf8(bytes);
}

std::string ScramblePassword(const std::string& password)
{
    // The function-local statics are built once, on the first call; the mutex lets only one caller
    // at a time use the generator and the distribution.
    static std::mutex mutex;
    static TScrambler scrambler;
    std::lock_guard lock(mutex);
    return scrambler.ScramblePassword(password);
}

} // namespace orvex
