// The flotation panel simulator against libmodbus as the master, and byte-exact where a fault
// makes a reply that libmodbus would only report as an error.

#include "PanelSimProcess.h"
#include "SerialPeer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <modbus.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using orvex::test::PanelSimProcess;

namespace {

// The register map of db/demo-signals.sql: property + block * 256.
constexpr int kFlowPulp = 257;
constexpr int kCollectorRate = 259;
constexpr int kTailingsFlow = 263;
constexpr int kManualMode = 513;
// 769 is 3 * 256 + 1, block 3 property 1, and 771 is property 3 of the same block.
constexpr int kCollectorSetPoint = 769;
constexpr int kFrotherSetPoint = 771;
// 7426 is 29 * 256 + 2, block 29 property 2, and 7427 is its neighbour, property 3.
constexpr int kCollectorCoefficient = 7426;
constexpr int kFrotherCoefficient = 7427;

// A libmodbus master on the simulator's link, one slave address at a time.
class Master {
public:
    explicit Master(const std::string& link)
    {
        // RTU at 19200 Bd, 8N1; a failed connect frees the context and leaves it null, so ok()
        // reports false.
        ctx_ = modbus_new_rtu(link.c_str(), 19200, 'N', 8, 1);
        if (ctx_ && modbus_connect(ctx_) != 0) {
            modbus_free(ctx_);
            ctx_ = nullptr;
        }
        // A 400 ms reply timeout (seconds, then microseconds), so silent faults fail quickly.
        if (ctx_)
            modbus_set_response_timeout(ctx_, 0, 400000);
    }
    ~Master()
    {
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }
    bool ok() const { return ctx_ != nullptr; }
    // Registers read, or an empty vector with errno kept in lastErrno.
    std::vector<uint16_t> read(int slave, int address, int count)
    {
        std::vector<uint16_t> regs(static_cast<size_t>(count));
        // One context serves both slave addresses, so the address is set before every request.
        modbus_set_slave(ctx_, slave);
        if (modbus_read_registers(ctx_, address, count, regs.data()) != count) {
            // errno is saved first so the flush cannot change what the test sees; flushing drops
            // the bytes of a late or partial reply that the next request would otherwise read.
            lastErrno = errno;
            modbus_flush(ctx_);
            return {};
        }
        return regs;
    }
    bool writeFloat(int slave, int address, float value)
    {
        const uint32_t bits = std::bit_cast<uint32_t>(value);
        // High 16 bits first: 12.5f is 0x41480000 and is sent as {0x4148, 0x0000}.
        const uint16_t regs[2] = {static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits & 0xFFFF)};
        modbus_set_slave(ctx_, slave);
        if (modbus_write_registers(ctx_, address, 2, regs) != 2) {
            lastErrno = errno;
            modbus_flush(ctx_);
            return false;
        }
        return true;
    }
    int lastErrno = 0;

private:
    modbus_t* ctx_ = nullptr;
};

float toFloat(const std::vector<uint16_t>& regs)
{
    // The inverse of writeFloat's split; at() throws on the empty vector of a failed read, so the
    // test fails rather than reading past the end.
    return std::bit_cast<float>((uint32_t(regs.at(0)) << 16) | regs.at(1));
}

