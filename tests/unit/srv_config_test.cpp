// The proxy file of the server role: line syntax, values, limits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "vell.h"
#include "util.h"
#include "vell_srv.h"

namespace {

class SrvConfigTest : public ::testing::Test {
protected:
    std::filesystem::path path;
    void SetUp() override
    {
        g_debugFlag = 0;
        path = std::filesystem::temp_directory_path() / ("velld-srvconf-" + std::to_string(getpid()));
    }
    void TearDown() override
    {
        std::filesystem::remove(path);
        g_debugFlag = 0;
    }
    // Parses the text; returns the status and leaves the echo in *out.
    int parse(const std::string &text, std::string *out = nullptr)
    {
        std::ofstream(path, std::ios::binary) << text;
        testing::internal::CaptureStdout();
        int rc = vell_srv_process_config(path.c_str());
        std::string o = testing::internal::GetCapturedStdout();
        if (out)
            *out = o;
        return rc;
    }
};

const std::string k99(99, 'x');

TEST_F(SrvConfigTest, LinesAndValues)
{
    struct Case {
        std::string text;
        int status;
        int port;
        int families; // proxy addresses set: 0, 4, 6 or 46 (both)
        const char *echo;
    } cases[] = {
        // Two settings, blanks around "=", a comment line between them.
        {"ProxyIP = 10.0.0.5\n# the port\nProxyPort = 7000\n", 0, 7000, 4, "ProxyIP = 10.0.0.5\nProxyPort = 7000\n"},
        // The four blank forms read the same.
        {"ProxyPort = 1\nProxyPort=2\nProxyPort =3\nProxyPort= 4\n", 0, 4, 0,
         "ProxyPort = 1\nProxyPort = 2\nProxyPort = 3\nProxyPort = 4\n"},
        {"  \tProxyPort   =   7000  \t\n\n   \n", 0, 7000, 0, "ProxyPort = 7000\n"},
        {"ProxyPort = 62992 # trailing comment\r\n", 0, 62992, 0, "ProxyPort = 62992\n"},
        {"ProxyPort = 007000\n", 0, 7000, 0, "ProxyPort = 007000\n"},
        {"ProxyPort = 65535\n", 0, 65535, 0, "ProxyPort = 65535\n"},
        // Ports: not a number, out of range, trailing text.
        {"ProxyPort = seven\n", -3, 0, 0, "ProxyPort = seven\n"},
        {"ProxyPort = 0\n", -3, 0, 0, "ProxyPort = 0\n"},
        {"ProxyPort = 65536\n", -3, 0, 0, "ProxyPort = 65536\n"},
        {"ProxyPort = 99999999999999999999\n", -3, 0, 0, "ProxyPort = 99999999999999999999\n"},
        {"ProxyPort = -1\n", -3, 0, 0, "ProxyPort = -1\n"},
        {"ProxyPort = +80\n", -3, 0, 0, "ProxyPort = +80\n"},
        {"ProxyPort = 80x\n", -3, 0, 0, "ProxyPort = 80x\n"},
        {"ProxyPort = 80 x\n", -5, 0, 0, ""},
        // Later keys overwrite earlier ones, the port survives a bad line.
        {"ProxyPort = 7000\nProxyPort = 7001\n", 0, 7001, 0, "ProxyPort = 7000\nProxyPort = 7001\n"},
        {"ProxyPort = 7000\nProxyPort = bad\n", -3, 7000, 0, "ProxyPort = 7000\nProxyPort = bad\n"},
        // Both proxy addresses are kept, in either order.
        {"ProxyIP = 198.18.0.5\nProxyIPv6 = 2001:2::5\n", 0, 0, 46, "ProxyIP = 198.18.0.5\nProxyIPv6 = 2001:2::5\n"},
        {"ProxyIPv6 = 2001:2::5\nProxyIP = 198.18.0.5\n", 0, 0, 46, "ProxyIPv6 = 2001:2::5\nProxyIP = 198.18.0.5\n"},
        {"ProxyIP = 198.18.0.5\nProxyIP = 198.18.0.6\n", 0, 0, 4, nullptr},
        {"ProxyIPv6 = 2001:2::5\nProxyPort = 7\nProxyIPv6 = 2001:2::6\n", 0, 7, 6, nullptr},
        {"ProxyIP = 198.18.0.5\nProxyIPv6 = bad\n", -4, 0, 4, nullptr},
        // Bad addresses.
        {"ProxyIP = 300.1.1.1\n", -2, 0, 0, "ProxyIP = 300.1.1.1\n"},
        {"ProxyIP = 2001:2::5\n", -2, 0, 0, "ProxyIP = 2001:2::5\n"},
        {"ProxyIPv6 = fe80::zz\n", -4, 0, 0, "ProxyIPv6 = fe80::zz\n"},
        // Unknown keys are echoed and ignored.
        {"Unknown = 1\nProxyPort = 9\n", 0, 9, 0, "Unknown = 1\nProxyPort = 9\n"},
        // Malformed lines: no "=", two "=", more than one word on a side, a side empty.
        {"ProxyPort\n", -5, 0, 0, ""},
        {"ProxyPort = 1 = 2\n", -5, 0, 0, ""},
        {"ProxyPort == 7\n", -5, 0, 0, ""},
        {"Proxy Port = 7\n", -5, 0, 0, ""},
        {"= 7\n", -5, 0, 0, ""},
        {"ProxyPort =\n", -5, 0, 0, ""},
        // The last failing line gives the status; good lines still count.
        {"ProxyIP = bad\nProxyPort = bad\nProxyPort = 5\n", -3, 5, 0, "ProxyIP = bad\nProxyPort = bad\nProxyPort = 5\n"},
        // Limits: a line of 99 characters is read, 100 and more are refused
        // whole, comment lines included, and no tail is read as a line.
        {"ProxyPort = 7" + std::string(86, ' ') + "\n", 0, 7, 0, "ProxyPort = 7\n"},
        {"ProxyPort = 7" + std::string(87, ' ') + "\n", -5, 0, 0, ""},
        {"#" + k99 + "ProxyPort = 7000\n", -5, 0, 0, ""},
        {"#" + std::string(4000, 'c') + "\nProxyPort = 7000\n", -5, 7000, 0, "ProxyPort = 7000\n"},
        {"#" + std::string(411, ' ') + "ProxyPort = 7000\n", -5, 0, 0, ""},
        {"# " + std::string(97, 'c') + "\nProxyPort = 8\n", 0, 8, 0, "ProxyPort = 8\n"},
        // Values: 39 characters are read, 40 refused, for any key.
        {"ProxyPort = " + std::string(38, '0') + "7\n", 0, 7, 0, nullptr},
        {"ProxyPort = " + std::string(39, '0') + "7\n", -3, 0, 0, nullptr},
        {"ProxyIPv6 = 0000:0000:0000:0000:0000:0000:0000:0001\n", 0, 0, 6, nullptr},
        {"ProxyIPv6 = 0000:0000:0000:0000:0000:ffff:198.18.0.5\n", -4, 0, 0, nullptr},
        {"Other = " + std::string(40, 'v') + "\n", -5, 0, 0, nullptr},
        // A file without a newline at the end.
        {"ProxyPort = 12", 0, 12, 0, "ProxyPort = 12\n"},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(parse(c.text, &out), c.status) << c.text;
        EXPECT_EQ(g_proxyPort, c.port) << c.text;
        EXPECT_EQ(g_proxyHasIPv4, c.families == 4 || c.families == 46) << c.text;
        EXPECT_EQ(g_proxyHasIPv6, c.families == 6 || c.families == 46) << c.text;
        if (c.echo) {
            EXPECT_EQ(out, c.echo) << c.text;
        }
    }
}

TEST_F(SrvConfigTest, AddressesAreStoredWhole)
{
    const uint8_t v4[16] = {198, 18, 0, 5};
    const uint8_t v4b[16] = {198, 18, 0, 6};
    const uint8_t v6[16] = {0x20, 0x01, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
    const uint8_t v6b[16] = {0x20, 0x01, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06};
    const uint8_t none[16] = {};
    struct Case {
        std::string text;
        const uint8_t *ip, *ip6;
    } cases[] = {
        // Each address in its own store, whichever comes first.
        {"ProxyIPv6 = 2001:2::5\nProxyIP = 198.18.0.5\n", v4, v6},
        {"ProxyIP = 198.18.0.5\nProxyIPv6 = 2001:2::5\n", v4, v6},
        // A later line of the same key overwrites the whole address.
        {"ProxyIP = 198.18.0.5\nProxyIPv6 = 2001:2::5\nProxyIP = 198.18.0.6\n", v4b, v6},
        {"ProxyIPv6 = 2001:2::5\nProxyIP = 198.18.0.5\nProxyIPv6 = 2001:2::6\n", v4, v6b},
        // A new file starts from nothing.
        {"# nothing\n", none, none},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(parse(c.text), 0) << c.text;
        EXPECT_EQ(0, std::memcmp(g_proxyIP, c.ip, 16)) << c.text;
        EXPECT_EQ(0, std::memcmp(g_proxyIPv6, c.ip6, 16)) << c.text;
    }
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 198, 18, 0, 7};
    ASSERT_EQ(parse("ProxyIPv6 = ::ffff:198.18.0.7\n"), 0);
    EXPECT_EQ(0, std::memcmp(g_proxyIPv6, mapped, 16));
    EXPECT_FALSE(g_proxyHasIPv4) << "an IPv4-mapped IPv6 address is no IPv4 address";

    ASSERT_EQ(parse("# nothing\n"), 0);
    EXPECT_FALSE(g_proxyHasIPv4);
    EXPECT_FALSE(g_proxyHasIPv6);
    EXPECT_EQ(g_proxyPort, 0);

    EXPECT_EQ(vell_srv_process_config("/nonexistent/proxy.conf"), -1);
    EXPECT_EQ(vell_srv_process_config(nullptr), -1);
}

// Error lines name the line when the general trace is on.
TEST_F(SrvConfigTest, ErrorLines)
{
    g_debugFlag = 1;
    std::string out;
    EXPECT_EQ(parse("ProxyPort = x\n#" + k99 + "\nProxyIP = y\n", &out), -2);
    EXPECT_NE(out.find(" : get proxy port fail\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" : config line 2 too long\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" : get proxy ip fail\n"), std::string::npos) << out;
}

} // namespace

