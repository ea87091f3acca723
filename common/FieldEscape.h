#pragma once
// One text as one tab-separated field of a line: backslash, tab, CR and LF become "\\", "\t",
// "\r" and "\n", so a file of such lines splits on tabs and line ends alone.

#include <string>
#include <string_view>

namespace orvex {

std::string EscapeField(std::string_view text);
// The text of an escaped field; false (out unspecified) for a lone or unknown escape.
bool UnescapeField(std::string_view field, std::string& out);

} // namespace orvex
