// TAsciiLink over a scripted byte link and a fake clock: properties, request bytes, every
// outcome of an exchange, opening, and the emulation mode.

#include "AsciiLinkSet.h"
#include "Asciilink.h"
#include "FakeClock.h"
#include "RecordingNotifier.h"
#include "ScriptedLink.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <vector>

using namespace orvex;
using orvex::test::FakeClock;
using orvex::test::RecordingNotifier;
using orvex::test::ScriptedLink;

namespace {

ScriptedLink::Bytes ToBytes(const std::string& text)
{
    return {text.begin(), text.end()};
}
std::string ToText(const ScriptedLink::Bytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// A panel reply line: "/A", four characters, data, checksum, CR.
std::string Reply(const std::string& data, const std::string& four = "01RW")
{
    return "/A" + four + data + TAsciiLink::CalcCRC(four + data) + "\r";
}

// Each test gets a fresh link that owns a ScriptedLink. scripted stays a raw pointer so the port
// can be scripted after ownership moves, and both share the fake clock.
class AsciiLinkTest : public ::testing::Test {
protected:
    AsciiLinkTest()
    {
        auto port = std::make_unique<ScriptedLink>(&clock);
        scripted = port.get();
        link = std::make_unique<TAsciiLink>(std::move(port), clock);
    }

    void Open()
    {
        link->SetActive(true);
        ASSERT_TRUE(link->Active());
    }

    FakeClock clock;
    RecordingNotifier notifier;
    ScriptedLink* scripted = nullptr;
    std::unique_ptr<TAsciiLink> link;
};

TEST_F(AsciiLinkTest, DefaultsBuildTheRequest)
{
    EXPECT_EQ(link->PortName(), "COM1");
    // Default query: STX /, unit 01, command RW000001 and checksum 2B; the ten characters sum to
    // 555 = 0x22B.
    EXPECT_EQ(link->QueryString(), "/01RW0000012B");
    EXPECT_EQ(link->CRC(), "2B");
    EXPECT_EQ(link->CommandLine(), "RW000001");
    EXPECT_EQ(link->UnitID(), 1);
    EXPECT_EQ(link->Speed(), 57600);
    EXPECT_EQ(link->STX(), "/");
    EXPECT_EQ(link->STX1(), "/A");
    EXPECT_FALSE(link->Active());
    EXPECT_EQ(link->SendCounter(), 0);
    EXPECT_EQ(link->ErrorCounter(), 0);
    EXPECT_EQ(link->Status(), "");
}

TEST_F(AsciiLinkTest, RequestRebuildsOnlyOnChange)
{
    link->SetUnitID(2); // "02RW000001" sums to 556
    EXPECT_EQ(link->QueryString(), "/02RW0000012C");
    EXPECT_EQ(link->CRC(), "2C");

    // The checksum is derived from the query parts, so writing it directly changes nothing.
    link->SetCRC("00");
    EXPECT_EQ(link->CRC(), "2C");
    EXPECT_EQ(link->QueryString(), "/02RW0000012C");

    // A directly written request survives writes of the same command line and unit.
    link->SetQueryString("hand made");
    link->SetCommandLine("RW000001");
    link->SetUnitID(2);
    EXPECT_EQ(link->QueryString(), "hand made");

    // A new STX enters at the next rebuild only.
    link->SetSTX("#");
    EXPECT_EQ(link->QueryString(), "hand made");
    link->SetCommandLine("RW007810");
    EXPECT_EQ(link->QueryString(), "#02RW007810" + TAsciiLink::CalcCRC("02RW007810"));
}

TEST_F(AsciiLinkTest, RequestBytesOnTheWire)
{
    Open();
    // Setting Sended sends the current QueryString with a CR appended.
    link->SetSended(true);
    EXPECT_TRUE(link->Sended());
    ASSERT_EQ(scripted->Written().size(), 1u);
    EXPECT_EQ(ToText(scripted->Written()[0]), "/01RW0000012B\r");

    // Sixty-four zeros make sixteen four-digit words.
    scripted->QueueReply(ToBytes(Reply(std::string(64, '0'))));
    std::array<int32_t, 16> words{};
    EXPECT_TRUE(link->GetIntArray(120, 16, words, false));
    // The read rewrites the command and query: 120 = 0078, 16 = 10, and "01RW007810" sums to 570 =
    // 0x23A, checksum 3A.
    EXPECT_EQ(ToText(scripted->Written()[1]), "/01RW0078103A\r");
    EXPECT_EQ(link->CommandLine(), "RW007810");
    // The earlier send from SetSended counts too, so there are two.
    EXPECT_EQ(link->SendCounter(), 2);
}

TEST_F(AsciiLinkTest, WriteCommandLines)
{
    Open();
    const std::array<int32_t, 2> words{0x1234, 65535};
    const std::array<int32_t, 2> longs{5, -1};
    const std::array<bool, 3> bits{true, false, true};
    struct Case {
        std::function<bool()> call;
        std::string line;
    };
    const std::vector<Case> cases{
        {[&] { return link->SetIntArray(10, 2, words, false); }, "SW000A021234FFFF"},
        {[&] { return link->SetIntArray(62, 2, longs, true); }, "SNL003E0200000005FFFFFFFF"},
        {[&] { return link->SetBitArray(7, 3, bits); }, "SB000703101"},
        {[&] { return link->SetIntArray(10, 1, words, false); }, "SW000A011234"},
    };
    for (const auto& c : cases) {
        // The data part of a write's reply is not examined.
        scripted->QueueReply(ToBytes(Reply("whatever")));
        EXPECT_TRUE(c.call()) << c.line;
        EXPECT_EQ(ToText(scripted->Written().back()), "/01" + c.line + TAsciiLink::CalcCRC("01" + c.line) + "\r");
    }
    // zz is not the checksum of 0000, so the write fails with the CRC status.
    scripted->QueueReply(ToBytes("/A0000zz\r"));
    EXPECT_FALSE(link->SetIntArray(10, 2, words, false));
    EXPECT_EQ(link->Status(), "CRC check error.");
}

TEST_F(AsciiLinkTest, ReadsDecodeWordsLongsAndBits)
{
    Open();
    scripted->QueueReply(ToBytes(Reply("FFFF00010A0B")));
    std::array<int32_t, 3> words{};
    ASSERT_TRUE(link->GetIntArray(4, 3, words, false));
    EXPECT_EQ(words, (std::array<int32_t, 3>{65535, 1, 0x0A0B}));

    scripted->QueueReply(ToBytes(Reply("FFFFFFFF00000010")));
    std::array<int32_t, 2> longs{};
    ASSERT_TRUE(link->GetIntArray(60, 2, longs, true));
    EXPECT_EQ(longs, (std::array<int32_t, 2>{-1, 16}));
    EXPECT_EQ(ToText(scripted->Written().back()), "/01RNL003C02" + TAsciiLink::CalcCRC("01RNL003C02") + "\r");

    scripted->QueueReply(ToBytes(Reply("10A1")));
    std::array<bool, 4> bits{};
    ASSERT_TRUE(link->GetBitArray(3, 4, bits));
    EXPECT_EQ(bits, (std::array<bool, 4>{true, false, false, true}));
    // ResultStr keeps the whole received line, header and checksum included, with only the CR
    // removed.
    EXPECT_EQ(link->ResultStr(), Reply("10A1").substr(0, Reply("10A1").size() - 1));
    EXPECT_EQ(link->Status(), "Recive() OK");
    EXPECT_EQ(link->ErrorCounter(), 0);
}

// Every outcome of one word read: the Status it leaves and whether it counts as an error.
TEST_F(AsciiLinkTest, ExchangeOutcomes)
{
    // Only failures to send or receive a line count as errors. A line that arrives and is then
    // refused by validation or decoding fails the call without counting.
    struct Case {
        const char* name;
        std::optional<std::string> reply; // nullopt: the panel stays silent
        bool result;
        std::string status;
        int errors;
        int beeps = 0;
    };
    const std::string goodCrc = TAsciiLink::CalcCRC("01RW"
                                                    "1234");
    const std::string lower = TAsciiLink::CalcCRC("01RW"
                                                  "000A");
    std::string lowerCrc = lower;
    for (char& c : lowerCrc)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Guards the case: with a checksum of digits only, lower-casing would change nothing and the
    // case would test nothing.
    ASSERT_NE(lower, lowerCrc) << "pick data whose checksum has a letter";
    // A reply that passes the checks but holds too little data fails with Status left at Recive()
    // OK. Only data that is not hexadecimal makes a beep.
    const std::vector<Case> cases{
        {"valid", Reply("1234"), true, "Recive() OK", 0},
        {"too short", std::string("/A12\r"), false, "Answer too short.", 0},
        {"empty line", std::string("\r"), false, "Answer too short.", 0},
        {"no STX1", "/B01RW1234" + goodCrc + "\r", false, "STX1 is missing in answer.", 0},
        {"wrong checksum", "/A01RW1235" + goodCrc + "\r", false, "CRC check error.", 0},
        {"lower-case checksum", "/A01RW000A" + lowerCrc + "\r", false, "CRC check error.", 0},
        {"not hexadecimal", Reply("12G4"), false, "Int convert error.", 0, 1},
        {"data too short", Reply("123"), false, "Recive() OK", 0},
        {"exactly STX1 plus four", "/Aab" + TAsciiLink::CalcCRC("ab") + "\r", false, "Recive() OK", 0},
        {"silence", std::nullopt, false, "Не удалось принять блок информации.", 1},
        {"no CR", std::string("/A01RW1234") + goodCrc, false, "Не удалось принять блок информации.", 1},
        {"901 characters", std::string(901, 'x'), false, "Неожиданно длинный ответ.", 1},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notifier.Clear();
        const int errorsBefore = link->ErrorCounter();
        const int sendsBefore = link->SendCounter();
        // An empty queued reply lets the request go out with nothing coming back.
        if (c.reply)
            scripted->QueueReply(ToBytes(*c.reply));
        else
            scripted->QueueReply({});
        std::array<int32_t, 1> value{-5};
        EXPECT_EQ(link->GetIntArray(1, 1, value, false), c.result);
        EXPECT_EQ(link->Status(), c.status);
        EXPECT_EQ(link->ErrorCounter() - errorsBefore, c.errors);
        // Every case sends exactly once, whatever the reply.
        EXPECT_EQ(link->SendCounter() - sendsBefore, 1);
        EXPECT_EQ(notifier.Beeps(), c.beeps);
        if (c.result) {
            EXPECT_EQ(value[0], 0x1234);
        }
        // The next exchange starts from clean input.
        scripted->Purge();
    }
}

TEST_F(AsciiLinkTest, ReplyTimeLimitCountsFromTheStartOfTheLine)
{
    Open();
    // 900 characters then CR: the longest line there is.
    scripted->Feed(ToBytes(std::string(900, 'y') + "\r"));
    // The CR is stripped from the returned line.
    EXPECT_EQ(link->ReciveString(), std::string(900, 'y'));

    // Half a line, then nothing: refused once more than 1000 ms have passed.
    const int64_t start = clock.TickMs();
    scripted->Feed(ToBytes("/A01"));
    // Half a line with no CR runs into the time limit and returns empty.
    EXPECT_EQ(link->ReciveString(), "");
    EXPECT_EQ(link->Status(), "Не удалось принять блок информации.");
    // The fake clock advances while the link waits. The limit lies past 1000 ms, and the overshoot
    // stays within 130 ms.
    EXPECT_GT(clock.TickMs() - start, 1000);
    EXPECT_LE(clock.TickMs() - start, 1000 + 130);
    // A failed receive leaves ResultStr at the previous line.
    EXPECT_EQ(link->ResultStr(), std::string(900, 'y'));
}

TEST_F(AsciiLinkTest, FailedSendsAndReads)
{
    // Closed: false, nothing counted, nothing written.
    EXPECT_FALSE(link->SendString("/01RW0000012B"));
    // On a closed link the send is not even counted.
    EXPECT_EQ(link->SendCounter(), 0);
    EXPECT_EQ(link->ErrorCounter(), 0);
    EXPECT_EQ(link->ReciveString(), "");
    EXPECT_EQ(link->ErrorCounter(), 0);
    std::string answer;
    EXPECT_FALSE(link->SendCommand(answer));
    EXPECT_TRUE(scripted->Written().empty());

    Open();
    // Only 5 of the 14 bytes (13 characters plus CR) go out. So the send fails and counts as both
    // a send and an error.
    scripted->LimitWrites(5);
    EXPECT_FALSE(link->SendString("/01RW0000012B"));
    EXPECT_EQ(link->Status(), "Не удалось послать блок информации.");
    EXPECT_EQ(link->SendCounter(), 1);
    EXPECT_EQ(link->ErrorCounter(), 1);

    scripted->LimitWrites(-1);
    scripted->FailWrites(true);
    // GetQueryRez sends too, so its failed write adds one to each counter.
    EXPECT_FALSE(link->GetQueryRez(answer));
    EXPECT_EQ(link->SendCounter(), 2);
    EXPECT_EQ(link->ErrorCounter(), 2);

    // A port whose reads fail (the line has gone) fails the receive at once.
    scripted->FailWrites(false);
    scripted->FailReads(true);
    const int64_t start = clock.TickMs();
    EXPECT_FALSE(link->SendCommand(answer));
    EXPECT_EQ(link->Status(), "Не удалось принять блок информации.");
    EXPECT_EQ(link->ErrorCounter(), 3);
    // No time passes on the fake clock, so a failed read ends the wait without waiting out the
    // limit.
    EXPECT_EQ(clock.TickMs(), start);
}

TEST_F(AsciiLinkTest, OverlongRequestIsRefusedWhole)
{
    Open();
    // 99 characters plus CR make 100 bytes and go out. 100 characters would make 101; they are
    // refused without writing anything, yet still count as a send and as an error.
    EXPECT_TRUE(link->SendString(std::string(99, 'a')));
    EXPECT_EQ(scripted->Written().back().size(), 100u);
    EXPECT_FALSE(link->SendString(std::string(100, 'a')));
    EXPECT_EQ(scripted->Written().size(), 1u);
    EXPECT_EQ(link->Status(), "Не удалось послать блок информации.");
    EXPECT_EQ(link->ErrorCounter(), 1);
    EXPECT_EQ(link->SendCounter(), 2);
}

TEST_F(AsciiLinkTest, SendClearsInputBeforeAndAfter)
{
    Open();
    scripted->Feed(ToBytes("stale\r"));
    scripted->QueueReply(ToBytes(Reply("0007")));
    std::array<int32_t, 1> value{};
    ASSERT_TRUE(link->GetIntArray(0, 1, value, false));
    EXPECT_EQ(value[0], 7);
    // The stale line is drained rather than taken as the reply.
    EXPECT_GE(scripted->Drains(), 1);
}

TEST_F(AsciiLinkTest, OpeningThePort)
{
    link->SetPortName("/dev/ttyUSB3");
    link->SetSpeed(14400);
    link->SetActive(true);
    ASSERT_TRUE(link->Active());
    EXPECT_EQ(scripted->OpenedName(), "/dev/ttyUSB3");
    EXPECT_EQ(scripted->Settings().baudRate, 14400);
    EXPECT_TRUE(scripted->Settings().rtsControlOff);
    const LinkTimeouts t = scripted->Timeouts();
    const std::array<int, 5> timeouts{t.readIntervalMs, t.readMultiplierMs, t.readConstantMs, t.writeMultiplierMs,
                                      t.writeConstantMs};
    // Opening applies the speed, turns RTS control off and sets these fixed read and write
    // timeouts on the port.
    EXPECT_EQ(timeouts, (std::array<int, 5>{50, 30, 100, 50, 100}));
    EXPECT_EQ(link->ErrorCounter(), 0);

    // While open: name, speed and a second opening are refused and counted.
    link->SetPortName("COM4");
    EXPECT_EQ(link->Status(), "Нельзя менять порт при активном подключении!");
    link->SetSpeed(9600);
    EXPECT_EQ(link->Status(), "Нельзя менять скорость обмена при активном подключении.");
    EXPECT_FALSE(link->ConnectToPort(9600));
    EXPECT_EQ(link->Status(), "Не могу переключиться при активном соединении!");
    // Each of the three refusals counts one error, and none changes the open port's name or speed.
    EXPECT_EQ(link->ErrorCounter(), 3);
    EXPECT_EQ(link->PortName(), "/dev/ttyUSB3");
    EXPECT_EQ(link->Speed(), 14400);
    // Writing the values it already has is no change.
    link->SetPortName("/dev/ttyUSB3");
    link->SetSpeed(14400);
    EXPECT_EQ(link->ErrorCounter(), 3);

    link->SetActive(false);
    EXPECT_FALSE(scripted->IsOpen());
    // Once closed, the speed can change without an error.
    link->SetSpeed(9600);
    EXPECT_EQ(link->Speed(), 9600);
    EXPECT_EQ(link->ErrorCounter(), 3);
}

TEST_F(AsciiLinkTest, OpeningFailures)
{
    struct Case {
        int32_t speed;
        OpenResult portResult;
        std::string status;
    };
    const std::vector<Case> cases{
        {57601, OpenResult::Ok, "Попытка соединения с неправильной скоростью!"},
        {0, OpenResult::Ok, "Попытка соединения с неправильной скоростью!"},
        {57600, OpenResult::CannotOpen, "Не могу открыть COM-порт.\n\rВозможно, он используется\n\rдругой программой."},
        {57600, OpenResult::CannotGetSettings, "Не могу узнать состояние порта."},
        {57600, OpenResult::CannotSetSettings, "Не могу установить параметры порта."},
    };
    int errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        scripted->FailOpenWith(c.portResult);
        link->SetSpeed(c.speed);
        link->SetActive(true);
        EXPECT_FALSE(link->Active());
        EXPECT_FALSE(scripted->IsOpen());
        EXPECT_EQ(link->Status(), c.status);
        // Each failed opening counts exactly one error.
        EXPECT_EQ(link->ErrorCounter(), ++errors);
    }
    // A later opening works once the port allows it.
    scripted->FailOpenWith(OpenResult::Ok);
    // 256000 is accepted, so 57601 is refused for not being a permitted speed rather than for
    // lying above 57600.
    link->SetSpeed(256000);
    link->SetActive(true);
    EXPECT_TRUE(link->Active());
}

TEST_F(AsciiLinkTest, SendAndReceiveTriggers)
{
    Open();
    // Recived is set before sending, and the send clears it.
    link->SetRecived(true);
    link->SetQueryString("/01RB000101" + TAsciiLink::CalcCRC("01RB000101"));
    EXPECT_FALSE(link->Sended());
    link->SetSended(true);
    EXPECT_TRUE(link->Sended());
    EXPECT_FALSE(link->Recived());
    EXPECT_EQ(ToText(scripted->Written().back()), link->QueryString() + "\r");

    // A line with no valid checksum still counts as received: Recived only reads a line and does
    // not validate it.
    scripted->Feed(ToBytes("/A0000x\r"));
    link->SetRecived(true);
    EXPECT_TRUE(link->Recived());
    EXPECT_EQ(link->ResultStr(), "/A0000x");
    link->SetRecived(false);
    EXPECT_FALSE(link->Recived());

    link->SetActive(false);
    // On a closed link Sended stays false.
    link->SetSended(true);
    EXPECT_FALSE(link->Sended());
}

TEST(AsciiLinkSet, FiveLinksConfiguredAndFoundByName)
{
    std::vector<ScriptedLink*> ports;
    // The factory is called once per link, and each call adds its port to ports.
    AsciiLinkSet set([&] {
        auto port = std::make_unique<ScriptedLink>();
        ports.push_back(port.get());
        return port;
    });
    const std::vector<std::pair<std::string, std::string>> expected{
        {"AsciiLink_PUO1", "COM2"}, {"AsciiLink_PUO2", "COM1"}, {"AsciiLink_PUO3", "COM11"},
        {"AsciiLink_PUG", "COM5"},  {"AsciiLink_PKN", "COM6"},
    };
    EXPECT_EQ(set.Names().size(), expected.size());
    for (const auto& [name, port] : expected) {
        SCOPED_TRACE(name);
        TAsciiLink* link = set.Find(name);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->PortName(), port);
        EXPECT_EQ(link->Speed(), 57600);
        EXPECT_EQ(link->QueryString(), "/01RW0000012B");
        EXPECT_EQ(link->CRC(), "2B");
        EXPECT_FALSE(link->EmulFlag());
        // Only the three PUO links come with 150-entry emulation lists.
        const bool jig = name.starts_with("AsciiLink_PUO");
        EXPECT_EQ(link->EmulIntArray().size(), jig ? 150u : 0u);
        EXPECT_EQ(link->EmulLongArray().size(), jig ? 150u : 0u);
        EXPECT_TRUE(link->EmulBitArray().empty());
    }
    EXPECT_EQ(set.Find("AsciiLink_PUO4"), nullptr);
    // Lookup is case-sensitive.
    EXPECT_EQ(set.Find("asciilink_puo1"), nullptr);
    EXPECT_EQ(ports.size(), 5u);
}

