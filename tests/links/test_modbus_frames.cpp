// TModBUS framing, limits and texts on a scripted link with a fake clock.
#include "FakeClock.h"
#include "Modbusio.h"
#include "RecordingNotifier.h"
#include "ScriptedLink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace orvex {
namespace {

using test::FakeClock;
using test::RecordingNotifier;
using test::ScriptedLink;
using Bytes = std::vector<uint8_t>;

// Every rejected read in the first file is expected to leave exactly this text in LastError, so
// changing its wording breaks all those checks together.
const std::string kBadReply = "Неправильный ответ на запрос.";

// Appends the frame's CRC low byte first, the order the bus sends it, so expected requests and
// scripted replies can be written as bare bytes. For example, {1, 3, 0, 0, 0, 1} has CRC 0x0A84
// and so ends in 0x84, 0x0A.
Bytes WithCrc(Bytes frame)
{
    const uint16_t crc = TModBUS::GetCRC(frame.data(), int(frame.size()));
    frame.push_back(uint8_t(crc & 0xFF));
    frame.push_back(uint8_t(crc >> 8));
    return frame;
}

TEST(ModbusCrc, MatchesTheStandardExamples)
{
    // The empty frame pins the CRC's start value, 0xFFFF, which comes back unchanged when no byte
    // is folded in. The other rows are read requests with known CRCs.
    const struct {
        Bytes frame;
        uint16_t crc;
    } cases[] = {
        {{}, 0xFFFF},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xCDC5},
        {{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x8776},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x0A84},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TModBUS::GetCRC(c.frame.data(), int(c.frame.size())), c.crc);
}

// Each test gets a fresh bus on a scripted link that is already connected at 9600 Bd. At that
// speed the quiet gap is 3646 us, which the gap tests rely on.
class ModbusScripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bus takes ownership of the link, so the raw pointer is taken first. It stays valid
        // only while bus lives, and the tests use it to queue replies and inspect what was
        // written.
        auto owned = std::make_unique<ScriptedLink>(&clock);
        link = owned.get();
        // The pause callback records each wait the bus asks for instead of sleeping. The gap tests
        // compare exactly these recorded durations.
        bus = std::make_unique<TModBUS>(std::move(owned), clock,
                                        [this](std::chrono::microseconds time) { pauses.push_back(time); });
        ASSERT_TRUE(bus->Connect(9600));
    }

    // The link is built on this same clock, so time spent in its reads is the time the bus
    // measures its windows and gaps against.
    FakeClock clock;
    std::vector<std::chrono::microseconds> pauses;
    RecordingNotifier notifier;
    ScriptedLink* link = nullptr;
    std::unique_ptr<TModBUS> bus;
};

TEST_F(ModbusScripted, ARequestCarriesAddressFunctionPayloadAndCrcLowByteFirst)
{
    // The reply is queued before the call, because the read sends its request and takes the reply
    // in one call.
    link->QueueReply(WithCrc({1, 3, 2, 0x12, 0x34}));
    int32_t value = 0;
    ASSERT_TRUE(bus->ReadWord(0x0A0B, value));
    EXPECT_EQ(value, 0x1234);
    ASSERT_EQ(link->Written().size(), 1u);
    // Register 0x0A0B goes out high byte first, followed by a register count of 1.
    EXPECT_EQ(link->Written()[0], WithCrc({1, 3, 0x0A, 0x0B, 0x00, 0x01}));

    link->QueueReply(WithCrc({1, 3, 2, 0, 1}));
    ASSERT_TRUE(bus->ReadWord(0, value));
    EXPECT_EQ(link->Written()[1], (Bytes{1, 3, 0, 0, 0, 1, 0x84, 0x0A})) << "CRC 0x0A84, low byte first";

    // 0x1F7 does not fit in a byte. The empty reply makes the read fail, but the request is still
    // written, and only its first byte is checked.
    bus->DevAddr = 0x1F7;
    link->QueueReply({});
    EXPECT_FALSE(bus->ReadWord(1, value));
    EXPECT_EQ(link->Written()[2][0], 0xF7) << "only the low byte of the address goes out";
}

