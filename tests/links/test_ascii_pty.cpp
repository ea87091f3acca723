// TAsciiLink on a real serial port (a pty) against a byte-exact scripted panel on the master
// side: request bytes, every reply outcome, time limits, the exchange lock, exclusive opening
// and the line going away and coming back.

#include "Asciilink.h"
#include "PtyLine.h"
#include "ScriptedPanel.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>

using namespace orvex;
using orvex::test::PanelAnswer;
using orvex::test::PtyLine;
using orvex::test::ScriptedPanel;
using std::chrono::steady_clock;

namespace {

// Milliseconds since start on the steady clock, which wall-clock changes cannot move; the lock
// test uses it to check that a refusal came only after its full wait.
long MsSince(steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start).count());
}

// Builds a panel reply: "/A", the four characters passed as four, the data, TAsciiLink::CalcCRC
// over four plus data, then CR. For example, Reply("0001") is "/A00000001" followed by
// CalcCRC("00000001") and "\r", which is 13 characters.
std::string Reply(const std::string& data, const std::string& four = "0000")
{
    return "/A" + four + data + TAsciiLink::CalcCRC(four + data) + "\r";
}

// Builds a request the way the link is expected to send it. The checksum covers the unit and
// command only, not the start character or the CR.
std::string Request(const std::string& unitAndCommand, const std::string& stx = "/")
{
    return stx + unitAndCommand + TAsciiLink::CalcCRC(unitAndCommand) + "\r";
}

// Each test gets a pty pair, a ScriptedPanel on the master end that answers through a responder
// the test can swap, and one TAsciiLink opened on the other end.
class AsciiPtyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartPanel();
        link.SetPortName(line.LinkPath());
        link.SetActive(true);
        // A fatal failure in SetUp keeps gtest from running the test body, so no test runs against
        // a link that failed to open.
        ASSERT_TRUE(link.Active()) << link.Status();
    }

    // The responder is read under scriptMutex, the same lock Answer takes to replace it, so a test
    // may change answers while the panel runs; with no script the panel gets an empty PanelAnswer.
    void StartPanel()
    {
        panel = std::make_unique<ScriptedPanel>(line.MasterFd(), [this](const std::string& request) {
            std::lock_guard lock(scriptMutex);
            return script ? script(request) : PanelAnswer{};
        });
    }

    // The new responder answers every later request until it is replaced.
    void Answer(std::function<PanelAnswer(const std::string&)> responder)
    {
        std::lock_guard lock(scriptMutex);
        script = std::move(responder);
    }
    void AnswerAlways(PanelAnswer answer)
    {
        // Every request gets the same answer, whatever its text.
        Answer([answer](const std::string&) { return answer; });
    }

    // Members are destroyed in reverse order: link first, then panel, whose callback uses script
    // and scriptMutex, and the pty line last.
    PtyLine line;
    std::mutex scriptMutex;
    std::function<PanelAnswer(const std::string&)> script;
    std::unique_ptr<ScriptedPanel> panel;
    TAsciiLink link;
};

TEST_F(AsciiPtyTest, RequestBytesAndReplies)
{
    // An empty-data reply to SendCommand; the answer handed back is the whole reply without its
    // final CR.
    AnswerAlways({Reply("")});
    std::string answer;
    ASSERT_TRUE(link.SendCommand(answer)) << link.Status();
    EXPECT_EQ(answer, "/A0000" + TAsciiLink::CalcCRC("0000"));

    // Sixteen words "0001", "0011" … "00F1", so word i holds i*16+1: values[0] is 0x01 and
    // values[15] is 0xF1.
    std::string words;
    for (int i = 0; i < 16; ++i)
        words += "00" + std::string(1, "0123456789ABCDEF"[i]) + "1";
    AnswerAlways({Reply(words)});
    std::array<int32_t, 16> values{};
    // Reads 16 words from 120 on the default unit 1; this goes out as "RW", then 0078 (120 in
    // hex), then count 10 (16 in hex).
    ASSERT_TRUE(link.GetIntArray(120, 16, values, false)) << link.Status();
    EXPECT_EQ(values[0], 0x01);
    EXPECT_EQ(values[15], 0xF1);

    link.SetUnitID(2);
    ASSERT_TRUE(link.GetIntArray(120, 16, values, false)) << link.Status();

    // The writes below put every value into the request: a word write sends 0x1234 as "1234" and
    // -1 as "FFFFFFFF". The long write at 62 uses "SNL003E" with eight digits per value, and the
    // bit write sends one character per bit.
    AnswerAlways({Reply("")});
    const std::array<int32_t, 2> written{0x1234, -1};
    const std::array<bool, 3> bits{true, false, true};
    EXPECT_TRUE(link.SetIntArray(10, 2, written, false));
    EXPECT_TRUE(link.SetIntArray(62, 2, written, true));
    EXPECT_TRUE(link.SetBitArray(7, 3, bits));

    // Six requests are expected: SendCommand, two reads and three writes. Waiting for all of them
    // makes the comparison independent of the panel's read timing.
    ASSERT_TRUE(panel->WaitForRequests(6));
    const std::vector<std::string> expected{
        "/01RW0000012B\r",
        "/01RW0078103A\r",
        Request("02RW007810"),
        Request("02SW000A021234FFFFFFFF"),
        Request("02SNL003E020000123"
                "4FFFFFFFF"),
        Request("02SB000703101"),
    };
    EXPECT_EQ(panel->Requests(), expected);
    // Pins the helper against a literal: unit 2's read of the same block carries checksum 3B,
    // where unit 1's carries 3A.
    EXPECT_EQ(expected[2], "/02RW0078103B\r");
}

