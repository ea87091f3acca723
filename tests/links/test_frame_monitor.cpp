// The frame monitor of a line: every outcome of an exchange as the ring records it, under a real
// Modbus peer (libmodbus) and a byte-exact scripted ASCII panel on pseudo-terminals; the
// recorded bytes against what the peer saw; the save format read back; the ring's bounds, its
// readers beside a writer, and the good-to-failing rule.

#include "Asciilink.h"
#include "FakeClock.h"
#include "FrameRing.h"
#include "FrameStats.h"
#include "FrameText.h"
#include "Modbusio.h"
#include "ModbusSlave.h"
#include "PtyLine.h"
#include "ScriptedLink.h"
#include "ScriptedPanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using namespace orvex;
using test::ModbusSlave;
using test::PanelAnswer;
using test::PtyLine;
using test::ScriptedPanel;

namespace {

// The slave holds only this many registers, so kMissingRegister lies outside its map.
constexpr int kRegisterCount = 100;
constexpr uint16_t kRegister = 10;
constexpr uint16_t kMissingRegister = 500; // beyond the slave's map: exception 02

// Copies the span into a vector so EXPECT_EQ can compare and print the contents.
std::vector<uint8_t> Bytes(std::span<const uint8_t> span)
{
    return {span.begin(), span.end()};
}

// Appends TModBUS::GetCRC of the frame, low byte first and then high byte, as Modbus RTU frames
// carry it.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> frame)
{
    const uint16_t crc = TModBUS::GetCRC(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// One Modbus case: the slave's faults, the register read, the expected outcome, whether ReadWord
// returns true, the exception code, the stray-byte count, and the reply bytes as recorded.
struct ModbusCase {
    const char* name;
    ModbusSlave::Faults faults;
    uint16_t reg;
    FrameOutcome outcome;
    bool accepted;
    uint8_t exceptionCode;
    int strayBytes;
    std::vector<uint8_t> reply; // the bytes the ring must hold
};

TEST(FrameMonitorModbus, EveryOutcomeOfAnExchangeIsRecordedWithItsBytes)
{
    PtyLine line;
    // Unit 1 with kRegisterCount registers; the read register holds 0x1234, so a good reply is 01
    // 03 02 12 34 plus CRC.
    ModbusSlave slave(line.MasterFd(), {1}, kRegisterCount);
    slave.SetRegister(1, kRegister, 0x1234);
    FrameRing ring("puf");
    TModBUS bus;
    bus.SetFrameRing(&ring);
    bus.PortName = line.LinkPath();
    ASSERT_TRUE(bus.Connect(19200)) << bus.LastError;

    const std::vector<uint8_t> good = WithCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    std::vector<uint8_t> badCrc = good;
    // Inverting the last CRC byte guarantees a checksum mismatch.
    badCrc.back() ^= 0xFF;
    // An exception reply carries function 0x83 (0x03 with the high bit set). With stray bytes,
    // three 0xAA bytes come before a good frame: the read is still accepted, and the record keeps
    // them in front of the frame.
    const ModbusCase cases[] = {
        {"good", {}, kRegister, FrameOutcome::Good, true, 0, 0, good},
        {"bad CRC", {.wrongCrc = true}, kRegister, FrameOutcome::BadChecksum, false, 0, 0, badCrc},
        {"exception 02", {}, kMissingRegister, FrameOutcome::Exception, false, 0x02, 0, WithCrc({0x01, 0x83, 0x02})},
        {"silence", {.silent = true}, kRegister, FrameOutcome::NoAnswer, false, 0, 0, {}},
        {"short reply",
         {.cutAfter = 4},
         kRegister,
         FrameOutcome::ShortReply,
         false,
         0,
         0,
         {good.begin(), good.begin() + 4}},
        {"stray bytes",
         {.noiseBytes = 3},
         kRegister,
         FrameOutcome::StrayBytes,
         true,
         0,
         3,
         {0xAA, 0xAA, 0xAA, 0x01, 0x03, 0x02, 0x12, 0x34, good[5], good[6]}},
    };
    for (const ModbusCase& c : cases) {
        SCOPED_TRACE(c.name);
        slave.SetFaults(c.faults);
        // Exactly one record per ReadWord, whatever the outcome; ReadSince returning 0 means
        // nothing was lost.
        const uint64_t before = ring.LastSeq();
        int32_t value = 0;
        EXPECT_EQ(bus.ReadWord(c.reg, value), c.accepted);
        ASSERT_EQ(ring.LastSeq(), before + 1) << "one record per exchange";
        EXPECT_EQ(bus.LastFrame(), ring.LastSeq());
        std::vector<FrameRecord> got;
        ASSERT_EQ(ring.ReadSince(before, got), 0u);
        ASSERT_EQ(got.size(), 1u);
        const FrameRecord& record = got[0];
        EXPECT_EQ(record.protocol, FrameProtocol::Modbus);
        EXPECT_EQ(record.outcome, c.outcome) << FrameOutcomeText(record);
        EXPECT_EQ(record.accepted, c.accepted);
        EXPECT_EQ(record.exceptionCode, c.exceptionCode);
        EXPECT_EQ(record.strayBytes, c.strayBytes);
        // The recorded request is unit 1, function 3, register high and low, count 1, then CRC.
        EXPECT_EQ(Bytes(record.RequestBytes()), WithCrc({0x01, 0x03, static_cast<uint8_t>(c.reg >> 8),
                                                         static_cast<uint8_t>(c.reg & 0xFF), 0x00, 0x01}));
        EXPECT_EQ(Bytes(record.ReplyBytes()), c.reply);
        // A reply time only when something came, and then within the reply window.
        if (c.reply.empty()) {
            // A replyUs of -1 marks an exchange where no byte arrived.
            EXPECT_EQ(record.replyUs, -1);
        } else {
            EXPECT_GE(record.replyUs, 0);
            EXPECT_LT(record.replyUs, TModBUS::kReplyWindowMs * 1000);
        }
        // timeUs is wall-clock microseconds and must be within 5 s of now.
        EXPECT_NEAR(static_cast<double>(record.timeUs), static_cast<double>(WallClockMicroseconds()), 5e6);
    }
    // Index 2 is the exception case, because the ring started empty and holds all six records.
    const FrameRecord exception = ring.Snapshot()[2];
    EXPECT_EQ(FrameOutcomeText(exception), "исключение 02 (Illegal data address)");
}

// With no ring set, LastFrame stays 0 and Frames is null, while the read itself returns the
// register's value.
TEST(FrameMonitorModbus, WithoutARingTheLinkRecordsNothingAndReadsTheSame)
{
    PtyLine line;
    ModbusSlave slave(line.MasterFd(), {1}, kRegisterCount);
    slave.SetRegister(1, kRegister, 77);
    TModBUS bus;
    bus.PortName = line.LinkPath();
    ASSERT_TRUE(bus.Connect(19200));
    int32_t value = 0;
    ASSERT_TRUE(bus.ReadWord(kRegister, value));
    EXPECT_EQ(value, 77);
    EXPECT_EQ(bus.LastFrame(), 0u);
    EXPECT_EQ(bus.Frames(), nullptr);
}

// ---------------------------------------------------------------- ASCII

std::string Reply(const std::string& data, const std::string& four = "0000")
{
    // Same reply layout as the pty tests: "/A", four, data, checksum over four plus data, CR.
    return "/A" + four + data + TAsciiLink::CalcCRC(four + data) + "\r";
}

struct AsciiCase {
    const char* name;
    std::string answer; // empty: silence
    FrameOutcome outcome;
    bool accepted;
    int strayBytes;
};

TEST(FrameMonitorAscii, EveryOutcomeOfAnExchangeIsRecordedWithItsText)
{
    PtyLine line;
    std::mutex mutex;
    std::string answer;
    // The panel answers every request with the current answer. It is read under mutex because the
    // test changes it between cases.
    ScriptedPanel panel(line.MasterFd(), [&](const std::string&) {
        std::lock_guard lock(mutex);
        return PanelAnswer{answer};
    });
    FrameRing ring("puo1");
    TAsciiLink link;
    link.SetFrameRing(&ring);
    link.SetPortName(line.LinkPath());
    link.SetActive(true);
    ASSERT_TRUE(link.Active()) << link.Status();

    const std::string good = Reply("04D2");
    std::string badSum = good;
    // Toggles the last checksum character between '0' and '1', so it differs whatever it was.
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    // Unlike Modbus, stray bytes before an ASCII reply make the read fail, yet the record still
    // shows StrayBytes with 2. "no reply start" has a correct checksum over its own text but lacks
    // "/A".
    const AsciiCase cases[] = {
        {"good", good, FrameOutcome::Good, true, 0},
        {"checksum wrong", badSum, FrameOutcome::BadChecksum, false, 0},
        {"silence", "", FrameOutcome::NoAnswer, false, 0},
        {"short reply", "/A00\r", FrameOutcome::ShortReply, false, 0},
        {"cut without its CR", "/A0004D2", FrameOutcome::ShortReply, false, 0},
        {"stray bytes", "\x7F\x7F" + good, FrameOutcome::StrayBytes, false, 2},
        {"no reply start", "XX0004D2" + TAsciiLink::CalcCRC("XX0004D2") + "\r", FrameOutcome::BadReply, false, 0},
    };
    // A read of one word at 10 (000A) on unit 1.
    const std::string request = "/01RW000A01" + TAsciiLink::CalcCRC("01RW000A01") + "\r";
    for (const AsciiCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            answer = c.answer;
        }
        const uint64_t before = ring.LastSeq();
        std::array<int32_t, 1> values{};
        EXPECT_EQ(link.GetIntArray(10, 1, values, false), c.accepted);
        ASSERT_TRUE(panel.WaitIdle());
        ASSERT_EQ(ring.LastSeq(), before + 1);
        EXPECT_EQ(link.LastFrame(), ring.LastSeq());
        // LastSeq rose by exactly one, so the last record in the snapshot is this exchange.
        const FrameRecord record = ring.Snapshot().back();
        EXPECT_EQ(record.protocol, FrameProtocol::Ascii);
        EXPECT_EQ(record.outcome, c.outcome) << FrameOutcomeText(record);
        EXPECT_EQ(record.accepted, c.accepted);
        EXPECT_EQ(record.strayBytes, c.strayBytes);
        EXPECT_EQ(FrameBytesText(record.RequestBytes()),
                  FrameBytesText({reinterpret_cast<const uint8_t*>(request.data()), request.size()}));
        // Reply bytes are kept exactly as sent, stray bytes and CR included; a silent case leaves
        // them empty.
        EXPECT_EQ(std::string(record.ReplyBytes().begin(), record.ReplyBytes().end()), c.answer);
        EXPECT_EQ(record.replyUs >= 0, !c.answer.empty());
    }
    // The text view checks the checksum the way the link does.
    const std::vector<FrameRecord> all = ring.Snapshot();
    // The text view of the good record must report the checksum of "000004D2" as correct; the
    // bad-sum record must show what the checksum should be.
    EXPECT_NE(FramePrintout("puo1", all[0], FrameView::Text).find("КС " + TAsciiLink::CalcCRC("000004D2") + " верна"),
              std::string::npos)
        << FramePrintout("puo1", all[0], FrameView::Text);
    EXPECT_NE(FramePrintout("puo1", all[1], FrameView::Text).find(", должна "), std::string::npos);
}

// ---------------------------------------------------------------- the ring itself

FrameRecord Exchange(FrameOutcome outcome, int32_t replyUs = 1000)
{
    // Test record: accepted only for Good and StrayBytes, with the given reply time and a fixed
    // 8-byte read request.
    FrameRecord record;
    record.outcome = outcome;
    record.accepted = outcome == FrameOutcome::Good || outcome == FrameOutcome::StrayBytes;
    record.replyUs = replyUs;
    const uint8_t request[] = {0x01, 0x03, 0x00, 0x0A, 0x00, 0x01, 0xA4, 0x08};
    record.SetRequest(request);
    return record;
}

// The reply time is read on the link's own clock: a panel silent for a while on a fake clock is
// recorded with that silence, to the read step that noticed its first byte.
TEST(FrameMonitor, TheReplyTimeIsTakenOnTheLinksClock)
{
    for (const int64_t silenceMs : {0, 30, 250}) {
        SCOPED_TRACE("silence " + std::to_string(silenceMs) + " ms");
        {
            // The fake clock drives both the scripted link and the bus, and the sleep function
            // does nothing, so silences pass in fake time.
            test::FakeClock clock;
            auto owned = std::make_unique<test::ScriptedLink>(&clock);
            test::ScriptedLink* scripted = owned.get();
            FrameRing ring("puf");
            TModBUS bus(std::move(owned), clock, [](std::chrono::microseconds) {});
            bus.SetFrameRing(&ring);
            ASSERT_TRUE(bus.Connect(19200)) << bus.LastError;
            scripted->QueueReply(WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}), silenceMs);
            int32_t word = 0;
            EXPECT_TRUE(bus.ReadWord(kRegister, word)) << bus.LastError;
            // One read step is multiplier plus constant. The reply time must lie from the silence
            // up to one step beyond it; with a 30 ms silence and a step of s ms, that is 30000 ≤
            // replyUs < (30+s)*1000.
            const int64_t step = scripted->Timeouts().readMultiplierMs + scripted->Timeouts().readConstantMs;
            const FrameRecord record = ring.Snapshot().back();
            EXPECT_GE(record.replyUs, silenceMs * 1000) << "Modbus";
            EXPECT_LT(record.replyUs, (silenceMs + std::max<int64_t>(step, 1)) * 1000) << "Modbus";
        }
        {
            test::FakeClock clock;
            auto owned = std::make_unique<test::ScriptedLink>(&clock);
            test::ScriptedLink* scripted = owned.get();
            FrameRing ring("puo1");
            // The ASCII link gets the same scripted link and clock; no port name is needed for it
            // to become active.
            TAsciiLink link(std::move(owned), clock);
            link.SetFrameRing(&ring);
            link.SetActive(true);
            const std::string reply = Reply("04D2");
            scripted->QueueReply({reply.begin(), reply.end()}, silenceMs);
            std::array<int32_t, 1> values{};
            EXPECT_TRUE(link.GetIntArray(10, 1, values, false)) << link.Status();
            const int64_t step = scripted->Timeouts().readMultiplierMs + scripted->Timeouts().readConstantMs;
            const FrameRecord record = ring.Snapshot().back();
            EXPECT_GE(record.replyUs, silenceMs * 1000) << "ASCII";
            EXPECT_LT(record.replyUs, (silenceMs + std::max<int64_t>(step, 1)) * 1000) << "ASCII";
        }
    }
}