TEST_F(ModbusScripted, ReadRepliesAreJudgedByLengthByteCountAndCrc)
{
    const struct {
        const char* what;
        Bytes reply;
        bool ok;
    } cases[] = {
        {"seven-byte reply", WithCrc({1, 3, 2, 0xAB, 0xCD}), true},
        {"trailing bytes after a good frame",
         [] {
             // An extra byte after a complete frame is ignored, because the reply ends where its
             // byte count says.
             Bytes b = WithCrc({1, 3, 2, 0xAB, 0xCD});
             b.push_back(0x99);
             return b;
         }(),
         true},
        {"wrong CRC",
         [] {
             Bytes b = WithCrc({1, 3, 2, 0xAB, 0xCD});
             // Index 5 is the CRC's low byte.
             b[5] ^= 1;
             return b;
         }(),
         false},
        {"value bit flipped",
         [] {
             Bytes b = WithCrc({1, 3, 2, 0xAB, 0xCD});
             // Index 4 is the low value byte. The CRC no longer matches, so the value must not be
             // taken.
             b[4] ^= 4;
             return b;
         }(),
         false},
        {"cut after the byte count", {1, 3, 2}, false},
        {"five bytes, no CRC", {1, 3, 2, 0xAB, 0xCD}, false},
        {"byte count for two registers", WithCrc({1, 3, 4, 0xAB, 0xCD, 0, 0}), false},
        {"byte count zero", WithCrc({1, 3, 0}), false},
        {"exception", WithCrc({1, 0x83, 2}), false},
    };
    // The -7 sentinel shows that a failed read leaves the caller's value untouched. A good read
    // must also leave LastError empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        link->QueueReply(c.reply);
        int32_t value = -7;
        EXPECT_EQ(bus->ReadWord(5, value), c.ok);
        EXPECT_EQ(value, c.ok ? 0xABCD : -7);
        EXPECT_EQ(bus->LastError, c.ok ? "" : kBadReply);
    }
}

