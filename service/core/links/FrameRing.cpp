/*
 * Implements the per-line frame monitor: outcome words and captions, the trimming of request and
 * reply bytes into the fixed arrays of a FrameRecord, and the ring itself. Push stamps the next
 * sequence number, writes the record into slot seq % capacity through Store and only then
 * publishes it in head_, so a reader that sees a sequence number also finds its slot written.
 * Store and Load form a sequence lock: a slot's version is odd while its words change, and a
 * reader keeps a copy only if the version was even and unchanged around its read. Annotate
 * rewrites a pushed slot under the same writers' lock, while ReadSince and Snapshot read without
 * it. LineRings builds one ring per plant unit.
 */
#include "FrameRing.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <type_traits>

namespace orvex {

// Store and Load move records through memcpy into atomic words, which is only defined for a
// trivially copyable type, so a member such as a std::string in FrameRecord stops the build here.
static_assert(std::is_trivially_copyable_v<FrameRecord>);

namespace {

// Pairs the save-format word of one outcome with its display caption.
struct OutcomeNames {
    const char* word;
    const char* caption;
};

// Indexed by the FrameOutcome value, so the rows must stay in the enum's order; FrameOutcomeWord,
// FrameOutcomeCaption and ParseFrameOutcome all rely on it, and a new outcome needs both a row
// here and a larger kFrameOutcomeCount.
constexpr OutcomeNames kOutcomeNames[kFrameOutcomeCount] = {
    {"good", "хорошо"},
    {"stray", "лишние байты"},
    {"crc", "ошибка контрольной суммы"},
    {"exception", "исключение"},
    {"silence", "нет ответа"},
    {"short", "короткий ответ"},
    {"bad", "неправильный ответ"},
    {"send", "не отправлено"},
};

} // namespace

// Wall-clock time, so the stamps can be shown as dates; unlike a steady clock it can jump when the
// system time is set.
int64_t WallClockMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Precondition: outcome is one of the enum's values, since the index is not checked.
const char* FrameOutcomeWord(FrameOutcome outcome)
{
    return kOutcomeNames[static_cast<int>(outcome)].word;
}

const char* FrameOutcomeCaption(FrameOutcome outcome)
{
    return kOutcomeNames[static_cast<int>(outcome)].caption;
}

// Linear, exact and case-sensitive match against the words, so "Good" fails; outcome is left
// untouched when false is returned.
bool ParseFrameOutcome(std::string_view word, FrameOutcome& outcome)
{
    for (int i = 0; i < kFrameOutcomeCount; ++i) {
        if (word == kOutcomeNames[i].word) {
            outcome = static_cast<FrameOutcome>(i);
            return true;
        }
    }
    return false;
}

// Codes outside the listed ones give the empty string, which FrameOutcomeText takes as its cue to
// leave out the parenthesised meaning.
const char* ModbusExceptionText(uint8_t code)
{
    switch (code) {
    case 0x01:
        return "Illegal function";
    case 0x02:
        return "Illegal data address";
    case 0x03:
        return "Illegal data value";
    case 0x04:
        return "Slave device failure";
    case 0x05:
        return "Acknowledge";
    case 0x06:
        return "Slave device busy";
    case 0x08:
        return "Memory parity error";
    case 0x0A:
        return "Gateway path unavailable";
    case 0x0B:
        return "Gateway target device failed to respond";
    default:
        return "";
    }
}

// A name that fills all 16 bytes has no terminator; strnlen stops at the array end, so such a name
// still comes back whole.
std::string FrameValue::Name() const
{
    return std::string(name.data(), strnlen(name.data(), name.size()));
}

// Names longer than kNameSize keep only their first 16 bytes; shorter ones keep the zero padding
// of the value-initialised array.
FrameValue FrameValue::Make(std::string_view text, double raw, double calibrated)
{
    FrameValue value;
    std::copy_n(text.begin(), std::min(text.size(), kNameSize), value.name.begin());
    value.raw = raw;
    value.calibrated = calibrated;
    return value;
}

// requestLength keeps the true size, capped at 65535, while only the first kKeptRequest bytes are
// stored; RequestBytes uses the smaller of the two, and the printout marks the difference.
void FrameRecord::SetRequest(std::span<const uint8_t> bytes)
{
    requestLength = static_cast<uint16_t>(std::min<std::size_t>(bytes.size(), UINT16_MAX));
    std::copy_n(bytes.begin(), std::min(bytes.size(), kKeptRequest), request.begin());
}

void FrameRecord::SetReply(std::span<const uint8_t> bytes)
{
    SetReply({}, bytes);
}

// Stray bytes fill the reply array first and the frame gets the room left. Example: 150 stray
// bytes and a 40-byte frame give replyLength 190, but only the 150 stray bytes and the first 26
// frame bytes are kept in the 176-byte array.
void FrameRecord::SetReply(std::span<const uint8_t> stray, std::span<const uint8_t> frame)
{
    replyLength = static_cast<uint16_t>(std::min<std::size_t>(stray.size() + frame.size(), UINT16_MAX));
    const std::size_t first = std::min(stray.size(), kKeptReply);
    std::copy_n(stray.begin(), first, reply.begin());
    std::copy_n(frame.begin(), std::min(frame.size(), kKeptReply - first),
                reply.begin() + static_cast<std::ptrdiff_t>(first));
}

// A capacity of 0 becomes 1, so seq % capacity_ is never a division by zero. New slots have
// version 0 and a zero seq, which no requested sequence number matches.
FrameRing::FrameRing(std::string line, std::size_t capacity)
    : line_(std::move(line)),
      capacity_(std::max<std::size_t>(capacity, 1)),
      slots_(new Slot[capacity_])
{
}

std::size_t FrameRing::MemoryBytes() const
{
    return sizeof(FrameRing) + capacity_ * sizeof(Slot);
}

// Writer side of the sequence lock. Example: version 4 becomes 5 before any word changes, the
// release fence keeps the word stores after that, and the last store makes it 6. A reader that saw
// 4 and then 5 or 6 drops its copy. Only one writer may be in here at a time, which Push and
// Annotate ensure through writers_.
void FrameRing::Store(Slot& slot, const FrameRecord& record)
{
    std::array<uint64_t, kWords> words{};
    std::memcpy(words.data(), &record, sizeof record);
    const uint64_t version = slot.version.load(std::memory_order_relaxed);
    slot.version.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < kWords; ++i)
        slot.words[i].store(words[i], std::memory_order_relaxed);
    slot.version.store(version + 2, std::memory_order_release);
}

