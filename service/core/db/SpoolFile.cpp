/*
 * Defines the spool's on-disk record framing and a damage-tolerant reader, plus the SQL
 * classification behind supersede keys and journal handling. EncodeSpoolRecord frames each record
 * with a little-endian length and a CRC-32 of the body; ParseSpoolRecord checks both and answers
 * Record, NeedMore or Damaged. SpoolReader reads a descriptor with pread in blocks up to a
 * caller-given byte limit and checks the file's magic once. It then returns records in strictly
 * rising seq order, stepping over damaged stretches by scanning byte by byte for the next valid
 * record and counting skipped bytes and lost records.
 */
#include "SpoolFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvex {

namespace {

constexpr size_t kReadBlock = 64 * 1024;

// Table for a reflected CRC-32, built once on the first call to Crc32.
std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutU64(std::string& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads width bytes at "at" as a little-endian number; the caller keeps them within bytes.
uint64_t GetLE(std::string_view bytes, size_t at, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// --- statement classification

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}
bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

size_t SkipSpace(std::string_view text, size_t at)
{
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    return at;
}

// The word at "at" (after blanks) when it equals word (lower case); at moves past it.
bool TakeWord(std::string_view lower, size_t& at, std::string_view word)
{
    const size_t start = SkipSpace(lower, at);
    if (lower.substr(start, word.size()) != word)
        return false;
    const size_t end = start + word.size();
    if (end < lower.size() && IsNameChar(lower[end]))
        return false;
    at = end;
    return true;
}

std::string TakeName(std::string_view lower, size_t& at)
{
    size_t start = SkipSpace(lower, at);
    size_t end = start;
    while (end < lower.size() && IsNameChar(lower[end]))
        ++end;
    at = end;
    return std::string(lower.substr(start, end - start));
}

// The plain quoted text at "at" (after blanks): 'yyyy-mm-dd hh:nn:ss'; end is set past the
// closing quote. Empty when there is none.
std::string TakeMinuteText(std::string_view text, size_t at, size_t& end)
{
    at = SkipSpace(text, at);
    if (at >= text.size() || text[at] != '\'')
        return {};
    const size_t close = text.find('\'', at + 1);
    // The text between the quotes must be at most 19 characters, the length of yyyy-mm-dd
    // hh:nn:ss, and contain only digits, '-', ':' and blanks; its shape is not checked further,
    // and two adjacent quotes give empty, which callers read as no minute.
    if (close == std::string_view::npos || close - at - 1 > 19)
        return {};
    const std::string_view inner = text.substr(at + 1, close - at - 1);
    for (const char c : inner)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != ':' && c != ' ')
            return {};
    end = close + 1;
    return std::string(inner);
}

StatementClass ClassifyUpdate(std::string_view text, const std::string& lower, size_t at)
{
    StatementClass result;
    const std::string table = TakeName(lower, at);
    if (table.empty())
        return result;
    // This is an exact search with a single blank, anywhere after the table name; "where
    // recmoment" with two blanks is not found and takes the WHERE-less path.
    const size_t where = lower.find("where recmoment", at);
    if (where == std::string::npos) {
        // A state table has one row: the whole-table UPDATE is its current state.
        if (table.size() > 6 && table.ends_with("_state")) {
            result.Kind = SpoolKind::State;
            result.Table = table;
        }
        return result;
    }
    // 15 is the length of "where recmoment", so eq starts right after it.
    size_t eq = SkipSpace(lower, where + 15);
    if (eq >= lower.size() || lower[eq] != '=')
        return result;
    size_t end = 0;
    std::string minute = TakeMinuteText(text, eq + 1, end);
    // Only when the WHERE is the end of the statement: the row is the whole target.
    if (minute.empty() || SkipSpace(text, end) != text.size())
        return result;
    result.Kind = SpoolKind::MinuteUpdate;
    result.Table = table;
    result.Minute = std::move(minute);
    return result;
}

StatementClass ClassifyInsert(std::string_view text, const std::string& lower, size_t at)
{
    StatementClass result;
    if (!TakeWord(lower, at, "into"))
        return result;
    const std::string table = TakeName(lower, at);
    // Journal inserts are recognized by table name alone; InsertUnlessPresent checks the rest of
    // the text later.
    if (table == "control_log") {
        result.Kind = SpoolKind::Journal;
        result.Table = table;
        return result;
    }
    size_t open = SkipSpace(lower, at);
    if (open >= lower.size() || lower[open] != '(')
        return result;
    ++open;
    if (!TakeWord(lower, open, "recmoment"))
        return result;
    // This is the first ')' after the column list opens. Only the first column must be recmoment
    // and only the first value a minute text, as in "insert into m1 (recmoment, v) values ('...',
    // 3)".
    const size_t values = lower.find(")", open);
    if (values == std::string::npos)
        return result;
    size_t v = values + 1;
    if (!TakeWord(lower, v, "values"))
        return result;
    v = SkipSpace(lower, v);
    if (v >= lower.size() || lower[v] != '(')
        return result;
    size_t end = 0;
    std::string minute = TakeMinuteText(text, v + 1, end);
    if (minute.empty() || table.empty())
        return result;
    result.Kind = SpoolKind::MinuteInsert;
    result.Table = table;
    result.Minute = std::move(minute);
    return result;
}

} // namespace

