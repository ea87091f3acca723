#include "ServiceLink.h"

namespace orvex {

std::optional<int32_t> SocketServiceLink::QueryLinkCounter(int32_t code)
{
    const LinkAnswer answer = client_.AskLinkCounter(code, limitMs_);
    if (answer.result != LinkResult::Answered)
        return std::nullopt;
    return answer.value;
}

} // namespace orvex