namespace {

// The relay's entry points refuse what they cannot use, before any socket.
TEST(SrvRelay, ArgumentsAreChecked)
{
    const uint8_t data[22] = {};
    vell_msg dest{};
    EXPECT_EQ(vell_srv_process_message(nullptr), -1);
    EXPECT_EQ(vell_srv_search_node(nullptr), 1);
    EXPECT_EQ(vell_srv_send_req(nullptr, data, 22), -1);
    EXPECT_EQ(vell_srv_send_req(&dest, nullptr, 22), -1);
    EXPECT_EQ(vell_srv_send_req(&dest, data, 0), -1);
    EXPECT_EQ(vell_srv_send_reply(nullptr, data, 22), -1);
    EXPECT_EQ(vell_srv_send_reply(&dest, data, -1), -1);
    dest.peer.ss_family = AF_UNIX;
    testing::internal::CaptureStdout();
    g_debugFlag = 1;
    EXPECT_EQ(vell_srv_send_reply(&dest, data, 22), -2);
    g_debugFlag = 0;
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" : ip address family is not supported\n"), std::string::npos);
    // A datagram shorter than a header, or of another ident, is dropped.
    vell_msg short_msg{};
    uint8_t bytes[4] = {0xDD, 0xFD, 0, 0};
    short_msg.payload = bytes;
    short_msg.length = 4;
    EXPECT_EQ(vell_srv_process_message(&short_msg), 0);
}