std::string StatementClass::SupersedeKey() const
{
    // Records with equal non-empty keys target the same row: the whole one-row state table, or the
    // row of that table and minute. Every other kind gets an empty key.
    if (Kind == SpoolKind::State)
        return Table;
    if (Kind == SpoolKind::MinuteUpdate)
        return Table + "|" + Minute;
    return {};
}

StatementClass ClassifyStatement(std::string_view sql)
{
    // Only the first 64 KiB is lowercased; a longer statement then differs in size and is left
    // unclassified.
    const std::string lower = Lower(sql.substr(0, std::min<size_t>(sql.size(), 64 * 1024)));
    if (lower.size() != sql.size())
        return {};
    size_t at = 0;
    if (TakeWord(lower, at, "update"))
        return ClassifyUpdate(sql, lower, at);
    at = 0;
    if (TakeWord(lower, at, "insert"))
        return ClassifyInsert(sql, lower, at);
    return {};
}

std::string SupersedeKeyOf(const SpoolRecord& record)
{
    // Only these two kinds can have a key, so other records skip the reparse.
    if (record.Kind != SpoolKind::MinuteUpdate && record.Kind != SpoolKind::State)
        return {};
    return ClassifyStatement(record.Text).SupersedeKey();
}

uint32_t Crc32(std::string_view bytes)
{
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The frame holds the length and the checksum, four bytes each, then a body of seq (8 bytes), kind
// (1 byte), the moment's double bits (8 bytes) and the text. All integers are little-endian, and
// the checksum covers the body only.
std::string EncodeSpoolRecord(const SpoolRecord& record)
{
    std::string body;
    body.reserve(kSpoolBodyHead + record.Text.size());
    PutU64(body, record.Seq);
    body += static_cast<char>(record.Kind);
    PutU64(body, std::bit_cast<uint64_t>(record.Moment));
    body += record.Text;
    std::string out;
    out.reserve(kSpoolRecordHead + body.size());
    PutU32(out, static_cast<uint32_t>(body.size()));
    PutU32(out, Crc32(body));
    out += body;
    return out;
}

SpoolParse ParseSpoolRecord(std::string_view bytes, SpoolRecord& out, size_t& used)
{
    if (bytes.size() < kSpoolRecordHead)
        return SpoolParse::NeedMore;
    const uint64_t length = GetLE(bytes, 0, 4);
    // The length is checked before waiting for the body, so a garbage length is Damaged at once
    // rather than leaving the reader waiting for bytes that never come.
    if (length < kSpoolBodyHead || length > kSpoolBodyHead + kSpoolMaxStatement)
        return SpoolParse::Damaged;
    if (bytes.size() < kSpoolRecordHead + length)
        return SpoolParse::NeedMore;
    const std::string_view body = bytes.substr(kSpoolRecordHead, length);
    if (Crc32(body) != GetLE(bytes, 4, 4))
        return SpoolParse::Damaged;
    // Body offsets 0, 8 and 9 match the order EncodeSpoolRecord writes seq, kind and moment.
    const auto kind = static_cast<uint8_t>(body[8]);
    if (kind >= kSpoolKindCount)
        return SpoolParse::Damaged;
    out.Seq = GetLE(body, 0, 8);
    out.Kind = static_cast<SpoolKind>(kind);
    out.Moment = std::bit_cast<double>(GetLE(body, 9, 8));
    out.Text.assign(body.substr(kSpoolBodyHead));
    used = kSpoolRecordHead + length;
    return SpoolParse::Record;
}

// ---------------------------------------------------------------- reader

SpoolReader::SpoolReader(int fd, std::string name, Report report)
    : fd_(fd),
      name_(std::move(name)),
      report_(std::move(report))
{
}

// Reads the next block (up to limit); false when nothing more came.
bool SpoolReader::Fill(uint64_t limit)
{
    // Drop what was used so the buffer stays one block or a record long.
    if (offset_ > bufferStart_ + kReadBlock) {
        // Only bytes before offset_ are dropped, so every position at or past offset_ stays
        // buffered; FindRecord and StepOver rely on this.
        buffer_.erase(0, offset_ - bufferStart_);
        bufferStart_ = offset_;
    }
    const uint64_t end = bufferStart_ + buffer_.size();
    // limit is how many bytes of the file count as written; nothing past it is read.
    if (end >= limit)
        return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBlock, limit - end));
    const size_t before = buffer_.size();
    buffer_.resize(before + want);
    ssize_t n;
    do {
        n = ::pread(fd_, buffer_.data() + before, want, static_cast<off_t>(end));
    } while (n < 0 && errno == EINTR);
    buffer_.resize(before + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0)
        report_("Буфер SPOOL: ошибка чтения " + name_ + ": " + std::strerror(errno));
    return n > 0;
}

