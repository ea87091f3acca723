// The link endpoint and its client over real abstract sockets, with the endpoint served on
// another thread (or owned by another process and user where that is the point).

#include "AsNobody.h"
#include "EventReader.h"
#include "Eventlog.h"
#include "LinkClient.h"
#include "LinkEndpoint.h"
#include "LinkServerThread.h"
#include "ProcessList.h"
#include "RecordingNotifier.h"
#include "Squatter.h"
#include "TestEnvironment.h"
#include "UnitController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::LinkServerThread;
using test::TakeEvents;

// Answered queries come back well inside this limit. Tests that expect no answer pass their own,
// shorter limits.
constexpr int kTimeoutMs = 2000;
using test::AsNobody;
using test::kNobody;

std::string PrivateName(const char* tag)
{
    // The tag and the PID keep the names of different tests and concurrent runs apart.
    return std::string("ORVEX_DRIVER:ORVEX_SERVICE:test-") + tag + "-" + std::to_string(::getpid());
}

// The endpoints here are served by this test program: the client trusts it as the service.
std::string ThisProgram()
{
    // The endpoints are served by this test binary, so its own file is what the client is told to
    // trust.
    return ProgramFileOf(::getpid());
}

LinkClient ClientOf(const std::string& name)
{
    return LinkClient(name, ThisProgram());
}

class CountingUnit final : public UnitController {
public:
    // Only the cycle counter matters to the link. The other overrides do nothing or answer fixed
    // values.
    explicit CountingUnit(int32_t cycles) : UnitController("unit.INI") { CycleCounter = cycles; }
    void LoadIni() override {}
    void SaveIni() override {}
    bool StartReceive() override { return false; }
    bool StopReceive() override { return true; }
    std::string PortName() const override { return {}; }
    void SetPortName(const std::string&) override {}
    int32_t PortSpeed() const override { return 0; }
    void SetPortSpeed(int32_t) override {}
    int32_t AverageLen() const override { return 1; }
    bool SetAverageLen(int32_t) override { return false; }
};