// CRC-16 as Modbus RTU uses it: start at 0xFFFF, shift right, and XOR 0xA001 when the dropped bit
// was 1; only the first `size` bytes count, so crcOk can leave the CRC itself out.
uint16_t crc16(const std::vector<uint8_t>& bytes, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

std::vector<uint8_t> withCrc(std::vector<uint8_t> frame)
{
    const uint16_t crc = crc16(frame, frame.size());
    // Low byte first, as RTU frames carry the CRC.
    frame.push_back(crc & 0xFF);
    frame.push_back(crc >> 8);
    return frame;
}

bool crcOk(const std::vector<uint8_t>& frame)
{
    // Fewer than three bytes cannot hold an address plus a CRC.
    if (frame.size() < 3)
        return false;
    const uint16_t crc = crc16(frame, frame.size() - 2);
    return frame[frame.size() - 2] == (crc & 0xFF) && frame.back() == (crc >> 8);
}

// Read-holding request for the pulp flow register.
const std::vector<uint8_t> kReadOne = withCrc({1, 3, kFlowPulp >> 8, kFlowPulp & 0xFF, 0, 1});

class FlotationPanelTest : public ::testing::Test {
protected:
    // A fresh simulator for each test, with the flotation panel only and seed 7.
    PanelSimProcess sim{{"--panels", "puf", "--seed", "7"}};
    void SetUp() override { ASSERT_TRUE(sim.ok()) << sim.error(); }
};

TEST_F(FlotationPanelTest, BothSlaveAddressesAnswerWithPlantValues)
{
    Master master(sim.link("puf"));
    ASSERT_TRUE(master.ok());
    for (int slave : {1, 2, 1, 2}) { // alternating, as the controller polls
        SCOPED_TRACE(slave);
        const auto flows = master.read(slave, kFlowPulp, 2);
        ASSERT_EQ(flows.size(), 2u) << modbus_strerror(master.lastErrno);
        EXPECT_GT(flows[0], 4000);
        EXPECT_LT(flows[0], 8000);
        const float rate = toFloat(master.read(slave, kCollectorRate, 2));
        EXPECT_TRUE(std::isfinite(rate));
        EXPECT_GT(rate, 0.0f);
        const auto modes = master.read(slave, kManualMode, 4);
        ASSERT_EQ(modes.size(), 4u);
        // Words 513 and 514 are flags, and exactly one of them is set.
        EXPECT_EQ(modes[0] + modes[1], 1) << "exactly one of manual and automatic";
    }
    EXPECT_GT(master.read(1, kTailingsFlow, 1).at(0), 0) << "tailings flow on slave 1";
    // An address the panel does not serve gets no reply, so the read fails and returns empty.
    EXPECT_TRUE(master.read(3, kFlowPulp, 1).empty()) << "slave 3 does not exist";
}

TEST_F(FlotationPanelTest, SetPointsReadBackAsWrittenOnEachSlave)
{
    Master master(sim.link("puf"));
    ASSERT_TRUE(master.ok());
    ASSERT_TRUE(master.writeFloat(1, kCollectorSetPoint, 12.5f));
    ASSERT_TRUE(master.writeFloat(2, kCollectorSetPoint, 1.0f));
    ASSERT_TRUE(master.writeFloat(2, kFrotherSetPoint, 2.3f));
    const auto s1 = master.read(1, kCollectorSetPoint, 2);
    const auto s2 = master.read(2, kCollectorSetPoint, 2);
    ASSERT_EQ(s1.size(), 2u);
    ASSERT_EQ(s2.size(), 2u);
    EXPECT_EQ(s1[0], 0x4148); // 12.5, high register first
    EXPECT_EQ(s1[1], 0x0000);
    EXPECT_EQ(s2[0], 0x3F80); // 1.0
    EXPECT_EQ(toFloat(master.read(2, kFrotherSetPoint, 2)), 2.3f);
    // 20.0 is the value slave 1 starts with; only slave 2 got a frother write.
    EXPECT_EQ(toFloat(master.read(1, kFrotherSetPoint, 2)), 20.0f) << "slave 1 untouched";
}

TEST_F(FlotationPanelTest, CoefficientFloatWriteSetsOneWordAndSparesTheNeighbour)
{
    Master master(sim.link("puf"));
    ASSERT_TRUE(master.ok());
    // Three single-word coefficients, 7426..7428, so that the writes below can be seen next to
    // their neighbours.
    const auto before = master.read(1, kCollectorCoefficient, 3);
    ASSERT_EQ(before.size(), 3u);

    ASSERT_TRUE(master.writeFloat(1, kCollectorCoefficient, 130.0f));
    auto after = master.read(1, kCollectorCoefficient, 3);
    // A two-register float sent to a one-word coefficient stores 130 in 7426 alone; 7427 and 7428
    // keep their values.
    EXPECT_EQ(after, (std::vector<uint16_t>{130, before[1], before[2]}));

    ASSERT_TRUE(master.writeFloat(1, kFrotherCoefficient, 45.6f));
    after = master.read(1, kCollectorCoefficient, 3);
    // 45.6 is stored rounded, as 46, in 7427.
    EXPECT_EQ(after, (std::vector<uint16_t>{130, 46, before[2]}));

    // Slave 2 keeps its starting values, 120 and 45.
    EXPECT_EQ(master.read(2, kCollectorCoefficient, 2), (std::vector<uint16_t>{120, 45}))
        << "the other section's panel keeps its own";

    // A value a word cannot hold is refused, and nothing changes.
    for (float bad : {std::nanf(""), -1.0f, 70000.0f}) {
        EXPECT_FALSE(master.writeFloat(1, kCollectorCoefficient, bad));
        // NaN, a negative value and a value above 65535 each get the illegal-value exception.
        EXPECT_EQ(master.lastErrno, EMBXILVAL);
    }
    // Still 130 from the first write, so the refused writes changed nothing.
    EXPECT_EQ(master.read(1, kCollectorCoefficient, 1).at(0), 130);
}

TEST_F(FlotationPanelTest, FaultsSwitchedThroughTheControlChannel)
{
    Master master(sim.link("puf"));
    ASSERT_TRUE(master.ok());
    struct Case {
        const char* fault;
        // exception alone uses code 4 (see FaultSpecs), which libmodbus reports as EMBXSFAIL;
        // silence runs into the 400 ms timeout; slow:150 stays inside it.
        int expectedErrno; // 0: the read succeeds
    } cases[] = {
        {"exception", EMBXSFAIL}, {"exception:2", EMBXILADD}, {"silence", ETIMEDOUT}, {"badcrc", EMBBADCRC},
        {"slow:150", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim.command(std::string("puf ") + c.fault));
        const auto regs = master.read(1, kFlowPulp, 1);
        if (c.expectedErrno == 0)
            EXPECT_EQ(regs.size(), 1u);
        else {
            EXPECT_TRUE(regs.empty());
            EXPECT_EQ(master.lastErrno, c.expectedErrno) << modbus_strerror(master.lastErrno);
        }
        ASSERT_TRUE(sim.command("puf clear"));
        std::this_thread::sleep_for(50ms); // let a late reply of this case pass
    }
    ASSERT_TRUE(sim.command("puf silence"));
    // The write under silence times out, and the later read shows 40.0, slave 1's starting value,
    // so the write was not applied.
    EXPECT_FALSE(master.writeFloat(1, kCollectorSetPoint, 77.0f));
    ASSERT_TRUE(sim.command("puf clear"));
    EXPECT_EQ(toFloat(master.read(1, kCollectorSetPoint, 2)), 40.0f) << "a silent panel took the write";

    ASSERT_TRUE(sim.command("puf nan"));
    // With nan set, a float register pair reads back as NaN; "clear nan" removes just that fault,
    // and the state then shows "none".
    EXPECT_TRUE(std::isnan(toFloat(master.read(1, kCollectorRate, 2))));
    ASSERT_TRUE(sim.command("puf clear nan"));
    EXPECT_FALSE(std::isnan(toFloat(master.read(1, kCollectorRate, 2))));
    EXPECT_NE(sim.panelState("puf").find("none"), std::string::npos);
}

TEST_F(FlotationPanelTest, NoiseBytesComeBeforeAnIntactReply)
{
    SerialPeer peer(sim.link("puf"));
    ASSERT_TRUE(peer.isOpen());
    for (int count : {129, 130}) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(sim.command("puf noise:" + std::to_string(count)));
        ASSERT_TRUE(peer.send(kReadOne));
        const auto bytes = peer.collect(100ms, 3000ms, 2000ms);
        // The reply is 7 bytes (address, function 3, byte count 2, one register and the CRC) after
        // exactly `count` noise bytes.
        ASSERT_EQ(bytes.size(), static_cast<size_t>(count) + 7);
        for (int i = 0; i < count; ++i)
            ASSERT_NE(bytes[i], 1) << "a noise byte must not look like the slave address";
        const std::vector<uint8_t> reply(bytes.begin() + count, bytes.end());
        EXPECT_EQ(reply[0], 1);
        EXPECT_EQ(reply[1], 3);
        EXPECT_EQ(reply[2], 2);
        EXPECT_TRUE(crcOk(reply));
    }
}

