// Hostile traffic against a real daemon: a flood of requests, account
// changes the firmware refuses, names that would break the saved
// configuration.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;
using namespace std::chrono_literals;

namespace {

// A field of /proc/<pid>/status in KiB, or -1.
long status_kib(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// Discovery requests of the given size sent as fast as the socket takes
// them, for the given time; the number sent.
long flood(vc::endpoint &ep, std::chrono::milliseconds how_long, long at_most, size_t size = 1200)
{
    vc::header h;
    h.opcode = 0x00A1;
    const auto dgram = vc::encode(h, std::vector<uint8_t>(size - 22, 0x5A));
    const auto end = std::chrono::steady_clock::now() + how_long;
    long sent = 0;
    while (sent < at_most && std::chrono::steady_clock::now() < end)
        for (int i = 0; i < 64 && sent < at_most; i++)
            sent += ep.send(TestLan::kDeviceIp, vc::kPortRequest, dgram) ? 1 : 0;
    return sent;
}

bool answers_discovery(TestLan &lan, uint16_t seq, std::chrono::milliseconds within)
{
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    vc::header h;
    h.seq = seq;
    h.opcode = 0x00A1;
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end)
        if (vc::request(ep, TestLan::kDeviceIp, h, {}, 500ms))
            return true;
    return false;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

// One worker answers slower than datagrams arrive: the client queue holds
// at most its capacity, the rest is dropped and counted, and the daemon
// keeps answering.
TEST(HardeningE2E, FloodIsBoundedAndCounted)
{
    TestLanOptions o;
    o.vell_conf = "enable = 1\ntimer = 0\ndebug = 0\n";
    TestLan lan(o);
    ASSERT_TRUE(answers_discovery(lan, 1, 3s)) << lan.output();
    const pid_t pid = lan.daemon_pid();
    const long before = status_kib(pid, "VmRSS");
    ASSERT_GT(before, 0);
    long sent = 0;
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, 40000);
        sent = flood(ep, 1500ms, 1000000);
    }
    const long peak = status_kib(pid, "VmHWM");
    EXPECT_GT(sent, 10000);
    // Unbounded, the queue held tens of thousands of 1.3 KiB messages. A
    // sanitizer keeps freed memory aside, so the bound holds only without one.
    if (!std::getenv("VELLD_SANITIZED")) {
        EXPECT_LT(peak - before, 8 * 1024) << "KiB grown under " << sent << " datagrams; before " << before;
    }
    EXPECT_TRUE(answers_discovery(lan, 2, 10s)) << "the backlog drains";

    // With diagnostics on, the drops are reported, at most once a second.
    // Requests without body: the worker's dumps of each reply now outweigh
    // the receive thread's dump of the request, and the queue fills again.
    lan.write_file("etc/velld/vell.conf", "enable = 1\ntimer = 0\ndebug = 1\n");
    std::this_thread::sleep_for(1500ms);
    const auto t0 = std::chrono::steady_clock::now();
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, 40000);
        flood(ep, 1000ms, 200000, 22);
    }
    EXPECT_TRUE(lan.wait_output("queue full: ", 5s));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
    const std::string out = lan.output();
    EXPECT_GE(count(out, "queue full: "), 1u);
    EXPECT_LE(count(out, "queue full: "), static_cast<size_t>(seconds.count()) + 2) << "at most once per second";
    EXPECT_EQ(count(out, "reach max length"), 0u) << "drops are counted, not printed one by one";
    EXPECT_TRUE(answers_discovery(lan, 3, 10s));
}

// An account change the firmware refuses is answered with its error, and
// the old account still logs in; a user name with a line break is refused
// before it reaches the firmware.
TEST(HardeningE2E, RefusedAccountChanges)
{
    struct Case {
        const char *fail;
        std::string name;
        int32_t error_no;
    } cases[] = {
        {"VELLD_FW_FAIL=sal_sys_web_passwd_set", "ops", 65531},
        {"VELLD_FW_FAIL=sal_util_password_encrypt", "ops", 65532},
        {"VELLD_FW_FAIL=", "ops\nusername evil secret x", 65533},
        {"VELLD_FW_FAIL=", "op s", 65533},
    };
    TestLanOptions o;
    o.device_conf = "user = admin\npassword = Adm1n-pw\n";
    o.start = false;
    TestLan lan(o);
    uint16_t seq = 0;
    for (auto &c : cases) {
        lan.set_env({c.fail});
        lan.start_daemon();
        ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
        {
            NetnsGuard in(lan.client_ns());
            vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
            vc::header h;
            h.seq = ++seq;
            h.opcode = 0xA4;
            auto body = vc::credentials("admin", "Adm1n-pw");
            std::vector<uint8_t> fresh(128, 0);
            const std::string name = vc::base64(c.name), pass = vc::base64("N3w-pw");
            std::memcpy(fresh.data(), name.data(), name.size());
            std::memcpy(fresh.data() + 64, pass.data(), pass.size());
            body.insert(body.end(), fresh.begin(), fresh.end());
            auto m = vc::request(ep, TestLan::kDeviceIp, h, body);
            ASSERT_TRUE(m) << c.fail;
            EXPECT_EQ(m->hdr.ret, 1) << c.fail << " " << c.name;
            EXPECT_EQ(static_cast<int32_t>(vc::le32(m->body.data())), c.error_no) << c.fail << " " << c.name;

            auto verify = [&](const std::string &u, const std::string &p) {
                h.seq = ++seq;
                h.opcode = 0xA3;
                auto r = vc::request(ep, TestLan::kDeviceIp, h, vc::credentials(u, p));
                return r ? r->hdr.ret : -1;
            };
            EXPECT_EQ(verify("admin", "Adm1n-pw"), 0) << c.fail << ": the old account still logs in";
            EXPECT_EQ(verify(c.name, "N3w-pw"), 2) << c.fail;
        }
        ASSERT_EQ(lan.stop_daemon(), 0);
        EXPECT_EQ(lan.read_file("mnt/startup-config").find("evil"), std::string::npos);
    }
}

} // namespace