TEST(FrameRingTest, KeepsTheLastExchangesInFixedMemoryAndCountsWhatItLost)
{
    // A capacity of 50 with 120 pushes: the ring's memory must not grow, and it keeps a
    // consecutive run ending at 120.
    FrameRing ring("pkn", 50);
    const size_t memory = ring.MemoryBytes();
    for (int i = 0; i < 120; ++i)
        ring.Push(Exchange(FrameOutcome::Good, i));
    EXPECT_EQ(ring.MemoryBytes(), memory);
    EXPECT_EQ(ring.LastSeq(), 120u);
    std::vector<FrameRecord> records = ring.Snapshot();
    ASSERT_GE(records.size(), 48u);
    EXPECT_EQ(records.back().seq, 120u);
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(records[i].seq, records[i - 1].seq + 1);
    // A reader 100 behind has lost what was overwritten.
    records.clear();
    // Asking for everything after 20 means 21..120, which is 100 records. Overwritten ones are
    // reported as lost, so lost plus returned is 100, and the first returned is 21+lost.
    const uint64_t lost = ring.ReadSince(20, records);
    EXPECT_EQ(lost + records.size(), 100u);
    EXPECT_EQ(records.front().seq, 21 + lost);
    // Values go to their exchange while the ring holds it, never to another.
    const FrameValue value = FrameValue::Make("TNK1", 5, 50);
    ring.Annotate(120, {&value, 1});
    // Sequence 3 has been overwritten, so this annotation must not land on whichever record now
    // fills its slot.
    ring.Annotate(3, {&value, 1});
    EXPECT_EQ(ring.Snapshot().back().valueCount, 1);
    EXPECT_EQ(ring.Snapshot().back().values[0].Name(), "TNK1");
}