TEST_F(FlotationPanelTest, CutReplyEndsAfterTheByteCount)
{
    SerialPeer peer(sim.link("puf"));
    ASSERT_TRUE(peer.isOpen());
    ASSERT_TRUE(sim.command("puf cut:3"));
    ASSERT_TRUE(peer.send(kReadOne));
    // cut:3 leaves the address, function and byte count, with no data and no CRC.
    EXPECT_EQ(peer.collect(100ms, 3000ms, 2000ms), (std::vector<uint8_t>{1, 3, 2}));
}

TEST_F(FlotationPanelTest, TrickledReplyArrivesByteByByte)
{
    SerialPeer peer(sim.link("puf"));
    ASSERT_TRUE(peer.isOpen());
    ASSERT_TRUE(sim.command("puf trickle:600"));
    ASSERT_TRUE(peer.send(kReadOne));
    // The first collect stops after 50 ms without a byte, so under trickle:600 it holds only part
    // of the reply; the rest follows in the second.
    const auto first = peer.collect(50ms, 1000ms, 1000ms);
    const auto rest = peer.collect(300ms, 2000ms);
    EXPECT_FALSE(first.empty());
    EXPECT_LT(first.size(), 7u) << "the whole reply came at once";
    std::vector<uint8_t> reply = first;
    reply.insert(reply.end(), rest.begin(), rest.end());
    EXPECT_EQ(reply.size(), 7u);
    EXPECT_TRUE(crcOk(reply));
}

