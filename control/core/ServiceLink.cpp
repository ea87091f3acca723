/*
 * Connects to the endpoint named for the real user ID, bound to servicePath.
 */
#include "ServiceLink.h"

#include <unistd.h>

namespace orvex {

SocketServiceLink::SocketServiceLink(const std::string& servicePath)
    : SocketServiceLink(LinkClient(LinkEndpointName(::getuid()), servicePath))
{
}

} // namespace orvex