TEST(FrameRingTest, ReadersBesideTheWriterSeeOnlyWholeRecords)
{
    FrameRing ring("puf", 64);
    std::atomic<bool> done{false};
    // Record i carries i in replyUs and its low byte in every request and reply byte, so a reader
    // can detect a copy mixed from two records.
    std::thread writer([&] {
        for (int i = 1; i <= 20000; ++i) {
            FrameRecord record = Exchange(FrameOutcome::Good, i);
            // Every byte of a record carries its number: a torn copy mixes two.
            record.request.fill(static_cast<uint8_t>(i));
            record.SetReply(std::vector<uint8_t>(FrameRecord::kKeptReply, static_cast<uint8_t>(i)));
            ring.Push(record);
        }
        done = true;
    });
    uint64_t seen = 0;
    uint64_t cursor = 0;
    while (!done || cursor < ring.LastSeq()) {
        std::vector<FrameRecord> records;
        // At most 16 records per call, so the reader can fall behind the writer.
        ring.ReadSince(cursor, records, 16);
        for (const FrameRecord& r : records) {
            ASSERT_GT(r.seq, cursor);
            cursor = r.seq;
            ++seen;
            const auto mark = static_cast<uint8_t>(r.replyUs);
            for (uint8_t byte : r.request)
                ASSERT_EQ(byte, mark);
            for (uint8_t byte : r.reply)
                ASSERT_EQ(byte, mark);
        }
        // When nothing came back and the head is more than 64 ahead, the reader jumps to 32 behind
        // the head and carries on.
        if (records.empty() && ring.LastSeq() > cursor && cursor + 64 < ring.LastSeq())
            cursor = ring.LastSeq() - 32; // lapped: go on from near the head
    }
    writer.join();
    EXPECT_GT(seen, 0u);
    // The loop runs until the writer is done and the cursor has caught up, so the last record read
    // is 20000.
    EXPECT_EQ(cursor, 20000u);
}