TEST(AsciiLinkEmulation, ReadsAndWritesTheListsNotThePort)
{
    std::vector<ScriptedLink*> ports;
    AsciiLinkSet set([&] {
        auto port = std::make_unique<ScriptedLink>();
        ports.push_back(port.get());
        return port;
    });
    TAsciiLink& link = *set.Find("AsciiLink_PUO1");
    link.SetEmulFlag(true);

    std::array<int32_t, 16> words{};
    ASSERT_TRUE(link.GetIntArray(120, 16, words, false));
    // The seeded list repeats 1 to 9 then 0, so address i holds (i + 1) % 10; address 120 gives 1.
    EXPECT_EQ(words, (std::array<int32_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6}));
    std::array<int32_t, 10> tail{};
    tail.fill(-1);
    ASSERT_TRUE(link.GetIntArray(145, 10, tail, true));
    // Addresses 145 to 149 hold 6, 7, 8, 9 and 0; the five past the end of the list read as 0.
    EXPECT_EQ(tail, (std::array<int32_t, 10>{6, 7, 8, 9, 0, 0, 0, 0, 0, 0}));

    // Writes past the end append "0" entries up to the address.
    const std::array<int32_t, 2> values{-12, 70000};
    // Emulated values are kept as decimal text with no 16-bit limit, so -12 and 70000 survive as
    // written.
    ASSERT_TRUE(link.SetIntArray(152, 2, values, false));
    const auto list = link.EmulIntArray();
    ASSERT_EQ(list.size(), 154u);
    EXPECT_EQ(list[150], "0");
    EXPECT_EQ(list[151], "0");
    EXPECT_EQ(list[152], "-12");
    EXPECT_EQ(list[153], "70000");
    std::array<int32_t, 2> back{};
    ASSERT_TRUE(link.GetIntArray(152, 2, back, false));
    EXPECT_EQ(back, values);

    const std::array<bool, 3> bits{true, false, true};
    ASSERT_TRUE(link.SetBitArray(2, 3, bits));
    // The bit list starts empty and grows with "0" entries up to address 2 before the three bits.
    EXPECT_EQ(link.EmulBitArray(), (std::vector<std::string>{"0", "0", "1", "0", "1"}));
    std::array<bool, 5> readBits{};
    readBits.fill(true);
    ASSERT_TRUE(link.GetBitArray(1, 5, readBits));
    // Reading from 1 covers entries 1 to 5; entry 5 is past the list and reads false.
    EXPECT_EQ(readBits, (std::array<bool, 5>{false, true, false, true, false}));

    // A list entry that is not a number reads as 0; a negative address has no entry to write.
    link.SetEmulIntArray({"7", "x", "-3"});
    std::array<int32_t, 3> mixed{};
    ASSERT_TRUE(link.GetIntArray(0, 3, mixed, false));
    EXPECT_EQ(mixed, (std::array<int32_t, 3>{7, 0, -3}));
    EXPECT_FALSE(link.SetIntArray(-1, 1, values, false));

    // The port was never opened or written, and nothing counted.
    EXPECT_FALSE(link.Active());
    EXPECT_TRUE(ports[0]->Written().empty());
    EXPECT_EQ(link.SendCounter(), 0);
    EXPECT_EQ(link.ErrorCounter(), 0);
}

TEST_F(AsciiLinkTest, CountBeyondTheArrayIsRefused)
{
    Open();
    std::array<int32_t, 2> values{};
    std::array<bool, 2> bits{};
    // Each count of 3 exceeds the two-element array, so all four calls fail and nothing reaches
    // the port.
    EXPECT_FALSE(link->GetIntArray(0, 3, values, false));
    EXPECT_FALSE(link->SetIntArray(0, 3, values, true));
    EXPECT_FALSE(link->GetBitArray(0, 3, bits));
    EXPECT_FALSE(link->SetBitArray(0, 3, bits));
    EXPECT_TRUE(scripted->Written().empty());
}

} // namespace
