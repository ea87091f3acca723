// The HostName text as a list of servers: every form an installation writes, and the mistakes
// that must be refused instead of being handed to the connector.

#include "ServerList.h"
#include "ServiceSettings.h"

#include <gtest/gtest.h>

namespace orvex::test {
namespace {

// Expected outcome for one entry: port 0 means the entry named no port, and text is the entry as
// kept, trimmed but with any brackets still on.
struct Parsed {
    std::string host;
    unsigned port;
    std::string text;
};

// An empty servers list means the whole text must be refused, not just one entry.
struct ListCase {
    const char* text;
    std::vector<Parsed> servers; // empty: refused
};

TEST(ServerList, ParsesEveryFormAndRefusesMistakes)
{
    // Surrounding spaces are trimmed, but a space inside a name refuses the text. A bare "::1" is
    // one host with no port, because only brackets split an IPv6 host from its port. Ports run
    // from 1 to 65535 and must be plain digits, so ":0", a sign or trailing letters all refuse the
    // text.
    const ListCase cases[] = {
        {"127.0.0.1", {{"127.0.0.1", 0, "127.0.0.1"}}},
        {"db1", {{"db1", 0, "db1"}}},
        {"127.0.0.1:33061", {{"127.0.0.1", 33061, "127.0.0.1:33061"}}},
        {"db1:3306,db2:3307,db3", {{"db1", 3306, "db1:3306"}, {"db2", 3307, "db2:3307"}, {"db3", 0, "db3"}}},
        {" db1:3306 , db2 ", {{"db1", 3306, "db1:3306"}, {"db2", 0, "db2"}}},
        {"::1", {{"::1", 0, "::1"}}},
        {"[::1]:3306,[fe80::2]", {{"::1", 3306, "[::1]:3306"}, {"fe80::2", 0, "[fe80::2]"}}},
        {"db1:65535", {{"db1", 65535, "db1:65535"}}},
        {"", {}},
        {"  ", {}},
        {"db1,", {}},
        {",db1", {}},
        {"db1,,db2", {}},
        {"db1:", {}},
        {":3306", {}},
        {"db1:0", {}},
        {"db1:65536", {}},
        {"db1:33a", {}},
        {"db1:+33", {}},
        {"db 1", {}},
        {"[::1", {}},
        {"[]:3306", {}},
        {"[::1]x", {}},
        {"[::1]:99999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto servers = ParseServerList(c.text, error);
        if (c.servers.empty()) {
            EXPECT_FALSE(servers.has_value());
            // Every refusal must leave a reason in error, and that reason must mention "server".
            EXPECT_NE(error.find("server"), std::string::npos) << error;
            continue;
        }
        // ASSERT ends this case when parsing failed, so the indexing below never reads past the
        // result.
        ASSERT_TRUE(servers.has_value()) << error;
        ASSERT_EQ(servers->size(), c.servers.size());
        for (size_t i = 0; i < c.servers.size(); ++i) {
            EXPECT_EQ((*servers)[i].Host, c.servers[i].host);
            EXPECT_EQ((*servers)[i].Port, c.servers[i].port);
            EXPECT_EQ((*servers)[i].Text, c.servers[i].text);
        }
    }
}

TEST(ServerList, DatabaseNamesThatMayEnterTheSchemaScript)
{
    // The longest accepted name is 64 characters (x followed by 63 digits); the 65-character one
    // below is refused.
    for (const char* good :
         {"orvex", "plant_2", "ORVEX_Nord", "a", "x123456789012345678901234567890123456789012345678901234567890123"})
        EXPECT_TRUE(IsSafeDatabaseName(good)) << good;
    // Refused: empty, hyphen, space, backtick, non-ASCII letters and a dot.
    for (const char* bad : {"", "plant-2", "plant 2", "orvex`; drop", "план", "a.b",
                            "x1234567890123456789012345678901234567890123456789012345678901234"})
        EXPECT_FALSE(IsSafeDatabaseName(bad)) << bad;
}

} // namespace
} // namespace orvex::test