// Payload bytes are high byte first. 0x3F800000 is 1.0f and 0xC1480000 is -12.5f. The NaN and
// infinity patterns come with valid CRCs and are still refused.
TEST_F(ModbusScripted, FloatsAreBigEndianAndOnlyFiniteOnesAreValues)
{
    const struct {
        Bytes payload;
        bool ok;
        float value;
    } cases[] = {
        {{0x3F, 0x80, 0x00, 0x00}, true, 1.0f},
        {{0xC1, 0x48, 0x00, 0x00}, true, -12.5f},
        {{0x7F, 0xC0, 0x00, 0x00}, false, 0}, // NaN
        {{0x7F, 0x80, 0x00, 0x00}, false, 0}, // infinity
    };
    for (const auto& c : cases) {
        Bytes reply{1, 3, 4};
        reply.insert(reply.end(), c.payload.begin(), c.payload.end());
        link->QueueReply(WithCrc(reply));
        float value = 99.0f;
        EXPECT_EQ(bus->ReadFloat(7, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 99.0f);
    }
    // A float read asks for two registers starting at register 7.
    EXPECT_EQ(link->Written()[0], WithCrc({1, 3, 0, 7, 0, 2}));
}

TEST_F(ModbusScripted, AWriteIsConfirmedOnlyByItsEcho)
{
    // A write's echo repeats the address, function 16, the register and the count of 2, with its
    // own CRC.
    const Bytes echo = WithCrc({1, 16, 0x1D, 0x02, 0, 2});
    const struct {
        const char* what;
        Bytes reply;
        bool ok;
    } cases[] = {
        {"echo", echo, true},
        {"no reply", {}, false},
        {"echo with a wrong CRC",
         [&] {
             Bytes b = echo;
             // Index 7 is the echo's CRC high byte.
             b[7] ^= 0x10;
             return b;
         }(),
         false},
        {"echo of another register", WithCrc({1, 16, 0x1D, 0x03, 0, 2}), false},
        {"echo of another count", WithCrc({1, 16, 0x1D, 0x02, 0, 1}), false},
        {"echo cut short", Bytes(echo.begin(), echo.begin() + 6), false},
        {"exception", WithCrc({1, 0x90, 2}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        link->QueueReply(c.reply);
        EXPECT_EQ(bus->WriteFloat(0x1D02, 1.0f), c.ok);
        EXPECT_EQ(bus->LastError.empty(), c.ok);
        // Every case sends the same request: register 0x1D02, count 2, byte count 4, then 1.0f
        // high byte first. Only the reply decides the result.
        EXPECT_EQ(link->Written().back(), WithCrc({1, 16, 0x1D, 0x02, 0, 2, 4, 0x3F, 0x80, 0, 0}));
    }
}

TEST_F(ModbusScripted, TheHuntSkips129StrayBytesAndGivesUpAtThe130th)
{
    // 129 bytes of 0x55 in front of a valid frame are skipped and the frame is read. One more
    // stray byte makes the read fail.
    for (int stray : {129, 130}) {
        Bytes reply(size_t(stray), 0x55);
        const Bytes frame = WithCrc({1, 3, 2, 0, 9});
        reply.insert(reply.end(), frame.begin(), frame.end());
        link->QueueReply(reply);
        int32_t value = 0;
        EXPECT_EQ(bus->ReadWord(0, value), stray == 129) << stray;
    }
    // At the receive level, 130 stray bytes alone give the stray-bytes text. The send exists only
    // so that a receive can follow it.
    link->QueueReply(Bytes(130, 0x55));
    ASSERT_TRUE(bus->SendComBlock(bus->TxBuf.data(), 6));
    uint8_t reply[32];
    EXPECT_FALSE(bus->ReciveComBlock(reply));
    EXPECT_EQ(bus->LastError, "Неправильный ответ контроллера. Проверте аппаратуру.");
}

TEST_F(ModbusScripted, ASilentSlaveEndsTheHuntAfterTheReplyWindow)
{
    // The receive uses FuncCode to judge the reply, so it is set by hand when the test calls
    // SendComBlock directly.
    bus->FuncCode = 3;
    const int64_t sent = clock.TickMs();
    ASSERT_TRUE(bus->SendComBlock(bus->TxBuf.data(), 6));
    EXPECT_EQ(clock.TickMs(), sent) << "no wait after the send: the receive waits for the reply";
    // Exactly one drain is recorded for the send.
    EXPECT_EQ(link->Drains(), 1);
    const int64_t start = clock.TickMs();
    uint8_t reply[32];
    EXPECT_FALSE(bus->ReciveComBlock(reply));
    EXPECT_EQ(bus->LastError, "Нет ответа от контроллера. Проверте аппаратуру.");
    const int64_t spent = clock.TickMs() - start;
    // The upper bound 47 is the default read constant of 40 ms plus the per-byte multiplier of 7
    // ms for one byte. These defaults are checked in the timeout-file tests.
    EXPECT_GE(spent, TModBUS::kReplyWindowMs);
    EXPECT_LT(spent, TModBUS::kReplyWindowMs + 47) << "one more one-byte read at most";
}

TEST_F(ModbusScripted, TheSecondByteDecides)
{
    // A lone address byte gives the incomplete-reply text. Function 4 when 3 is expected, or the
    // exception code 0x83, gives the unexpected-reply text. In each case RxCount is reset to 0.
    const struct {
        Bytes reply;
        std::string error;
    } cases[] = {
        {{1}, "Ответ передан не полностью. Проверте аппаратуру."},
        {{1, 4, 2, 0, 0}, "Неожиданный ответ"},
        {{1, 0x83, 2, 0xC0, 0xF1}, "Неожиданный ответ"},
    };
    for (const auto& c : cases) {
        bus->FuncCode = 3;
        link->QueueReply(c.reply);
        ASSERT_TRUE(bus->SendComBlock(bus->TxBuf.data(), 6));
        uint8_t reply[32];
        EXPECT_FALSE(bus->ReciveComBlock(reply));
        EXPECT_EQ(bus->LastError, c.error);
        EXPECT_EQ(bus->RxCount, 0);
    }
}

TEST_F(ModbusScripted, RepliesAreCutAt501BytesAndNeverOverrunTheCallersBuffer)
{
    bus->FuncCode = 3;
    // With capacity 1024, 500 bytes are taken and 501 or 900 bytes are dropped. With capacity 16,
    // only 16 of the 40 bytes are copied.
    const struct {
        size_t length;
        size_t capacity;
        int rxCount;
    } cases[] = {
        {500, 1024, 500},
        {501, 1024, 0},
        {900, 1024, 0},
        {40, 16, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes incoming(c.length, 0x33);
        incoming[0] = 1;
        incoming[1] = 3;
        link->QueueReply(incoming);
        ASSERT_TRUE(bus->SendComBlock(bus->TxBuf.data(), 6));
        // Eight guard bytes of 0xEE lie past the span handed to the receive. The check below
        // proves the receive never writes into them.
        Bytes buffer(c.capacity + 8, 0xEE);
        EXPECT_TRUE(bus->ReciveComBlock(std::span<uint8_t>(buffer.data(), c.capacity)));
        EXPECT_EQ(bus->RxCount, c.rxCount);
        EXPECT_TRUE(std::all_of(buffer.begin() + long(c.capacity), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
        // The line is left empty even when the reply is dropped or cut to fit.
        EXPECT_EQ(link->WaitingBytes(), 0) << "an over-long reply is discarded";
    }
}

TEST_F(ModbusScripted, SendFailuresAndLimits)
{
    Bytes frame(501, 0x11);
    // 501 bytes is one over the limit. The send is refused before anything reaches the link.
    EXPECT_FALSE(bus->SendComBlock(frame.data(), 501));
    EXPECT_EQ(bus->LastError, "Попытка передать слишком большой блок информации!");
    EXPECT_TRUE(link->Written().empty());

    // The link accepts only part of the frame, and that short write counts as a failed send.
    link->LimitWrites(4);
    EXPECT_FALSE(bus->SendComBlock(frame.data(), 6));
    EXPECT_EQ(bus->LastError, "Не удалось послать блок информации.");
    link->LimitWrites(-1);
    link->FailWrites(true);
    EXPECT_FALSE(bus->SendComBlock(frame.data(), 6));
    EXPECT_EQ(bus->LastError, "Не удалось послать блок информации.");

    // 499 payload bytes plus the address and function make 501, over the limit, so nothing goes
    // out. ExecCommand still returns true, and the failure shows only in RxCount 0 and the
    // no-answer text.
    const Bytes payload(499, 0);
    uint8_t reply[8];
    ASSERT_TRUE(bus->ExecCommand(payload, reply)) << "the exchange itself is judged by RxCount";
    EXPECT_EQ(bus->LastError, "Нет ответа от контроллера. Проверте аппаратуру.");
    EXPECT_EQ(bus->RxCount, 0);
}

TEST_F(ModbusScripted, ABusyLinkRefusesWithABox)
{
    // With Busy set, both calls refuse without writing anything. Each refusal produces one
    // message, and the first is checked for its text and caption.
    bus->Busy = true;
    int32_t value = 3;
    EXPECT_FALSE(bus->ReadWord(0, value));
    EXPECT_FALSE(bus->WriteFloat(0, 1.0f));
    EXPECT_TRUE(link->Written().empty());
    const auto messages = notifier.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Выполнение предыдущей команды еще не завершено.");
    EXPECT_EQ(messages[0].caption, "Ошибка");
}

TEST_F(ModbusScripted, AClosedLinkNeitherSendsNorReportsAnOldReply)
{
    link->QueueReply(WithCrc({1, 3, 2, 0, 42}));
    int32_t value = 0;
    ASSERT_TRUE(bus->ReadWord(0, value));
    // Disconnect must clear both Connected and PortHandle.
    bus->Disconnect();
    EXPECT_FALSE(bus->Connected);
    EXPECT_EQ(bus->PortHandle, nullptr);
    // The earlier reply of 42 must not be reported again. The value stays -1 and RxCount is 0.
    value = -1;
    EXPECT_FALSE(bus->ReadWord(0, value));
    EXPECT_EQ(value, -1);
    EXPECT_EQ(bus->RxCount, 0);
    uint8_t reply[8];
    // Send and receive each report the not-connected text on their own.
    EXPECT_FALSE(bus->ReciveComBlock(reply));
    EXPECT_EQ(bus->LastError, "Поорт не подключен!");
    EXPECT_FALSE(bus->SendComBlock(reply, 2));
    EXPECT_EQ(bus->LastError, "Поорт не подключен!");
}

TEST_F(ModbusScripted, TheReplyEndsWhereItsFunctionSaysWithoutWaitingForSilence)
{
    // Everything the function implies is asked for in one read, so a complete reply costs no
    // time-out; a reply cut short ends at the read's limit.
    const struct {
        const char* what;
        Bytes reply;
        int rxCount;
        int64_t maxWaitMs;
    } cases[] = {
        {"complete word reply", WithCrc({1, 3, 2, 0xAB, 0xCD}), 7, 0},
        {"reply cut after the byte count", {1, 3, 2}, 3, 7 * 4 + 40},
        {"nothing after the function code", {1, 3}, 2, 7 + 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bus->FuncCode = 3;
        link->QueueReply(c.reply);
        ASSERT_TRUE(bus->SendComBlock(bus->TxBuf.data(), 6));
        const int64_t start = clock.TickMs();
        uint8_t reply[32];
        EXPECT_TRUE(bus->ReciveComBlock(reply));
        EXPECT_EQ(bus->RxCount, c.rxCount);
        EXPECT_LE(clock.TickMs() - start, c.maxWaitMs);
    }
    // The echo of a write is a fixed 8 bytes, so it is taken without any wait.
    bus->FuncCode = 16;
    link->QueueReply(WithCrc({1, 16, 0, 5, 0, 2}));
    ASSERT_TRUE(bus->SendComBlock(bus->TxBuf.data(), 6));
    const int64_t start = clock.TickMs();
    uint8_t reply[32];
    EXPECT_TRUE(bus->ReciveComBlock(reply));
    EXPECT_EQ(bus->RxCount, 8) << "the echo of a write";
    EXPECT_EQ(clock.TickMs(), start);
}

TEST_F(ModbusScripted, AnExceptionReplyIsReadToItsEnd)
{
    bus->FuncCode = 3;
    // The exception frame is address, 0x83, code 2 and CRC: five bytes, all of which must be
    // consumed.
    link->QueueReply(WithCrc({1, 0x83, 2}));
    ASSERT_TRUE(bus->SendComBlock(bus->TxBuf.data(), 6));
    uint8_t reply[32];
    EXPECT_FALSE(bus->ReciveComBlock(reply));
    EXPECT_EQ(bus->LastError, "Неожиданный ответ");
    EXPECT_EQ(link->WaitingBytes(), 0) << "nothing of it is left on the line";
}

TEST_F(ModbusScripted, RequestsWaitForATalkingLineToFallQuietForAWholeGap)
{
    // 3.5 characters of 10 bits at 9600 Bd.
    const auto gap = std::chrono::microseconds(3646);
    // 35 bits at 9600 Bd take 3645.8 us, rounded up to 3646 us.
    EXPECT_EQ(bus->FrameGap(), gap);
    pauses.clear();
    // These bytes arrive unasked on the line, not as a reply to a request.
    link->Feed({0x55, 0x55}); // the line still talks when the next request is due
    ASSERT_TRUE(bus->SendComBlock(bus->TxBuf.data(), 6));
    ASSERT_FALSE(pauses.empty());
    // Every pause is at most one gap, and the last one is a whole gap after the last byte heard.
    EXPECT_EQ(pauses.back(), gap) << "a whole quiet gap after the last byte heard";
    for (const auto& pause : pauses)
        EXPECT_LE(pause, gap);
}

// The gap is kept on the link's clock: a request waits only what that clock says is left of the
// 3.5 characters since the line fell quiet after the last reply.
TEST_F(ModbusScripted, TheQuietGapIsWhatIsLeftOnTheLinksClock)
{
    // After a read, the line goes quiet. 1 ms later, 3646 - 1000 = 2646 us are left to wait, and 3
    // ms later 646 us are left. At 4 ms the gap has already passed, so there is no pause.
    const struct {
        int64_t quietMs;
        std::vector<std::chrono::microseconds> pauses;
    } cases[] = {
        {0, {std::chrono::microseconds(3646)}},
        {1, {std::chrono::microseconds(2646)}},
        {3, {std::chrono::microseconds(646)}},
        {4, {}},
        {60'000, {}},
    };
    for (const auto& c : cases) {
        link->QueueReply(WithCrc({1, 3, 2, 0, 1}));
        int32_t value = 0;
        ASSERT_TRUE(bus->ReadWord(0, value));
        clock.AdvanceMs(c.quietMs);
        pauses.clear();
        ASSERT_TRUE(bus->SendComBlock(bus->TxBuf.data(), 6));
        EXPECT_EQ(pauses, c.pauses) << c.quietMs << " ms quiet";
    }
}

// Each open failure the link reports has its own text, and the bus ends closed.
TEST(ModbusConnect, OpenFailuresLeaveTheLinkClosedWithTheirText)
{
    const struct {
        OpenResult result;
        std::string error;
    } cases[] = {
        {OpenResult::CannotOpen, "Не могу открыть COM-порт.\n\rВозможно, он используется\n\rдругой программой."},
        {OpenResult::CannotGetSettings, "Не могу узнать состояние порта."},
        {OpenResult::CannotSetSettings, "Не могу установить параметры порта."},
    };
    for (const auto& c : cases) {
        auto link = std::make_unique<ScriptedLink>();
        link->FailOpenWith(c.result);
        TModBUS bus(std::move(link));
        EXPECT_FALSE(bus.Connect(19200));
        EXPECT_EQ(bus.LastError, c.error);
        EXPECT_FALSE(bus.Connected);
        EXPECT_EQ(bus.PortHandle, nullptr);
    }
}

class ModbusTimeoutFile : public ::testing::Test {
protected:
    // Timeout files are looked up by bare name in the current directory, so each test runs in a
    // fresh directory named after the process.
    void SetUp() override
    {
        saved = std::filesystem::current_path();
        dir = std::filesystem::temp_directory_path() / ("orvex-timeouts-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    void TearDown() override
    {
        // The old directory is restored before the temporary one is removed, so nothing is deleted
        // out from under the current path.
        std::filesystem::current_path(saved);
        std::filesystem::remove_all(dir);
    }

    // Connects at 19200 Bd and returns the timeouts the link was given. It also checks that the
    // port name reaches the link unchanged.
    LinkTimeouts ConnectAndGetTimeouts(const std::string& portName)
    {
        auto owned = std::make_unique<ScriptedLink>();
        ScriptedLink* link = owned.get();
        TModBUS bus(std::move(owned));
        bus.PortName = portName;
        EXPECT_TRUE(bus.Connect(19200));
        EXPECT_EQ(link->OpenedName(), portName);
        EXPECT_EQ(link->Settings().baudRate, 19200);
        return link->Timeouts();
    }

    std::filesystem::path saved;
    std::filesystem::path dir;
};

// LinkTimeouts is compared field by field, only for the checks below.
bool operator==(const LinkTimeouts& a, const LinkTimeouts& b)
{
    return a.readIntervalMs == b.readIntervalMs && a.readMultiplierMs == b.readMultiplierMs &&
           a.readConstantMs == b.readConstantMs && a.writeMultiplierMs == b.writeMultiplierMs &&
           a.writeConstantMs == b.writeConstantMs;
}

TEST_F(ModbusTimeoutFile, DefaultsWithoutAFileAndTheFileWhenPresent)
{
    // The field order is read interval, read multiplier, read constant, write multiplier, write
    // constant.
    EXPECT_TRUE(ConnectAndGetTimeouts("COM3") == (LinkTimeouts{10, 7, 40, 7, 30}));

    // CRLF line ends and a mixed-case section name are read the same. The keys not given keep
    // their defaults.
    std::ofstream("COM3SET.INI") << "[TimeOuts]\r\nRInterval=25\r\nRConst=100\r\nWMult=2\r\n";
    EXPECT_TRUE(ConnectAndGetTimeouts("COM3") == (LinkTimeouts{25, 7, 100, 2, 30})) << "missing keys keep defaults";

    std::ofstream("ttyUSB0SET.INI") << "[timeouts]\nRMult=3\nWConst=90\n";
    // Only the last component of the path names the file, so "/dev/ttyUSB0" reads ttyUSB0SET.INI.
    EXPECT_TRUE(ConnectAndGetTimeouts("/dev/ttyUSB0") == (LinkTimeouts{10, 3, 40, 7, 90}));
    EXPECT_EQ(TModBUS::TimeoutFileName("/tmp/x/var/tty/puf"), "pufSET.INI");
}

TEST_F(ModbusTimeoutFile, EveryValueIsHeldToItsRange)
{
    const struct {
        const char* file;
        LinkTimeouts timeouts;
        int frameGapUs;
    } cases[] = {
        // zero total limits would wait for ever: the constants are raised to 1 ms
        {"RInterval=0\nRMult=0\nRConst=0\nWMult=0\nWConst=0\nFrameGap=0\n", {1, 0, 1, 0, 1}, 1823},
        {"RInterval=-5\nRMult=-1\nRConst=-40\nWMult=-7\nWConst=-30\nFrameGap=-3\n", {1, 0, 1, 0, 1}, 1823},
        // values that would overflow a limit of n bytes
        {"RInterval=2147483647\nRMult=2147483647\nRConst=2147483647\nWMult=99999999\nWConst=2000000000\n"
         "FrameGap=2147483647\n",
         {1000, 100, 1000, 100, 1000},
         1'000'000},
        {"FrameGap=25\n", {10, 7, 40, 7, 30}, 25'000},
        {"FrameGap=1\n", {10, 7, 40, 7, 30}, 1823},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream("COM7SET.INI") << "[timeouts]\n" << c.file;
        auto owned = std::make_unique<ScriptedLink>();
        ScriptedLink* link = owned.get();
        TModBUS bus(std::move(owned));
        bus.PortName = "COM7";
        ASSERT_TRUE(bus.Connect(19200));
        EXPECT_TRUE(link->Timeouts() == c.timeouts);
        EXPECT_EQ(bus.FrameGap().count(), c.frameGapUs) << "3.5 characters at 19200 Bd are 1823 us";
    }
}

} // namespace
} // namespace orvex