TEST(FrameRingTest, ALineThatGoesFromGoodToFailingAsksOnceForItsDump)
{
    FrameRing ring("puo2");
    // Failing from the start is not a change from good.
    for (int i = 0; i < 5; ++i)
        ring.Push(Exchange(FrameOutcome::NoAnswer));
    EXPECT_FALSE(ring.TakeFailureDump());
    // Good, then BadChecksum, then an accepted StrayBytes that breaks the bad run, so the two
    // NoAnswer records alone do not complete a failing run.
    ring.Push(Exchange(FrameOutcome::Good));
    ring.Push(Exchange(FrameOutcome::BadChecksum));
    ring.Push(Exchange(FrameOutcome::StrayBytes)); // accepted: the line still answers
    ring.Push(Exchange(FrameOutcome::NoAnswer));
    ring.Push(Exchange(FrameOutcome::NoAnswer));
    EXPECT_FALSE(ring.TakeFailureDump()) << "a single bad reply between good ones is no failing line";
    ring.Push(Exchange(FrameOutcome::NoAnswer));
    // The third NoAnswer in a row completes the run; the first take returns true and the second
    // returns false.
    EXPECT_TRUE(ring.TakeFailureDump());
    EXPECT_FALSE(ring.TakeFailureDump());
    for (int i = 0; i < 10; ++i)
        ring.Push(Exchange(FrameOutcome::NoAnswer));
    EXPECT_FALSE(ring.TakeFailureDump()) << "still failing: no second dump";
    // A Good record ends the failing state, so a fresh run of kFailingRun bad replies asks for a
    // dump again.
    ring.Push(Exchange(FrameOutcome::Good));
    for (int i = 0; i < FrameRing::kFailingRun; ++i)
        ring.Push(Exchange(FrameOutcome::ShortReply));
    EXPECT_TRUE(ring.TakeFailureDump());
}

