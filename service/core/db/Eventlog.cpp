/*
 * Implements a mutex-guarded fixed-size ring of event records and the free functions that feed the
 * one process-wide queue. Put stamps the record with the clock and the uptime source, then under
 * the lock either fills the slot at writeIndex_ or counts a refusal. Get empties the slot at
 * readIndex_. Both indices advance modulo the capacity, and count_ alone tells a full ring from an
 * empty one. PutEventTo adds a null check and a beep on refusal, and PutEvent and PutErrorEvent
 * route into EventFIFO().
 */
#include "Eventlog.h"

#include "DateTime.h"
#include "UserNotifier.h"

#include <ctime>

namespace orvex {

uint32_t SystemUptimeSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // Like a 32-bit millisecond tick divided by 1000: restarts after about 49.7 days.
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
    // The mask keeps the low 32 bits of the millisecond count before dividing: 2^32 + 5000 ms
    // gives 5000, then 5 seconds.
    return static_cast<uint32_t>(ms & 0xFFFF'FFFFu) / 1000u;
}

// records_ gets all its slots here and is never resized, so later Puts only overwrite slots.
TEventFIFO::TEventFIFO(int capacity, const Clock& clock, UptimeSource uptime)
    : capacity_(capacity < kMinCapacity ? kMinCapacity : capacity),
      clock_(clock),
      uptime_(std::move(uptime)),
      records_(static_cast<size_t>(capacity_))
{
}

bool TEventFIFO::Put(std::string text, int32_t kind)
{
    // Stamp outside the lock: the clock and the uptime source need no protection.
    const TDateTime moment = clock_.Now();
    const uint32_t uptime = uptime_ ? uptime_() : 0;
    std::lock_guard lock(mutex_);
    // When the ring is full the new record is dropped; the oldest is never overwritten.
    if (count_ >= capacity_) {
        ++refused_;
        return false;
    }
    TEventFIFO_Rec& slot = records_[static_cast<size_t>(writeIndex_)];
    slot.text = std::move(text);
    slot.moment = moment;
    slot.uptime = uptime;
    slot.kind = kind;
    // With capacity 10, writeIndex_ 9 wraps to 0.
    writeIndex_ = (writeIndex_ + 1) % capacity_;
    ++count_;
    return true;
}

int64_t TEventFIFO::RefusedCount() const
{
    std::lock_guard lock(mutex_);
    return refused_;
}

bool TEventFIFO::Get(TEventFIFO_Rec& record)
{
    std::lock_guard lock(mutex_);
    if (count_ < 1)
        return false;
    record = std::move(records_[static_cast<size_t>(readIndex_)]);
    // Clearing after the move leaves the freed slot with an empty text whatever the moved-from
    // string holds.
    records_[static_cast<size_t>(readIndex_)].text.clear();
    readIndex_ = (readIndex_ + 1) % capacity_;
    --count_;
    return true;
}

bool TEventFIFO::Get(std::string& text, TDateTime& moment, uint32_t& uptime, int32_t& kind)
{
    TEventFIFO_Rec record;
    // On false the outputs are not touched, because they are only assigned after a successful Get.
    if (!Get(record))
        return false;
    text = std::move(record.text);
    moment = record.moment;
    uptime = record.uptime;
    kind = record.kind;
    return true;
}

int TEventFIFO::Count() const
{
    std::lock_guard lock(mutex_);
    return count_;
}

TEventFIFO& EventFIFO()
{
    // A function-local static is built once, on first call, with the default clock and uptime
    // source.
    static TEventFIFO fifo(kEventFIFOCapacity);
    return fifo;
}

bool PutEventTo(TEventFIFO& fifo, const char* text, int32_t kind)
{
    if (text == nullptr)
        return false;
    if (fifo.Put(text, kind))
        return true;
    // The beep is the only feedback for a refused event; the text itself is lost.
    Notifier().Beep();
    return false;
}

bool PutEvent(const char* text, int32_t kind)
{
    return PutEventTo(EventFIFO(), text, kind);
}
bool PutEvent(const std::string& text, int32_t kind)
{
    // The text passes as a C string, so it is cut at its first NUL character.
    return PutEventTo(EventFIFO(), text.c_str(), kind);
}
bool PutErrorEvent(const char* text, int32_t kind)
{
    // Or-ing leaves a kind that already has EK_SYSTEM unchanged.
    return PutEvent(text, kind | EK_SYSTEM);
}
bool PutErrorEvent(const std::string& text, int32_t kind)
{
    return PutEvent(text, kind | EK_SYSTEM);
}

std::string FormatEventLine(const TEventFIFO_Rec& record)
{
    return std::to_string(record.uptime) + " | " + FormatDateTime("dd.mm.yyyy", record.moment) + " | " +
           FormatDateTime("hh:nn:ss", record.moment) + " | " + record.text;
}

} // namespace orvex