// The table of relayed requests that a reply must answer: same form, seq
// and opcode, sent at most 10 seconds before.
TEST(SrvRelay, RepliesMatchRecentRequests)
{
    constexpr long long t0 = 1000000;
    struct Case {
        const char *name;
        int family;
        uint16_t seq, opcode;
        long long now;
        int match;
    } cases[] = {
        {"same request", 4, 7, 0xA1, t0, 1},
        {"a second answer to it", 4, 7, 0xA1, t0 + 1, 1},
        {"10 s later", 4, 7, 0xA1, t0 + VELL_SRV_PENDING_MS, 1},
        {"older than 10 s", 4, 7, 0xA1, t0 + VELL_SRV_PENDING_MS + 1, 0},
        {"before it was sent", 4, 7, 0xA1, t0 - 1, 0},
        {"another seq", 4, 8, 0xA1, t0, 0},
        {"another opcode", 4, 7, 0xA0, t0, 0},
        {"another form", 6, 7, 0xA1, t0, 0},
        {"the IPv6 request", 6, 9, 0xA1, t0, 1},
        {"the IPv6 request, IPv4 form", 4, 9, 0xA1, t0, 0},
    };
    vell_srv_pending_clear();
    vell_srv_pending_add(4, 7, 0xA1, t0);
    vell_srv_pending_add(6, 9, 0xA1, t0);
    for (const auto &c : cases)
        EXPECT_EQ(vell_srv_pending_match(c.family, c.seq, c.opcode, c.now), c.match) << c.name;

    // The same request again renews its time.
    vell_srv_pending_add(4, 7, 0xA1, t0 + 5000);
    EXPECT_EQ(vell_srv_pending_match(4, 7, 0xA1, t0 + 5000 + VELL_SRV_PENDING_MS), 1);
    vell_srv_pending_clear();
    EXPECT_EQ(vell_srv_pending_match(4, 7, 0xA1, t0), 0);
}

