#pragma once
// The service's event queue: any thread puts short texts without waiting; the main thread
// drains them into the day log files and the alarm windows (ServiceCore::TimerGetLogTimer).

#include "Clock.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvex {

// Kind bits of an event; all other bits are ignored by the drain.
constexpr int32_t EK_ALARM = 1;        // show in an alarm window
constexpr int32_t EK_SYSTEM = 4;       // line goes to "SYS_LOG" (always) instead of "LOG"
constexpr int32_t EK_RED = 128;        // alarm window with a red background
constexpr int32_t EK_OWN_WINDOW = 256; // with EK_ALARM: a new alarm window of its own

struct TEventFIFO_Rec {
    std::string text;
    TDateTime moment = 0; // local time when put
    uint32_t uptime = 0;  // seconds since system start when put
    int32_t kind = 0;
};

// Seconds since the operating system started (CLOCK_BOOTTIME), wrapping like a 32-bit
// millisecond tick divided by 1000.
uint32_t SystemUptimeSeconds();

// A bounded ring of events. Put, Get and Count are each one short locked step, so producers
// on any thread never wait for the consumer. Capacity is fixed; below 10 counts as 10.
class TEventFIFO {
public:
    using UptimeSource = std::function<uint32_t()>;

    static constexpr int kMinCapacity = 10;

    explicit TEventFIFO(int capacity, const Clock& clock = DefaultClock(), UptimeSource uptime = SystemUptimeSeconds);
    TEventFIFO(const TEventFIFO&) = delete;
    TEventFIFO& operator=(const TEventFIFO&) = delete;

    // Appends one record stamped with now and the uptime. False (nothing stored) when full.
    bool Put(std::string text, int32_t kind);
    // Removes the oldest record. False when empty (the outputs are left as they were).
    bool Get(std::string& text, TDateTime& moment, uint32_t& uptime, int32_t& kind);
    bool Get(TEventFIFO_Rec& record);
    int Count() const;
    int Capacity() const { return capacity_; }
    // Records refused because the queue was full, since construction.
    int64_t RefusedCount() const;

private:
    const int capacity_;
    const Clock& clock_;
    const UptimeSource uptime_;
    mutable std::mutex mutex_;
    std::vector<TEventFIFO_Rec> records_;
    int count_ = 0;
    int writeIndex_ = 0;
    int readIndex_ = 0;
    int64_t refused_ = 0;
};

// The one queue of the service (capacity 400), alive for the whole program.
constexpr int kEventFIFOCapacity = 400;
TEventFIFO& EventFIFO();

// Puts into EventFIFO(). An absent text (nullptr) is refused with false; a full queue beeps
// and gives false. Never blocks.
bool PutEvent(const char* text, int32_t kind = 0);
bool PutEvent(const std::string& text, int32_t kind = 0);
// PutEvent with EK_SYSTEM added: for every error message of the service.
bool PutErrorEvent(const char* text, int32_t kind = 0);
bool PutErrorEvent(const std::string& text, int32_t kind = 0);

// Same, into a given queue (the service core puts into the queue it drains).
bool PutEventTo(TEventFIFO& fifo, const char* text, int32_t kind = 0);

// The line written to a day file: uptime " | " dd.mm.yyyy " | " hh:nn:ss " | " text.
std::string FormatEventLine(const TEventFIFO_Rec& record);

// Where the drain shows alarm events; the GUI implements it (main thread only).
class AlarmSink {
public:
    virtual ~AlarmSink() = default;
    // EK_ALARM without EK_OWN_WINDOW: the shared alarm window.
    virtual void ShowInSharedWindow(const TEventFIFO_Rec& event) = 0;
    // EK_ALARM with EK_OWN_WINDOW: a new window, then moved to (left, top) in pixels.
    virtual void ShowInNewWindow(const TEventFIFO_Rec& event, int left, int top) = 0;
};

} // namespace orvex
