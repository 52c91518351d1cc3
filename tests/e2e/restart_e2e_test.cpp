// Reboot, reset and factory reset against a real daemon that really
// restarts: it re-executes itself in its namespace and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

const vc::mac_t kDeviceMac = {0x02, 0x00, 0xC6, 0x12, 0x00, 0x01};
constexpr uint16_t kReboot = 0x0103, kReset = 0x00AA, kFactoryReset = 0x00AB;
constexpr uint16_t kTargetOne = 0x7777;

TestLanOptions restart_options(std::vector<std::string> env = {}, const std::string &profile = "")
{
    TestLanOptions o;
    o.device_conf = "system_name = Factory-Sw\nuser = admin\npassword = Adm1n-pw\n" + profile;
    o.resolv_conf = "nameserver 198.18.0.53\n";
    o.env = std::move(env);
    return o;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

// The request body: credentials and the delay; extra bytes after them.
std::vector<uint8_t> restart_body(uint32_t delay, const std::string &password = "Adm1n-pw", size_t extra = 0)
{
    std::vector<uint8_t> b = vc::credentials("admin", password);
    vc::put_le32(b, delay);
    b.resize(b.size() + extra, 0xEE);
    return b;
}

// A body cut short.
std::vector<uint8_t> truncated(std::vector<uint8_t> body, size_t size)
{
    body.resize(size);
    return body;
}

// The execution status of a reply: only the wait timer is set.
std::vector<uint8_t> status_body(uint32_t wait_timer)
{
    std::vector<uint8_t> body(8, 0);
    vc::put_le32(body, wait_timer);
    body.resize(16, 0);
    return body;
}

class RestartE2E : public ::testing::Test {
protected:
    std::unique_ptr<TestLan> lan;
    uint16_t seq = 0;

    void start(std::vector<std::string> env = {}, const std::string &profile = "")
    {
        lan = std::make_unique<TestLan>(restart_options(std::move(env), profile));
        ASSERT_TRUE(wait_starts(1)) << lan->output();
    }

    // How often the daemon has come up, by its start-up trace.
    int starts() const
    {
        const std::string out = lan->output();
        int n = 0;
        for (size_t pos = out.find("Recv thread runs\n"); pos != std::string::npos;
             pos = out.find("Recv thread runs\n", pos + 1))
            n++;
        return n;
    }

    bool wait_starts(int n, std::chrono::milliseconds timeout = 5s) const
    {
        const auto end = steady::now() + timeout;
        while (starts() < n && steady::now() < end)
            std::this_thread::sleep_for(20ms);
        return starts() >= n;
    }

    vc::header req(uint16_t opcode, uint16_t target = 0)
    {
        vc::header h;
        h.seq = ++seq;
        h.opcode = opcode;
        h.ret = target;
        if (target == kTargetOne)
            h.mac = kDeviceMac;
        return h;
    }

    std::optional<vc::message> ask(uint16_t opcode, const std::vector<uint8_t> &body, uint16_t target = 0)
    {
        NetnsGuard in(lan->client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        return vc::request(ep, TestLan::kDeviceIp, req(opcode, target), body);
    }

    // Sends a request and returns every datagram that arrives in the window.
    std::vector<vc::message> send_collect(uint16_t opcode, const std::vector<uint8_t> &body, uint16_t target,
                                          std::chrono::milliseconds window)
    {
        NetnsGuard in(lan->client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        EXPECT_TRUE(ep.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(req(opcode, target), body)));
        return ep.collect(window);
    }

    // Asserts the whole reply datagram.
    void expect_reply(const std::optional<vc::message> &m, uint16_t opcode, uint16_t ret, uint32_t wait_timer)
    {
        ASSERT_TRUE(m) << lan->output();
        vc::header h;
        h.ident = vc::kIdentReply;
        h.seq = m->hdr.seq;
        h.opcode = opcode;
        h.mac = kDeviceMac;
        h.ip = m->hdr.ip;
        h.ret = ret;
        EXPECT_EQ(m->raw, vc::encode(h, status_body(wait_timer)));
        EXPECT_EQ(m->raw.size(), 38u);
        EXPECT_EQ(std::vector<uint8_t>(m->raw.begin() + 12, m->raw.begin() + 16),
                  (std::vector<uint8_t>{198, 18, 0, 1}));
    }

    std::optional<vc::message> discovery() { return ask(0xA1, {}); }

    // Discovery's system name, mask, gateway and first DNS server.
    struct identity {
        std::string name;
        std::vector<uint8_t> mask, gateway, dns;
    };
    identity who()
    {
        auto d = discovery();
        EXPECT_TRUE(d) << lan->output();
        if (!d || d->body.size() < 293)
            return {};
        auto bytes = [&](size_t off) { return std::vector<uint8_t>(d->body.begin() + off, d->body.begin() + off + 4); };
        return {vc::text(d->body, 204, 64), bytes(276), bytes(280), bytes(284)};
    }

    // The descriptors the daemon holds, at their fewest over a few looks
    // (sends and the configuration poll hold one briefly).
    size_t descriptors()
    {
        size_t fewest = SIZE_MAX;
        const std::string dir = "/proc/" + std::to_string(lan->daemon_pid()) + "/fd";
        for (int i = 0; i < 5; i++) {
            size_t n = 0;
            std::error_code ec;
            for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
                 it.increment(ec))
                n++;
            fewest = std::min(fewest, n);
            std::this_thread::sleep_for(50ms);
        }
        return fewest;
    }

    std::vector<uint8_t> typed(uint8_t type, const std::vector<uint8_t> &data)
    {
        std::vector<uint8_t> b = vc::credentials("admin", "Adm1n-pw");
        b.push_back(type);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

// Another device's report, so that the neighbour table holds one entry.
void send_neighbor_report(TestLan &lan)
{
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    std::vector<uint8_t> b(295, 0);
    std::snprintf(reinterpret_cast<char *>(b.data()), 64, "Cam-1");
    std::snprintf(reinterpret_cast<char *>(b.data() + 64), 32, "Network camera");
    const uint8_t mac[6] = {0x02, 0xAA, 0, 0, 0, 1};
    std::copy(mac, mac + 6, b.begin() + 128);
    vc::header h;
    h.ident = vc::kIdentReport;
    h.opcode = 0x00A0;
    std::copy(mac, mac + 6, h.mac.begin());
    ASSERT_TRUE(ep.send("255.255.255.255", vc::kPortRequest, vc::encode(h, b)));
}

TEST_F(RestartE2E, DelayedRebootRepliesAtOnceAndRestartsLaterOnce)
{
    start();
    const pid_t pid = lan->daemon_pid();
    send_neighbor_report(*lan);
    std::this_thread::sleep_for(200ms);
    auto n = ask(0xD0, {});
    ASSERT_TRUE(n);
    ASSERT_EQ(n->body[0], 1) << "one neighbour before the restart";

    // A first delayed request, replaced by a second with a longer delay: the
    // restart follows the second (4 s; the first would have come at 2 s).
    NetnsGuard in(lan->client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    expect_reply(vc::request(ep, TestLan::kDeviceIp, req(kReboot), restart_body(2)), kReboot, 0, 90000);
    const auto second = steady::now();
    auto m = vc::request(ep, TestLan::kDeviceIp, req(kReboot), restart_body(4));
    expect_reply(m, kReboot, 0, 90000);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::vector<uint8_t>(m->body.begin() + 8, m->body.begin() + 12),
              (std::vector<uint8_t>{0x90, 0x5F, 0x01, 0x00}));

    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(starts(), 1) << "the first request was replaced";
    ASSERT_TRUE(wait_starts(2, 4s)) << lan->output();
    const double after = std::chrono::duration<double>(steady::now() - second).count();
    EXPECT_GE(after, 3.0);
    EXPECT_LE(after, 5.5);
    EXPECT_TRUE(ep.collect(500ms).empty()) << "the re-run sends no reply";
    EXPECT_EQ(lan->daemon_pid(), pid);
    EXPECT_TRUE(lan->daemon_running());
    EXPECT_EQ(lan->read_file("var/log/firmware.log"), "cmd_conf_startupConfig_save\nsal_sys_reboot\n");

    auto d = vc::request(ep, TestLan::kDeviceIp, req(0xA1), {});
    ASSERT_TRUE(d) << lan->output();
    n = vc::request(ep, TestLan::kDeviceIp, req(0xD0), {});
    ASSERT_TRUE(n);
    EXPECT_EQ(n->body[0], 0) << "the neighbour table starts empty";
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(starts(), 2) << "one restart only";
}

TEST_F(RestartE2E, ResetKeepsAddressingFactoryResetDoesNotAndNoDescriptorLeaks)
{
    start();
    const pid_t pid = lan->daemon_pid();
    const size_t fresh = descriptors();

    // A name and addressing of the user's.
    std::vector<uint8_t> name(64, 0);
    std::memcpy(name.data(), "Edge-42", 7);
    auto m = ask(0xE3, typed(0, name));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->hdr.ret, 0);
    m = ask(0xE1, typed(0, {0, 198, 18, 3, 3, 255, 255, 252, 0, 198, 18, 0, 254}));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->hdr.ret, 0);
    // Discovery shows the interface's own address; the device's setting is
    // in its startup configuration.
    const std::string address = "ip address 198.18.3.3 255.255.252.0\n";
    const std::vector<uint8_t> mask = {255, 255, 252, 0}, gw = {198, 18, 0, 254};
    identity before = who();
    ASSERT_EQ(before.name, "Edge-42");
    ASSERT_EQ(before.mask, mask);
    ASSERT_EQ(before.dns, (std::vector<uint8_t>{198, 18, 0, 53}));

    // Reset at once, target mode 0: no reply at all, then the restart.
    EXPECT_TRUE(send_collect(kReset, restart_body(0), 0, 1000ms).empty());
    ASSERT_TRUE(wait_starts(2)) << lan->output();
    identity after = who();
    EXPECT_EQ(after.name, "Factory-Sw");
    EXPECT_EQ(after.mask, mask);
    EXPECT_EQ(after.gateway, gw);
    EXPECT_EQ(after.dns, (std::vector<uint8_t>{0, 0, 0, 0})) << "DNS servers are not IP settings: the factory has none";
    EXPECT_FALSE(std::filesystem::exists(lan->root() / "mnt/usr-default"));
    EXPECT_NE(lan->read_file("mnt/startup-config").find(address), std::string::npos);

    // A plain restart at once, one device targeted: the reply comes first.
    auto got = send_collect(kReboot, restart_body(0), kTargetOne, 1000ms);
    ASSERT_EQ(got.size(), 1u);
    expect_reply(got[0], kReboot, 0, 90000);
    ASSERT_TRUE(wait_starts(3)) << lan->output();
    after = who();
    EXPECT_EQ(after.name, "Factory-Sw");
    EXPECT_EQ(after.mask, mask) << "kept across a later restart";
    EXPECT_EQ(after.gateway, gw);
    EXPECT_NE(lan->read_file("mnt/startup-config").find(address), std::string::npos);

    // Factory reset, one device targeted: reply, restart, factory addressing.
    got = send_collect(kFactoryReset, restart_body(0), kTargetOne, 1000ms);
    ASSERT_EQ(got.size(), 1u);
    expect_reply(got[0], kFactoryReset, 0, 0);
    ASSERT_TRUE(wait_starts(4)) << lan->output();
    after = who();
    EXPECT_EQ(after.name, "Factory-Sw");
    EXPECT_EQ(after.mask, (std::vector<uint8_t>{255, 255, 255, 0}));
    EXPECT_EQ(after.gateway, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_NE(lan->read_file("mnt/startup-config").find("ip address 0.0.0.0 255.255.255.0\n"), std::string::npos);

    EXPECT_EQ(lan->daemon_pid(), pid);
    EXPECT_LE(descriptors(), fresh) << "three restarts leak no descriptor";
    const std::string journal = lan->read_file("var/log/firmware.log");
    EXPECT_NE(journal.find("sal_sys_restore_defaults\ncmd_sys_ip_save\nsal_sys_reboot\n"
                           "cmd_conf_startupConfig_save\nsal_sys_reboot\n"
                           "sal_sys_restore_defaults\nsal_sys_reboot\n"),
              std::string::npos)
        << journal;
}

TEST_F(RestartE2E, RefusedRequestsRestartNothing)
{
    start();
    const pid_t pid = lan->daemon_pid();
    struct Case {
        uint16_t opcode;
        std::vector<uint8_t> body;
        uint16_t ret;
        uint32_t wait_timer;
    } cases[] = {
        {kReset, restart_body(0, "Adm1n-pw", 4), 2, 0},
        {kFactoryReset, restart_body(0, "Adm1n-pw", 4), 2, 0},
        {kReset, truncated(restart_body(0), 131), 2, 0},
        {kReboot, truncated(restart_body(0), 131), 2, 0},
        {kReboot, {}, 2, 0},
        {kReboot, restart_body(0, "wrong"), 2, 0},
        {kReset, restart_body(5, "wrong"), 2, 0},
        {kReboot, restart_body(0x80000000u), 1, 90000},
        {kReset, restart_body(0xFFFFFFFFu), 1, 0},
        {kFactoryReset, restart_body(0x80000000u), 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("opcode " + std::to_string(c.opcode) + " body " + std::to_string(c.body.size()));
        expect_reply(ask(c.opcode, c.body), c.opcode, c.ret, c.wait_timer);
    }

    // A 136-byte reboot is accepted (bytes 132 to 135 ignored); when its
    // alarm comes, the password has changed: the re-run is refused and its
    // reply goes nowhere.
    expect_reply(ask(kReboot, restart_body(2, "Adm1n-pw", 4)), kReboot, 0, 90000);
    std::vector<uint8_t> change = vc::credentials("admin", "Adm1n-pw");
    std::vector<uint8_t> account(128, 0);
    const std::string u = vc::base64("admin"), p = vc::base64("N3w-pw");
    std::memcpy(account.data(), u.data(), u.size());
    std::memcpy(account.data() + 64, p.data(), p.size());
    change.insert(change.end(), account.begin(), account.end());
    auto m = ask(0xA4, change);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->hdr.ret, 0);
    {
        NetnsGuard in(lan->client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        EXPECT_TRUE(ep.collect(3000ms).empty());
    }
    EXPECT_EQ(starts(), 1) << lan->output();
    EXPECT_EQ(lan->daemon_pid(), pid);
    EXPECT_TRUE(lan->daemon_running());
    EXPECT_NE(lan->output().find("alrm_queue : Alarm is up (0)\n"), std::string::npos);
    EXPECT_EQ(lan->read_file("var/log/firmware.log").find("sal_sys_reboot"), std::string::npos);
}

TEST_F(RestartE2E, AFailingRestartIsAnsweredAndTheDeviceRunsOn)
{
    start({"VELLD_FW_FAIL=sal_sys_reboot"});
    // Without target mode this failure is the only reply.
    auto got = send_collect(kReboot, restart_body(0), 0, 1000ms);
    ASSERT_EQ(got.size(), 1u) << lan->output();
    expect_reply(got[0], kReboot, 1, 90000);
    // With it, the acceptance goes first and the failure follows.
    got = send_collect(kReset, restart_body(0), kTargetOne, 1000ms);
    ASSERT_EQ(got.size(), 2u) << lan->output();
    expect_reply(got[0], kReset, 0, 0);
    expect_reply(got[1], kReset, 1, 0);
    EXPECT_NE(lan->output().find("set reset fail (error -1)\n"), std::string::npos);
    EXPECT_TRUE(discovery());
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(lan->daemon_running());
}

// A restart boots for the profile's boot_seconds: the immediate reply goes
// out, then nothing answers until the boot is over; the boot is marked in
// var/run/booting meanwhile. Every kind of restart takes it; a cold start
// does not.
TEST_F(RestartE2E, RestartsTakeTheProfilesBootTime)
{
    start({}, "boot_seconds = 3\n");
    ASSERT_TRUE(discovery()) << "a cold start answers at once";
    const pid_t pid = lan->daemon_pid();
    const std::filesystem::path mark = lan->root() / "var/run/booting";
    const std::pair<uint16_t, uint32_t> kinds[] = {{kReboot, 90000}, {kReset, 0}, {kFactoryReset, 0}};
    int n = 1;
    for (const auto &[opcode, wait_timer] : kinds) {
        SCOPED_TRACE("opcode " + std::to_string(opcode));
        NetnsGuard in(lan->client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        ASSERT_TRUE(ep.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(req(opcode, kTargetOne), restart_body(0))));
        const auto sent = steady::now();
        auto got = ep.collect(300ms);
        ASSERT_EQ(got.size(), 1u) << "the reply the request asks for";
        expect_reply(got[0], opcode, 0, wait_timer);
        // Probes until the first answer, at most 20 s.
        bool marked = false;
        std::optional<vc::message> answer;
        while (!answer && steady::now() - sent < 20s) {
            marked = marked || std::filesystem::exists(mark);
            answer = vc::request(ep, TestLan::kDeviceIp, req(0xA1), {});
        }
        const auto silent = steady::now() - sent;
        ASSERT_TRUE(answer) << lan->output();
        EXPECT_GE(silent, 3s);
        EXPECT_TRUE(marked) << "var/run/booting while booting";
        EXPECT_FALSE(std::filesystem::exists(mark)) << "and gone after";
        EXPECT_EQ(starts(), ++n);
        EXPECT_EQ(lan->daemon_pid(), pid);
    }
    const std::string journal = lan->read_file("var/log/firmware.log");
    EXPECT_EQ(count_of(journal, "sal_sys_reboot boot 3 s\n"), 3u) << journal;
}

// A test rig whose daemon runs under an emulator names it in VELLD_EMULATOR:
// a restart re-executes the daemon through it, with the program's own path
// and the original arguments, and the device comes back in the same
// process. Here a pass-through "emulator" that notes each call. (A cross
// build's own emulator, tests/mips/mips-emu, takes this place there.)
TEST_F(RestartE2E, RestartRunsThroughTheEmulatorTheRigNames)
{
    if (std::getenv("VELLD_UNDER_TEST"))
        GTEST_SKIP() << "the daemon under test brings its own emulator";
    TestLanOptions o = restart_options();
    o.start = false;
    o.args = {"-c"};
    lan = std::make_unique<TestLan>(o);
    const std::filesystem::path emulator = lan->root() / "emulator";
    {
        std::ofstream(emulator) << "#!/bin/sh\nprintf '%s|' \"$@\" >>\"$VELLD_ROOT/emulator.log\"\necho >>\"$VELLD_ROOT/emulator.log\"\n"
                                   "exec \"$@\"\n";
    }
    std::filesystem::permissions(emulator, std::filesystem::perms::owner_all);
    lan->set_env({"VELLD_EMULATOR=" + emulator.string()});
    lan->start_daemon();
    ASSERT_TRUE(wait_starts(1)) << lan->output();
    const pid_t pid = lan->daemon_pid();
    for (int n = 2; n <= 3; n++) {
        expect_reply(ask(kReboot, restart_body(0), kTargetOne), kReboot, 0, 90000);
        ASSERT_TRUE(wait_starts(n)) << lan->output();
        ASSERT_TRUE(discovery()) << lan->output();
    }
    const std::string self = std::filesystem::canonical(velld_binary()).string();
    EXPECT_EQ(lan->read_file("emulator.log"), self + "|-c|\n" + self + "|-c|\n");
    EXPECT_EQ(lan->daemon_pid(), pid);
    EXPECT_TRUE(lan->daemon_running());
}

// SIGTERM while booting stops the device at once, leaving no mark.
TEST_F(RestartE2E, StopDuringTheBoot)
{
    start({}, "boot_seconds = 60\n");
    EXPECT_TRUE(send_collect(kReboot, restart_body(0), 0, 500ms).empty());
    const std::filesystem::path mark = lan->root() / "var/run/booting";
    for (int i = 0; i < 100 && !std::filesystem::exists(mark); i++)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(std::filesystem::exists(mark)) << lan->output();
    const long until = std::stol(lan->read_file("var/run/booting"));
    EXPECT_GE(until, static_cast<long>(std::time(nullptr)) + 55);
    EXPECT_EQ(lan->stop_daemon(3s), 0);
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_EQ(starts(), 1);
}

} // namespace
