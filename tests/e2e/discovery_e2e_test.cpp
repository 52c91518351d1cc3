// The request path end to end: discovery, the pre-filter, dispatch and the
// general report, against a real daemon over a veth pair.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;

namespace {

// Runs a daemon inside a TestLan and checks, over UDP sockets in the client's network namespace,
// which requests it answers and what bytes come back. The DiscoveryE2E tests share one
// configuration, whose values reappear as the expected strings and addresses, while the
// per-interface test builds a LAN for each of its cases. Each test waits for the daemon's receive
// thread, enters the client namespace, opens its endpoints and only then sends. Replies are
// matched by sequence number or counted on the reply port; reports are picked out on the request
// port by their ident.
const vc::mac_t kDeviceMac = {0x02, 0x00, 0xC6, 0x12, 0x00, 0x01};

// The tests below compare replies with these literals, so a value changed here has to change in
// the assertions too. The nameserver order matters as well: both addresses are expected in this
// order in the reply body.
TestLanOptions discovery_options()
{
    TestLanOptions o;
    o.device_conf = "model = VS-24\nfirmware = 3.0.2\nhardware = C1\nserial = SN-777\nsystem_name = Rack-A\n"
                    "netmask = 255.255.255.0\ngateway = 198.18.0.254\n";
    o.resolv_conf = "nameserver 198.18.0.53\nnameserver 198.18.0.54\n";
    return o;
}

// Asks the device for its own report and returns the reports heard on the
// report port within a short window.
std::vector<vc::message> trigger_reports(vc::endpoint &ep, vc::endpoint &reports, uint16_t seq)
{
    vc::header h;
    h.seq = seq;
    h.opcode = 0x00A0;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
    // does not compile in a function that returns a vector.
    EXPECT_TRUE(ep.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(h, {})));
    std::vector<vc::message> own;
    // The ident filter drops whatever else arrives on this port. The whole window is collected
    // instead of stopping at the first hit, so that a surplus report shows up in the caller's
    // count.
    for (auto &m : reports.collect(std::chrono::milliseconds(800)))
        if (m.hdr.ident == vc::kIdentReport)
            own.push_back(std::move(m));
    return own;
}

class DiscoveryE2E : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each one gets its own LAN and daemon,
    // with no state carried over.
    TestLan lan{discovery_options()};

    // A UDP datagram sent before the daemon listens would simply be lost, hence the wait. A fatal
    // failure here makes gtest skip the test body.
    void SetUp() override { ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output(); }

    static vc::header discovery(uint16_t seq)
    {
        vc::header h;
        h.seq = seq;
        h.opcode = 0x00A1;
        return h;
    }
};