TEST(FrameTextTest, TheSaveFormatReadsBackEveryField)
{
    FrameRecord record = Exchange(FrameOutcome::Exception, 12345);
    record.seq = 42;
    // Large timestamp, long name, and a -1e-300 calibrated value check that extreme numbers
    // survive the text form.
    record.timeUs = 1'780'000'000'123'456;
    record.protocol = FrameProtocol::Modbus;
    record.exceptionCode = 2;
    record.strayBytes = 1;
    const uint8_t reply[] = {0xAA, 0x01, 0x83, 0x02, 0xC0, 0xF1};
    record.SetReply(reply);
    record.values[0] = FrameValue::Make("RVF1", 1234, 12.34);
    record.values[1] = FrameValue::Make("TPST_1", 0.1, -1e-300);
    record.valueCount = 2;
    const std::string text = FrameSaveLine("puf", record);
    ASSERT_EQ(text.back(), '\n');
    std::string line;
    FrameRecord back;
    // The trailing newline is cut before parsing; saving the parsed record again must give
    // identical text.
    ASSERT_TRUE(ParseFrameSaveLine(std::string_view(text).substr(0, text.size() - 1), line, back)) << text;
    EXPECT_EQ(line, "puf");
    EXPECT_EQ(FrameSaveLine(line, back), text);
    EXPECT_EQ(back.values[1].calibrated, -1e-300);
    // Damaged lines and comments are refused.
    EXPECT_FALSE(ParseFrameSaveLine(kFrameFileHeader, line, back));
    EXPECT_FALSE(ParseFrameSaveLine(text.substr(0, text.size() / 2), line, back));
    std::string badHex = text;
    // Replaces the first two hex digits of the reply ("AA") with non-hex characters.
    badHex.replace(badHex.find("AA0183"), 2, "ZZ");
    EXPECT_FALSE(ParseFrameSaveLine(std::string_view(badHex).substr(0, badHex.size() - 1), line, back));
}

