/*
 * Tests SerialPort against a pseudo-terminal line that the test drives from the far side: device
 * names, refused opens, every listed speed, a line held by another process, byte transfer,
 * purging, read and write time-outs, and a device that vanishes and returns. The fixture opens the
 * port at 9600 and sets time-outs before each line test. PtyLine's Send and Collect stand in for
 * the panel, and Pull and Plug take its device away and bring it back.
 */
#include "PortHolder.h"
#include "PtyLine.h"
#include "SerialPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

namespace orvex {
namespace {

using test::PortHolder;
using test::PtyLine;
using Bytes = std::vector<uint8_t>;
using std::chrono::steady_clock;

// Whole milliseconds since start, truncated by duration_cast, so a wait can read up to 1 ms short.
long MsSince(steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start).count();
}

// Per the cases: COM with a number maps to ttyS at that number minus one (COM12 to ttyS11), names
// with a slash pass unchanged, and any other name, COMX included, is put under /dev.
TEST(SerialPortNames, MapWindowsNamesToDevices)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},         {"COM12", "/dev/ttyS11"},
        {"ttyUSB0", "/dev/ttyUSB0"},    {"/dev/serial/by-id/usb-FTDI", "/dev/serial/by-id/usb-FTDI"},
        {"var/tty/puf", "var/tty/puf"}, {"COMX", "/dev/COMX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialPort::DevicePath(c.name), c.path) << c.name;
}

TEST(SerialPortOpen, RefusesWhatIsNoSerialLine)
{
    SerialPort port;
    EXPECT_EQ(port.Open("/tmp/orvex-no-such-port", {}), OpenResult::CannotOpen);
    // /dev/null opens as a file but is no serial line, so it is refused too.
    EXPECT_EQ(port.Open("/dev/null", {}), OpenResult::CannotOpen);
    EXPECT_FALSE(port.IsOpen());
    // A port that never opened writes nothing and reports -1.
    EXPECT_EQ(port.Write(reinterpret_cast<const uint8_t*>("x"), 1), -1);
}

TEST(SerialPortOpen, AcceptsEveryListedSpeedIncludingNonStandardOnes)
{
    PtyLine line;
    SerialPort port;
    // Closing after each speed makes every open start afresh.
    for (int speed : kLinkSpeeds) {
        EXPECT_EQ(port.Open(line.LinkPath(), {speed, false}), OpenResult::Ok) << speed;
        port.Close();
    }
    EXPECT_EQ(port.Open(line.LinkPath(), {57600, true}), OpenResult::Ok);
}

TEST(SerialPortOpen, APortHeldByAnotherProcessIsRefused)
{
    PtyLine line;
    PortHolder holder(line.LinkPath());
    EXPECT_TRUE(holder.Holding());
    SerialPort port;
    // A holding process keeps the line from a second opener until it releases it.
    EXPECT_EQ(port.Open(line.LinkPath(), {}), OpenResult::CannotOpen);
    holder.Release();
    EXPECT_EQ(port.Open(line.LinkPath(), {}), OpenResult::Ok) << "free again once the holder has gone";
}

class SerialPortLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(port.Open(line.LinkPath(), {9600, false}), OpenResult::Ok);
        // Fields as the tests use them: inter-byte gap, read per-byte factor, read constant, write
        // per-byte factor, write constant, in milliseconds.
        port.SetTimeouts({10, 7, 40, 7, 30});
    }

    PtyLine line;
    SerialPort port;
};

TEST_F(SerialPortLine, CarriesBytesBothWays)
{
    const Bytes request{0x01, 0x03, 0x00, 0x0A, 0x00, 0x01};
    ASSERT_EQ(port.Write(request.data(), int(request.size())), int(request.size()));
    ASSERT_TRUE(port.Drain());
    EXPECT_EQ(line.Collect(), request);

    line.Send({0x11, 0x22, 0x33});
    uint8_t got[8] = {};
    ASSERT_EQ(port.Read(got, 1), 1);
    EXPECT_EQ(got[0], 0x11);
    // The single-byte read leaves the other two bytes waiting.
    EXPECT_EQ(port.WaitingBytes(), 2);
    ASSERT_EQ(port.Read(got, 8), 2) << "a short read ends at the gap after the last byte";
    EXPECT_EQ(got[0], 0x22);
    EXPECT_EQ(got[1], 0x33);
}

