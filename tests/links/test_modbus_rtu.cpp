// TModBUS over a pseudo-terminal against libmodbus playing the flotation panel.
#include "Modbusio.h"
#include "ModbusSlave.h"
#include "PortHolder.h"
#include "PtyLine.h"
#include "RecordingNotifier.h"
#include "SerialPort.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace orvex {
namespace {

using std::chrono::steady_clock;
using test::ModbusSlave;
using test::PortHolder;
using test::PtyLine;

// These are the texts the bus leaves in LastError. The receive-level tests compare against the
// first three, while a failed ReadWord or ReadFloat always ends with kBadReply.
const std::string kNoAnswer = "Нет ответа от контроллера. Проверте аппаратуру.";
const std::string kStrayBytes = "Неправильный ответ контроллера. Проверте аппаратуру.";
const std::string kUnexpected = "Неожиданный ответ";
const std::string kBadReply = "Неправильный ответ на запрос.";

// A register the slave's map does not hold: libmodbus answers it with an exception.
constexpr uint16_t kUnmappedRegister = 20000;

class ModbusLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A slave on the pseudo-terminal's master side answers addresses 1 and 2. The bus opens
        // the other end by its path.
        slave = std::make_unique<ModbusSlave>(line.MasterFd(), std::vector<int>{1, 2});
        bus.PortName = line.LinkPath();
        ASSERT_TRUE(bus.Connect(9600)) << bus.LastError;
    }

    void SetFloat(int address, int reg, float value)
    {
        // Written by hand: modbus_set_float_abcd of libmodbus 3.1.6 swaps the bytes of each word.
        const uint32_t bits = std::bit_cast<uint32_t>(value);
        slave->SetRegister(address, reg, uint16_t(bits >> 16));
        slave->SetRegister(address, reg + 1, uint16_t(bits & 0xFFFF));
    }

    // The request half of a one-register read, so that the reply can be met at the receive level.
    void SendReadRequest(uint16_t reg)
    {
        // FuncCode is set so the receive can judge the reply. The frame has no CRC, because
        // SendComBlock appends it.
        bus.FuncCode = 3;
        const uint8_t frame[] = {uint8_t(bus.DevAddr), 3, uint8_t(reg >> 8), uint8_t(reg), 0, 1};
        ASSERT_TRUE(bus.SendComBlock(frame, sizeof frame)) << bus.LastError;
    }

    PtyLine line;
    std::unique_ptr<ModbusSlave> slave;
    TModBUS bus;
};

TEST_F(ModbusLine, ReadsAndWritesEverySlaveAddress)
{
    for (int address : {1, 2}) {
        SCOPED_TRACE(address);
        bus.DevAddr = address;
        // A value of 0xFF01 or 0xFF02 would come back negative if the word were read as signed.
        slave->SetRegister(address, 100, uint16_t(0xFF00 + address));
        SetFloat(address, 200, 12.5f * float(address));

        int32_t word = -1;
        ASSERT_TRUE(bus.ReadWord(100, word)) << bus.LastError;
        EXPECT_EQ(word, 0xFF00 + address) << "unsigned, high byte first";
        float value = 0;
        ASSERT_TRUE(bus.ReadFloat(200, value)) << bus.LastError;
        EXPECT_FLOAT_EQ(value, 12.5f * float(address));

        ASSERT_TRUE(bus.WriteFloat(300, -3.75f * float(address))) << bus.LastError;
        const uint16_t written[2] = {slave->Register(address, 300), slave->Register(address, 301)};
        // The slave's registers are decoded high word first, which shows the write went out in the
        // order the read expects.
        EXPECT_FLOAT_EQ(modbus_get_float_abcd(written), -3.75f * float(address));
        ASSERT_TRUE(bus.ReadFloat(300, value));
        EXPECT_FLOAT_EQ(value, -3.75f * float(address));
    }
    // Refused() is expected to stay 0.
    EXPECT_EQ(slave->Refused(), 0) << "libmodbus found every request's CRC right";
}