TEST_F(DiscoveryE2E, ReplyCarriesTheDescription)
{
    // A socket belongs to the namespace it was created in, so the guard has to come before the
    // endpoints.
    NetnsGuard in(lan.client_ns());
    vc::endpoint replies(TestLan::kClientIp, vc::kPortReply);
    // Sent from another port: the reply still goes to 62992.
    vc::endpoint sender(TestLan::kClientIp, 5000);
    ASSERT_TRUE(sender.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(discovery(0x1234), {})));
    auto m = replies.receive(std::chrono::seconds(3));
    ASSERT_TRUE(m) << lan.output();
    const auto &raw = m->raw;
    // Fatal, since the fixed offsets below would read past the end of a shorter reply. 505 is the
    // 22-byte header plus a 483-byte body.
    ASSERT_EQ(raw.size(), 505u);
    EXPECT_EQ(inet_ntoa(m->from.sin_addr), std::string(TestLan::kDeviceIp));
    EXPECT_TRUE(lan.wait_output("SENDTO 198.18.0.2 62992, through if (index " + std::to_string(lan.device_ifindex()) +
                                ")\n"))
        << lan.output();

    // Header fields are little-endian: sequence 0x1234 appears as 34 12, and the closing E3 01 is
    // 0x01E3 = 483, the body length. The device's own MAC starts at offset 6 and its IPv4 address
    // at offset 12.
    const std::vector<uint8_t> head = {0xEE, 0xFE, 0x34, 0x12, 0xA1, 0x00, 0x02, 0x00, 0xC6, 0x12, 0x00,
                                       0x01, 198,  18,   0,    1,    0x00, 0x00, 0x02, 0x00, 0xE3, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 22), head);

    const auto &b = m->body;
    EXPECT_EQ(vc::text(b, 0, 64), "");
    EXPECT_EQ(vc::text(b, 128, 32), "VS-24");
    EXPECT_EQ(vc::text(b, 160, 32), "3.0.2");
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 192, b.begin() + 198), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 198, b.begin() + 204), std::vector<uint8_t>(kDeviceMac.begin(), kDeviceMac.end()));
    EXPECT_EQ(vc::text(b, 204, 64), "Rack-A");
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 268, b.begin() + 272), (std::vector<uint8_t>{198, 18, 0, 1}));
    EXPECT_EQ(b[272], 0x50);
    EXPECT_EQ(b[273], 0x00);
    EXPECT_EQ(b[274], 0x00);
    // Four addresses back to back: netmask and gateway from device_conf, then the two nameservers
    // from resolv_conf.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 276, b.begin() + 292),
              (std::vector<uint8_t>{255, 255, 255, 0, 198, 18, 0, 254, 198, 18, 0, 53, 198, 18, 0, 54}));
    EXPECT_EQ(b[292], 0);
    EXPECT_EQ(vc::text(b, 312, 32), "Switch");
    EXPECT_EQ(vc::text(b, 344, 32), "C1");
    EXPECT_EQ(vc::text(b, 376, 32), "SN-777");
    // Compared as raw bytes so that the zero padding after the name is checked too.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 408, b.begin() + 416),
              (std::vector<uint8_t>{'L', 'A', 'N', '1', 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 416, b.end()), std::vector<uint8_t>(67, 0));
}

TEST_F(DiscoveryE2E, Ipv6FormIsAnsweredInTheIpv6Form)
{
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    vc::header h = discovery(7);
    h.ident = vc::kIdentRequest6;
    h.ip.fill(0);
    auto m = vc::request(ep, TestLan::kDeviceIp, h, {});
    ASSERT_TRUE(m) << lan.output();
    // A 16-byte address in place of the 4-byte one grows the header from 22 to 34 bytes; the body
    // stays at 483, and 34 + 483 = 517.
    ASSERT_EQ(m->raw.size(), 517u);
    EXPECT_EQ(m->raw[0], 0xEE);
    EXPECT_EQ(m->raw[1], 0x0E);
    EXPECT_EQ(m->hdr.body_len, 483);
    EXPECT_EQ(m->hdr.proto_ver, 2);
    EXPECT_EQ(m->hdr.ip, (std::array<uint8_t, 16>{})) << "the IPv6 address reads as zero";
    EXPECT_EQ(vc::text(m->body, 312, 32), "Switch");
}

