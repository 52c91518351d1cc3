// Start-up of a real daemon: sockets, interface list, tear-down.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testlan.h"

namespace {

std::string if_line(int position, int index, const char *mac_colon)
{
    unsigned m[6];
    std::sscanf(mac_colon, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
    char line[128];
    std::snprintf(line, sizeof(line), "IF %d (index %d):  %02X  %02X  %02X  %02X  %02X  %02X \n", position, index, m[0],
                  m[1], m[2], m[3], m[4], m[5]);
    return line;
}

TEST(StartupE2E, InterfaceListHoldsTheVethAndNotLoopback)
{
    TestLan lan;
    ASSERT_TRUE(lan.wait_output("--------------------\n")) << lan.output();
    std::string out = lan.output();
    EXPECT_NE(out.find("Client mode\n"), std::string::npos);
    EXPECT_NE(out.find("Create IPv4 socket for Client mode\n"), std::string::npos);
    auto begin = out.find("----- IF list: -----\n");
    auto end = out.find("--------------------\n", begin);
    ASSERT_NE(begin, std::string::npos) << out;
    std::string list = out.substr(begin, end - begin);
    EXPECT_EQ(list, "----- IF list: -----\n" + if_line(0, lan.device_ifindex(), TestLan::kDeviceMac)) << out;

    // The emulated firmware's platform trace names the interface too.
    EXPECT_NE(out.find("\n  IF name: " + lan.device_if() + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("IF name: lo\n"), std::string::npos);

    EXPECT_TRUE(lan.daemon_running());
    EXPECT_EQ(lan.stop_daemon(), 0) << "SIGTERM runs the tear-down and exits 0";
}

// A port already taken without address reuse: start-up fails after both
// sockets were tried, and the process still exits 0.
TEST(StartupE2E, BusyPortEndsStartUp)
{
    TestLanOptions opts;
    opts.start = false;
    TestLan lan(opts);
    // Port 62976 of the device namespace, taken without address reuse.
    int blocker = -1;
    {
        NetnsGuard in(lan.device_ns());
        blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(62976);
        ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    }
    lan.start_daemon();
    EXPECT_TRUE(lan.wait_output(" : init socket fail\n")) << lan.output();
    // The number is the daemon's own C library's EADDRINUSE: 98 on x86, 125
    // on the MIPS device (the big-endian build, which says so first).
    const bool mips = lan.output().rfind("00 00 00 01 -> Big Endian machine\n", 0) == 0;
    EXPECT_TRUE(lan.wait_output(mips ? "v4 socket bind err (125)\n" : "v4 socket bind err (98)\n")) << lan.output();
    for (int i = 0; i < 100 && lan.daemon_running(); i++)
        usleep(50 * 1000);
    EXPECT_FALSE(lan.daemon_running());
    close(blocker);
}

} // namespace
