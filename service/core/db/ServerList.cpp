/*
 * Splits the HostName text at commas, trims each entry and parses it into host and port. The first
 * empty or malformed entry ends parsing with an error naming that entry and the whole list.
 * Entries in brackets take the IPv6 form. Otherwise a single colon separates the port, and more
 * than one colon is read as a bare IPv6 address without a port.
 */
#include "ServerList.h"

namespace orvex {

namespace {

constexpr unsigned kMaxPort = 65535;

std::string Trimmed(const std::string& text)
{
    // Only blanks and tabs are trimmed.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "1".."65535" only: no sign, no blanks, no leading text.
std::optional<unsigned> ParsePort(const std::string& digits)
{
    // At most five digits keeps stoul in range. Leading zeros pass: "00080" gives 80.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(digits);
    if (value == 0 || value > kMaxPort)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

std::optional<ServerAddress> ParseEntry(const std::string& entry)
{
    ServerAddress server;
    server.Text = entry;
    // entry is never empty here, because the caller rejects empty entries first.
    if (entry.front() == '[') {
        const auto close = entry.find(']');
        // "[]" is refused as an empty host.
        if (close == std::string::npos || close == 1)
            return std::nullopt;
        server.Host = entry.substr(1, close - 1);
        const std::string rest = entry.substr(close + 1);
        // "[::1]" gives host "::1" with port 0.
        if (rest.empty())
            return server;
        // Text after the bracket must start with a colon: "[::1]x" is refused.
        if (rest.front() != ':')
            return std::nullopt;
        const auto port = ParsePort(rest.substr(1));
        if (!port)
            return std::nullopt;
        server.Port = *port;
        return server;
    }
    // Outside the bracket form, any bracket or inner blank is refused.
    if (entry.find_first_of("[] \t") != std::string::npos)
        return std::nullopt;
    const auto colon = entry.find(':');
    // "fe80::1" becomes the host as a whole; "db1:3306" has exactly one colon and goes on to the
    // port.
    if (colon == std::string::npos || entry.find(':', colon + 1) != std::string::npos) {
        server.Host = entry; // no port, or an IPv6 address without one
        return server;
    }
    const auto port = ParsePort(entry.substr(colon + 1));
    // ":3306" is refused for its empty host, and "db1:" is refused because its empty port fails
    // ParsePort.
    if (colon == 0 || !port)
        return std::nullopt;
    server.Host = entry.substr(0, colon);
    server.Port = *port;
    return server;
}

} // namespace

std::optional<std::vector<ServerAddress>> ParseServerList(const std::string& text, std::string& error)
{
    std::vector<ServerAddress> servers;
    size_t start = 0;
    while (true) {
        // A trailing or leading comma, as in "db1," or ",db1", yields an empty entry and an error.
        const auto comma = text.find(',', start);
        const std::string entry =
            Trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (entry.empty()) {
            error = "empty server name in the list \"" + text + "\"";
            return std::nullopt;
        }
        auto server = ParseEntry(entry);
        if (!server) {
            error = "bad server \"" + entry + "\" in the list \"" + text + "\"";
            return std::nullopt;
        }
        servers.push_back(std::move(*server));
        if (comma == std::string::npos)
            return servers;
        start = comma + 1;
    }
}

} // namespace orvex