// Every case is sent with its own sequence number, then a plain discovery as
// the last one; requests are handled in order, so once its reply is in, any
// reply to an earlier case would have arrived too.
TEST_F(DiscoveryE2E, PreFilterAndDispatch)
{
    struct Case {
        const char *what;
        vc::mac_t mac;
        uint16_t ret;
        uint16_t opcode;
        uint16_t ident;
        size_t truncate; // 0: whole datagram
        std::vector<uint8_t> body;
        bool answered;
    };
    const vc::mac_t other = {0x02, 0, 0, 0, 0, 0x99};
    // With the broadcast MAC, a non-zero ret (0x7777 or 5) gets no answer, while the device's own
    // MAC is answered even with 0x7777. The 21-byte case is one byte short of a header. In the
    // last case 22 + 40 = 62 bytes are cut to 30, leaving 8 of the 40 announced body bytes, and
    // discovery still answers.
    const std::vector<Case> cases = {
        {"broadcast mac, ret 0", vc::kMacAll, 0, 0xA1, vc::kIdentRequest, 0, {}, true},
        {"broadcast mac, ret 0x7777", vc::kMacAll, 0x7777, 0xA1, vc::kIdentRequest, 0, {}, false},
        {"own mac, ret 0", kDeviceMac, 0, 0xA1, vc::kIdentRequest, 0, {}, true},
        {"own mac, ret 0x7777", kDeviceMac, 0x7777, 0xA1, vc::kIdentRequest, 0, {}, true},
        {"other mac", other, 0, 0xA1, vc::kIdentRequest, 0, {}, false},
        {"other ret", vc::kMacAll, 5, 0xA1, vc::kIdentRequest, 0, {}, false},
        {"21-byte datagram", vc::kMacAll, 0, 0xA1, vc::kIdentRequest, 21, {}, false},
        {"reply ident", vc::kMacAll, 0, 0xA1, vc::kIdentReply, 0, {}, false},
        {"unsupported opcode 0x104", vc::kMacAll, 0, 0x0104, vc::kIdentRequest, 0, {}, false},
        {"access-point opcode 209", vc::kMacAll, 0, 0xD1, vc::kIdentRequest, 0, {}, false},
        {"unknown opcode 217", vc::kMacAll, 0, 0xD9, vc::kIdentRequest, 0, {}, false},
        {"disabled opcode 162", vc::kMacAll, 0, 0xA2, vc::kIdentRequest, 0, std::vector<uint8_t>(128, 0), false},
        {"discovery with a body", vc::kMacAll, 0, 0xA1, vc::kIdentRequest, 0, std::vector<uint8_t>(40, 7), true},
        {"body_len beyond the datagram", vc::kMacAll, 0, 0xA1, vc::kIdentRequest, 30, std::vector<uint8_t>(40, 7), true},
    };

    NetnsGuard in(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    uint16_t seq = 100;
    std::set<uint16_t> expected;
    for (const auto &c : cases) {
        vc::header h;
        h.ident = c.ident;
        // Sequence numbers run from 101 to 114 for the table, and the closing discovery gets 115.
        // A number missing from or extra in the final comparison therefore points to its row.
        h.seq = ++seq;
        h.opcode = c.opcode;
        h.mac = c.mac;
        h.ret = c.ret;
        auto bytes = vc::encode(h, c.body);
        // Cutting after encoding leaves the header's body_len at the full size, which is what
        // makes it overrun the datagram.
        if (c.truncate)
            bytes.resize(c.truncate);
        ASSERT_TRUE(ep.send(TestLan::kDeviceIp, vc::kPortRequest, bytes));
        if (c.answered)
            expected.insert(seq);
    }
    const uint16_t last = ++seq;
    ASSERT_TRUE(ep.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(discovery(last), {})));
    expected.insert(last);

    std::set<uint16_t> answered;
    // The loop ends at the reply to the closing discovery or after three seconds of silence. Six
    // replies are expected, so the cap of 20 leaves room for unwanted ones to be recorded.
    for (int i = 0; i < 20 && !answered.count(last); i++) {
        auto m = ep.receive(std::chrono::seconds(3));
        if (!m)
            break;
        // The size is the same for every answered case, whether or not the request carried a body.
        EXPECT_EQ(m->raw.size(), 505u);
        answered.insert(m->hdr.seq);
    }
    EXPECT_EQ(answered, expected) << lan.output();
}