TEST(FrameStatsTest, CountsPerOutcomeAndTheReplyTimeDistribution)
{
    std::vector<FrameRecord> records;
    // Good reply times are 100..10000 us in steps of 100. The NoAnswer's -1 is not timed, so 101
    // times are counted; 51st of them in order is 5100, the median.
    for (int i = 1; i <= 100; ++i)
        records.push_back(Exchange(FrameOutcome::Good, i * 100));
    records.push_back(Exchange(FrameOutcome::NoAnswer, -1));
    records.push_back(Exchange(FrameOutcome::BadChecksum, 50000));
    records.back().values[0] = FrameValue::Make("KKP", 1, 2);
    records.back().valueCount = 1;
    const FrameStats stats = SummariseFrames(records);
    EXPECT_EQ(stats.total, 102u);
    EXPECT_EQ(stats.counts[static_cast<size_t>(FrameOutcome::Good)], 100u);
    EXPECT_EQ(stats.counts[static_cast<size_t>(FrameOutcome::NoAnswer)], 1u);
    EXPECT_EQ(stats.timed, 101u);
    EXPECT_EQ(stats.minUs, 100);
    EXPECT_EQ(stats.medianUs, 5100);
    EXPECT_EQ(stats.p99Us, 10000);
    EXPECT_EQ(stats.maxUs, 50000);
    uint64_t binned = 0;
    for (uint64_t n : stats.histogram)
        binned += n;
    EXPECT_EQ(binned, 101u);
    // The 50000 us reply lands in the last histogram bin.
    EXPECT_EQ(stats.histogram.back(), 1u);

    const FrameFilter byOutcome{FrameOutcome::NoAnswer, ""};
    // "kkp" matches the value named "KKP", so signal matching ignores case.
    const FrameFilter bySignal{std::nullopt, "kkp"};
    EXPECT_TRUE(byOutcome.Matches(records[100]));
    EXPECT_FALSE(byOutcome.Matches(records[0]));
    EXPECT_TRUE(bySignal.Matches(records[101]));
    EXPECT_FALSE(bySignal.Matches(records[0]));
}

} // namespace
