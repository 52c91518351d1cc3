// Periodic reports, the configuration poll and the neighbor table, against a
// real daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;
using namespace std::chrono_literals;

namespace {

const vc::mac_t kDeviceMac = {0x02, 0x00, 0xC6, 0x12, 0x00, 0x01};

TestLanOptions with_timer(int seconds, int debug = 1)
{
    TestLanOptions o;
    o.vell_conf = "enable = 1\ntimer = " + std::to_string(seconds) + "\ndebug = " + std::to_string(debug) + "\n";
    return o;
}

// The daemon's own reports heard in the client namespace.
std::vector<vc::message> own_reports(vc::endpoint &ep, std::chrono::milliseconds window)
{
    std::vector<vc::message> out;
    for (auto &m : ep.collect(window))
        if (m.hdr.ident == vc::kIdentReport && m.hdr.mac == kDeviceMac)
            out.push_back(std::move(m));
    return out;
}

// A report body of another device: product, category, firmware, MAC,
// system name, addresses, interface name at their report offsets.
std::vector<uint8_t> report_body(uint8_t id)
{
    std::vector<uint8_t> b(295, 0);
    std::snprintf(reinterpret_cast<char *>(b.data()), 64, "Cam-%u", id);
    std::snprintf(reinterpret_cast<char *>(b.data() + 64), 32, "Network camera");
    const uint8_t mac[6] = {0x02, 0xAA, 0, 0, 0, id};
    std::copy(mac, mac + 6, b.begin() + 128);
    std::snprintf(reinterpret_cast<char *>(b.data() + 198), 64, "cam%u", id);
    const uint8_t ip[8] = {198, 18, 0, static_cast<uint8_t>(100 + id), 255, 255, 255, 0};
    std::copy(ip, ip + 8, b.begin() + 262);
    std::snprintf(reinterpret_cast<char *>(b.data() + 270), 8, "LAN1");
    return b;
}

void send_report(vc::endpoint &ep, uint8_t id, const vc::mac_t *mac_override = nullptr)
{
    vc::header h;
    h.ident = vc::kIdentReport;
    h.opcode = 0x00A0;
    auto body = report_body(id);
    std::copy(body.begin() + 128, body.begin() + 134, h.mac.begin());
    if (mac_override) {
        h.mac = *mac_override;
        std::copy(mac_override->begin(), mac_override->end(), body.begin() + 128);
    }
    ASSERT_TRUE(ep.send("255.255.255.255", vc::kPortRequest, vc::encode(h, body)));
}

// MAC ids of the neighbours a query returns, in reply order.
std::vector<int> query_neighbors(vc::endpoint &ep, uint16_t seq, size_t *body_len = nullptr)
{
    vc::header h;
    h.seq = seq;
    h.opcode = 0x00D0;
    auto m = vc::request(ep, TestLan::kDeviceIp, h, {});
    EXPECT_TRUE(m);
    std::vector<int> ids;
    if (!m)
        return ids;
    if (body_len)
        *body_len = m->hdr.body_len;
    EXPECT_EQ(m->body.size(), m->hdr.body_len);
    const int count = m->body.empty() ? 0 : m->body[0];
    for (int i = 0; i < count && 1 + 230 * (i + 1) <= static_cast<int>(m->body.size()); i++)
        ids.push_back(m->body[1 + 230 * i + 128 + 5]);
    return ids;
}

TEST(TimersE2E, PeriodicReportsWithRisingSequence)
{
    TestLan lan(with_timer(1));
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep("0.0.0.0", vc::kPortRequest);
    // The first poll, a second after start, sets the one-second period.
    auto reports = own_reports(ep, 5000ms);
    ASSERT_GE(reports.size(), 3u) << lan.output();
    EXPECT_LE(reports.size(), 5u);
    for (size_t i = 0; i < reports.size(); i++) {
        EXPECT_EQ(reports[i].hdr.seq, i + 1);
        EXPECT_EQ(reports[i].raw.size(), 317u);
        EXPECT_EQ(reports[i].hdr.opcode, 0x00A0);
    }
}

TEST(TimersE2E, IntervalChangesAtRunTime)
{
    TestLan lan(with_timer(0));
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep("0.0.0.0", vc::kPortRequest);
    EXPECT_TRUE(own_reports(ep, 1500ms).empty()) << "interval 0: no reports";
    lan.write_file("etc/velld/vell.conf", "enable = 1\ntimer = 1\ndebug = 1\n");
    auto fast = own_reports(ep, 3500ms);
    EXPECT_GE(fast.size(), 2u);
    EXPECT_LE(fast.size(), 4u);
    lan.write_file("etc/velld/vell.conf", "enable = 1\ntimer = 3\ndebug = 1\n");
    own_reports(ep, 1200ms); // the poll takes the new interval within a second
    auto slow = own_reports(ep, 4000ms);
    EXPECT_GE(slow.size(), 1u);
    EXPECT_LE(slow.size(), 2u);
}

TEST(TimersE2E, EnableZeroEndsTheDaemon)
{
    TestLan lan(with_timer(0));
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    lan.write_file("etc/velld/vell.conf", "enable = 0\ntimer = 0\ndebug = 1\n");
    // The configuration is polled every second; the bound leaves room for a
    // loaded machine.
    auto t0 = std::chrono::steady_clock::now();
    while (lan.daemon_running() && std::chrono::steady_clock::now() - t0 < 10s)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(lan.daemon_running()) << "still running 10 s after the switch-off";
}

TEST(TimersE2E, DebugSwitchTurnsDiagnosticsOn)
{
    TestLan lan(with_timer(0, 0));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(lan.output().find("Recv thread runs"), std::string::npos) << lan.output();
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.opcode = 0x00A1;
        ASSERT_TRUE(vc::request(ep, TestLan::kDeviceIp, h, {}));
    }
    EXPECT_EQ(lan.output().find("Proc packet"), std::string::npos);
    lan.write_file("etc/velld/vell.conf", "enable = 1\ntimer = 0\ndebug = 1\n");
    std::this_thread::sleep_for(1500ms);
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.seq = 2;
        h.opcode = 0x00A1;
        ASSERT_TRUE(vc::request(ep, TestLan::kDeviceIp, h, {}));
    }
    EXPECT_TRUE(lan.wait_output("+++++++++++++++++ Proc packet +++++++++++++++++\n")) << lan.output();
}

