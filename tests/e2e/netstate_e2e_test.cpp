// The addresses and DNS servers a discovery answers are read ahead of the
// requests, not by them: a real daemon must still answer every change, the
// address one at once (the kernel announces it), a DNS change of its own at
// once, and resolv.conf changed behind its back within the configuration
// poll's second.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testlan.h"
#include "vell_client.h"
#include "vell_ops.h"

namespace vc = vell_client;
using namespace std::chrono_literals;

namespace {

using bytes = std::vector<uint8_t>;

TestLanOptions netstate_options()
{
    TestLanOptions o;
    o.resolv_conf = "nameserver 198.18.0.53\nnameserver 198.18.0.54\n";
    return o;
}

// What one discovery says, as raw bytes: the header's address and the
// body's address and DNS servers.
struct Seen {
    bytes header_ip, body_ip, dns1, dns2;
};

std::optional<Seen> discover(TestLan &lan, uint16_t seq)
{
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    vc::header h;
    h.seq = seq;
    h.opcode = 0x00A1;
    auto m = vc::request(ep, "255.255.255.255", h, {});
    if (!m || m->raw.size() != 505)
        return std::nullopt;
    const auto at = [&](size_t off) { return bytes(m->raw.begin() + off, m->raw.begin() + off + 4); };
    return Seen{at(12), at(22 + 268), at(22 + 284), at(22 + 288)};
}

class NetstateE2E : public ::testing::Test {
protected:
    TestLan lan{netstate_options()};
    uint16_t seq = 0;

    void SetUp() override { ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output(); }
};

// The interface's address changes from outside the daemon: the very next
// discovery carries the new one, in the header and in the body.
TEST_F(NetstateE2E, AddressChangeShowsInTheNextReply)
{
    auto before = discover(lan, ++seq);
    ASSERT_TRUE(before) << lan.output();
    EXPECT_EQ(before->header_ip, (bytes{198, 18, 0, 1}));
    EXPECT_EQ(before->body_ip, (bytes{198, 18, 0, 1}));

    const struct {
        const char *address;
        bytes wire;
    } moves[] = {{"198.18.0.21/24", {198, 18, 0, 21}}, {"198.18.0.22/24", {198, 18, 0, 22}},
                 {"198.18.0.1/24", {198, 18, 0, 1}}};
    for (const auto &mv : moves) {
        SCOPED_TRACE(mv.address);
        ASSERT_EQ(TestLan::run_in(lan.device_ns(), {"ip", "addr", "flush", "dev", lan.device_if()}), 0);
        ASSERT_EQ(TestLan::run_in(lan.device_ns(), {"ip", "addr", "add", mv.address, "dev", lan.device_if()}), 0);
        auto now = discover(lan, ++seq);
        ASSERT_TRUE(now) << lan.output();
        EXPECT_EQ(now->header_ip, mv.wire);
        EXPECT_EQ(now->body_ip, mv.wire);
    }
}

// A DNS setting of the device's own is answered by the next discovery.
TEST_F(NetstateE2E, OwnDnsSettingShowsAtOnce)
{
    const struct {
        vc::ipv4_t primary, secondary;
    } rows[] = {{{198, 18, 0, 71}, {198, 18, 0, 72}}, {{198, 18, 0, 73}, {0, 0, 0, 0}}};
    for (const auto &r : rows) {
        {
            NetnsGuard in(lan.client_ns());
            vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
            vc::header h;
            h.seq = ++seq;
            h.opcode = vc::op::kSetIpv4;
            auto m = vc::request(ep, TestLan::kDeviceIp, h,
                                 vc::body_set_dns(vc::credentials("admin", "admin"), true, r.primary, r.secondary));
            ASSERT_TRUE(m && m->hdr.ret == 0) << lan.output();
        }
        auto now = discover(lan, ++seq);
        ASSERT_TRUE(now) << lan.output();
        EXPECT_EQ(now->dns1, bytes(r.primary.begin(), r.primary.end()));
        // A secondary of 0.0.0.0 is none: the getter answers 0.0.0.0.
        EXPECT_EQ(now->dns2, bytes(r.secondary.begin(), r.secondary.end()));
    }
}

// resolv.conf rewritten by someone else: the answer follows within about a
// second (the configuration poll), not at the request.
TEST_F(NetstateE2E, OutsideResolvConfChangeShowsWithinThePoll)
{
    auto before = discover(lan, ++seq);
    ASSERT_TRUE(before) << lan.output();
    EXPECT_EQ(before->dns1, (bytes{198, 18, 0, 53}));
    EXPECT_EQ(before->dns2, (bytes{198, 18, 0, 54}));

    const struct {
        std::string text;
        bytes dns1, dns2;
    } rows[] = {{"nameserver 198.18.0.81\nnameserver 198.18.0.82\n", {198, 18, 0, 81}, {198, 18, 0, 82}},
                {"search lan\n", {0, 0, 0, 0}, {0, 0, 0, 0}},
                {"nameserver 198.18.0.83\n", {198, 18, 0, 83}, {0, 0, 0, 0}}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        lan.write_file("etc/resolv.conf", r.text);
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<Seen> now;
        while (std::chrono::steady_clock::now() - t0 < 5s) {
            now = discover(lan, ++seq);
            if (now && now->dns1 == r.dns1 && now->dns2 == r.dns2)
                break;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(now) << lan.output();
        EXPECT_EQ(now->dns1, r.dns1);
        EXPECT_EQ(now->dns2, r.dns2);
    }
}

} // namespace
