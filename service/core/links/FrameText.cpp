/*
 * Turns FrameRecords into tab-separated save lines and back, and into a readable two-line
 * printout. FrameSaveLine writes fourteen fields, with the request and reply bytes as hex and the
 * values as name=raw/calibrated. ParseFrameSaveLine splits on tabs and checks every field before
 * writing its outputs, so a rejected line leaves them as they were. The printout helpers build the
 * request and reply lines from the kept bytes, adding ASCII checksum notes in the text view, the
 * reply time in milliseconds, the outcome text and the values.
 */
#include "FrameText.h"

#include "AsciiFrame.h"
#include "NumberText.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace orvex {

namespace {

constexpr char kTab = '\t';
// Must equal the number of fields FrameSaveLine writes; ParseFrameSaveLine rejects any other
// count.
constexpr int kSaveFields = 14;
constexpr size_t kReplyStartLength = 2;   // "/A"
constexpr size_t kRequestStartLength = 1; // "/"
constexpr size_t kChecksumLength = 2;
constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr double kMicrosPerMs = 1000.0;

const char kHexDigits[] = "0123456789ABCDEF";

// Upper-case digits, two per byte, no separator: 0x5A gives "5A".
void AppendHex(std::string& text, uint8_t byte)
{
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
}

// std::to_chars without a format gives the shortest text that reads back to the same double, so
// saved values survive the round trip through ParseNumber exactly.
std::string Number(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The whole field must be consumed, so "12x" and an empty field both fail, as does a value outside
// T's range.
template <typename T> bool ParseNumber(std::string_view text, T& value)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Odd lengths and more than N bytes are refused before anything is written; a bad digit stops it
// after part of bytes is filled. Example: "0A1F" gives count 2 with bytes 0x0A and 0x1F.
template <size_t N> bool ParseHexBytes(std::string_view text, std::array<uint8_t, N>& bytes, size_t& count)
{
    if (text.size() % 2 != 0 || text.size() / 2 > N)
        return false;
    count = text.size() / 2;
    for (size_t i = 0; i < count; ++i) {
        const int high = asciiframe::HexValue(text[2 * i]);
        const int low = asciiframe::HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// Empty parts are kept: two adjacent separators give an empty part between them, and an empty text
// gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Names reach the file as they are only when they cannot break its fields.
std::string SafeName(const std::string& name)
{
    // Every character the save format uses as a separator becomes '?', so a name such as "a=b" is
    // saved, and read back, as "a?b".
    std::string safe = name;
    for (char& c : safe)
        if (c == kTab || c == '=' || c == ';' || c == '/' || c == '\n' || c == '\r')
            c = '?';
    return safe;
}

// "-" stands for no values. The name is the text before the first '=', raw is up to the next '/',
// and calibrated is the rest, so "T1=12.5/13" gives T1, 12.5 and 13. A seventeenth item fails the
// line.
bool ParseValues(std::string_view text, FrameRecord& record)
{
    record.valueCount = 0;
    if (text == "-")
        return true;
    for (std::string_view item : Split(text, ';')) {
        const size_t equals = item.find('=');
        const size_t slash = item.find('/', equals);
        if (equals == std::string_view::npos || slash == std::string_view::npos ||
            record.valueCount >= FrameRecord::kMaxValues)
            return false;
        double raw = 0;
        double calibrated = 0;
        if (!ParseNumber(item.substr(equals + 1, slash - equals - 1), raw) ||
            !ParseNumber(item.substr(slash + 1), calibrated))
            return false;
        record.values[record.valueCount++] = FrameValue::Make(item.substr(0, equals), raw, calibrated);
    }
    return true;
}

} // namespace

// Lengths are written as recorded while the hex holds only the kept bytes; the parser uses both to
// check that the kept part matches the stated length.
std::string FrameSaveLine(std::string_view line, const FrameRecord& record)
{
    std::string text;
    text.reserve(512);
    text += std::to_string(record.seq) + kTab + std::to_string(record.timeUs) + kTab;
    text += line;
    text += kTab;
    text += record.protocol == FrameProtocol::Modbus ? 'm' : 'a';
    text += kTab;
    text += FrameOutcomeWord(record.outcome);
    text += kTab;
    text += record.accepted ? '1' : '0';
    text += kTab + std::to_string(record.exceptionCode) + kTab + std::to_string(record.strayBytes) + kTab +
            std::to_string(record.replyUs) + kTab + std::to_string(record.requestLength) + kTab;
    for (uint8_t byte : record.RequestBytes())
        AppendHex(text, byte);
    text += kTab + std::to_string(record.replyLength) + kTab;
    for (uint8_t byte : record.ReplyBytes())
        AppendHex(text, byte);
    text += kTab;
    // A dash marks no values, so the last field is never empty.
    if (record.valueCount == 0)
        text += '-';
    for (size_t i = 0; i < record.valueCount; ++i) {
        const FrameValue& value = record.values[i];
        if (i > 0)
            text += ';';
        text += SafeName(value.Name()) + "=" + Number(value.raw) + "/" + Number(value.calibrated);
    }
    text += '\n';
    return text;
}

// Empty lines and lines starting with '#', such as kFrameFileHeader, are refused like damaged
// ones. The hex must hold exactly the bytes the stated length implies: a request length of 110
// needs 104 bytes of hex, and a length of 8 needs 8.
bool ParseFrameSaveLine(std::string_view text, std::string& line, FrameRecord& record)
{
    if (text.empty() || text.front() == '#')
        return false;
    const std::vector<std::string_view> fields = Split(text, kTab);
    if (fields.size() != kSaveFields)
        return false;
    FrameRecord parsed;
    unsigned exceptionCode = 0;
    unsigned stray = 0;
    size_t requestKept = 0;
    size_t replyKept = 0;
    // The exception code and the stray count are parsed into unsigned and checked against 255, so
    // 300 fails instead of wrapping into the one-byte fields.
    if (!ParseNumber(fields[0], parsed.seq) || !ParseNumber(fields[1], parsed.timeUs) || fields[2].empty() ||
        (fields[3] != "m" && fields[3] != "a") || !ParseFrameOutcome(fields[4], parsed.outcome) ||
        (fields[5] != "0" && fields[5] != "1") || !ParseNumber(fields[6], exceptionCode) || exceptionCode > 255 ||
        !ParseNumber(fields[7], stray) || stray > 255 || !ParseNumber(fields[8], parsed.replyUs) ||
        !ParseNumber(fields[9], parsed.requestLength) || !ParseHexBytes(fields[10], parsed.request, requestKept) ||
        !ParseNumber(fields[11], parsed.replyLength) || !ParseHexBytes(fields[12], parsed.reply, replyKept) ||
        requestKept != parsed.RequestBytes().size() || replyKept != parsed.ReplyBytes().size() ||
        !ParseValues(fields[13], parsed))
        return false;
    // Assigned only once every check has passed, and line and record are written last, so a
    // failure leaves the caller's values as they were.
    parsed.protocol = fields[3] == "m" ? FrameProtocol::Modbus : FrameProtocol::Ascii;
    parsed.accepted = fields[5] == "1";
    parsed.exceptionCode = static_cast<uint8_t>(exceptionCode);
    parsed.strayBytes = static_cast<uint8_t>(stray);
    line = std::string(fields[2]);
    record = parsed;
    return true;
}

std::string FrameFileText(std::string_view line, std::span<const FrameRecord> records)
{
    // The header line comes first, then one save line per record, all under the same line name.
    std::string text(kFrameFileHeader);
    text += '\n';
    for (const FrameRecord& record : records)
        text += FrameSaveLine(line, record);
    return text;
}

// Example: bytes 0x01 and 0x03 give "01 03"; empty input gives an empty string.
std::string FrameBytesHex(std::span<const uint8_t> bytes)
{
    std::string text;
    text.reserve(bytes.size() * 3);
    for (uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        AppendHex(text, byte);
    }
    return text;
}

std::string FrameBytesText(std::span<const uint8_t> bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        // CR gets its own tag. Every other byte outside 0x20..0x7E, including LF, shows as <xx>.
        if (byte == '\r') {
            text += "<CR>";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            text += '<';
            AppendHex(text, byte);
            text += '>';
        }
    }
    return text;
}

// One trailing CR is dropped. The body between the start characters and the last two characters is
// then checked with asciiframe::CalcCRC against those two carried characters. The carried
// characters go through FrameBytesText so that unprintable ones show as <xx>.
std::string AsciiChecksumNote(std::span<const uint8_t> bytes, bool reply)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    const size_t start = reply ? kReplyStartLength : kRequestStartLength;
    // A text shorter than the start plus two checksum characters gives an empty note.
    if (text.size() < start + kChecksumLength)
        return {};
    const std::string_view body = text.substr(start, text.size() - start - kChecksumLength);
    const std::string_view carried = text.substr(text.size() - kChecksumLength);
    const std::string computed = asciiframe::CalcCRC(body);
    if (carried == computed)
        return "КС " + computed + " верна";
    return "КС " + FrameBytesText({reinterpret_cast<const uint8_t*>(carried.data()), carried.size()}) + ", должна " +
           computed;
}

// The seconds go through the local time zone and the microseconds are the remainder, always six
// digits: 1234567 µs gives second 1 and ".234567".
std::string FrameTimeText(int64_t timeUs)
{
    const std::time_t seconds = static_cast<std::time_t>(timeUs / kMicrosPerSecond);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(timeUs % kMicrosPerSecond));
    return buffer;
}

