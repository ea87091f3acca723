#pragma once
// The servers a connection may use, from the HostName text: one name, or a comma-separated list
// tried in order ("db1:3306,db2:3306,db3"). Each entry is a host name or address with an optional
// ":port"; an IPv6 address with a port is written in brackets ("[::1]:3306"). Blanks around an
// entry are ignored. A name without a port uses the connector's default port.

#include <optional>
#include <string>
#include <vector>

namespace orvex {

struct ServerAddress {
    std::string Host;  // without brackets
    unsigned Port = 0; // 0: the default port
    std::string Text;  // the entry as written, trimmed: how events and pages name the server
};

// The entries in order, or nullopt with error naming the first bad entry (empty list, empty
// entry, a port that is not 1..65535, unbalanced brackets).
std::optional<std::vector<ServerAddress>> ParseServerList(const std::string& text, std::string& error);

} // namespace orvex