// Connects to an abstract name without the client's checks; -1 on failure.
int RawConnect(const std::string& name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    // LinkEndpointAddress fills addr for the abstract name and returns the address length that
    // connect must be given.
    const socklen_t length = LinkEndpointAddress(name, addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(LinkQueryTable, AnswersEachCodeFromItsUnit)
{
    CountingUnit puf(11), puo1(21), puo3(41), pug(51), pkn(61);
    // Jig panel 2 has no controller: its code answers 0.
    const std::array<const UnitController*, 6> units{&puf, &puo1, nullptr, &puo3, &pug, &pkn};
    const struct {
        int32_t code;
        int32_t answer;
    } cases[] = {{110, 11},   {120, 21}, {130, 0},    {140, 41},   {150, 51},   {160, 61},   {170, 777},
                 {100, 2009}, {0, 2009}, {999, 2009}, {115, 2009}, {180, 2009}, {-110, 2009}};
    for (const auto& c : cases)
        EXPECT_EQ(LinkQuery(c.code, units, 777), c.answer) << "code " << c.code;
}

TEST(LinkEndpointTest, AnswersQueriesAcrossTheSocket)
{
    CountingUnit puo2(0);
    std::array<const UnitController*, 6> units{};
    // Atomic because the server thread reads it inside the callback.
    std::atomic<int32_t> processed{5};
    LinkEndpoint endpoint([&](int32_t code) { return LinkQuery(code, units, processed.load()); },
                          PrivateName("answers"));
    ASSERT_TRUE(endpoint.CreateLinkWindow()) << endpoint.LastError();
    // The server thread answers while this thread asks. Without it, queries would wait unanswered.
    LinkServerThread server(endpoint);
    const LinkClient client = ClientOf(PrivateName("answers"));

    EXPECT_TRUE(client.FindLinkEndpoint());
    for (int32_t code : {100, 0, 999}) {
        const LinkAnswer a = client.AskLinkCounter(code, kTimeoutMs);
        EXPECT_EQ(a.result, LinkResult::Answered);
        EXPECT_EQ(a.value, 2009) << "code " << code;
    }
    EXPECT_EQ(client.AskLinkCounter(130, kTimeoutMs).value, 0); // controller not there yet
    units[2] = &puo2;
    puo2.CycleCounter = 3;
    EXPECT_EQ(client.AskLinkCounter(130, kTimeoutMs).value, 3);
    EXPECT_EQ(client.AskLinkCounter(170, kTimeoutMs).value, 5);
    // Asking twice gives 5 both times: a query does not change the processed count.
    EXPECT_EQ(client.AskLinkCounter(170, kTimeoutMs).value, 5);
    // Counters are 32-bit and wrap: the full range crosses the wire unchanged.
    puo2.CycleCounter = INT32_MIN;
    EXPECT_EQ(client.AskLinkCounter(130, kTimeoutMs).value, INT32_MIN);
    // Another message number is answered with 0.
    const LinkAnswer other = client.AskLink(27112, 170, kTimeoutMs);
    EXPECT_EQ(other.result, LinkResult::Answered);
    EXPECT_EQ(other.value, 0);
}

TEST(LinkEndpointTest, NoEndpointIsNotFound)
{
    const LinkClient client = ClientOf(PrivateName("absent"));
    EXPECT_FALSE(client.FindLinkEndpoint());
    // With nothing bound to the name, the client reports NotFound instead of waiting out the
    // timeout.
    EXPECT_EQ(client.AskLinkCounter(110, kTimeoutMs).result, LinkResult::NotFound);
}

TEST(LinkEndpointTest, UnservedEndpointGivesNoAnswerWithinTheLimit)
{
    // The socket is bound but no thread serves it, so a connection can be made yet no reply ever
    // comes.
    LinkEndpoint endpoint([](int32_t) { return 1; }, PrivateName("blocked"));
    ASSERT_TRUE(endpoint.CreateLinkWindow());
    // Nobody serves it: a main thread that is blocked.
    const LinkClient client = ClientOf(PrivateName("blocked"));
    EXPECT_TRUE(client.FindLinkEndpoint());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.AskLinkCounter(110, 300).result, LinkResult::NoAnswer);
    // The client waits out the whole 300 ms before it reports NoAnswer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(LinkEndpointTest, TakenNameIsReportedOnceAndBoundWhenFreed)
{
    test::RecordingNotifier notifier;
    TEventFIFO events(20);
    const std::string name = PrivateName("taken");
    auto first = std::make_unique<LinkEndpoint>([](int32_t) { return 1; }, name);
    // Only the second endpoint gets an event queue, so every event checked here comes from its
    // failure to bind.
    LinkEndpoint second([](int32_t) { return 2; }, name, events);
    ASSERT_TRUE(first->CreateLinkWindow());
    EXPECT_FALSE(second.CreateLinkWindow());
    EXPECT_EQ(second.ListenFd(), -1);
    EXPECT_FALSE(second.LastError().empty());
    const auto messages = notifier.Messages();
    // The failed bind also raises exactly one message box, checked here by its text and caption.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Can't create window");
    EXPECT_EQ(messages[0].caption, "Error");
    // The holder is this very process.
    const auto texts = TakeEvents(events);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Окно связи не создано, имя " + name + " занято: пользователь ", 0), 0u) << texts[0];
    // The event names the holder's process by PID and by program file, both of which are this test
    // process.
    EXPECT_NE(texts[0].find(", процесс " + std::to_string(::getpid()) + " ("), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(ThisProgram()), std::string::npos) << texts[0];

    // The refresh tick tries again without a new box or event while the name stays taken.
    EXPECT_FALSE(second.CreateLinkWindow());
    EXPECT_EQ(notifier.Messages().size(), 1u);
    EXPECT_TRUE(TakeEvents(events).empty());

    // Destroying the first endpoint frees the name, so the second one can bind it on the next try.
    first.reset();
    ASSERT_TRUE(second.CreateLinkWindow()) << second.LastError();
    EXPECT_EQ(TakeEvents(events), std::vector<std::string>{"Окно связи создано: " + name});
    LinkServerThread server(second);
    EXPECT_EQ(ClientOf(name).AskLinkCounter(110, kTimeoutMs).value, 2);
}

TEST(LinkEndpointTest, SilentPeerIsDroppedAndDoesNotStallOthers)
{
    LinkEndpoint endpoint([](int32_t code) { return code + 1; }, PrivateName("silent"));
    ASSERT_TRUE(endpoint.CreateLinkWindow());
    LinkServerThread server(endpoint);
    const int silent = RawConnect(PrivateName("silent"));
    ASSERT_GE(silent, 0);
    // Half a request, then nothing.
    ASSERT_EQ(::send(silent, "\xe7\x69", 2, MSG_NOSIGNAL), 2);

    const LinkClient client = ClientOf(PrivateName("silent"));
    // The other client is answered (120 + 1 = 121), even though the silent connection is still
    // open.
    const LinkAnswer a = client.AskLinkCounter(120, kTimeoutMs);
    EXPECT_EQ(a.result, LinkResult::Answered);
    EXPECT_EQ(a.value, 121);
    char byte;
    // recv returning 0 means the endpoint closed the connection without sending any bytes.
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "the silent peer is closed without an answer";
    ::close(silent);
}

TEST(LinkEndpointTest, LateAnswerIsNeverTakenForALaterQuery)
{
    std::atomic<bool> slowFirst{true};
    LinkEndpoint endpoint(
        [&](int32_t code) {
            // exchange(false) makes only the first call sleep for 500 ms.
            if (slowFirst.exchange(false))
                std::this_thread::sleep_for(500ms);
            return code * 10;
        },
        PrivateName("late"));
    ASSERT_TRUE(endpoint.CreateLinkWindow());
    LinkServerThread server(endpoint);
    const LinkClient client = ClientOf(PrivateName("late"));

    // The 200 ms limit runs out before the 500 ms sleep ends, so the first query gets no answer.
    EXPECT_EQ(client.AskLinkCounter(110, 200).result, LinkResult::NoAnswer);
    const LinkAnswer second = client.AskLinkCounter(120, kTimeoutMs);
    EXPECT_EQ(second.result, LinkResult::Answered);
    // 1200 is 120 × 10. The late 1100 for code 110 is never returned for this query.
    EXPECT_EQ(second.value, 1200);
}

TEST(LinkEndpointTest, PeerOfAnotherUserGetsNoAnswer)
{
    // Switching to another user needs root.
    if (::getuid() != 0)
        GTEST_SKIP() << test::MissingNeed("root", "act as another user");
    const std::string name = PrivateName("foreign-peer");
    LinkEndpoint endpoint([](int32_t) { return 42; }, name);
    ASSERT_TRUE(endpoint.CreateLinkWindow());
    LinkServerThread server(endpoint);
    // A bare client without the client's own checks: only the endpoint's keeps it out.
    const int status = AsNobody([&name] {
        const int fd = RawConnect(name);
        if (fd < 0)
            return 1;
        unsigned char request[kLinkRequestSize];
        EncodeLinkRequest(WM_LINK_QUERY, 110, 0, request);
        // The endpoint may have closed it before the request is even sent.
        (void)::send(fd, request, sizeof request, MSG_NOSIGNAL);
        unsigned char answer[kLinkAnswerSize];
        return ::recv(fd, answer, sizeof answer, 0) > 0 ? 2 : 0;
    });
    EXPECT_EQ(status, 0);
    // The endpoint counts the foreign peer as refused and answers nobody.
    EXPECT_GE(endpoint.RefusedCount(), 1u);
    EXPECT_EQ(endpoint.AnsweredCount(), 0u);
}

TEST(LinkClientTrust, ListenerOfAnotherProgramIsNotFound)
{
    const std::string name = PrivateName("other-program");
    LinkEndpoint endpoint([](int32_t) { return 42; }, name);
    ASSERT_TRUE(endpoint.CreateLinkWindow());
    LinkServerThread server(endpoint);
    // Our own user, but not the service's program file.
    for (const std::string& trusted : {std::string("/nowhere/ORVEX_Service"), ThisProgram() + "x", std::string()}) {
        const LinkClient client(name, trusted);
        EXPECT_FALSE(client.FindLinkEndpoint()) << trusted;
        EXPECT_EQ(client.AskLinkCounter(110, kTimeoutMs).result, LinkResult::NotFound) << trusted;
    }
    EXPECT_EQ(endpoint.AnsweredCount(), 0u);
    // The answered count stayed 0, so the untrusted clients never sent a query. With the right
    // program the same endpoint answers 42.
    EXPECT_EQ(ClientOf(name).AskLinkCounter(110, kTimeoutMs).value, 42);
}

TEST(LinkClientTrust, FullBacklogIsNotFound)
{
    // Our own program listens but cannot take the connection: who holds it cannot be asked.
    const std::string name = PrivateName("full");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    const socklen_t length = LinkEndpointAddress(name, addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), length), 0);
    // Backlog 0, and accept is never called, so pending connections stay queued.
    ASSERT_EQ(::listen(listener, 0), 0);
    const LinkClient client = ClientOf(name);
    // With backlog 0 one connection is still accepted into the queue.
    ASSERT_TRUE(client.FindLinkEndpoint()) << "one connection still fits";
    std::vector<int> queued;
    for (int i = 0; i < 16; ++i) {
        // Non-blocking sockets make connect fail once the queue is full instead of blocking. The
        // loop stops at the first failure or after 16 connections.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    // With the queue full, the client cannot reach the holder to check it, so it reports NotFound.
    EXPECT_FALSE(client.FindLinkEndpoint());
    EXPECT_EQ(client.AskLinkCounter(110, kTimeoutMs).result, LinkResult::NotFound);
    for (int fd : queued)
        ::close(fd);
    ::close(listener);
}

TEST(LinkClientTrust, SquatterOfAnotherUserIsNotFoundAndNamed)
{
    if (::getuid() != 0)
        GTEST_SKIP() << test::MissingNeed("root", "act as another user");
    // Each case is run twice: once against a squatter that listens, once against one whose backlog
    // is full.
    for (const bool fullBacklog : {false, true}) {
        SCOPED_TRACE(fullBacklog ? "full backlog" : "listening");
        const std::string name = PrivateName(fullBacklog ? "squat-full" : "squat");
        const test::Squatter squatter(name, fullBacklog);
        ASSERT_TRUE(squatter.Ready());
        const LinkClient client = ClientOf(name);
        EXPECT_FALSE(client.FindLinkEndpoint());
        EXPECT_EQ(client.AskLinkCounter(110, kTimeoutMs).result, LinkResult::NotFound);

        // The service that comes too late names the holder, by its credentials or, with the
        // backlog full, through /proc.
        test::RecordingNotifier notifier;
        TEventFIFO events(20);
        LinkEndpoint service([](int32_t) { return 1; }, name, events);
        EXPECT_FALSE(service.CreateLinkWindow());
        const auto texts = TakeEvents(events);
        ASSERT_EQ(texts.size(), 1u);
        // The event names the squatter by user nobody (uid 65534) and by its PID.
        EXPECT_NE(texts[0].find("занято: пользователь nobody (65534), процесс " + std::to_string(squatter.Pid())),
                  std::string::npos)
            << texts[0];
    }
}

} // namespace
} // namespace orvex
