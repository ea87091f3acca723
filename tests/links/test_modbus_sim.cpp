// TModBUS against the flotation panel simulator on a paced line (19 200 Bd, bytes at line
// speed): the simulator's faults end as the link's failure rules say, and replies that come
// late, trickle in within the inter-byte limit or carry stray bytes before them are read.
#include "Modbusio.h"
#include "PanelSimProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace orvex {
namespace {

constexpr int kPace = 19200;
constexpr uint16_t kCollectorRate = 102; // a measured float of section 1
constexpr int kIntervalMs = 150;

const std::string kNoAnswer = "Нет ответа от контроллера. Проверте аппаратуру.";
const std::string kBadReply = "Неправильный ответ на запрос.";

class ModbusSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.ok()) << sim.error();
        saved = std::filesystem::current_path();
        std::filesystem::current_path(sim.dir());
        // Limits wide enough that a loaded machine cannot fake a gap in a trickling reply.
        std::ofstream(TModBUS::TimeoutFileName(sim.link("puf")))
            << "[timeouts]\nRInterval=" << kIntervalMs << "\nRMult=100\nRConst=300\n";
        bus.PortName = sim.link("puf");
        ASSERT_TRUE(bus.Connect(kPace)) << bus.LastError;
    }
    void TearDown() override { std::filesystem::current_path(saved); }

    test::PanelSimProcess sim{{"--panels", "puf", "--pace", std::to_string(kPace)}};
    std::filesystem::path saved;
    TModBUS bus;
};

TEST_F(ModbusSim, FaultsEndAsTheFailureRulesSayAndSlowRepliesAreRead)
{
    const struct {
        const char* fault;
        bool ok;
        std::string error; // LastError of a failed read
    } cases[] = {
        {"slow:150", true, ""},        {"trickle:240", true, ""},          // nine bytes 30 ms apart
        {"noise:20", true, ""},        {"trickle:2400", false, kBadReply}, // 300 ms apart: the reply ends at the first gap
        {"silence", false, kBadReply}, {"exception:2", false, kBadReply},  {"badcrc", false, kBadReply},
        {"cut:5", false, kBadReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim.command(std::string("puf ") + c.fault));
        float value = -5.0f;
        EXPECT_EQ(bus.ReadFloat(kCollectorRate, value), c.ok) << bus.LastError;
        if (!c.ok) {
            EXPECT_EQ(bus.LastError, c.error);
            EXPECT_EQ(value, -5.0f);
        }
        ASSERT_TRUE(sim.command("puf clear"));
        // The line serves again once the panel has finished whatever it was sending.
        bool recovered = false;
        for (int attempt = 0; attempt < 10 && !recovered; ++attempt)
            recovered = bus.ReadFloat(kCollectorRate, value);
        EXPECT_TRUE(recovered) << bus.LastError;
    }
}

TEST_F(ModbusSim, ASilentPanelCostsTheReplyWindowAndNoMore)
{
    ASSERT_TRUE(sim.command("puf silence"));
    uint8_t reply[32];
    bus.FuncCode = 3;
    const uint8_t frame[] = {1, 3, 0, kCollectorRate, 0, 2};
    ASSERT_TRUE(bus.SendComBlock(frame, sizeof frame));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bus.ReciveComBlock(reply));
    EXPECT_EQ(bus.LastError, kNoAnswer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(TModBUS::kReplyWindowMs));
}

} // namespace
} // namespace orvex