// Every outcome of a word read over the line, with its Status and whether it counts.
TEST_F(AsciiPtyTest, ReplyOutcomes)
{
    // Each case gives the panel answer, the expected return, the Status text and how much
    // ErrorCounter must rise.
    struct Case {
        const char* name;
        PanelAnswer answer;
        bool result;
        std::string status;
        int errors;
    };
    const std::string crc = TAsciiLink::CalcCRC("0000"
                                                "00FF");
    const std::string trickle = Reply("0001");
    // Malformed or short replies fail without counting an error; only the long reply, silence and
    // the trickle add one. "data short" and "exactly STX1 plus four" fail while Status still reads
    // the receive-OK text.
    const std::vector<Case> cases{
        {"valid", {Reply("0001")}, true, "Recive() OK", 0},
        {"too short", {"/A12\r"}, false, "Answer too short.", 0},
        {"no STX1", {"A/000000FF" + crc + "\r"}, false, "STX1 is missing in answer.", 0},
        {"wrong checksum", {"/A000000FE" + crc + "\r"}, false, "CRC check error.", 0},
        {"lower-case checksum", {"/A000000FFac\r"}, false, "CRC check error.", 0},
        {"not hexadecimal", {Reply("00x1")}, false, "Int convert error.", 0},
        {"data short", {Reply("001")}, false, "Recive() OK", 0},
        {"exactly STX1 plus four", {"/A00" + TAsciiLink::CalcCRC("00") + "\r"}, false, "Recive() OK", 0},
        {"901 characters", {std::string(901, '0') + "\r"}, false, "Неожиданно длинный ответ.", 1},
        {"silence", {}, false, "Не удалось принять блок информации.", 1},
        // 13 characters, one every 100 ms: complete only after about 1.2 s.
        {"trickle", {trickle, 1, 100}, false, "Не удалось принять блок информации.", 1},
    };
    ASSERT_EQ(crc, "AC");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerAlways(c.answer);
        // Counted as a difference, because earlier cases have already raised the counter.
        const int errorsBefore = link.ErrorCounter();
        // Starting at -1 shows whether a successful parse actually wrote the value.
        std::array<int32_t, 1> value{-1};
        EXPECT_EQ(link.GetIntArray(0, 1, value, false), c.result);
        EXPECT_EQ(link.Status(), c.status);
        EXPECT_EQ(link.ErrorCounter() - errorsBefore, c.errors);
        if (c.result) {
            EXPECT_EQ(value[0], 1);
        }
        // The panel must finish each answer, including the slow trickle, before the next case
        // changes the script.
        ASSERT_TRUE(panel->WaitIdle());
    }
    // The late end of the trickle is not taken for the next reply.
    AnswerAlways({Reply("0002")});
    std::array<int32_t, 1> value{};
    // This passes only if bytes still lying in the input before the request are not joined to this
    // reply.
    EXPECT_TRUE(link.GetIntArray(0, 1, value, false)) << link.Status();
    EXPECT_EQ(value[0], 2);
}

// A word read yields FFFF as 65535, without sign extension. A long read (last argument true)
// yields FFFFFFFF as -1.
TEST_F(AsciiPtyTest, FFFFIsAWordAndMinusOneALong)
{
    AnswerAlways({Reply("FFFF")});
    std::array<int32_t, 1> word{};
    ASSERT_TRUE(link.GetIntArray(5, 1, word, false)) << link.Status();
    EXPECT_EQ(word[0], 65535);

    AnswerAlways({Reply("FFFFFFFF")});
    std::array<int32_t, 1> longValue{};
    ASSERT_TRUE(link.GetIntArray(62, 1, longValue, true)) << link.Status();
    EXPECT_EQ(longValue[0], -1);
}

TEST_F(AsciiPtyTest, TooLongReplyIsRefusedBeforeTheTimeLimit)
{
    // 901 characters, then the rest of a line that would arrive well after the limit.
    Answer([](const std::string&) { return PanelAnswer{std::string(901, '7') + std::string(400, '7') + "\r"}; });
    std::string answer;
    EXPECT_FALSE(link.SendCommand(answer));
    EXPECT_EQ(link.Status(), "Неожиданно длинный ответ.");
    // On this refusal the caller's string gets none of the characters already received.
    EXPECT_EQ(answer, "");
}

