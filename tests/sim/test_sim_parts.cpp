// Pieces of the simulator without a line: request parsing, fault specs, the weigher's books.

#include "AsciiFrame.h"
#include "Faults.h"
#include "PtyLink.h"
#include "WeigherPanel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace panelsim;

namespace {

std::string line(const std::string& body)
{
    // The same framing as a request, without the carriage return.
    return "/" + body + asciiChecksum(body);
}

TEST(AsciiRequestParsing, Cases)
{
    // Start and count come from hex fields (0x78 is 120, 0x10 is 16, 0x34 is 52, 0x69 is 105, 0x3E
    // is 62), and the data text is kept as sent.
    struct Case {
        std::string text;
        AsciiParse result;
        AsciiCommand command;
        unsigned start, count;
        std::string data;
    } cases[] = {
        {"/01RW0000012B", AsciiParse::Ok, AsciiCommand::ReadWords, 0, 1, ""},
        {line("01RW007810"), AsciiParse::Ok, AsciiCommand::ReadWords, 120, 16, ""},
        {line("01RNL003401"), AsciiParse::Ok, AsciiCommand::ReadLongs, 52, 1, ""},
        {line("01RB006901"), AsciiParse::Ok, AsciiCommand::ReadBits, 105, 1, ""},
        {line("01SNL003E0200000010FFFFFFFF"), AsciiParse::Ok, AsciiCommand::WriteLongs, 62, 2, "00000010FFFFFFFF"},
        {line("01SB000A02"
              "10"),
         AsciiParse::Ok, AsciiCommand::WriteBits, 10, 2, "10"},
        {"/01RW0000012C", AsciiParse::BadChecksum, {}, 0, 0, ""},
        {"/01RW0000012b", AsciiParse::BadChecksum, {}, 0, 0, ""},
        {"01RW0000012B", AsciiParse::NotARequest, {}, 0, 0, ""},
        {line("01RW0000"), AsciiParse::Malformed, {}, 0, 0, ""},
        {line("01QQ000001"), AsciiParse::Malformed, {}, 0, 0, ""},
        {line("01RW00g001"), AsciiParse::Malformed, {}, 0, 0, ""},
        {line("0"), AsciiParse::Malformed, {}, 0, 0, ""},
        {"/", AsciiParse::Malformed, {}, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AsciiRequest request;
        // Lower-case checksum digits count as a bad checksum, a missing "/" as not a request, and
        // short, unknown or non-hex fields as malformed; only Ok cases check the fields.
        ASSERT_EQ(parseAsciiRequest(c.text, request), c.result);
        if (c.result != AsciiParse::Ok)
            continue;
        EXPECT_EQ(request.unit, 1);
        EXPECT_EQ(request.command, c.command);
        EXPECT_EQ(request.start, c.start);
        EXPECT_EQ(request.count, c.count);
        EXPECT_EQ(request.data, c.data);
    }
    // buildAsciiReply adds no carriage return; answer() below returns the same reply with one
    // added.
    EXPECT_EQ(buildAsciiReply(1, 0, ""), "/A0100C1");
    EXPECT_EQ(hexText(0xFFFFFFFFu, 8), "FFFFFFFF");
}

TEST(FaultSpecs, Cases)
{
    // Defaults are noise 10, exception code 4 and probability 1.0; exception codes 0 and 256, slow
    // 2000000, negative or non-numeric values and probabilities of 0, 1.5 or nan are refused, and
    // nan and lowercrc are each refused for one protocol.
    struct Case {
        std::string text;
        Protocol protocol;
        bool ok;
        FaultKind kind;
        int value;
        double probability;
    } cases[] = {
        {"silence", Protocol::Ascii, true, FaultKind::Silence, 0, 1.0},
        {"noise", Protocol::Modbus, true, FaultKind::Noise, 10, 1.0},
        {"noise:130", Protocol::Modbus, true, FaultKind::Noise, 130, 1.0},
        {"badcrc@0.25", Protocol::Ascii, true, FaultKind::BadCrc, 0, 0.25},
        {"trickle:2000@0.5", Protocol::Ascii, true, FaultKind::Trickle, 2000, 0.5},
        {"exception", Protocol::Modbus, true, FaultKind::Exception, 4, 1.0},
        {"exception", Protocol::Ascii, false, {}, 0, 0},
        {"exception:0", Protocol::Modbus, false, {}, 0, 0},
        {"exception:256", Protocol::Modbus, false, {}, 0, 0},
        {"slow:2000000", Protocol::Modbus, false, {}, 0, 0},
        {"nan", Protocol::Ascii, false, {}, 0, 0},
        {"lowercrc", Protocol::Modbus, false, {}, 0, 0},
        {"noise:-1", Protocol::Ascii, false, {}, 0, 0},
        {"slow:abc", Protocol::Ascii, false, {}, 0, 0},
        {"slow@0", Protocol::Ascii, false, {}, 0, 0},
        {"slow@1.5", Protocol::Ascii, false, {}, 0, 0},
        {"slow@nan", Protocol::Ascii, false, {}, 0, 0},
        {"cut:5", Protocol::Modbus, true, FaultKind::Cut, 5, 1.0},
        {"thunder", Protocol::Ascii, false, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto parsed = parseFault(c.text, c.protocol, error);
        // The parser's message is shown when has_value does not match.
        ASSERT_EQ(parsed.has_value(), c.ok) << error;
        if (!parsed) {
            // Every refusal must come with a message.
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(parsed->kind, c.kind);
        EXPECT_EQ(parsed->setting.value, c.value);
        EXPECT_DOUBLE_EQ(parsed->setting.probability, c.probability);
    }
}

TEST(FaultSpecs, IntermittentFaultFiresForSomeRepliesOnly)
{
    FaultSet faults;
    std::string error;
    // 1000 draws at probability 0.5, so about 500 should fire; the 350..650 window leaves wide
    // room around that.
    faults.set(*parseFault("silence@0.5", Protocol::Ascii, error));
    std::mt19937 rng(1);
    int fired = 0;
    for (int i = 0; i < 1000; ++i)
        fired += faults.fires(FaultKind::Silence, rng);
    EXPECT_GT(fired, 350);
    EXPECT_LT(fired, 650);
    // A kind that was never set never fires.
    EXPECT_FALSE(faults.fires(FaultKind::Noise, rng));
    faults.clearAll();
    // After clearAll the description is "none", as the state file also shows.
    EXPECT_EQ(faults.describe(), "none");
}

long total(WeigherPanel& panel, double t, unsigned address = 52)
{
    // The panel answers directly, without a line; the long follows "/A0100" at offset 6 as 8 hex
    // digits and is read as a signed 32-bit value.
    const std::string reply = panel.answer(line("01RNL" + hexText(address, 4) + "01"), t);
    return static_cast<int32_t>(std::stoul(reply.substr(6, 8), nullptr, 16));
}

std::string ack(unsigned block, long value, long sequence)
{
    return line("01SNL" + hexText(block, 4) + "02" + hexText(static_cast<uint32_t>(value), 8) +
                hexText(static_cast<uint32_t>(sequence), 8));
}

TEST(WeigherBooks, AcknowledgedAmountsAreTakenOffOnce)
{
    WeigherPanel panel("/nonexistent/pkn", 5, 1);
    EXPECT_EQ(total(panel, 0.0), 0);
    const long tenSeconds = total(panel, 10.0);
    // 10 s at 320 t/h give about 889 kg and at 380 t/h about 1056 kg, both inside 800..1100.
    EXPECT_GT(tenSeconds, 800); // 320..380 t/h for 10 s
    EXPECT_LT(tenSeconds, 1100);

    // Nothing is handed over before the first acknowledgement.
    EXPECT_EQ(panel.counters(), "G_1T1=0 G_1T20=0 G_1T21=0 G_1T3=0");
    EXPECT_EQ(panel.answer(ack(62, tenSeconds, 7), 10.0), "/A0100C1\r");
    // Sequence 7 takes the whole total off, and the sequence reads back at 63.
    EXPECT_EQ(total(panel, 10.0), 0);
    EXPECT_EQ(total(panel, 10.0, 63), 7);

    const long later = total(panel, 20.0);
    EXPECT_GT(later, 800);
    panel.answer(ack(62, tenSeconds, 7), 20.0);
    // Sequence 7 again, with the same value, changes neither the total nor the counters.
    EXPECT_EQ(total(panel, 20.0), later) << "a repeated sequence number takes nothing off";
    EXPECT_EQ(panel.counters(), "G_1T1=" + std::to_string(tenSeconds) + " G_1T20=0 G_1T21=0 G_1T3=0")
        << "a repeated sequence number hands nothing over";

    // An acknowledgement above the total, with the new sequence 8, floors the total at 0 yet adds
    // its whole value to G_1T1.
    panel.answer(ack(62, later + 5000, 8), 20.0);
    EXPECT_EQ(total(panel, 20.0), 0) << "never below zero";
    EXPECT_GT(total(panel, 20.0, 53), 0) << "the other totals are untouched";
    // What the service was told it has, whatever the panel had.
    EXPECT_EQ(panel.counters(), "G_1T1=" + std::to_string(tenSeconds + later + 5000) + " G_1T20=0 G_1T21=0 G_1T3=0");
}

} // namespace

namespace {

// Opens the port without making it the controlling tty and without blocking, then reads the
// exclusive flag with TIOCGEXCL; the result is -1 if the open fails.
int ExclusiveMode(const std::string& path)
{
    // Root may open an exclusive tty, so the mode itself is what the test reads.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = -1;
    if (fd >= 0) {
        ::ioctl(fd, TIOCGEXCL, &exclusive);
        ::close(fd);
    }
    return exclusive;
}

} // namespace

// A port holder that is killed never switches exclusive mode off; the simulator does it once
// the holder's lock is gone, as a real port would at its last close, and never while it lives.
TEST(PtyLinkExclusive, ReleasedOnlyWhenTheHolderIsGone)
{
    // mkdtemp fills in the Xs in place.
    char folder[] = "/tmp/orvex-sim-excl.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    PtyLink link(std::string(folder) + "/line");
    std::string error;
    ASSERT_TRUE(link.open(error)) << error;

    // ready carries the child's one-byte report to the parent; closing release's write end tells
    // the child to exit.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(release[1]);
        const int fd = ::open(link.linkPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Holds the port as a real master would, with a non-blocking exclusive flock and then
        // TIOCEXCL; the report is '1' only if all three steps worked.
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ioctl(fd, TIOCEXCL) == 0;
        const char c = held ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        char wait;
        (void)!::read(release[0], &wait, 1);
        ::_exit(0); // like a kill: nobody switches exclusive mode off
    }
    char c = 0;
    // Waits for the child, so the checks below run while it holds the port.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');

    // The holder's lock is still held, so the mode must stay on.
    link.releaseOrphanedExclusive();
    EXPECT_EQ(ExclusiveMode(link.linkPath()), 1) << "released while the holder lives";

    ::close(release[1]);
    int status = 0;
    // The child's read sees end of file and it exits; waitpid reaps it before the mode is checked.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(ExclusiveMode(link.linkPath()), 1) << "the kernel keeps the mode after the holder";
    // With the lock gone, the release now switches exclusive mode off.
    link.releaseOrphanedExclusive();
    EXPECT_EQ(ExclusiveMode(link.linkPath()), 0);

    // release[1] was already closed above.
    for (int fd : {ready[0], ready[1], release[0]})
        ::close(fd);
    link.close();
    ::rmdir(folder);
}

namespace {

// A paced line at 1200 Bd, on the simulator's own clock: the reply starts when the request's
// last byte would have arrived plus the turnaround, and leaves one character time a byte.
TEST(PacedLine, RepliesNoFasterThanTheLineSpeed)
{
    char folder[] = "/tmp/orvex-pace-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/pkn";
    WeigherPanel panel(link, 5, 1);
    std::string error;
    ASSERT_TRUE(panel.link().open(error)) << error;
    // Paces the panel at 1200 Bd; charTime() gives the time for one byte in microseconds.
    panel.setPace(1200);
    const Micros charTime = 8334; // 10 bits at 1200 Bd, rounded up
    ASSERT_EQ(panel.charTime(), charTime);
    // 3.5 character times: 8334 * 7 / 2 = 29169 µs in integer arithmetic.
    const Micros turnaround = charTime * 7 / 2;
    panel.setTurnaround(turnaround);

    // "/" + 11 body characters + 2 checksum characters + carriage return: 15 bytes.
    const std::string request = line("01RNL003401") + "\r";
    const Micros received = 5'000'000;
    // Two pieces, as a pty may hand them over: the line time counts from the first.
    panel.receive({reinterpret_cast<const uint8_t*>(request.data()), 4}, received);
    panel.receive({reinterpret_cast<const uint8_t*>(request.data()) + 4, request.size() - 4}, received + 10);
    // The reply is due at 5 000 000 + 15 * 8334 + 29169 = 5 154 179 µs.
    Micros due = panel.nextDue();
    EXPECT_EQ(due, received + charTime * static_cast<Micros>(request.size()) + turnaround);
    int bytes = 0;
    // Each byte must be due exactly one character time after the last; a flush one microsecond
    // early must send nothing, a negative nextDue ends the loop, and 1000 bounds a runaway.
    for (Micros expected = due; due >= 0 && bytes < 1000; ++bytes, expected += charTime) {
        ASSERT_EQ(due, expected) << "byte " << bytes;
        ASSERT_TRUE(panel.flush(due - 1));
        ASSERT_EQ(panel.nextDue(), due) << "nothing leaves before its time";
        ASSERT_TRUE(panel.flush(due));
        due = panel.nextDue();
    }
    // "/A" + 4 + 8 digits + checksum + CR
    EXPECT_EQ(bytes, 17);
    panel.link().close();
    rmdir(folder);
}

} // namespace