TEST_F(ModbusLine, OnePointZeroTravelsBigEndianHighRegisterFirst)
{
    ASSERT_TRUE(bus.WriteFloat(0x0190, 1.0f));
    // The first 11 bytes of TxBuf are the request without its CRC.
    const std::vector<uint8_t> sent(bus.TxBuf.begin(), bus.TxBuf.begin() + 11);
    EXPECT_EQ(sent, (std::vector<uint8_t>{1, 16, 0x01, 0x90, 0x00, 0x02, 0x04, 0x3F, 0x80, 0x00, 0x00}));
    EXPECT_EQ(slave->Register(1, 0x0190), 0x3F80);
    EXPECT_EQ(slave->Register(1, 0x0191), 0x0000);
    float value = 0;
    ASSERT_TRUE(bus.ReadFloat(0x0190, value));
    EXPECT_EQ(value, 1.0f);
}

TEST_F(ModbusLine, ReceiveMeetsTheFaultsOfALine)
{
    const struct {
        const char* what;
        ModbusSlave::Faults faults;
        uint16_t reg;
        bool accepted;
        std::string error;
    } cases[] = {
        {"129 stray bytes", {false, 129, false, -1}, 10, true, ""},
        {"130 stray bytes", {false, 130, false, -1}, 10, false, kStrayBytes},
        {"silent slave", {true, 0, false, -1}, 10, false, kNoAnswer},
        {"exception reply", {}, kUnmappedRegister, false, kUnexpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The register is set again in each case, so the accepted case always has 0x1234 to read
        // back.
        slave->SetRegister(1, 10, 0x1234);
        slave->SetFaults(c.faults);
        SendReadRequest(c.reg);
        uint8_t reply[32] = {};
        const auto start = steady_clock::now();
        EXPECT_EQ(bus.ReciveComBlock(reply), c.accepted);
        EXPECT_EQ(bus.LastError, c.error);
        if (c.accepted) {
            EXPECT_EQ(bus.RxCount, 7);
            EXPECT_EQ(reply[0], 1);
            EXPECT_EQ(reply[3] * 256 + reply[4], 0x1234);
        } else {
            EXPECT_EQ(bus.RxCount, 0);
        }
        // Only a silent slave must have taken at least the whole reply window on the real clock.
        if (c.faults.silent) {
            EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(TModBUS::kReplyWindowMs));
        }
        // Cleared so the next case sees only its own text.
        bus.LastError.clear();
    }
}

TEST_F(ModbusLine, EveryFaultyReplyFailsTheReadAndLeavesTheValueAlone)
{
    slave->SetRegister(1, 10, 77);
    SetFloat(1, 20, 2.5f);
    const struct {
        const char* what;
        ModbusSlave::Faults faults;
        uint16_t reg;
    } cases[] = {
        {"130 stray bytes", {false, 130, false, -1}, 10},
        {"silent slave", {true, 0, false, -1}, 10},
        {"exception reply", {}, kUnmappedRegister},
        {"reply cut after the byte count", {false, 0, false, 3}, 10},
        {"reply without its CRC", {false, 0, false, 5}, 10},
        {"wrong CRC", {false, 0, true, -1}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        slave->SetFaults(c.faults);
        int32_t word = -5;
        EXPECT_FALSE(bus.ReadWord(c.reg, word));
        EXPECT_EQ(bus.LastError, kBadReply);
        EXPECT_EQ(word, -5);
        float value = -5.0f;
        // The float is read from register 20 unless the case targets the unmapped register.
        EXPECT_FALSE(bus.ReadFloat(c.reg == 10 ? 20 : c.reg, value));
        EXPECT_EQ(bus.LastError, kBadReply);
        EXPECT_EQ(value, -5.0f);
    }
    // With the faults cleared, the same bus reads correctly again without reconnecting.
    slave->SetFaults({});
    int32_t word = 0;
    EXPECT_TRUE(bus.ReadWord(10, word));
    EXPECT_EQ(word, 77) << "the line recovers once the faults stop";
}

TEST_F(ModbusLine, ASlaveAddressAboveAByteNeverMatches)
{
    // 257 goes out as 1, so slave 1 answers. The reply's address does not equal DevAddr, so it is
    // never matched and the result is the no-answer text.
    bus.DevAddr = 257;
    bus.FuncCode = 3;
    const uint8_t payload[] = {0, 10, 0, 1};
    uint8_t reply[32] = {};
    ASSERT_TRUE(bus.ExecCommand(payload, reply));
    EXPECT_EQ(bus.TxBuf[0], 1) << "only the low byte goes out";
    EXPECT_EQ(slave->Answered(), 1) << "slave 1 took it and answered";
    EXPECT_EQ(bus.RxCount, 0);
    EXPECT_EQ(bus.LastError, kNoAnswer);
    int32_t word = -5;
    EXPECT_FALSE(bus.ReadWord(10, word));
    EXPECT_EQ(word, -5);
}

TEST_F(ModbusLine, AWriteWithoutAValidEchoFails)
{
    const struct {
        const char* what;
        ModbusSlave::Faults faults;
    } cases[] = {
        {"no echo", {true, 0, false, -1}},
        {"echo with a wrong CRC", {false, 0, true, -1}},
        {"echo cut short", {false, 0, false, 6}},
    };
    float value = 1.5f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        slave->SetFaults(c.faults);
        value += 1.0f;
        EXPECT_FALSE(bus.WriteFloat(50, value));
        EXPECT_FALSE(bus.LastError.empty());
        // The slave stored each new value even though the write failed. Only the echo was spoilt.
        const uint16_t written[2] = {slave->Register(1, 50), slave->Register(1, 51)};
        EXPECT_FLOAT_EQ(modbus_get_float_abcd(written), value) << "the panel took it; only the echo was lost";
    }
    slave->SetFaults({});
    EXPECT_FALSE(bus.WriteFloat(kUnmappedRegister, 1.0f)) << "an exception is no echo";
    EXPECT_TRUE(bus.WriteFloat(50, 9.0f));
}