// A reader never waits. On an odd version, or on a version that changed during the copy, it
// returns false with record untouched, and the caller decides whether to retry. The acquire fence
// keeps the word loads ahead of the second version load.
bool FrameRing::Load(const Slot& slot, FrameRecord& record) const
{
    const uint64_t before = slot.version.load(std::memory_order_acquire);
    if (before % 2 != 0)
        return false;
    std::array<uint64_t, kWords> words;
    for (std::size_t i = 0; i < kWords; ++i)
        words[i] = slot.words[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.version.load(std::memory_order_relaxed) != before)
        return false;
    std::memcpy(static_cast<void*>(&record), words.data(), sizeof record);
    return true;
}

// The good-to-failing rule counts a failure only after at least one accepted exchange. The third
// failure in a row sets dumpPending_ and clears seenGood_, so a line that stays down raises no
// further dump until it has worked again. Example: good, fail, fail, fail raises it, but three
// failures from the start do not.
uint64_t FrameRing::Push(const FrameRecord& record)
{
    std::lock_guard lock(writers_);
    const uint64_t seq = head_.load(std::memory_order_relaxed) + 1;
    FrameRecord stored = record;
    stored.seq = seq;
    Store(slots_[seq % capacity_], stored);
    head_.store(seq, std::memory_order_release);
    if (!record.Failed()) {
        seenGood_ = true;
        failedRun_ = 0;
    } else if (seenGood_ && ++failedRun_ >= kFailingRun) {
        seenGood_ = false;
        failedRun_ = 0;
        dumpPending_.store(true);
    }
    return seq;
}

