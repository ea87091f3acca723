// The event queue on its own: bounds, order, the beep of a full queue and the line format.

#include "DateTime.h"
#include "Eventlog.h"
#include "FakeClock.h"
#include "RecordingNotifier.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orvex {
namespace {

using test::FakeClock;
using test::RecordingNotifier;

TEST(EventFIFO, FullQueueRefusesAndKeepsOrder)
{
    FakeClock clock;
    TEventFIFO fifo(kEventFIFOCapacity, clock, [] { return 7u; });
    RecordingNotifier notifier;
    // Fills the queue to its 400 places. Kinds cycle 0, 1, 2 so the order check below can tell
    // neighbouring records apart.
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(PutEventTo(fifo, ("event " + std::to_string(i)).c_str(), i % 3)) << i;
    EXPECT_EQ(fifo.RefusedCount(), 0);
    // The 401st put is refused, beeps once and adds one to RefusedCount, while the 400 records
    // held stay unchanged.
    EXPECT_FALSE(PutEventTo(fifo, "one too many", 0));
    EXPECT_EQ(notifier.Beeps(), 1);
    EXPECT_EQ(fifo.Count(), 400);
    EXPECT_EQ(fifo.RefusedCount(), 1);

    for (int i = 0; i < 400; ++i) {
        std::string text;
        TDateTime moment = 0;
        uint32_t uptime = 0;
        int32_t kind = -1;
        ASSERT_TRUE(fifo.Get(text, moment, uptime, kind));
        EXPECT_EQ(text, "event " + std::to_string(i));
        EXPECT_EQ(kind, i % 3);
        EXPECT_EQ(uptime, 7u);
        EXPECT_DOUBLE_EQ(moment, clock.Now());
    }
    std::string text = "untouched";
    TDateTime moment = 1;
    uint32_t uptime = 1;
    int32_t kind = 1;
    // Get on an empty queue returns false and leaves every output argument as it was.
    EXPECT_FALSE(fifo.Get(text, moment, uptime, kind));
    EXPECT_EQ(text, "untouched");
}

TEST(EventFIFO, WrapsAroundItsRing)
{
    FakeClock clock;
    TEventFIFO fifo(10, clock);
    TEventFIFO_Rec record;
    // Three rounds through a ring of ten, never more than seven held.
    int next = 0;
    for (int put = 0; put < 30; ++put) {
        ASSERT_TRUE(fifo.Put(std::to_string(put), 0));
        // The queue reaches 7 after puts 6, 13, 20 and 27, so the reads and writes wrap around the
        // ten slots. Puts 28 and 29 are drained after the loop.
        if (fifo.Count() == 7) {
            while (fifo.Get(record))
                ASSERT_EQ(record.text, std::to_string(next++));
        }
    }
    while (fifo.Get(record))
        ASSERT_EQ(record.text, std::to_string(next++));
    EXPECT_EQ(next, 30);
}

TEST(EventFIFO, SmallCapacityIsRaisedToTen)
{
    FakeClock clock;
    // A capacity of 5 is raised to 10, so ten puts succeed and the eleventh is refused.
    TEventFIFO fifo(5, clock);
    EXPECT_EQ(fifo.Capacity(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(fifo.Put("x", 0));
    EXPECT_FALSE(fifo.Put("x", 0));
}

TEST(EventFIFO, ProcessQueueAndErrorKind)
{
    RecordingNotifier notifier;
    TEventFIFO_Rec record;
    // EventFIFO() is one shared queue, so anything left from earlier use is drained first, which
    // keeps the expected order exact.
    while (EventFIFO().Get(record)) {
    }
    EXPECT_EQ(EventFIFO().Capacity(), 400);
    // A null text is refused, while an empty string is accepted as an event.
    EXPECT_FALSE(PutEvent(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(PutEvent(std::string())); // empty is a text, absent is not
    EXPECT_TRUE(PutEvent("ordinary"));
    EXPECT_TRUE(PutErrorEvent("error"));
    EXPECT_TRUE(PutErrorEvent("alarm error", EK_ALARM | EK_RED));

    const std::vector<std::pair<std::string, int32_t>> expected{
        {"", 0}, {"ordinary", 0}, {"error", EK_SYSTEM}, {"alarm error", EK_ALARM | EK_RED | EK_SYSTEM}};
    for (const auto& [text, kind] : expected) {
        ASSERT_TRUE(EventFIFO().Get(record));
        EXPECT_EQ(record.text, text);
        EXPECT_EQ(record.kind, kind);
    }
    EXPECT_EQ(EventFIFO().Count(), 0);
    EXPECT_EQ(notifier.Beeps(), 0);
}

TEST(EventFIFO, LineFormat)
{
    struct Case {
        uint32_t uptime;
        DateTimeParts moment;
        std::string text;
        std::string line;
    };
    // Lines read "uptime | dd.mm.yyyy | hh:mm:ss | text". The 900 ms are dropped rather than
    // rounded, so 23:59:59.900 stays on the 31st, and a pipe inside the text is kept as it is.
    // 4294967 is (2^32 − 1) / 1000.
    const std::vector<Case> cases{
        {3600, {2025, 3, 14, 8, 5, 9, 0}, "Связь потеряна", "3600 | 14.03.2025 | 08:05:09 | Связь потеряна"},
        {0, {2024, 12, 31, 23, 59, 59, 900}, "", "0 | 31.12.2024 | 23:59:59 | "},
        {4294967, {2000, 1, 1, 0, 0, 0, 0}, "a | b", "4294967 | 01.01.2000 | 00:00:00 | a | b"},
    };
    for (const auto& c : cases) {
        TEventFIFO_Rec record{c.text, EncodeDateTime(c.moment), c.uptime, 0};
        EXPECT_EQ(FormatEventLine(record), c.line);
    }
}

TEST(EventFIFO, UptimeIsSecondsSinceBootLikeA32BitTick)
{
    double bootSeconds = 0;
    std::ifstream("/proc/uptime") >> bootSeconds;
    ASSERT_GT(bootSeconds, 0);
    const uint64_t ms = static_cast<uint64_t>(bootSeconds * 1000.0);
    // The boot time in milliseconds is cut to 32 bits and then divided by 1000. This gives seconds
    // from a millisecond tick that wraps after 2^32 ms.
    const auto expected = static_cast<int64_t>(static_cast<uint32_t>(ms & 0xFFFFFFFFu) / 1000u);
    // The 2 s tolerance covers the time between reading /proc/uptime and the call, plus
    // truncation.
    EXPECT_NEAR(static_cast<double>(SystemUptimeSeconds()), static_cast<double>(expected), 2.0);
}

} // namespace
} // namespace orvex