TEST_F(ModbusLine, ALineThatGoesAwayAndComesBackIsReadAgain)
{
    slave->SetRegister(1, 10, 4321);
    int32_t word = 0;
    ASSERT_TRUE(bus.ReadWord(10, word));

    // The slave goes away and the line is pulled. Reads and writes then fail, and the value is
    // left untouched.
    slave.reset();
    line.Pull();
    for (int attempt = 0; attempt < 3; ++attempt) {
        word = -1;
        EXPECT_FALSE(bus.ReadWord(10, word));
        EXPECT_EQ(word, -1);
        EXPECT_FALSE(bus.WriteFloat(30, 1.0f));
    }
    EXPECT_TRUE(bus.Connected) << "the owner keeps its link";

    // After the line is plugged back, a new slave is built on the new master descriptor. The same
    // bus serves again without reconnecting.
    line.Plug();
    slave = std::make_unique<ModbusSlave>(line.MasterFd(), std::vector<int>{1, 2});
    slave->SetRegister(1, 10, 1234);
    ASSERT_TRUE(bus.ReadWord(10, word)) << bus.LastError;
    EXPECT_EQ(word, 1234);
    EXPECT_TRUE(bus.WriteFloat(30, 1.0f));
}

// Replies that take their time: the master waits for what the function implies as long as
// the bytes keep coming within the inter-byte limit, and no longer. The time-out file gives
// limits wide enough that a loaded machine cannot fake a gap.
class ModbusPacing : public ::testing::Test {
protected:
    // Wide enough that a loaded machine's scheduling is not mistaken for a gap between bytes.
    static constexpr int kIntervalMs = 150;