// For an exception the code follows as two upper-case hex digits, then its meaning when
// ModbusExceptionText knows it. A stray count follows after a colon, with a note when the reply
// was still accepted.
std::string FrameOutcomeText(const FrameRecord& record)
{
    std::string text = FrameOutcomeCaption(record.outcome);
    if (record.outcome == FrameOutcome::Exception) {
        char code[8];
        std::snprintf(code, sizeof code, " %02X", record.exceptionCode);
        text += code;
        if (const char* meaning = ModbusExceptionText(record.exceptionCode); *meaning)
            text += std::string(" (") + meaning + ")";
    }
    if (record.strayBytes > 0)
        text += ": " + std::to_string(record.strayBytes) + (record.accepted ? ", ответ принят" : "");
    return text;
}

std::string FrameValuesText(const FrameRecord& record)
{
    std::string text;
    for (size_t i = 0; i < record.valueCount; ++i) {
        const FrameValue& value = record.values[i];
        if (i > 0)
            text += "; ";
        text += value.Name() + " " + FloatToText(value.raw) + " = " + FloatToText(value.calibrated);
    }
    return text;
}

// Both lines start with the same time and line stamp. A recorded length beyond the kept bytes adds
// " … (n)" with the full length. The reply time shows in milliseconds with three decimals, so 1234
// µs becomes 1.234.
std::string FramePrintout(std::string_view line, const FrameRecord& record, FrameView view)
{
    const bool text = view == FrameView::Text;
    const auto bytes = [text](std::span<const uint8_t> data) {
        return text ? FrameBytesText(data) : FrameBytesHex(data);
    };
    const std::string stamp = FrameTimeText(record.timeUs) + " " + std::string(line);
    std::string out = stamp + " → " + bytes(record.RequestBytes());
    if (record.RequestBytes().size() < record.requestLength)
        out += " … (" + std::to_string(record.requestLength) + ")";
    if (text && record.protocol == FrameProtocol::Ascii)
        out += "  [" + AsciiChecksumNote(record.RequestBytes(), false) + "]";
    out += "\n" + stamp + " ← " + bytes(record.ReplyBytes());
    if (record.ReplyBytes().size() < record.replyLength)
        out += " … (" + std::to_string(record.replyLength) + ")";
    if (text && record.protocol == FrameProtocol::Ascii && record.replyLength > 0) {
        const std::string note = AsciiChecksumNote(
            record.ReplyBytes().subspan(std::min<size_t>(record.strayBytes, record.ReplyBytes().size())), true);
        if (!note.empty())
            out += "  [" + note + "]";
    }
    if (record.replyUs >= 0) {
        char ms[32];
        std::snprintf(ms, sizeof ms, "  %.3f мс", record.replyUs / kMicrosPerMs);
        out += ms;
    }
    out += "  " + FrameOutcomeText(record);
    const std::string values = FrameValuesText(record);
    if (!values.empty())
        out += "  " + values;
    return out + "\n";
}

} // namespace orvex