TEST_F(SerialPortLine, PurgeDiscardsWhatWasReceived)
{
    line.Send({1, 2, 3, 4});
    ASSERT_EQ(port.Read(nullptr, 0), 0);
    // Give the bytes time to reach the port's side before discarding them.
    for (int i = 0; i < 100 && port.WaitingBytes() < 4; ++i)
        usleep(1000);
    ASSERT_EQ(port.WaitingBytes(), 4);
    ASSERT_TRUE(port.Purge());
    EXPECT_EQ(port.WaitingBytes(), 0);
    uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1), 0);
}

TEST_F(SerialPortLine, ReadOfNothingEndsAtTheTotalTimeOut)
{
    port.SetTimeouts({10, 7, 40, 0, 0});
    uint8_t bytes[4];
    const auto start = steady_clock::now();
    EXPECT_EQ(port.Read(bytes, 4), 0);
    // An empty 4-byte read lasts 7 × 4 + 40 = 68 ms; one less allows for MsSince's truncation.
    EXPECT_GE(MsSince(start), 7 * 4 + 40 - 1);
}

TEST_F(SerialPortLine, ReadEndsAtTheGapBetweenBytesNotAtTheTotalTimeOut)
{
    // The 20 ms gap after the second byte ends the read long before the 5000 ms constant.
    port.SetTimeouts({20, 0, 5000, 0, 0});
    line.Send({9, 8});
    uint8_t bytes[16];
    const auto start = steady_clock::now();
    EXPECT_EQ(port.Read(bytes, 16), 2);
    EXPECT_LT(MsSince(start), 5000) << "the gap after the second byte ends the read";
}

TEST_F(SerialPortLine, AWriteToAPeerThatStopsReadingEndsAtTheWriteTimeOut)
{
    port.SetTimeouts({0, 0, 0, 0, 50});
    // One MiB is more than the pty buffer holds, so only the 50 ms write constant ends the write,
    // with a partial count.
    const std::vector<uint8_t> flood(1 << 20, 0x5A);
    const int written = port.Write(flood.data(), int(flood.size()));
    EXPECT_GT(written, 0);
    EXPECT_LT(written, int(flood.size())) << "the pty buffer filled and nobody read it";
    EXPECT_FALSE(port.DeviceLost()) << "a slow peer is no vanished device";
}

TEST_F(SerialPortLine, AVanishedDeviceIsReopenedWhenItComesBack)
{
    // After Pull, the read fails with -1 and marks the device lost, yet the port stays open.
    line.Pull();
    uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1), -1);
    EXPECT_TRUE(port.DeviceLost());
    EXPECT_TRUE(port.IsOpen()) << "still open in the owner's eyes, awaiting the device";
    EXPECT_EQ(port.Write(&byte, 1), -1) << "nothing to reopen yet";
    EXPECT_FALSE(port.Purge());

    // Once the line is plugged back, the next write reopens it and clears the lost state.
    line.Plug();
    const Bytes hello{0x55, 0xAA};
    EXPECT_EQ(port.Write(hello.data(), 2), 2);
    EXPECT_FALSE(port.DeviceLost());
    EXPECT_EQ(line.Collect(), hello);
    line.Send({0x42});
    EXPECT_EQ(port.Read(&byte, 1), 1);
    EXPECT_EQ(byte, 0x42);
}

TEST_F(SerialPortLine, AFailedWriteOnAHungUpLineIsNoticedToo)
{
    // A failed write marks the device lost just as a failed read does, and leaves error text.
    line.Pull();
    const uint8_t byte = 7;
    EXPECT_EQ(port.Write(&byte, 1), -1);
    EXPECT_TRUE(port.DeviceLost());
    EXPECT_FALSE(port.ErrorText().empty());
}

} // namespace
} // namespace orvex
