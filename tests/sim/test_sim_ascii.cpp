// The ASCII panels of the simulator, byte for byte over their pseudo-terminals.

#include "AsciiFrame.h"
#include "PanelSimProcess.h"
#include "SerialPeer.h"

#include "WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using orvex::test::PanelSimProcess;
using panelsim::asciiChecksum;
using panelsim::hexText;

namespace {

// A request line as the service builds it, with its carriage return.
std::string request(const std::string& command, int unit = 1)
{
    // The body is the unit in two hex digits plus the command, e.g. "01RW00C801"; the checksum
    // covers only this body, not the "/" start.
    const std::string body = hexText(static_cast<uint32_t>(unit), 2) + command;
    // Start character, body, two checksum characters and the closing carriage return.
    return "/" + body + asciiChecksum(body) + "\r";
}

// The reply a panel gives (unit 1), with its carriage return.
std::string reply(const std::string& statusAndData)
{
    // Status "00" means done; the error cases below expect "01" or "02" with no data after it.
    const std::string body = "01" + statusAndData;
    return "/A" + body + asciiChecksum(body) + "\r";
}

// The reply to one line; a panel that stays silent costs `silence`.
std::string transact(SerialPeer& peer, const std::string& line, std::chrono::milliseconds silence = 2000ms)
{
    // A failed send gives a text that no expected reply can equal, so it never passes as silence.
    if (!peer.send(line))
        return "(send failed)";
    // Collection ends after 100 ms without a byte or after 4 s in all; `silence` bounds only the
    // wait for the first byte.
    return peer.collectText(100ms, 4000ms, silence);
}

// A short first-byte wait for requests that must stay unanswered, so each one costs 400 ms rather
// than two seconds.
constexpr auto kSilent = 400ms;

// Data part of a valid read reply, or an empty text.
std::string dataOf(const std::string& line)
{
    // Nine characters is the shortest good reply, "/A0100" plus checksum and carriage return; a
    // reply with an error status fails the prefix and gives an empty text.
    if (line.size() < 9 || !line.starts_with("/A0100") || line.back() != '\r')
        return {};
    // "/A01001234ABCD95\r" gives the body "01001234ABCD", the part the checksum covers, and then
    // the data "1234ABCD" after the unit and status digits.
    const std::string body = line.substr(2, line.size() - 5);
    if (asciiChecksum(body) != line.substr(line.size() - 3, 2))
        return {};
    return body.substr(4);
}

// "1234ABCD" gives {0x1234, 0xABCD}; a trailing group shorter than four digits is dropped.
std::vector<unsigned> words(const std::string& data)
{
    std::vector<unsigned> values;
    for (size_t i = 0; i + 4 <= data.size(); i += 4)
        values.push_back(static_cast<unsigned>(std::stoul(data.substr(i, 4), nullptr, 16)));
    return values;
}

long longAt(SerialPeer& peer, unsigned address)
{
    const std::string data = dataOf(transact(peer, request("RNL" + hexText(address, 4) + "01")));
    // Eight hex digits are read as a signed 32-bit value, so "FFFFFFFF" is -1; a bad or short
    // reply gives -999.
    return data.size() == 8 ? static_cast<int32_t>(std::stoul(data, nullptr, 16)) : -999;
}

class AsciiPanelsTest : public ::testing::Test {
protected:
    // gtest builds a fixture for each test, so every test starts its own simulator with these
    // panels and seed 3.
    PanelSimProcess sim{{"--panels", "puo1,puo2,pug,pkn", "--seed", "3"}};
    void SetUp() override { ASSERT_TRUE(sim.ok()) << sim.error(); }
};

TEST_F(AsciiPanelsTest, ExactExchanges)
{
    SerialPeer peer(sim.link("puo1"));
    ASSERT_TRUE(peer.isOpen());
    // The first two requests are spelled out byte for byte, which also checks asciiChecksum;
    // "SB002003" with data "101" sets bits 32..34, so the 4-bit read from bit 32 gives "1010".
    struct Case {
        std::string sent;
        std::string expected;
    } cases[] = {
        {"/01SW00C8021234ABCD1C\r", "/A0100C1\r"},
        {"/01RW00C80247\r", "/A01001234ABCD95\r"},
        {request("SNL001002FFFFFFFF00000001"), reply("00")},
        {request("RNL001002"), reply("00FFFFFFFF00000001")},
        {request("SB00200310"
                 "1"),
         reply("00")},
        {request("RB002004"), reply("001010")},
        {request("RW00FF02"), reply("02")},     // beyond the word space
        {request("XX000001"), reply("01")},     // unknown command
        {request("SW00C8011"), reply("01")},    // data of the wrong length
        {request("SW00C801XYZ1"), reply("01")}, // not hexadecimal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        EXPECT_EQ(transact(peer, c.sent), c.expected);
    }
    // Word 0xC8 (200) still holds 0x1234 from the first case, so the refused writes left it alone.
    EXPECT_EQ(transact(peer, request("RW00C801")), reply("001234")) << "bad writes changed nothing";
}

TEST_F(AsciiPanelsTest, RequestsThePanelMustNotAnswer)
{
    SerialPeer peer(sim.link("puo2"));
    ASSERT_TRUE(peer.isOpen());
    // Each line must get no answer at all, not even an error status.
    const std::string silent[] = {
        "/01RW0078103B\r",      // wrong checksum
        "/01RW0078103a\r",      // checksum in lower case
        request("RW007810", 2), // another unit
        "RW007810\r",           // no start character
    };
    for (const auto& line : silent) {
        SCOPED_TRACE(line);
        EXPECT_EQ(transact(peer, line, kSilent), "");
    }
    // 64 hex digits are the 16 words asked for (count 0x10).
    EXPECT_EQ(dataOf(transact(peer, "noise" + request("RW007810"))).size(), 64u)
        << "bytes before the start character are ignored";
}

TEST_F(AsciiPanelsTest, ReplyFaults)
{
    SerialPeer peer(sim.link("pug"));
    ASSERT_TRUE(peer.isOpen());
    const std::string write = request("SW00C8021234ABCD"); // plain reply "/A0100C1\r"
    // badcrc alters the checksum, lowercrc lowercases it, nostx drops the "/", cut:6 keeps six
    // characters yet still ends the line, and slow only delays the reply.
    struct Case {
        std::string fault;
        std::string expected;
    } cases[] = {
        {"badcrc", "/A0100C2\r"}, {"lowercrc", "/A0100c1\r"}, {"nostx", "0100C1\r"},
        {"silence", ""},          {"slow:200", "/A0100C1\r"}, {"cut:6", "/A0100\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim.command("pug " + c.fault));
        EXPECT_EQ(transact(peer, write, c.expected.empty() ? kSilent : 2000ms), c.expected);
        ASSERT_TRUE(sim.command("pug clear"));
    }

    ASSERT_TRUE(sim.command("pug long"));
    const std::string longLine = transact(peer, write);
    EXPECT_GT(longLine.size(), 901u);
    EXPECT_EQ(longLine.back(), '\r');
    EXPECT_EQ(std::count(longLine.begin(), longLine.end(), '\r'), 1);

    // "clear long" removes only that fault, so the next reply carries noise alone.
    ASSERT_TRUE(sim.command("pug clear long"));
    ASSERT_TRUE(sim.command("pug noise:7"));
    const std::string noisy = transact(peer, write);
    // Seven noise bytes, then the 9-character plain reply.
    ASSERT_EQ(noisy.size(), 7u + 9u);
    EXPECT_EQ(noisy.substr(7), "/A0100C1\r");
    EXPECT_EQ(noisy.find('\r'), noisy.size() - 1) << "noise never ends the line early";

    // A write sent under silence must be dropped whole: word 0xD0 still reads 0000 once the fault
    // is cleared.
    ASSERT_TRUE(sim.command("pug silence"));
    EXPECT_EQ(transact(peer, request("SW00D0015555"), kSilent), "");
    ASSERT_TRUE(sim.command("pug clear"));
    EXPECT_EQ(transact(peer, request("RW00D001")), reply("000000")) << "a silent panel took the write";
}

TEST_F(AsciiPanelsTest, TrickledReplyTakesLongerThanASecond)
{
    SerialPeer peer(sim.link("puo1"));
    ASSERT_TRUE(peer.isOpen());
    ASSERT_TRUE(sim.command("puo1 trickle:1200"));
    ASSERT_TRUE(peer.send(request("RW00C801")));
    // Under trickle:1200 the first collect stops at one second in all and must hold part of the
    // reply without its carriage return; the second collect takes the rest.
    const std::string early = peer.collectText(1000ms, 1000ms);
    const std::string late = peer.collectText(300ms, 2000ms);
    EXPECT_FALSE(early.empty());
    EXPECT_EQ(early.find('\r'), std::string::npos) << "the line was complete within a second";
    EXPECT_EQ(early + late, reply("000000"));
}

TEST_F(AsciiPanelsTest, HydrosizerMeasuresItsWords)
{
    SerialPeer peer(sim.link("pug"));
    ASSERT_TRUE(peer.isOpen());
    // Words 4..5, then 16 words from 0x32 (50), so the offsets 0, 5, 10 and 15 below are words 50,
    // 55, 60 and 65.
    const auto low = words(dataOf(transact(peer, request("RW000402"))));
    const auto block = words(dataOf(transact(peer, request("RW003210"))));
    ASSERT_EQ(low.size(), 2u);
    ASSERT_EQ(block.size(), 16u);
    EXPECT_GT(low[0], 10u);   // water temperature
    EXPECT_GT(low[1], 1000u); // density 3
    for (unsigned offset : {0u, 5u, 10u, 15u})
        EXPECT_GT(block[offset], 200u) << "word " << 50 + offset;
}

TEST_F(AsciiPanelsTest, WeigherTotalsGrowAndAcknowledgementsReadBack)
{
    SerialPeer peer(sim.link("pkn"));
    ASSERT_TRUE(peer.isOpen());
    EXPECT_EQ(dataOf(transact(peer, request("RB000A03"))), "111") << "conveyors running";
    EXPECT_EQ(dataOf(transact(peer, request("RB006901"))).size(), 1u);
    EXPECT_GT(words(dataOf(transact(peer, request("RW003203")))).at(0), 200u);

    // About 100 kg a second on weigher 1: the total grows while nothing is acknowledged.
    const long first = longAt(peer, 52);
    long total = first;
    // Polls every 200 ms for up to 30 s; the lambda keeps the last total it read, so the
    // acknowledgement carries a value the panel reported.
    ASSERT_TRUE(orvex::test::WaitFor([&] { return (total = longAt(peer, 52)) > first; }, 30s, 200ms))
        << "the total stays at " << first;

    // Acknowledge what was read: block 62 for the total at 52.
    const std::string ack = "SNL003E02" + hexText(static_cast<uint32_t>(total), 8) + hexText(1, 8);
    ASSERT_EQ(transact(peer, request(ack)), reply("00"));
    EXPECT_EQ(longAt(peer, 63), 1) << "the sequence number reads back";
    const long afterAck = longAt(peer, 52);
    EXPECT_LT(afterAck, total) << "the acknowledged amount was taken off";

    // The same message again (same sequence number) takes nothing off a second time.
    ASSERT_EQ(transact(peer, request(ack)), reply("00"));
    // GE, not EQ: the total keeps growing, so only a fall would show a second subtraction.
    EXPECT_GE(longAt(peer, 52), afterAck);

    // A zero value with sequence 2 to block 0x44 (68) sets that block's sequence and takes nothing
    // off.
    const std::string nextAck = "SNL004402" + hexText(0, 8) + hexText(2, 8); // block 68, G_1T3
    ASSERT_EQ(transact(peer, request(nextAck)), reply("00"));
    EXPECT_EQ(longAt(peer, 69), 2);
    EXPECT_EQ(longAt(peer, 63), 1) << "blocks are separate";

    // The state file tells a run what the weigher handed over.
    ASSERT_TRUE(sim.command("pkn state"));
    std::ifstream state(sim.dir() + "/state");
    std::string handed;
    for (std::string line; std::getline(state, line);)
        if (line.rfind("handed pkn ", 0) == 0)
            handed = line;
    // One acknowledged total lands in G_1T1: the repeat added nothing, and the zero sent to block
    // 68 leaves G_1T3 at 0.
    EXPECT_EQ(handed, "handed pkn G_1T1=" + std::to_string(total) + " G_1T20=0 G_1T21=0 G_1T3=0");
}

TEST_F(AsciiPanelsTest, LineGoesAwayAndComesBack)
{
    {
        SerialPeer peer(sim.link("puo2"));
        ASSERT_TRUE(peer.isOpen());
        ASSERT_TRUE(sim.command("puo2 drop 1500"));
        // The send result is ignored, since the line may already be down.
        peer.send(request("RW007810"));
        EXPECT_EQ(peer.collectText(100ms, 500ms), "");
        EXPECT_TRUE(peer.hungUp());
    }
    // The line must be down within 500 ms after the peer closes and up again within 4 s, and a new
    // peer must open the recreated link.
    EXPECT_TRUE(sim.waitLine("puo2", false, 500ms));
    ASSERT_TRUE(sim.waitLine("puo2", true, 4000ms));
    SerialPeer peer(sim.link("puo2"));
    ASSERT_TRUE(peer.isOpen());
    EXPECT_EQ(dataOf(transact(peer, request("RW007810"))).size(), 64u);
    // Other panels were never touched.
    EXPECT_NE(sim.panelState("puo1").find(" up "), std::string::npos);
}

TEST(JigPanelPeriods, WorkingAndIdlePeriodsWithAndWithoutLoad)
{
    PanelSimProcess sim({"--panels", "puo3", "--jig-work", "0.6", "--jig-idle", "0.6", "--jig-unloaded", "0.3"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    SerialPeer peer(sim.link("puo3"));
    ASSERT_TRUE(peer.isOpen());
    bool idle = false, unloaded = false, loaded = false;
    // Polls every 50 ms for at most 5 s, until all three states have been seen.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!(idle && unloaded && loaded) && std::chrono::steady_clock::now() < end) {
        const auto w = words(dataOf(transact(peer, request("RW007810"))));
        ASSERT_EQ(w.size(), 16u);
        // Words 9 and 13 of the block from 120, i.e. words 129 and 133; a tn of exactly 100 counts
        // as neither unloaded nor loaded.
        const unsigned kkp = w[9], tn = w[13];
        idle = idle || (kkp == 0 && tn == 0);
        unloaded = unloaded || (kkp > 0 && tn > 0 && tn < 100);
        loaded = loaded || (kkp > 0 && tn > 100);
        EXPECT_FALSE(kkp == 0 && tn > 0) << "no load while the jig stands";
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(idle);
    EXPECT_TRUE(unloaded);
    EXPECT_TRUE(loaded);
}

TEST(PanelSimOptions, BadOptionsAreRefused)
{
    // Each option alone must stop the simulator from starting; nan on an ASCII panel and a
    // probability above 1 are refused in FaultSpecs as well.
    for (const char* bad : {"--fault=puo1=nan", "--fault=puf=nostx", "--fault=pkn=noise:x", "--fault=pug=silence@2",
                            "--drop=puf=10", "--panels=puf,xyz", "--unit=300"}) {
        SCOPED_TRACE(bad);
        PanelSimProcess sim({bad});
        EXPECT_FALSE(sim.ok());
    }
}

} // namespace

namespace {

TEST(PanelTurnaround, ReplyNeverStartsBeforeTheTurnaround)
{
    PanelSimProcess sim({"--panels", "pug", "--turnaround", "250"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    SerialPeer peer(sim.link("pug"));
    ASSERT_TRUE(peer.isOpen());
    ASSERT_TRUE(peer.send(request("SW00C8021234ABCD")));
    // With turnaround 250, nothing may arrive in the first 150 ms, yet the whole reply must still
    // follow.
    EXPECT_EQ(peer.collectText(150ms, 150ms), "") << "a master that clears its input now loses nothing";
    EXPECT_EQ(peer.collectText(400ms, 2000ms), "/A0100C1\r");
}

} // namespace

namespace {

TEST(PanelSimControl, CommandsForAllPanelsApplyWhereTheyFit)
{
    PanelSimProcess sim({"--panels", "puf,pug"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    // "all" sets a fault on each panel that accepts it, so nan lands only on puf; an unknown
    // fault, the absent pkn, "drop x" and lowercrc on the Modbus panel change nothing, yet every
    // line is accepted.
    struct Case {
        std::string line;
        std::string puf; // faults shown in the state file afterwards
        std::string pug;
    } cases[] = {
        {"all nan", "nan", "none"},
        {"all noise:5@0.5", "noise:5@0.5 nan", "noise:5@0.5"},
        {"all clear nan", "noise:5@0.5", "noise:5@0.5"},
        {"all thunder", "noise:5@0.5", "noise:5@0.5"},
        {"pug lowercrc", "noise:5@0.5", "noise:5@0.5 lowercrc"},
        {"puf lowercrc", "noise:5@0.5", "noise:5@0.5 lowercrc"},
        {"pkn silence", "noise:5@0.5", "noise:5@0.5 lowercrc"},
        {"pug drop x", "noise:5@0.5", "noise:5@0.5 lowercrc"},
        {"all clear", "none", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(sim.command(c.line));
        const std::string puf = sim.panelState("puf");
        const std::string pug = sim.panelState("pug");
        // The text after " up " in a state line is the panel's fault list, or "none".
        EXPECT_EQ(puf.substr(puf.find(" up ") + 4), c.puf);
        EXPECT_EQ(pug.substr(pug.find(" up ") + 4), c.pug);
    }
}

} // namespace
