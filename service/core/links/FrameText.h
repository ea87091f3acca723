#pragma once
// The frame monitor's texts: the save format (one line per exchange, read back exactly), and
// the printout of an exchange (request and reply lines, hex or text, with the outcome and the
// values). Pure functions, safe on any thread.

#include "FrameRing.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// First line of a saved file.
inline constexpr std::string_view kFrameFileHeader = "# ORVEX frames 1";

// One exchange of line in the save format, ending with "\n": tab-separated sequence number,
// time (µs since 1970), line, protocol (m or a), outcome word, accepted (0/1), exception code,
// stray bytes, reply time (µs, -1 none), request length, request hex, reply length, reply hex,
// values ("NAME=raw/calibrated;..." or "-").
std::string FrameSaveLine(std::string_view line, const FrameRecord& record);
// Parses a line of FrameSaveLine (without its "\n"). False for a comment or a damaged line.
bool ParseFrameSaveLine(std::string_view text, std::string& line, FrameRecord& record);

// A saved file: the header, then the exchanges.
std::string FrameFileText(std::string_view line, std::span<const FrameRecord> records);

enum class FrameView { Hex, Text };

// "01 03 00 64 00 02 85 D4"
std::string FrameBytesHex(std::span<const uint8_t> bytes);
// The bytes as text: printable ASCII as it is, CR as "<CR>", any other byte as "<xx>".
std::string FrameBytesText(std::span<const uint8_t> bytes);
// For an ASCII request (from "/") or reply (from "/A"): "КС 2B верна" or "КС 2C, должна 2B";
// empty when the line is too short to carry one.
std::string AsciiChecksumNote(std::span<const uint8_t> bytes, bool reply);
// Local time "yyyy-mm-dd hh:nn:ss.uuuuuu".
std::string FrameTimeText(int64_t timeUs);
// "хорошо", "исключение 02 (Illegal data address)", "лишние байты: 3" ...
std::string FrameOutcomeText(const FrameRecord& record);
// "RVF1 1234 = 12.34; ..." (raw = calibrated), empty without values.
std::string FrameValuesText(const FrameRecord& record);
// Two lines, each ending with "\n":
// "<time> <line> → <request>" and "<time> <line> ← <reply>  <reply ms>  <outcome>  <values>".
std::string FramePrintout(std::string_view line, const FrameRecord& record, FrameView view);

} // namespace orvex