// A general report is broadcast on every interface, to port 62976.
TEST_F(DiscoveryE2E, GeneralReportWhenTriggered)
{
    NetnsGuard in(lan.client_ns());
    // Bound to the wildcard address because Linux does not deliver a broadcast to a socket bound
    // to one unicast address.
    vc::endpoint reports("0.0.0.0", vc::kPortRequest);
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    auto own = trigger_reports(ep, reports, 42);
    ASSERT_EQ(own.size(), 1u) << lan.output();
    const auto &m = own[0];
    ASSERT_EQ(m.raw.size(), 317u);
    // The report repeats the trigger's sequence number, 42, and its opcode, but has ident 0xFFFF.
    // Its length 27 01 is 0x0127 = 295, and 22 + 295 = 317.
    const std::vector<uint8_t> head = {0xFF, 0xFF, 42,   0x00, 0xA0, 0x00, 0x02, 0x00, 0xC6, 0x12, 0x00,
                                       0x01, 198,  18,   0,    1,    0x00, 0x00, 0x02, 0x00, 0x27, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(m.raw.begin(), m.raw.begin() + 22), head);
    EXPECT_EQ(vc::text(m.body, 64, 32), "Switch");
    EXPECT_EQ(vc::text(m.body, 96, 32), "3.0.2");
    // The report body has its own layout: the MAC sits at 128 here but at 198 in a discovery
    // reply, and address and netmask are adjacent at 262.
    EXPECT_EQ(std::vector<uint8_t>(m.body.begin() + 128, m.body.begin() + 134),
              std::vector<uint8_t>(kDeviceMac.begin(), kDeviceMac.end()));
    EXPECT_EQ(vc::text(m.body, 198, 64), "Rack-A");
    EXPECT_EQ(std::vector<uint8_t>(m.body.begin() + 262, m.body.begin() + 270),
              (std::vector<uint8_t>{198, 18, 0, 1, 255, 255, 255, 0}));
    EXPECT_EQ(vc::text(m.body, 270, 8), "LAN1");
    // A short wait is enough: trigger_reports has already listened for 800 ms, so an earlier reply
    // would be queued in this socket.
    EXPECT_TRUE(ep.collect(std::chrono::milliseconds(100)).empty()) << "no reply to the requester";
}

// One trigger sends one report out of each interface, each with that
// interface's own MAC and address: a second address on an interface does
// not make a second report.
TEST(ReportE2E, OneReportPerInterface)
{
    using seen_t = std::multiset<std::tuple<int, int, int>>; // (fourth MAC byte, second and last address bytes)
    struct Case {
        const char *name;
        bool second_link, second_address;
        seen_t expect;
    } cases[] = {
        {"two links", true, false, {{0x12, 18, 1}, {0x13, 19, 1}}},
        {"two addresses on one link", false, true, {{0x12, 18, 1}}},
        {"both", true, true, {{0x12, 18, 1}, {0x13, 19, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestLanOptions o;
        o.second_link = c.second_link;
        o.second_address = c.second_address;
        TestLan lan(o);
        ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
        // Declared after lan, so it is destroyed first and the thread leaves the client namespace
        // before the LAN is torn down.
        NetnsGuard in(lan.client_ns());
        vc::endpoint reports("0.0.0.0", vc::kPortRequest);
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        // A multiset keeps duplicates, so a second identical report from one interface fails the
        // comparison; a plain set would hide it.
        seen_t seen;
        for (auto &m : trigger_reports(ep, reports, 9)) {
            EXPECT_EQ(m.raw.size(), 317u);
            EXPECT_EQ(m.hdr.seq, 9);
            EXPECT_EQ(std::vector<uint8_t>(m.body.begin() + 128, m.body.begin() + 134),
                      std::vector<uint8_t>(m.hdr.mac.begin(), m.hdr.mac.end()));
            seen.insert({m.hdr.mac[3], m.hdr.ip[1], m.hdr.ip[3]});
        }
        EXPECT_EQ(seen, c.expect) << lan.output();
        // The request itself is answered once.
        vc::header h;
        h.seq = 10;
        h.opcode = 0x00A1;
        ASSERT_TRUE(ep.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(h, {})));
        // Listening for the full window catches a second reply. A late answer to the report
        // trigger would also be counted, as it would reach this same socket.
        EXPECT_EQ(ep.collect(std::chrono::milliseconds(800)).size(), 1u) << lan.output();
    }
}

} // namespace
