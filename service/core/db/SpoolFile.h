#pragma once
// The spool's file format. A segment file starts with the 8 bytes "ORVXSPL1"; then records, each
//   u32 body length | u32 CRC-32 of the body | body = u64 seq | u8 kind | f64 moment | statement
// little-endian. Records of a segment are in increasing seq; the spool's order is seq order.
// A reader stops at a torn tail and steps over damaged bytes to the next record whose checksum
// holds, reporting both. A record that claims to run past the end of the data is a torn tail
// only when no whole record follows it; otherwise its length is damaged and is stepped over.

#include "Clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvex {

// What a statement is, for what the spool keeps and how the back-fill writes it.
enum class SpoolKind : uint8_t {
    Other = 0,        // kept and written as it is
    Journal = 1,      // a control_log row: written once, never twice
    MinuteInsert = 2, // a minute row's INSERT: a duplicate key counts as written
    MinuteUpdate = 3, // a minute row's UPDATE: only the last one of a row is needed
    State = 4,        // a state table's UPDATE: only the last one of a table is needed
};
constexpr uint8_t kSpoolKindCount = 5;

struct StatementClass {
    SpoolKind Kind = SpoolKind::Other;
    std::string Table;  // lower case, for minute and state statements
    std::string Minute; // the minute row's RecMoment text, for minute statements
    // Records of the same non-empty key supersede each other (minute UPDATEs, state UPDATEs).
    std::string SupersedeKey() const;
};

// Tells the statements the units build apart; anything else is Other.
StatementClass ClassifyStatement(std::string_view sql);

struct SpoolRecord {
    uint64_t Seq = 0;
    SpoolKind Kind = SpoolKind::Other;
    TDateTime Moment = 0; // when it was pushed
    std::string Text;
};

// The record's supersede key (empty for kinds that never supersede).
std::string SupersedeKeyOf(const SpoolRecord& record);

inline constexpr std::string_view kSpoolMagic{"ORVXSPL1", 8};
constexpr size_t kSpoolRecordHead = 8;             // length + CRC
constexpr size_t kSpoolBodyHead = 8 + 1 + 8;       // seq + kind + moment
constexpr uint32_t kSpoolMaxStatement = 16u << 20; // longer means a damaged length

uint32_t Crc32(std::string_view bytes);
// The record's bytes as written to a segment.
std::string EncodeSpoolRecord(const SpoolRecord& record);

enum class SpoolParse { Record, NeedMore, Damaged };
// Parses the record at the start of bytes. Record: out and used set. NeedMore: bytes end inside
// a record. Damaged: the length or checksum is wrong.
SpoolParse ParseSpoolRecord(std::string_view bytes, SpoolRecord& out, size_t& used);

// Reads the records of one segment file through its descriptor, in order, up to limit bytes.
// Not thread-safe; the descriptor stays the caller's.
class SpoolReader {
public:
    enum class Step { Record, End, Torn };
    // Damage is told through report (a text naming the file and offset).
    using Report = std::function<void(const std::string& text)>;

    SpoolReader(int fd, std::string name, Report report);

    // Record: the next good record. End: the end of the data (limit reached or end of file).
    // Torn: the data ends inside a record (a crash during a write); Offset() is where it starts.
    Step Next(SpoolRecord& out, uint64_t limit = UINT64_MAX);
    // Where the next record starts.
    uint64_t Offset() const { return offset_; }
    // True when the file does not start with the magic (reported once; then nothing is read).
    bool NotASpool() const { return notSpool_; }
    // Bytes stepped over or cut off so far (damage and a torn tail).
    uint64_t SkippedBytes() const { return skipped_; }
    // Records lost with them: the whole frames a damaged stretch held (at least one), one for a
    // torn tail.
    uint64_t LostRecords() const { return lost_; }

private:
    static constexpr uint64_t kNotFound = UINT64_MAX;
    bool Fill(uint64_t limit);
    uint64_t FindRecord(uint64_t from, uint64_t limit);
    void StepOver(uint64_t to);

    int fd_;
    std::string name_;
    Report report_;
    std::string buffer_; // file bytes from bufferStart_
    uint64_t bufferStart_ = 0;
    uint64_t offset_ = 0;
    uint64_t lastSeq_ = 0;
    uint64_t skipped_ = 0;
    uint64_t lost_ = 0;
    bool headerChecked_ = false;
    bool notSpool_ = false;
    bool fileEnded_ = false;
};

} // namespace orvex