// When the table is full the oldest request gives way; expired ones are
// reused first.
TEST(SrvRelay, FullTableReplacesTheOldest)
{
    constexpr long long t0 = 5000000;
    vell_srv_pending_clear();
    for (int i = 0; i < VELL_SRV_PENDING_MAX; i++)
        vell_srv_pending_add(4, static_cast<uint16_t>(100 + i), 0xA1, t0 + i);
    for (int i = 0; i < VELL_SRV_PENDING_MAX; i++)
        EXPECT_EQ(vell_srv_pending_match(4, static_cast<uint16_t>(100 + i), 0xA1, t0 + VELL_SRV_PENDING_MAX), 1) << i;
    vell_srv_pending_add(4, 999, 0xA1, t0 + VELL_SRV_PENDING_MAX);
    const long long now = t0 + VELL_SRV_PENDING_MAX;
    EXPECT_EQ(vell_srv_pending_match(4, 999, 0xA1, now), 1);
    EXPECT_EQ(vell_srv_pending_match(4, 100, 0xA1, now), 0) << "the oldest gave way";
    EXPECT_EQ(vell_srv_pending_match(4, 101, 0xA1, now), 1);

    // Long after, every slot is free again: new requests take expired
    // slots, the remaining live ones stay.
    const long long later = t0 + 3 * VELL_SRV_PENDING_MS;
    vell_srv_pending_add(4, 2000, 0xA1, later - VELL_SRV_PENDING_MS);
    for (int i = 0; i < VELL_SRV_PENDING_MAX - 1; i++)
        vell_srv_pending_add(4, static_cast<uint16_t>(3000 + i), 0xA1, later);
    EXPECT_EQ(vell_srv_pending_match(4, 2000, 0xA1, later), 1);
    for (int i = 0; i < VELL_SRV_PENDING_MAX - 1; i++)
        EXPECT_EQ(vell_srv_pending_match(4, static_cast<uint16_t>(3000 + i), 0xA1, later), 1) << i;
    vell_srv_pending_clear();
}

} // namespace
