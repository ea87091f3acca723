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
    NotFound, // nobody listens, or the listener belongs to another user
    NoAnswer, // the endpoint exists but gave no answer in time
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

class LinkClient {
public:
    // Talks to the endpoint of the calling user.
    LinkClient();
    // Talks to the endpoint with this abstract name (tests use private names).
    explicit LinkClient(std::string endpointName);

    // True when an endpoint of this user (or root) listens under the name. A listener whose
    // backlog is full counts as found: it exists but is busy.
    bool FindLinkEndpoint() const;
    // Sends one request and waits at most timeoutMs for the answer.
    LinkAnswer AskLinkCounter(int32_t code, int timeoutMs) const;
    // As AskLinkCounter with a free choice of the message number (for tests of the endpoint).
    LinkAnswer AskLink(int32_t message, int32_t code, int timeoutMs) const;

    const std::string& EndpointName() const { return name_; }

private:
    std::string name_;
};

} // namespace orvex