TEST_F(FlotationPanelTest, GarbledRequestsGetNoReply)
{
    SerialPeer peer(sim.link("puf"));
    ASSERT_TRUE(peer.isOpen());
    auto badCrc = kReadOne;
    badCrc.back() ^= 0x55;
    // A bad CRC, slave 3, which the panel does not serve, and address 0, the Modbus broadcast
    // address that never gets a reply.
    const std::vector<std::vector<uint8_t>> requests{badCrc, withCrc({3, 3, kFlowPulp >> 8, kFlowPulp & 0xFF, 0, 1}),
                                                     withCrc({0, 3, kFlowPulp >> 8, kFlowPulp & 0xFF, 0, 1})};
    for (const auto& request : requests) {
        ASSERT_TRUE(peer.send(request));
        EXPECT_TRUE(peer.collect(300ms, 300ms).empty());
    }
    ASSERT_TRUE(peer.send(kReadOne));
    // One good request afterwards shows that the garbled ones left no state behind.
    EXPECT_EQ(peer.collect(100ms, 3000ms, 2000ms).size(), 7u) << "the panel still answers afterwards";
}

TEST_F(FlotationPanelTest, LineGoesAwayAndComesBack)
{
    {
        SerialPeer peer(sim.link("puf"));
        ASSERT_TRUE(peer.isOpen());
        ASSERT_TRUE(sim.command("puf drop 700"));
        // The line is reported down before the send, so the write goes to a hung-up line and the
        // link path is already gone.
        EXPECT_TRUE(sim.waitLine("puf", false, 1000ms));
        peer.send(kReadOne);
        EXPECT_TRUE(peer.collect(100ms, 500ms).empty());
        EXPECT_TRUE(peer.hungUp()) << "the master sees a hang-up";
        EXPECT_NE(::access(sim.link("puf").c_str(), F_OK), 0) << "the link is gone while down";
    }
    // After drop 700 the line comes back within 3 s, and libmodbus can open it again.
    ASSERT_TRUE(sim.waitLine("puf", true, 3000ms));
    Master master(sim.link("puf"));
    ASSERT_TRUE(master.ok());
    EXPECT_EQ(master.read(2, kFlowPulp, 1).size(), 1u);
}

TEST(FlotationPanelOptions, FaultAndDropFromTheCommandLine)
{
    // A fault and a drop given on the command line apply from the start.
    PanelSimProcess sim({"--panels", "puf", "--fault", "puf=exception:6", "--drop", "puf=1500:400"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    EXPECT_NE(sim.panelState("puf").find("exception:6"), std::string::npos);
    {
        Master master(sim.link("puf"));
        ASSERT_TRUE(master.ok());
        EXPECT_TRUE(master.read(1, kFlowPulp, 1).empty());
        // Code 6 from the fault reaches libmodbus as EMBXSBUSY.
        EXPECT_EQ(master.lastErrno, EMBXSBUSY);
    }
    // The drop from the options takes the line down within 3 s and brings it back within 2 s more.
    EXPECT_TRUE(sim.waitLine("puf", false, 3000ms));
    EXPECT_TRUE(sim.waitLine("puf", true, 2000ms));
}

} // namespace
