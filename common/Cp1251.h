#pragma once
// Code page 1251 at the file boundary; every text inside the programs is UTF-8.

#include <string>

namespace orvex {

// Characters that code page 1251 cannot hold, and malformed UTF-8, become "?".
std::string Utf8ToCp1251(const std::string& utf8);
// Every byte has a meaning; the one unassigned byte (0x98) becomes U+FFFD.
std::string Cp1251ToUtf8(const std::string& cp1251);

} // namespace orvex