SpoolReader::Step SpoolReader::Next(SpoolRecord& out, uint64_t limit)
{
    if (notSpool_)
        return Step::End;
    if (!headerChecked_) {
        while (buffer_.size() < kSpoolMagic.size() && Fill(limit)) {
        }
        if (buffer_.empty())
            return Step::End;
        // A short prefix of the magic means the file was torn while its header was written.
        // Anything else that lacks the magic marks the reader as not a spool file for good, and
        // every later call returns End.
        if (buffer_.size() < kSpoolMagic.size() && kSpoolMagic.starts_with(buffer_)) {
            report_("Буфер SPOOL: файл " + name_ + " обрывается в заголовке");
            return Step::Torn;
        }
        if (std::string_view(buffer_).substr(0, kSpoolMagic.size()) != kSpoolMagic) {
            notSpool_ = true;
            report_("Буфер SPOOL: " + name_ + " не файл буфера, пропущен");
            return Step::End;
        }
        headerChecked_ = true;
        offset_ = kSpoolMagic.size();
    }
    for (;;) {
        const std::string_view rest = std::string_view(buffer_).substr(offset_ - bufferStart_);
        size_t used = 0;
        switch (ParseSpoolRecord(rest, out, used)) {
        case SpoolParse::Record:
            // A frame whose seq does not rise above the last one falls through to the damage
            // handling below and is stepped over.
            if (out.Seq > lastSeq_) {
                lastSeq_ = out.Seq;
                offset_ += used;
                return Step::Record;
            }
            break; // out of order: damaged
        case SpoolParse::NeedMore:
            if (Fill(limit))
                continue;
            if (rest.empty())
                return Step::End;
            // When the data ends inside a record, a valid record further on shows the length field
            // was damaged, and the stretch is stepped over. Otherwise the tail counts as one lost
            // record and Torn is returned.
            if (FindRecord(offset_ + 1, limit) != kNotFound)
                break; // a whole record follows: the length is damaged, not the tail torn
            report_("Буфер SPOOL: файл " + name_ + " обрывается на байте " + std::to_string(offset_) +
                    " (незаконченная запись)");
            skipped_ += rest.size();
            ++lost_;
            return Step::Torn;
        case SpoolParse::Damaged:
            break;
        }
        const uint64_t from = offset_;
        const uint64_t next = FindRecord(offset_ + 1, limit);
        // With no record ahead, everything buffered is stepped over and reading ends; otherwise
        // parsing resumes at the record found.
        StepOver(next == kNotFound ? bufferStart_ + buffer_.size() : next);
        report_("Буфер SPOOL: файл " + name_ + " повреждён с байта " + std::to_string(from) + ", пропущено " +
                std::to_string(offset_ - from) + " байт" + (next == kNotFound ? " (до конца)" : ""));
        if (next == kNotFound)
            return Step::End;
    }
}

// Where the next record whose checksum holds and whose seq follows starts, from "from" on, byte
// by byte; kNotFound when there is none up to the end of the data.
uint64_t SpoolReader::FindRecord(uint64_t from, uint64_t limit)
{
    // A match also needs a seq above lastSeq_, so an old frame inside the damaged stretch is not
    // taken as the place to resume.
    for (uint64_t at = from;; ++at) {
        while (at + kSpoolRecordHead > bufferStart_ + buffer_.size())
            if (!Fill(limit))
                return kNotFound;
        SpoolRecord candidate;
        size_t used = 0;
        SpoolParse parse;
        while ((parse = ParseSpoolRecord(std::string_view(buffer_).substr(at - bufferStart_), candidate, used)) ==
                   SpoolParse::NeedMore &&
               Fill(limit)) {
        }
        if (parse == SpoolParse::Record && candidate.Seq > lastSeq_)
            return at;
    }
}

// Moves from a damaged offset to "to", counting the bytes and the frames they held: each length
// that fits is one record lost; a stretch whose first length is damaged counts as one.
void SpoolReader::StepOver(uint64_t to)
{
    uint64_t frames = 0;
    // Example: a stretch holding two frames whose lengths are in range and end by "to" counts two
    // lost; one whose first length is out of range counts one. The skipped bytes are always "to"
    // minus the old offset.
    for (uint64_t at = offset_; at + kSpoolRecordHead <= to;) {
        const uint64_t length = GetLE(std::string_view(buffer_), at - bufferStart_, 4);
        if (length < kSpoolBodyHead || length > kSpoolBodyHead + kSpoolMaxStatement ||
            at + kSpoolRecordHead + length > to)
            break;
        ++frames;
        at += kSpoolRecordHead + length;
    }
    lost_ += std::max<uint64_t>(frames, 1);
    skipped_ += to - offset_;
    offset_ = to;
}

} // namespace orvex
