/*
 * Converts between numbers and settings text without using the locale. The parsers trim blanks and
 * take the sign off first. They then check the body by hand (IsPlainDecimal, ParseHex or all
 * digits) before from_chars converts it, so the library's wider grammar never decides what is
 * accepted. On any refusal the output argument is left untouched. FloatToText goes the other way:
 * to_chars in scientific form gives the rounded digits and the exponent, from which it builds
 * fixed or exponent notation.
 */
#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace orvex {

namespace {

constexpr int kSignificantDigits = 15;
constexpr int kMaxFixedExponent = kSignificantDigits - 1; // at most 15 integer digits
constexpr int kMinFixedExponent = -4;                     // magnitudes from 0.0001

std::string_view TrimBlanks(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Accepts [digits][.digits][e[sign]digits] with at least one mantissa digit; the decimal
// separator has already been made a point. Letters other than one exponent mark are refused,
// which keeps out "nan", "inf" and hexadecimal floats.
bool IsPlainDecimal(std::string_view text)
{
    // mantissaDigits counts digits on both sides of the point, so "5." and ".5" pass but a lone
    // "." does not.
    size_t i = 0;
    int mantissaDigits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
        ++mantissaDigits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return false;
    // An exponent mark needs at least one digit after its optional sign: "1e5" passes, while "1e"
    // and "1e+" do not.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const size_t exponentStart = i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        if (i == exponentStart)
            return false;
    }
    return i == text.size();
}

int HexDigitValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseHex(std::string_view digits, uint32_t& value)
{
    // At most eight digits keeps the shift-and-or below 2^32, so result never overflows;
    // "$100000000" is refused.
    constexpr size_t kMaxHexDigits = 8;
    if (digits.empty() || digits.size() > kMaxHexDigits)
        return false;
    uint32_t result = 0;
    for (const char c : digits) {
        const int d = HexDigitValue(c);
        if (d < 0)
            return false;
        result = (result << 4) | static_cast<uint32_t>(d);
    }
    value = result;
    return true;
}

} // namespace

bool TryTextToDouble(const std::string& text, double& value)
{
    std::string_view body = TrimBlanks(text);
    // The sign is taken off here so that IsPlainDecimal sees only the body; a second sign, as in
    // "+-1", then fails that check.
    std::string normalized;
    if (!body.empty() && body.front() == '+')
        body.remove_prefix(1);
    else if (!body.empty() && body.front() == '-') {
        normalized = "-";
        body.remove_prefix(1);
    }
    const size_t commas = std::count(body.begin(), body.end(), ',');
    const size_t points = std::count(body.begin(), body.end(), '.');
    // Thousands separators are not accepted: "1.000,5" has two separators and is refused, while
    // "1,5" becomes 1.5.
    if (commas + points > 1)
        return false;
    std::string digits(body);
    std::replace(digits.begin(), digits.end(), ',', '.');
    if (!IsPlainDecimal(digits))
        return false;
    normalized += digits;
    double result = 0.0;
    const char* end = normalized.data() + normalized.size();
    const auto [ptr, ec] = std::from_chars(normalized.data(), end, result, std::chars_format::general);
    // Out-of-range input such as "1e400" fails here with ec set, and value stays untouched.
    if (ec != std::errc() || ptr != end || !std::isfinite(result))
        return false;
    value = result;
    return true;
}

bool TryTextToInt(const std::string& text, int32_t& value)
{
    std::string_view body = TrimBlanks(text);
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    uint32_t hex = 0;
    if (body.starts_with('$') || body.starts_with("0x") || body.starts_with("0X")) {
        body.remove_prefix(body.front() == '$' ? 1 : 2);
        if (!ParseHex(body, hex))
            return false;
        // Hexadecimal gives the 32-bit pattern, as settings written by hand expect ($FFFFFFFF is -1).
        const auto pattern = static_cast<int32_t>(hex);
        // The sign negates the pattern modulo 2^32: "-$10" gives 0xFFFFFFF0, that is -16.
        value = negative ? static_cast<int32_t>(0u - hex) : pattern;
        return true;
    }
    // Only digits remain, so from_chars cannot meet a second sign; int64 holds both ends of the
    // int32 range, and longer digit runs fail with ec set.
    if (body.empty() || !std::all_of(body.begin(), body.end(), IsDigit))
        return false;
    int64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
    if (ec != std::errc() || ptr != body.data() + body.size())
        return false;
    // Checking the range after applying the sign accepts "-2147483648" and refuses "2147483648".
    const int64_t result = negative ? -magnitude : magnitude;
    if (result < INT32_MIN || result > INT32_MAX)
        return false;
    value = static_cast<int32_t>(result);
    return true;
}

std::string FloatToText(double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    if (value == 0.0)
        return "0";
    // Scientific notation with 14 decimals rounds to 15 significant digits and tells the
    // decimal exponent after rounding; to_chars ignores the locale (Qt sets it from the user's).
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, kSignificantDigits - 1);
    std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    std::string sign;
    if (text.front() == '-') {
        sign = "-";
        text.remove_prefix(1);
    }
    const size_t ePos = text.find('e');
    // The exponent is that of the rounded value: 9.999999999999999 rounds to
    // "1.00000000000000e+01", so the exponent is 1 and the text is "10".
    const int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());
    std::string digits;
    for (const char c : text.substr(0, ePos)) {
        if (c != '.')
            digits += c;
    }
    // Trailing zeros are dropped, keeping at least one digit: "1.23450000000000e+03" leaves
    // "12345".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    // Exponent form puts one digit before the point: 1.5e20 gives "1.5E20".
    if (exponent > kMaxFixedExponent || exponent < kMinFixedExponent) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1)
            mantissa += "." + digits.substr(1);
        return sign + mantissa + "E" + std::to_string(exponent);
    }
    if (exponent < 0)
        return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    const auto integerDigits = static_cast<size_t>(exponent + 1);
    // All digits are integer digits here: 1500 has digits "15" and exponent 3, so two zeros pad it
    // to "1500"; 1234.5 takes the next branch and gives "1234.5".
    if (digits.size() <= integerDigits)
        return sign + digits + std::string(integerDigits - digits.size(), '0');
    return sign + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

} // namespace orvex