// Forged reports fill the list a query returns, least to most recently
// heard; the device's own MAC is never stored.
TEST(NeighborE2E, ReportsFillTheQueryReply)
{
    TestLan lan(with_timer(0));
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    size_t len = 0;
    EXPECT_TRUE(query_neighbors(ep, 1, &len).empty());
    EXPECT_EQ(len, 1u);

    send_report(ep, 1);
    send_report(ep, 2);
    send_report(ep, 3);
    send_report(ep, 1); // heard again: now the most recent
    send_report(ep, 9, &kDeviceMac);
    EXPECT_EQ(query_neighbors(ep, 2, &len), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(len, 1u + 3 * 230);

    // The entry carries the report's fields.
    vc::header h;
    h.seq = 3;
    h.opcode = 0x00D0;
    auto m = vc::request(ep, TestLan::kDeviceIp, h, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(vc::text(m->body, 1, 64), "Cam-2");
    EXPECT_EQ(vc::text(m->body, 1 + 64, 32), "Network camera");
    EXPECT_EQ(vc::text(m->body, 1 + 134, 64), "cam2");
    EXPECT_EQ(m->body[1 + 198 + 3], 102);
    EXPECT_EQ(vc::text(m->body, 1 + 222, 8), "LAN1");
}

// A report request from the LAN (opcode 160, ident FD FD) makes the device
// announce itself, but only the daemon's own timer ages the table: three
// such requests leave the entry in place, three report periods remove it.
TEST(NeighborE2E, OnlyTheOwnTimerAgesEntries)
{
    TestLan lan(with_timer(0));
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    NetnsGuard in(lan.client_ns());
    vc::endpoint reports("0.0.0.0", vc::kPortRequest); // hears the device's broadcast reports
    vc::endpoint asker(TestLan::kClientIp, vc::kPortReply);
    send_report(asker, 5);
    EXPECT_EQ(query_neighbors(asker, 1), (std::vector<int>{5}));

    vc::header trigger;
    trigger.opcode = 0x00A0;
    for (uint16_t n = 1; n <= 3; n++) {
        trigger.seq = static_cast<uint16_t>(100 + n);
        ASSERT_TRUE(asker.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(trigger, {})));
        auto heard = own_reports(reports, 400ms);
        ASSERT_EQ(heard.size(), 1u) << "the request still makes the device report, " << n;
        EXPECT_EQ(heard[0].hdr.seq, 100 + n);
        EXPECT_EQ(heard[0].raw.size(), 317u);
    }
    EXPECT_EQ(query_neighbors(asker, 2), (std::vector<int>{5})) << "remote requests do not age the table";

    // The daemon's own timer: one aging tick per period.
    lan.write_file("etc/velld/vell.conf", "enable = 1\ntimer = 1\ndebug = 1\n");
    auto t0 = std::chrono::steady_clock::now();
    std::vector<int> ids{5};
    for (uint16_t seq = 3; !ids.empty() && std::chrono::steady_clock::now() - t0 < 8s; seq++) {
        std::this_thread::sleep_for(250ms);
        ids = query_neighbors(asker, seq);
    }
    EXPECT_TRUE(ids.empty()) << "gone after the third tick of the timer";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 2500ms) << "not before its third period";
}

} // namespace
