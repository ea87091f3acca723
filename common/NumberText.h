#pragma once
// Number <-> text for settings, grid cells and SQL. Locale-independent.

#include <cstdint>
#include <string>

namespace orvex {

// Decimal number with a point or a comma as the decimal separator, an optional sign and
// exponent, surrounding blanks allowed. Refuses "nan", "inf", hexadecimal floats, out-of-range
// values and trailing junk: value is then untouched and the result false.
bool TryTextToDouble(const std::string& text, double& value);

// 32-bit integer: decimal with an optional sign, or hexadecimal after "0x"/"0X"/"$" (up to
// eight digits, taken as the 32-bit pattern). Surrounding blanks allowed. false and value
// untouched on anything else.
bool TryTextToInt(const std::string& text, int32_t& value);

// The general 15-significant-digit format: the shortest text that holds the value to 15
// digits, fixed notation when the value has at most 15 integer digits and a magnitude of at
// least 0.0001 (or is 0), otherwise mantissa, "E", exponent without "+" or leading zeros.
// Always a point. Non-finite values give "NAN", "INF" or "-INF".
std::string FloatToText(double value);

} // namespace orvex
