#pragma once
// The client side of the service's link endpoint: one question (a query code) per connection,
// answered with one 32-bit number. The endpoint is an abstract Unix socket named after the
// link window's class and title and the user id, so each user has a service of their own.

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace orvex {

// Message number of a link request; other numbers are answered with 0.
inline constexpr int32_t WM_LINK_QUERY = 27111;
inline constexpr int kLinkRequestSize = 12;
inline constexpr int kLinkAnswerSize = 4;

// "ORVEX_DRIVER:ORVEX_SERVICE:<uid>", or the name in ORVEX_LINK_ENDPOINT when that is set.
std::string LinkEndpointName(uid_t uid);

enum class LinkResult {
    Answered,
    NotFound, // nobody listens, or the listener is not the service, or it is too busy to tell
    NoAnswer, // the service's endpoint exists but gave no answer in time
};

struct LinkAnswer {
    LinkResult result = LinkResult::NoAnswer;
    int32_t value = 0;
};

// Fills addr with the abstract-namespace address of name; returns its exact length.
socklen_t LinkEndpointAddress(const std::string& name, sockaddr_un& addr);

// Packs / unpacks the little-endian wire form.
void EncodeLinkRequest(int32_t message, int32_t code, int32_t lParam, unsigned char (&out)[kLinkRequestSize]);
int32_t DecodeLinkInt(const unsigned char* bytes);

// Any local user can bind an abstract name first, so a listener is the service only when it is
// trusted: its process belongs to this user or root (SO_PEERCRED) and runs trustedProgram (the
// path of its program file, as ProgramFileOf gives it). An untrusted listener, and one whose
// backlog is full (a connect that would block tells nothing about who holds the name), counts
// as no endpoint at all, so that no squatter can make the watchdog kill the service.
class LinkClient {
public:
    // Talks to the endpoint with this abstract name (LinkEndpointName(getuid()) for the calling
    // user's service) and trusts only a listener running trustedProgram.
    LinkClient(std::string endpointName, std::string trustedProgram);

    // True when a trusted listener accepted the connection.
    bool FindLinkEndpoint() const;
    // Sends one request and waits at most timeoutMs for the answer.
    LinkAnswer AskLinkCounter(int32_t code, int timeoutMs) const;
    // As AskLinkCounter with a free choice of the message number (for tests of the endpoint).
    LinkAnswer AskLink(int32_t message, int32_t code, int timeoutMs) const;

    const std::string& EndpointName() const { return name_; }

private:
    std::string name_;
    std::string trustedProgram_;
};

} // namespace orvex