// seq 0 never names a pushed exchange. The slot is reloaded and its seq compared because a later
// exchange may have lapped it. Values beyond kMaxValues in all are dropped, and the whole record
// is stored again as a new version.
void FrameRing::Annotate(uint64_t seq, std::span<const FrameValue> values)
{
    if (seq == 0 || values.empty())
        return;
    std::lock_guard lock(writers_);
    Slot& slot = slots_[seq % capacity_];
    FrameRecord record;
    // Under the writers' lock nobody else writes the slot: a load cannot fail here.
    if (!Load(slot, record) || record.seq != seq)
        return;
    for (const FrameValue& value : values) {
        if (record.valueCount >= FrameRecord::kMaxValues)
            break;
        record.values[record.valueCount++] = value;
    }
    Store(slot, record);
}

// Runs without the writers' lock. Example: with capacity 2000, head 5000 and after 100, first
// moves up to 3002, so 2901 exchanges count as lost before any read. Seq 3001 is left out because
// its slot is the one the next Push overwrites.
uint64_t FrameRing::ReadSince(uint64_t after, std::vector<FrameRecord>& out, std::size_t max) const
{
    const uint64_t head = LastSeq();
    if (head <= after || max == 0)
        return 0;
    uint64_t first = after + 1;
    // The oldest the ring can still hold; one slot of margin for the one being written.
    if (head > capacity_ && first < head - capacity_ + 2)
        first = head - capacity_ + 2;
    uint64_t lost = first - (after + 1);
    // Caps the read at max records: with first 3002, head 5000 and max 100, last is 3101.
    const uint64_t last = head - first < max ? head : first + max - 1;
    FrameRecord record;
    for (uint64_t seq = first; seq <= last; ++seq) {
        const Slot& slot = slots_[seq % capacity_];
        bool loaded = false;
        // Up to four tries per slot. A slot that stays busy, or that now holds another sequence
        // number, is counted as lost rather than waited for.
        for (int attempt = 0; attempt < 4 && !loaded; ++attempt)
            loaded = Load(slot, record);
        if (loaded && record.seq == seq)
            out.push_back(record);
        else
            ++lost;
    }
    return lost;
}

// Starting from head - capacity, ReadSince moves up one more slot, so a full ring yields capacity
// - 1 records; its lost count is discarded here.
std::vector<FrameRecord> FrameRing::Snapshot() const
{
    std::vector<FrameRecord> records;
    records.reserve(capacity_);
    const uint64_t head = LastSeq();
    ReadSince(head > capacity_ ? head - capacity_ : 0, records);
    return records;
}

// One ring per kPlantUnits entry, named after it, so this index is the index that Line and
// LineName use.
LineRings::LineRings(std::size_t capacity)
{
    for (int i = 0; i < kLineCount; ++i)
        rings_[static_cast<std::size_t>(i)] =
            std::make_unique<FrameRing>(kPlantUnits[static_cast<std::size_t>(i)].Name, capacity);
}

// Exact, case-sensitive comparison with each ring's line name; the first match wins.
FrameRing* LineRings::Find(std::string_view name)
{
    for (auto& ring : rings_)
        if (ring->Line() == name)
            return ring.get();
    return nullptr;
}

// An out-of-range index gives an empty name, whereas Line throws through array::at.
const char* LineRings::LineName(int index)
{
    return index >= 0 && index < kLineCount ? kPlantUnits[static_cast<std::size_t>(index)].Name : "";
}

} // namespace orvex