    void SetUp() override
    {
        saved = std::filesystem::current_path();
        folder = std::filesystem::temp_directory_path() / ("orvex-pacing-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        // The file is named after the link path and written in the temporary directory before
        // Connect, because Connect reads it.
        std::ofstream(TModBUS::TimeoutFileName(line.LinkPath()))
            << "[timeouts]\nRInterval=" << kIntervalMs << "\nRMult=100\nRConst=300\n";
        slave = std::make_unique<ModbusSlave>(line.MasterFd(), std::vector<int>{1});
        slave->SetRegister(1, 10, 0x1234);
        bus.PortName = line.LinkPath();
        ASSERT_TRUE(bus.Connect(9600)) << bus.LastError;
        // Checks that the file was actually read.
        ASSERT_EQ(bus.Timeouts().readIntervalMs, kIntervalMs);
    }
    void TearDown() override
    {
        std::filesystem::current_path(saved);
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path saved;
    std::filesystem::path folder;
    PtyLine line;
    std::unique_ptr<ModbusSlave> slave;
    TModBUS bus;
};

TEST_F(ModbusPacing, SlowTricklingAndOverlongRepliesAreReadWhileSilenceEndsThem)
{
    const struct {
        const char* what;
        ModbusSlave::Faults faults;
        bool ok;
    } cases[] = {
        {"a reply that starts late in the reply window", {.delayMs = 150}, true},
        {"byte by byte, gaps well inside the limit", {.byteGapMs = kIntervalMs / 5}, true},
        {"a longer reply than the function implies", {.extraBytes = 40}, true},
        {"byte by byte, gaps beyond the limit", {.byteGapMs = kIntervalMs * 2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        slave->SetFaults(c.faults);
        int32_t word = -5;
        EXPECT_EQ(bus.ReadWord(10, word), c.ok) << bus.LastError;
        EXPECT_EQ(word, c.ok ? 0x1234 : -5);
        // The line serves again once the slave is done with the spoilt reply (a slave still
        // trickling one answers the next request late).
        slave->SetFaults({});
        word = -5;
        // Up to ten retries, because a slave still trickling the spoilt reply answers the next
        // request late.
        bool recovered = false;
        for (int attempt = 0; attempt < 10 && !recovered; ++attempt)
            recovered = bus.ReadWord(10, word);
        EXPECT_TRUE(recovered) << bus.LastError;
        EXPECT_EQ(word, 0x1234);
    }
}

class ModbusPort : public ::testing::Test {
protected:
    PtyLine line;
    // Collects the message boxes the bus shows, such as the one for a refused speed.
    test::RecordingNotifier notifier;
    TModBUS bus;
};

TEST_F(ModbusPort, AFrameOf500BytesIsSentAndOneOf501Refused)
{
    bus.PortName = line.LinkPath();
    ASSERT_TRUE(bus.Connect(115200));
    std::vector<uint8_t> frame(501);
    // Multiplying by 7 (wrapping in a byte) varies the bytes, so a dropped or shifted byte shows
    // up in the comparison.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 7);

    EXPECT_FALSE(bus.SendComBlock(frame.data(), 501));
    EXPECT_EQ(bus.LastError, "Попытка передать слишком большой блок информации!");
    // The refused frame must not reach the line at all.
    EXPECT_TRUE(line.Collect(60).empty());

    ASSERT_TRUE(bus.SendComBlock(frame.data(), 500)) << bus.LastError;
    const std::vector<uint8_t> sent = line.Collect(60);
    // 500 data bytes plus the two CRC bytes, low byte first.
    ASSERT_EQ(sent.size(), 502u);
    const uint16_t crc = TModBUS::GetCRC(frame.data(), 500);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 500, sent.begin()));
    EXPECT_EQ(sent[500], crc & 0xFF);
    EXPECT_EQ(sent[501], crc >> 8);
}

TEST_F(ModbusPort, ASpeedOutsideTheListIsRefusedWithABox)
{
    bus.PortName = line.LinkPath();
    // 12345 Bd is not an accepted speed. The bus stays closed and shows one fatal message box.
    EXPECT_FALSE(bus.Connect(12345));
    EXPECT_FALSE(bus.Connected);
    EXPECT_EQ(bus.PortHandle, nullptr);
    const auto messages = notifier.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Попытка соединения с неправильной скоростью!");
    EXPECT_EQ(messages[0].caption, "Фатальная ошибка!");
    // Each of these speeds connects and is recorded in BaudRate.
    for (int speed : {14400, 56000, 128000, 256000}) {
        EXPECT_TRUE(bus.Connect(speed)) << speed;
        EXPECT_EQ(bus.BaudRate, speed);
    }
}

TEST_F(ModbusPort, APortHeldByAnotherProcessIsRefused)
{
    // While another process holds the path, Connect fails with the open-failure text and the bus
    // stays closed.
    PortHolder holder(line.LinkPath());
    ASSERT_TRUE(holder.Holding());
    bus.PortName = line.LinkPath();
    EXPECT_FALSE(bus.Connect(9600));
    EXPECT_EQ(bus.LastError, "Не могу открыть COM-порт.\n\rВозможно, он используется\n\rдругой программой.");
    EXPECT_FALSE(bus.Connected);
}

} // namespace
} // namespace orvex
