// Command line, roles, run state, sequence counter and the start-up that
// ends before any thread or socket exists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fw_fixture.h"
#include "vell.h"
#include "vell_srv.h"

namespace {

const char *kMenu = "velld [-h] [-c] [-s <file>] [-m <file>]\n"
                    "    -h: display this menu.\n"
                    "    -c: client mode only.\n"
                    "    -s: server mode only.\n"
                    "    -m: client / server mixed mode\n"
                    "    <file>: server config file, which contains proxy address\n";

// argv storage for one call.
struct Args {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    Args(std::initializer_list<std::string> w) : Args(std::vector<std::string>(w)) {}
    explicit Args(std::vector<std::string> w) : words(std::move(w))
    {
        for (auto &s : words)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return ptrs.data(); }
};

class StartupTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        g_debugFlag = 0;
        g_role = VELL_ROLE_CLIENT;
        dir = std::filesystem::temp_directory_path() / ("velld-startup-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        g_debugFlag = 0;
        std::filesystem::remove_all(dir);
    }
    std::string write_config(const std::string &text)
    {
        auto p = dir / "proxy.conf";
        std::ofstream(p) << text;
        return p.string();
    }
};

TEST_F(StartupTest, HelpPrintsMenuAndStopsParsing)
{
    Args a{"velld", "-h", "-s", "/nonexistent"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_parse_options(a.argc(), a.argv()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kMenu);
    EXPECT_EQ(g_role, 1) << "-h stops before -s is read";
}

TEST_F(StartupTest, Roles)
{
    std::string good = write_config("ProxyIP = 198.18.0.5\n# proxy port\nProxyPort = 7000\n");
    struct Case {
        std::vector<std::string> opts;
        int status;
        int role;
    } cases[] = {
        {{}, 0, 1},
        {{"-c"}, 0, 1},
        {{"-c", "-s", good}, 0, 2},
        {{"-m", good}, 0, 3},
        {{"-m", good, "-s", good}, 0, 2},
        {{"-s", "/nonexistent/proxy.conf"}, -1, 2},
        {{"-m", "/nonexistent/proxy.conf"}, -2, 3},
        {{"-x", "-c"}, 0, 1},
    };
    for (auto &c : cases) {
        g_role = 1;
        std::vector<std::string> words{"velld"};
        words.insert(words.end(), c.opts.begin(), c.opts.end());
        Args a(words);
        testing::internal::CaptureStdout();
        EXPECT_EQ(vell_parse_options(a.argc(), a.argv()), c.status) << c.opts.size();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_role, c.role);
    }
}

TEST_F(StartupTest, ServerConfigFile)
{
    struct Case {
        const char *text;
        int status;
        int port;
    } cases[] = {
        {"  ProxyIP   =   198.18.0.5  \n# comment\nProxyPort = 7000\n", 0, 7000},
        {"ProxyPort = seven\n", -3, 0},
        {"ProxyPort = 0\n", -3, 0},
        {"ProxyIP = 300.1.1.1\n", -2, 0},
        {"ProxyIPv6 = fe80::zz\n", -4, 0},
        {"Unknown = 1\n\nProxyPort = 62992 # trailing comment\n", 0, 62992},
        {"ProxyIPv6 = 2001:db8::1\n", 0, 0},
    };
    for (auto &c : cases) {
        std::string path = write_config(c.text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(vell_srv_process_config(path.c_str()), c.status) << c.text;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_proxyPort, c.port) << c.text;
    }

    write_config("ProxyIPv6 = 2001:db8::1\nProxyIP = 198.18.0.5\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(vell_srv_process_config((dir / "proxy.conf").c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ProxyIPv6 = 2001:db8::1\nProxyIP = 198.18.0.5\n");
    const uint8_t expect[16] = {198, 18, 0, 5};
    EXPECT_EQ(0, memcmp(g_proxyIP, expect, 16)) << "a later key overwrites the whole address";

    EXPECT_EQ(vell_srv_process_config("/nonexistent/proxy.conf"), -1);
}

TEST_F(StartupTest, RunState)
{
    EXPECT_EQ(vell_run_state(0, 0), 1);
    EXPECT_EQ(vell_run_state(1, 2), -1);
    EXPECT_EQ(vell_run_state(0, 0), 1);
    EXPECT_EQ(vell_run_state(1, 0), 1);
    EXPECT_EQ(vell_run_state(5, 1), 0);
    EXPECT_EQ(vell_run_state(1, 1), 0);
    EXPECT_EQ(vell_run_state(0, 0), 1);
}

TEST_F(StartupTest, SequenceCounterWraps)
{
    g_uiSeqCounter = 0;
    EXPECT_EQ(vell_get_seq_count(), 1);
    EXPECT_EQ(vell_get_seq_count(), 2);
    g_uiSeqCounter = 0xFFFE;
    EXPECT_EQ(vell_get_seq_count(), 0xFFFF);
    EXPECT_EQ(vell_get_seq_count(), 0);
    EXPECT_EQ(vell_get_seq_count(), 1);
    EXPECT_EQ(vell_get_op_number(), 33);
}

TEST_F(StartupTest, EndianDetection)
{
    g_debugFlag = 1;
    testing::internal::CaptureStdout();
    vell_detect_endian();
    std::string out = testing::internal::GetCapturedStdout();
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    EXPECT_EQ(g_iMachEndian, 1);
    EXPECT_EQ(out, "01 00 00 00 -> Little Endian machine\n");
#else
    EXPECT_EQ(g_iMachEndian, 0);
    EXPECT_EQ(out, "00 00 00 01 -> Big Endian machine\n");
#endif
}

// The whole entrance with options that end start-up before sockets,
// threads or timers: it returns 0 after the tear-down.
TEST_F(StartupTest, EntranceEndsEarly)
{
    Args help{"velld", "-h"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_entrance(help.argc(), help.argv()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kMenu);
    EXPECT_LT(vell_get_loop_flag(), 0) << "the failed start-up requested a stop";
    EXPECT_EQ(g_mq, nullptr);

    // The debug switch of the device configuration is read at start.
    DeviceRoot root;
    root.write("etc/velld/vell.conf", "debug = 1\n");
    Args bad{"velld", "-s", "/nonexistent/proxy.conf", "-c"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_entrance(bad.argc(), bad.argv()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Config file : /nonexistent/proxy.conf\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" : open config file fail\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" : process config file fail\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Server mode"), std::string::npos) << "start-up ended before the role was announced";
    EXPECT_EQ(g_iSockfd, 0);
    EXPECT_EQ(g_srvSockfd, 0);
}

} // namespace