TEST_F(AsciiPtyTest, BusyExchangeLockIsRefusedAfter250ms)
{
    AnswerAlways({}); // silent: the first exchange holds the lock for about a second
    // Runs on another thread, so the link's exchange lock is held while it waits on the silent
    // panel.
    auto first = std::async(std::launch::async, [this] {
        std::array<int32_t, 1> value{};
        return link.GetIntArray(0, 1, value, false);
    });
    // Once the first request has reached the panel, the lock is certainly held before the second
    // call starts.
    ASSERT_TRUE(panel->WaitForRequests(1));
    const int errorsBefore = link.ErrorCounter();
    const auto start = steady_clock::now();
    std::string answer;
    EXPECT_FALSE(link.SendCommand(answer));
    const long waited = MsSince(start);
    EXPECT_EQ(link.Status(), "Захват ресурса.");
    EXPECT_EQ(link.ErrorCounter() - errorsBefore, 1);
    EXPECT_GE(waited, 250);
    EXPECT_FALSE(first.get());
    // The refused exchange wrote nothing to the line; only the first request arrived.
    EXPECT_EQ(panel->Requests().size(), 1u);

    // Free again: the next exchange goes through.
    AnswerAlways({Reply("")});
    // The first exchange has finished and released the lock, so this one runs normally.
    EXPECT_TRUE(link.SendCommand(answer)) << link.Status();
}

// Two poll threads on one link (jig controllers without their settings files share one): each
// gets the reply to its own request, never the other's.
TEST_F(AsciiPtyTest, SharedLinkKeepsRequestsAndRepliesTogether)
{
    // The panel answers a one-word read with the word's own address.
    Answer([](const std::string& request) {
        // Replying with the address text means each thread can check that the value it got is its
        // own address: 0x120 goes out as "0120" and comes back as 0x120.
        const std::string address = request.substr(5, 4); // "/01RW" + Hex4(address)
        return PanelAnswer{Reply(address)};
    });
    // Counts reads that both succeed and return this thread's address. Eight of eight for both
    // threads means no reply went to the wrong caller and none failed.
    auto reader = [this](int32_t address) {
        int right = 0;
        for (int i = 0; i < 8; ++i) {
            std::array<int32_t, 1> value{};
            if (link.GetIntArray(address, 1, value, false) && value[0] == address)
                ++right;
        }
        return right;
    };
    auto a = std::async(std::launch::async, reader, 0x120);
    auto b = std::async(std::launch::async, reader, 0x4567);
    EXPECT_EQ(a.get(), 8);
    EXPECT_EQ(b.get(), 8);
    // Sixteen requests in all, so no exchange was repeated or lost.
    EXPECT_EQ(panel->Requests().size(), 16u);
}

TEST_F(AsciiPtyTest, LineGoesAwayAndComesBack)
{
    AnswerAlways({Reply("0005")});
    std::array<int32_t, 1> value{};
    ASSERT_TRUE(link.GetIntArray(0, 1, value, false)) << link.Status();

    // The panel is stopped first so that nothing reads the master end while the line is pulled.
    panel.reset();
    line.Pull();
    // Each try must fail, either on send or on receive, and must leave the caller's value
    // untouched.
    for (int i = 0; i < 3; ++i) {
        value[0] = -1;
        EXPECT_FALSE(link.GetIntArray(0, 1, value, false));
        EXPECT_EQ(value[0], -1);
        EXPECT_TRUE(link.Status() == "Не удалось послать блок информации." ||
                    link.Status() == "Не удалось принять блок информации.")
            << link.Status();
    }

    // The line comes back and a new panel takes over the master end.
    line.Plug();
    StartPanel();
    AnswerAlways({Reply("0006")});
    // The link is still active and was never reopened by the test, yet the next read must succeed.
    EXPECT_TRUE(link.Active());
    ASSERT_TRUE(link.GetIntArray(0, 1, value, false)) << link.Status();
    EXPECT_EQ(value[0], 6);
}

TEST(AsciiPtyOpen, MissingAndTakenPorts)
{
    // A path that does not exist fails to open with the port-in-use text and counts one error.
    TAsciiLink missing;
    missing.SetPortName("/tmp/orvex-no-such-port");
    missing.SetActive(true);
    EXPECT_FALSE(missing.Active());
    EXPECT_EQ(missing.Status(), "Не могу открыть COM-порт.\n\rВозможно, он используется\n\rдругой программой.");
    EXPECT_EQ(missing.ErrorCounter(), 1);

    PtyLine line;
    TAsciiLink first;
    first.SetPortName(line.LinkPath());
    first.SetActive(true);
    ASSERT_TRUE(first.Active()) << first.Status();
    // The port is already held by first, so a second link on the same path must not open it.
    TAsciiLink second;
    second.SetPortName(line.LinkPath());
    second.SetActive(true);
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(second.ErrorCounter(), 1);

    // Closed again, the port is free for the other link.
    first.SetActive(false);
    second.SetActive(true);
    EXPECT_TRUE(second.Active()) << second.Status();
}

} // namespace
