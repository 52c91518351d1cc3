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
        int family;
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
        {"ProxyIP = 198.18.0.5\nProxyIPv6 = 2001:2::5\n", 0, 0, 6, "ProxyIP = 198.18.0.5\nProxyIPv6 = 2001:2::5\n"},
        {"ProxyIPv6 = 2001:2::5\nProxyIP = 198.18.0.5\n", 0, 0, 4, "ProxyIPv6 = 2001:2::5\nProxyIP = 198.18.0.5\n"},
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
        EXPECT_EQ(g_proxyFamily, c.family) << c.text;
        if (c.echo) {
            EXPECT_EQ(out, c.echo) << c.text;
        }
    }
}

TEST_F(SrvConfigTest, AddressesAreStoredWhole)
{
    ASSERT_EQ(parse("ProxyIPv6 = 2001:2::5\nProxyIP = 198.18.0.5\n"), 0);
    const uint8_t v4[16] = {198, 18, 0, 5};
    EXPECT_EQ(0, std::memcmp(g_proxyIP, v4, 16)) << "a later key overwrites the whole address";

    ASSERT_EQ(parse("ProxyIP = 198.18.0.5\nProxyIPv6 = 2001:2::5\n"), 0);
    const uint8_t v6[16] = {0x20, 0x01, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
    EXPECT_EQ(0, std::memcmp(g_proxyIP, v6, 16));

    // A new file starts from nothing.
    ASSERT_EQ(parse("# nothing\n"), 0);
    const uint8_t none[16] = {};
    EXPECT_EQ(0, std::memcmp(g_proxyIP, none, 16));
    EXPECT_EQ(g_proxyFamily, 0);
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

} // namespace
