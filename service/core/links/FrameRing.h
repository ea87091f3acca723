#pragma once
// The frame monitor of one field line: a fixed ring of its last exchanges (request, reply, the
// time from request end to reply start, the outcome and, for a good reply, the values the unit
// took from it). Always on, fixed memory, written after each exchange so the wire never waits.
//
// Threads: one writer at a time (the line's poll thread; writers take a short lock among
// themselves only), any number of readers on other threads. Readers never block the writer:
// each slot is a sequence lock over atomic words, and a reader that meets a slot being
// rewritten tries it again or, when the writer has lapped it, leaves it out.

#include "PlantUnits.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

enum class FrameProtocol : uint8_t { Modbus, Ascii };

enum class FrameOutcome : uint8_t {
    Good,        // a whole reply, checksum right
    StrayBytes,  // bytes that belong to no reply were skipped before it (or before giving up)
    BadChecksum, // Modbus CRC or ASCII checksum wrong
    Exception,   // a Modbus exception reply
    NoAnswer,    // silence
    ShortReply,  // the reply stopped before its end
    BadReply,    // a reply of another shape (wrong address or function, no start, too long)
    SendFailed,  // the request could not be written
};
inline constexpr int kFrameOutcomeCount = 8;

// "good", "stray", "crc", "exception", "silence", "short", "bad", "send" (the save format's words).
const char* FrameOutcomeWord(FrameOutcome outcome);
// Russian caption for the window and the printout ("хорошо", "ошибка CRC" ...).
const char* FrameOutcomeCaption(FrameOutcome outcome);
// Parses a word of FrameOutcomeWord; false for anything else.
bool ParseFrameOutcome(std::string_view word, FrameOutcome& outcome);
// Meaning of a Modbus exception code ("Illegal data address" ...), "" for an unknown code.
const char* ModbusExceptionText(uint8_t code);

// Now on the wall clock, microseconds since 1970 (UTC): the monitor's time stamps.
int64_t WallClockMicroseconds();

// One value a unit took from a good reply.
struct FrameValue {
    static constexpr std::size_t kNameSize = 16; // longer names are cut
    std::array<char, kNameSize> name{};          // NUL-padded
    double raw = 0;
    double calibrated = 0;

    std::string Name() const;
    static FrameValue Make(std::string_view name, double raw, double calibrated);
};

// One exchange. Trivially copyable, so the ring can hold it in atomic words.
struct FrameRecord {
    static constexpr std::size_t kKeptRequest = 104; // longest request of either protocol + CR
    static constexpr std::size_t kKeptReply = 176;   // the longest replies and 129 stray bytes
    static constexpr std::size_t kMaxValues = 16;    // a jig panel's block of 16 words

    uint64_t seq = 0;           // 1, 2, ... per ring; set by Push
    int64_t timeUs = 0;         // wall clock at the request's start, microseconds since 1970 (UTC)
    int32_t replyUs = -1;       // request end to first reply byte; -1 when nothing came
    uint16_t requestLength = 0; // bytes sent; only the first kKeptRequest are kept
    uint16_t replyLength = 0;   // bytes received, stray bytes included; first kKeptReply kept
    FrameProtocol protocol = FrameProtocol::Modbus;
    FrameOutcome outcome = FrameOutcome::NoAnswer;
    uint8_t exceptionCode = 0; // for Exception
    uint8_t strayBytes = 0;    // skipped before the reply (at most 255 counted)
    uint8_t valueCount = 0;
    bool accepted = false; // the link took the reply (the unit got values)
    std::array<uint8_t, kKeptRequest> request{};
    std::array<uint8_t, kKeptReply> reply{};
    std::array<FrameValue, kMaxValues> values{};

    std::span<const uint8_t> RequestBytes() const
    {
        return {request.data(), std::min<std::size_t>(requestLength, kKeptRequest)};
    }
    std::span<const uint8_t> ReplyBytes() const
    {
        return {reply.data(), std::min<std::size_t>(replyLength, kKeptReply)};
    }
    void SetRequest(std::span<const uint8_t> bytes);
    void SetReply(std::span<const uint8_t> bytes);
    // Appends stray bytes then the reply frame.
    void SetReply(std::span<const uint8_t> stray, std::span<const uint8_t> frame);
    // A failed exchange makes the line fail; a good one (stray bytes skipped or not) does not.
    bool Failed() const { return !accepted; }
};

class FrameRing {
public:
    static constexpr std::size_t kDefaultCapacity = 2000;
    // Failed exchanges in a row, after a good one, that make the line count as failing.
    static constexpr int kFailingRun = 3;

    explicit FrameRing(std::string line, std::size_t capacity = kDefaultCapacity);
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    const std::string& Line() const { return line_; }
    std::size_t Capacity() const { return capacity_; }
    // Memory the ring holds for its records.
    std::size_t MemoryBytes() const;

    // --- writer side
    // Stores record as the next exchange; returns its sequence number.
    uint64_t Push(const FrameRecord& record);
    // Adds values to exchange seq, as long as the ring still holds it (a no-op otherwise).
    void Annotate(uint64_t seq, std::span<const FrameValue> values);

    // --- any thread
    // Sequence number of the newest exchange, 0 before the first.
    uint64_t LastSeq() const { return head_.load(std::memory_order_acquire); }
    // Appends to out the exchanges after seq after, oldest first, at most max of them. Returns
    // how many between after and the first one given the ring no longer held (overwritten).
    uint64_t ReadSince(uint64_t after, std::vector<FrameRecord>& out, std::size_t max = SIZE_MAX) const;
    // Everything the ring holds, oldest first.
    std::vector<FrameRecord> Snapshot() const;
    // True once after the line went from good to failing (kFailingRun failed exchanges in a row
    // after a good one); the caller then writes the ring out.
    bool TakeFailureDump() { return dumpPending_.exchange(false); }

private:
    static constexpr std::size_t kWords = (sizeof(FrameRecord) + 7) / 8;
    struct Slot {
        std::atomic<uint64_t> version{0}; // odd while being written
        std::array<std::atomic<uint64_t>, kWords> words{};
    };

    void Store(Slot& slot, const FrameRecord& record);
    // False when the slot was being written or changed while it was read.
    bool Load(const Slot& slot, FrameRecord& record) const;

    const std::string line_;
    const std::size_t capacity_;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<uint64_t> head_{0};
    std::mutex writers_;
    // Writer-side state of the good-to-failing rule (under writers_).
    bool seenGood_ = false;
    int failedRun_ = 0;
    std::atomic<bool> dumpPending_{false};
};

// The six lines of the service in object index order: "puf", "puo1" ... "pkn".
class LineRings {
public:
    static constexpr int kLineCount = UNIT_COUNT;
    explicit LineRings(std::size_t capacity = FrameRing::kDefaultCapacity);

    FrameRing& Line(int index) { return *rings_.at(static_cast<std::size_t>(index)); }
    const FrameRing& Line(int index) const { return *rings_.at(static_cast<std::size_t>(index)); }
    // The ring of a line name, or nullptr.
    FrameRing* Find(std::string_view name);
    static const char* LineName(int index);

private:
    std::array<std::unique_ptr<FrameRing>, kLineCount> rings_;
};

} // namespace orvex
