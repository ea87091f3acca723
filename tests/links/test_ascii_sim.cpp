// The five links as the service configures them, against the panel simulator: register
// operations, the simulator's reply faults and a line that goes away and comes back.

#include "AsciiLinkSet.h"
#include "PanelSimProcess.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

using namespace orvex;
using namespace std::chrono_literals;
using orvex::test::PanelSimProcess;

namespace {

class AsciiSimTest : public ::testing::Test {
protected:
    // If the simulator did not start, its error is shown and the test body does not run.
    void SetUp() override { ASSERT_TRUE(sim.ok()) << sim.error(); }

    // Finds a link by name in the set (the name must be one the set holds). It closes the link,
    // sets the simulator's port for the panel and 57600 baud, and reopens it so the open uses
    // those settings.
    TAsciiLink& Open(const std::string& name, const std::string& panel)
    {
        TAsciiLink& link = *links.Find(name);
        link.SetActive(false);
        link.SetPortName(sim.link(panel));
        link.SetSpeed(57600);
        link.SetActive(true);
        EXPECT_TRUE(link.Active()) << link.Status();
        return link;
    }

    PanelSimProcess sim{{"--panels", "puo1,puo2,pug,pkn", "--seed", "5"}};
    AsciiLinkSet links;
};

TEST_F(AsciiSimTest, RegisterOperationsRoundTrip)
{
    TAsciiLink& link = Open("AsciiLink_PUO1", "puo1");
    std::array<int32_t, 16> block{};
    ASSERT_TRUE(link.GetIntArray(120, 16, block, false)) << link.Status();
    // CommandLine holds the last command without its start, unit and checksum: "RW" plus address
    // 0078 plus count 10.
    EXPECT_EQ(link.CommandLine(), "RW007810");
    // Word reads come back unsigned, so every value lies in 0..65535.
    for (int32_t word : block) {
        EXPECT_GE(word, 0);
        EXPECT_LE(word, 65535);
    }

    const std::array<int32_t, 2> words{0x1234, 0xFFFF};
    // Each write below is read back from the same address and must match exactly: words, longs
    // (including -1) and bits.
    ASSERT_TRUE(link.SetIntArray(200, 2, words, false)) << link.Status();
    std::array<int32_t, 2> wordsBack{};
    ASSERT_TRUE(link.GetIntArray(200, 2, wordsBack, false)) << link.Status();
    EXPECT_EQ(wordsBack, words);

    const std::array<int32_t, 2> longs{-1, 123456789};
    ASSERT_TRUE(link.SetIntArray(16, 2, longs, true)) << link.Status();
    std::array<int32_t, 2> longsBack{};
    ASSERT_TRUE(link.GetIntArray(16, 2, longsBack, true)) << link.Status();
    EXPECT_EQ(longsBack, longs);

    const std::array<bool, 3> bits{true, false, true};
    ASSERT_TRUE(link.SetBitArray(32, 3, bits)) << link.Status();
    std::array<bool, 3> bitsBack{};
    ASSERT_TRUE(link.GetBitArray(32, 3, bitsBack)) << link.Status();
    EXPECT_EQ(bitsBack, bits);
    // None of the eight exchanges may have counted an error.
    EXPECT_EQ(link.ErrorCounter(), 0);
}

TEST_F(AsciiSimTest, ReplyFaults)
{
    TAsciiLink& link = Open("AsciiLink_PUG", "pug");
    struct Case {
        std::string fault;
        std::string status;
        int errors;
    };
    const std::vector<Case> cases{
        {"badcrc", "CRC check error.", 0},
        {"lowercrc", "CRC check error.", 0},
        {"nostx", "STX1 is missing in answer.", 0},
        {"long", "Неожиданно длинный ответ.", 1},
        {"silence", "Не удалось принять блок информации.", 1},
        {"trickle:1300", "Не удалось принять блок информации.", 1},
    };
    // A write: its plain reply "/A0100C1" has a letter in the checksum for the lower-case fault.
    const std::array<int32_t, 1> word{0x1234};
    ASSERT_TRUE(link.SetIntArray(200, 1, word, false)) << link.Status();
    EXPECT_EQ(link.ResultStr(), "/A0100C1");
    // Each case arms one fault on the pug panel, expects the write to fail with its status, then
    // clears the fault. Only the long reply, silence and trickle count an error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim.command("pug " + c.fault));
        const int errorsBefore = link.ErrorCounter();
        EXPECT_FALSE(link.SetIntArray(200, 1, word, false));
        EXPECT_EQ(link.Status(), c.status);
        EXPECT_EQ(link.ErrorCounter() - errorsBefore, c.errors);
        ASSERT_TRUE(sim.command("pug clear"));
    }
    // Let the end of the trickle pass; the next exchange starts from clean input anyway.
    std::array<int32_t, 2> words{};
    // Up to three reads are allowed, because the tail of the trickle may still be arriving.
    bool recovered = false;
    for (int i = 0; i < 3 && !recovered; ++i)
        recovered = link.GetIntArray(4, 2, words, false);
    EXPECT_TRUE(recovered) << link.Status();
}

TEST_F(AsciiSimTest, LineGoesAwayAndComesBack)
{
    TAsciiLink& link = Open("AsciiLink_PUO2", "puo2");
    std::array<int32_t, 16> block{};
    ASSERT_TRUE(link.GetIntArray(120, 16, block, false)) << link.Status();

    // After the drop command, waitLine allows up to 1 s for the line to be reported down. Both
    // reads during the outage must fail, then up to 3 s are allowed for the line to return.
    ASSERT_TRUE(sim.command("puo2 drop 800"));
    ASSERT_TRUE(sim.waitLine("puo2", false, 1000ms));
    EXPECT_FALSE(link.GetIntArray(120, 16, block, false));
    EXPECT_FALSE(link.GetIntArray(120, 16, block, false));
    ASSERT_TRUE(sim.waitLine("puo2", true, 3000ms));

    // The same link object, still active, works again without being reopened by its owner.
    EXPECT_TRUE(link.Active());
    EXPECT_TRUE(link.GetIntArray(120, 16, block, false)) << link.Status();
}

} // namespace
