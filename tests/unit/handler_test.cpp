// The time, SNMP and switch handlers (VLAN, surveillance VLAN and its MAC
// table, port count, neighbor query) on a device in this process: request
// bytes in, the exact reply bytes out, and what the firmware then holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "date_text.h"
#include "fault_table.h"
#include "fw_emul.h"
#include "inproc_device.h"

namespace {

using bytes = std::vector<uint8_t>;
using fault_table::be32;
using fault_table::cat;
using fault_table::credentials;
using fault_table::exe;
using fault_table::ports;
using fault_table::text_field;
using inproc::reply_header;

std::string profile(const std::string &extra = "")
{
    return "user = admin\npassword = Adm1n-pw\n" + extra;
}

bytes slice(const bytes &b, size_t off, size_t n)
{
    return bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n));
}

// The clock a body shows at off: want, or at most a few seconds later.
void expect_clock(const bytes &body, size_t off, int64_t want)
{
    const int64_t got = seconds_of(body, off);
    EXPECT_GE(got, want) << std::string(body.begin() + static_cast<long>(off), body.begin() + static_cast<long>(off + 14));
    EXPECT_LE(got, want + 3);
}

class HandlerTest : public ::testing::Test {
protected:
    inproc::Device dev{profile(), "enable = 1\ntimer = 0\ndebug = 1\n"};

    void SetUp() override { ASSERT_EQ(dev.start(), 0) << dev.output(); }

    // The reply to a request; a failed assertion when there is none.
    inproc::Datagram ask(uint16_t opcode, const bytes &body)
    {
        auto m = dev.ask(opcode, body);
        EXPECT_TRUE(m) << "no reply to opcode " << opcode << "\n" << dev.output();
        return m ? *m : inproc::Datagram{};
    }

    // A configuration reply: exactly the header and the execution status.
    void expect_status(uint16_t opcode, const bytes &body, uint16_t ret, int32_t error_no)
    {
        const auto m = ask(opcode, body);
        EXPECT_EQ(m.raw, cat(reply_header(dev.seq, opcode, ret, 16), exe(error_no))) << "opcode " << opcode;
    }

    // A reply: exactly the header and the given body.
    void expect_reply(uint16_t opcode, const bytes &body, uint16_t ret, const bytes &want)
    {
        const auto m = ask(opcode, body);
        EXPECT_EQ(m.raw, cat(reply_header(dev.seq, opcode, ret, static_cast<uint16_t>(want.size())), want))
            << "opcode " << opcode;
    }

    // The journal lines added by f.
    template <typename F> std::string journal_of(F f)
    {
        const size_t from = dev.journal().size();
        f();
        return dev.journal().substr(from);
    }

    fw_device firmware()
    {
        std::lock_guard lock(fw_mutex());
        return fw_dev();
    }
};

// ---------------------------------------------------------------------------
// Time

// DST from 2013-03-31 02:00 to 2013-10-27 03:00, 60 minutes: the 13-byte block.
const bytes kDstBlock = {0xDD, 0x07, 3, 31, 2, 0, 0xDD, 0x07, 10, 27, 3, 0, 60};

// Set system date and time (228 bytes): date, zone, DST state, NTP, server,
// DST block, server format.
bytes sys_set(const std::string &date, bytes zone, uint8_t dst_state, uint8_t ntp = 0, bytes server = {},
              uint8_t format = 0, const std::string &password = "Adm1n-pw")
{
    bytes b = cat(credentials("admin", password), text_field(date, 16));
    b = cat(b, zone);
    b.push_back(dst_state);
    b.push_back(ntp);
    server.resize(64, 0);
    b = cat(cat(b, server), kDstBlock);
    b.push_back(format);
    b.resize(228, 0);
    return b;
}

// Set device date and time, clock settings (217 bytes).
bytes device_clock(uint8_t ntp, bytes server65, const std::string &date, uint8_t format, bytes gmt, bytes id)
{
    bytes b = credentials();
    b.push_back(0);
    b.push_back(ntp);
    server65.resize(65, 0);
    b = cat(cat(b, server65), text_field(date, 16));
    b.push_back(format);
    gmt.resize(3, 0);
    id.resize(2, 0);
    return cat(cat(b, gmt), id);
}

// Set device date and time, DST settings (164 bytes).
bytes device_dst(uint8_t state, const bytes &block)
{
    bytes b = credentials();
    b.push_back(1);
    b.push_back(state);
    b.push_back(0);
    b = cat(b, block);
    b.resize(164, 0);
    return b;
}

TEST_F(HandlerTest, SystemDateAndTime)
{
    std::string j = journal_of([&] { expect_status(0xAD, sys_set("20300115083000", {8, 0}, 5), 0, 0); });
    EXPECT_NE(j.find("sal_sys_clock_set"), std::string::npos) << j;
    EXPECT_NE(j.find("sal_sys_time_set"), std::string::npos) << j;
    const fw_device fw = firmware();
    EXPECT_EQ(fw.time.systime.tzdiff, 8 * 60);
    EXPECT_EQ(fw.time.systime.dstEnable, 1u);
    EXPECT_EQ(fw.time.systime.dstStartYear, 2013);
    EXPECT_EQ(fw.time.systime.dstEndDay, 27);
    EXPECT_EQ(fw.time.systime.ntpEnable, 0u);
    EXPECT_NE(dev.startup_config().find("clock summer-time 1 60 2013 3 31 2 0 2013 10 27 3 0\n"), std::string::npos)
        << dev.startup_config();

    auto g = ask(0xAC, bytes(128, 0));
    ASSERT_EQ(g.raw.size(), 22u + 100);
    EXPECT_EQ(slice(g.raw, 0, 22), reply_header(dev.seq, 0xAC, 0, 100));
    expect_clock(g.body, 0, utc(2030, 1, 15, 8, 30, 0));
    EXPECT_EQ(slice(g.body, 14, 4), (bytes{0, 0, 8, 0}));
    // NTP off, no server, the DST block, server format 0, NTP support 4.
    EXPECT_EQ(slice(g.body, 19, 81), cat(cat({0}, bytes(64, 0)), cat(kDstBlock, {0, 4, 0})));

    // NTP on: the server and DST are written, clock and zone are not.
    j = journal_of([&] { expect_status(0xAD, sys_set("19990101000000", {3, 0}, 4, 1, {198, 18, 0, 123}, 1), 0, 0); });
    EXPECT_EQ(j.find("sal_sys_clock_set"), std::string::npos) << j;
    g = ask(0xAC, bytes(128, 0));
    EXPECT_EQ(slice(g.body, 16, 8), (bytes{8, 0, 0, 1, 198, 18, 0, 123}));
    EXPECT_EQ(slice(g.body, 97, 2), (bytes{1, 4}));
    EXPECT_EQ(firmware().time.systime.ntpServerFormat, 1);
}

TEST_F(HandlerTest, SystemDateAndTimeRefusals)
{
    const std::string config = dev.startup_config();
    // A month 13: the date step answers 101, zone and DST are not written.
    std::string j = journal_of([&] { expect_status(0xAD, sys_set("20301301000000", {2, 0}, 5), 1, 101); });
    EXPECT_EQ(j.find("sal_sys_time_set"), std::string::npos) << j;
    EXPECT_NE(dev.output().find(" : set date time fail (error 19)\n"), std::string::npos);
    EXPECT_EQ(firmware().time.systime.tzdiff, 0);
    // Wrong credentials, a short body: ret 2, nothing written.
    j = journal_of([&] {
        expect_status(0xAD, sys_set("20300101000000", {2, 0}, 5, 0, {}, 0, "wrong"), 2, 0);
        auto shorter = sys_set("20300101000000", {2, 0}, 5);
        shorter.pop_back();
        expect_status(0xAD, shorter, 2, 0);
    });
    EXPECT_EQ(j, "");
    EXPECT_EQ(dev.startup_config(), config);
    // A get of the wrong length: ret 1 and 100 zero bytes.
    expect_reply(0xAC, bytes(127, 0x41), 1, bytes(100, 0));
}

TEST_F(HandlerTest, DeviceDateAndTime)
{
    // Zone 65 (UTC+8) by its identifier, then the clock.
    expect_status(0xE5, device_clock(0, {}, "20310620101500", 1, {}, {65, 0}), 0, 0);
    EXPECT_EQ(firmware().time.systime.tzdiff, 8 * 60);
    auto d = ask(0xE4, {});
    ASSERT_EQ(d.raw.size(), 22u + 125);
    EXPECT_EQ(slice(d.raw, 0, 22), reply_header(dev.seq, 0xE4, 0, 125));
    expect_clock(d.body, 0, utc(2031, 6, 20, 10, 15, 0));
    EXPECT_EQ(slice(d.body, 14, 10), (bytes{0, 0, 0, 0, 0, 8, 0, 0, 0, 0}));

    // DST settings alone.
    const std::string j = journal_of([&] { expect_status(0xE5, device_dst(5, kDstBlock), 0, 0); });
    EXPECT_NE(j.find("sal_sys_time_set"), std::string::npos) << j;
    EXPECT_EQ(j.find("sal_sys_clock_set"), std::string::npos) << j;
    EXPECT_EQ(firmware().time.systime.dstEnable, 1u);
    d = ask(0xE4, {});
    EXPECT_EQ(slice(d.body, 89, 36), cat(cat({4, 0, 0}, kDstBlock), bytes(20, 0)));

    // NTP on with an IPv6 server: refused with 105; zone and clock unwritten.
    expect_status(0xE5, device_clock(1, {2, 0x20, 0x01, 0x0d, 0xb8}, "20000101000000", 0, {1, 1, 0}, {}), 1, 105);
    EXPECT_EQ(firmware().time.systime.tzdiff, 8 * 60);
    EXPECT_EQ(firmware().time.systime.ntpEnable, 1u);

    // Wrong lengths: ret 2.
    for (size_t len : {200u, 164u, 218u}) {
        auto b = device_clock(0, {}, "20000101000000", 0, {0, 1, 0}, {});
        b.resize(len, 0);
        expect_status(0xE5, b, 2, 0);
    }
    // A get with a body: ret 1 and 125 zero bytes.
    expect_reply(0xE4, {0}, 1, bytes(125, 0));
}

// ---------------------------------------------------------------------------
// SNMP

bytes snmp_cfg(uint8_t state, const std::string &ro, const std::string &rw, const std::string &view_ro,
               const std::string &view_rw, const std::string &password = "Adm1n-pw")
{
    bytes b = credentials("admin", password);
    b.push_back(state);
    for (const std::string *name : {&ro, &rw, &view_ro, &view_rw})
        b = cat(b, text_field(*name, 32));
    return b;
}

// The body of a get answer of one datagram.
bytes snmp_answer(uint8_t state, const std::vector<std::pair<uint8_t, std::string>> &entries)
{
    bytes b{state};
    for (const auto &[kind, name] : entries) {
        b.push_back(kind);
        b = cat(b, text_field(name, 32));
    }
    return cat(b, {0, 0, 0, 0});
}

const bytes kFactorySnmp = snmp_answer(1, {{1, "public"}, {2, "private"}, {3, "all"}, {4, "all"}});

TEST_F(HandlerTest, SnmpGetOfTheFactoryAgent)
{
    const auto replies = dev.exchange(inproc::request_bytes(inproc::kIdentRequest, 77, 0xDA, bytes(40, 0x33)));
    ASSERT_EQ(replies.size(), 1u) << "a body is ignored; one datagram answers";
    EXPECT_EQ(replies[0].raw, cat(reply_header(77, 0xDA, 0, static_cast<uint16_t>(kFactorySnmp.size())), kFactorySnmp));
}

TEST_F(HandlerTest, SnmpConfigure)
{
    std::string j = journal_of([&] { expect_status(0xD4, snmp_cfg(1, "R3ad-only", "Wr1te-c", "v-ro", "v-rw"), 0, 0); });
    EXPECT_NE(j.find("sal_snmp_com2sec_set"), std::string::npos) << j;
    EXPECT_NE(j.find("sal_snmp_com2sec_add"), std::string::npos) << j;
    EXPECT_NE(j.find("cmd_conf_startupConfig_save"), std::string::npos) << j;
    const bytes answer =
        snmp_answer(1, {{1, "R3ad-only"}, {2, "Wr1te-c"}, {3, "v-ro"}, {3, "all"}, {4, "v-rw"}, {4, "all"}});
    expect_reply(0xDA, {}, 0, answer);
    // The community is saved with its record, in hexadecimal.
    EXPECT_NE(dev.startup_config().find("523361642d6f6e6c79"), std::string::npos) << dev.startup_config();
    // Communities never show in the output or the journal.
    for (const char *secret : {"R3ad-only", "Wr1te-c", "public", "private"})
        EXPECT_EQ((dev.output() + dev.journal()).find(secret), std::string::npos) << secret;

    // State 0 stops the agent; 1 restarts it.
    j = journal_of([&] { expect_status(0xD4, snmp_cfg(0, "", "", "", ""), 0, 0); });
    EXPECT_EQ(j, "sal_snmp_enable_set 0\nsal_snmp_stop\ncmd_conf_startupConfig_save\n");
    EXPECT_EQ(ask(0xDA, {}).body[0], 0);
    j = journal_of([&] { expect_status(0xD4, snmp_cfg(1, "", "", "", ""), 0, 0); });
    EXPECT_EQ(j, "sal_snmp_enable_set 1\nsal_snmp_restart running\ncmd_conf_startupConfig_save\n");

    // Removal mode: the views go, the communities stay.
    expect_status(0xD4, snmp_cfg(3, "", "", "v-ro", "v-rw"), 0, 0);
    const bytes removed = snmp_answer(1, {{1, "R3ad-only"}, {2, "Wr1te-c"}, {3, "all"}, {4, "all"}});
    EXPECT_EQ(ask(0xDA, {}).body, removed);
}

TEST_F(HandlerTest, SnmpRefusals)
{
    const std::string j = journal_of([&] {
        // A community with a blank: ret 1, error 0; only the state is written.
        expect_status(0xD4, snmp_cfg(1, "two words", "", "", ""), 1, 0);
        // Wrong password: ret 2. A body one byte short: ret 1.
        expect_status(0xD4, snmp_cfg(0, "ro", "rw", "v1", "v2", "wrong"), 2, 0);
        auto shorter = snmp_cfg(0, "ro", "rw", "v1", "v2");
        shorter.pop_back();
        expect_status(0xD4, shorter, 1, 0);
        expect_status(0xD4, {}, 1, 0);
    });
    EXPECT_EQ(j, "sal_snmp_enable_set 1\ncmd_conf_startupConfig_save\n");
    EXPECT_EQ(ask(0xDA, {}).body, kFactorySnmp);
}

// ---------------------------------------------------------------------------
// Switch: VLANs, surveillance VLAN, its MAC table, port count

// The 166 bytes of a VLAN configuration after the credentials.
bytes vlan_fields(const std::string &name, uint32_t id, uint8_t ttype, const bytes &tlist, uint8_t utype,
                  const bytes &ulist)
{
    bytes b = cat(text_field(name, 32), be32(id));
    b.push_back(ttype);
    b = cat(b, tlist);
    b.push_back(utype);
    return cat(b, ulist);
}

bytes asv_fields(uint32_t id, uint32_t pri, uint8_t state, const bytes &list)
{
    bytes b = cat(be32(id), be32(pri));
    b.push_back(state);
    b.push_back(1);
    return cat(b, list);
}

bytes mac_fields(uint8_t op, const bytes &mac, const std::string &name)
{
    return cat(cat(bytes{op, 1, 2}, mac), text_field(name, 20));
}

class SwitchHandlerTest : public HandlerTest {
protected:
    SwitchHandlerTest() { dev.root.write("etc/velld/device.conf", profile("ports = 36\n")); }
};

TEST_F(SwitchHandlerTest, VlanConfigureAndGet)
{
    const bytes tlist = ports({0, 1});
    const bytes ulist = text_field("5-6", 64);
    const std::string j =
        journal_of([&] { expect_status(0xD2, cat(credentials(), vlan_fields("Cams", 100, 1, tlist, 0, ulist)), 0, 0); });
    for (const char *line :
         {"sal_vlan_adminEntry_create vlan 100 name VLAN0100\n", "sal_vlan_name_set vlan 100 name Cams\n",
          "sal_vlan_portAdminVlanmask_add lport 0 kind 2 vlans 100\n",
          "sal_vlan_portAdminVlanmask_add lport 1 kind 2 vlans 100\n",
          "sal_vlan_portAdminVlanmask_add lport 4 kind 3 vlans 100\n",
          "sal_vlan_portAdminVlanmask_add lport 5 kind 3 vlans 100\n", "sal_vlan_portAdminMode_set lport 5 mode 0\n"})
        EXPECT_NE(j.find(line), std::string::npos) << line << j;
    EXPECT_EQ(j.find("lport 2 kind"), std::string::npos) << j;

    bytes one = cat(cat({1, 1}, text_field("Cams", 32)), be32(100));
    one = cat(cat(cat(one, {1}), tlist), cat({0}, ulist));
    expect_reply(0xDC, cat({1}, be32(100)), 0, one);

    bytes list(513, 0);
    list[1] = 0x40;      // VLAN 1
    list[1 + 12] = 0x08; // VLAN 100
    expect_reply(0xDC, {0}, 0, list);
    // Refused reads: 513 zero bytes and ret 1.
    for (const bytes &req : {bytes{2}, bytes{}, bytes{1, 0, 0}})
        expect_reply(0xDC, req, 1, bytes(513, 0));
}

TEST_F(SwitchHandlerTest, VlanRefusals)
{
    const bytes good = cat(credentials(), vlan_fields("Lab", 300, 1, ports({0}), 1, ports({})));
    const std::string j = journal_of([&] {
        // A body of the wrong length is dropped without a reply.
        for (const bytes &b : {bytes(good.begin(), good.end() - 1), cat(good, {0})})
            EXPECT_TRUE(dev.exchange(inproc::request_bytes(inproc::kIdentRequest, ++dev.seq, 0xD2, b)).empty());
        expect_status(0xD2, cat(credentials("admin", "wrong"), bytes(good.begin() + 128, good.end())), 2, 0);
        // VLAN ids outside 1..4096 reach nothing.
        expect_status(0xD2, cat(credentials(), vlan_fields("X", 4097, 1, ports({0}), 1, ports({}))), 1, 3014);
        // A port beyond the 36 of the switch: the tagged list's code.
        expect_status(0xD2, cat(credentials(), vlan_fields("", 1, 1, ports({36}), 1, ports({}))), 1, 3008);
    });
    EXPECT_EQ(j.find("vlan 300"), std::string::npos) << j;
    EXPECT_EQ(j.find("4097"), std::string::npos) << j;
    EXPECT_EQ(j.find("lport"), std::string::npos) << j;
    EXPECT_EQ(ask(0xDC, cat({1}, be32(300))).body[1], 0) << "VLAN 300 does not exist";
}

TEST_F(SwitchHandlerTest, SurveillanceVlan)
{
    expect_status(0xD2, cat(credentials(), vlan_fields("Cams", 100, 1, ports({0, 1}), 0, text_field("33", 64))), 0, 0);
    const bytes list = ports({2, 3});
    const std::string j = journal_of([&] { expect_status(0xD3, cat(credentials(), asv_fields(100, 5, 1, list)), 0, 0); });
    EXPECT_NE(j.find("sal_surveillance_vlanVid_set"), std::string::npos) << j;
    EXPECT_NE(j.find("sal_surveillance_vlan_portEnable_set lport 3 enable 1\n"), std::string::npos) << j;
    const fw_device fw = firmware();
    EXPECT_EQ(fw.vlan.sv_vid, 100u);
    EXPECT_EQ(fw.vlan.sv_pri, 5u);
    EXPECT_EQ(fw.vlan.sv_state, 1);
    EXPECT_EQ(fw.vlan.sv_port.at(3), 1);
    bytes want = cat(cat({1}, be32(100)), be32(5));
    want = cat(want, {1, 1});
    expect_reply(0xDB, {}, 0, cat(want, list));

    // A refused priority keeps the new id and applies nothing after it.
    expect_status(0xD3, cat(credentials(), asv_fields(1, 8, 0, ports({9}))), 1, 3104);
    EXPECT_EQ(slice(ask(0xDB, {}).body, 0, 10), (bytes{1, 0, 0, 0, 1, 0, 0, 0, 5, 1}));
    EXPECT_EQ(dev.journal().find("lport 9 enable"), std::string::npos);
    // A body of the wrong length is dropped without a reply.
    EXPECT_TRUE(dev.exchange(inproc::request_bytes(inproc::kIdentRequest, ++dev.seq, 0xD3, bytes(201, 0))).empty());
}

TEST_F(SwitchHandlerTest, SurveillanceMacTableAndPortCount)
{
    expect_reply(0xD7, {}, 0, {1, 0xFF, 34});
    expect_reply(0xD6, {}, 0, {0});

    bytes entries = {5};
    for (uint8_t i = 1; i <= 5; i++) {
        const bytes mac = {0x00, i, 0x22, 0x33, 0x44, 0x55};
        expect_status(0xD5, cat(credentials(), mac_fields(0, mac, "Cam" + std::to_string(i))), 0, 0);
        entries = cat(entries, cat(bytes{1, 2}, cat(mac, text_field("Cam" + std::to_string(i), 20))));
    }
    expect_reply(0xD6, {}, 0, entries);
    // Full, duplicate, unknown: 3201; wrong credentials: ret 2.
    for (const bytes &cmd : {mac_fields(0, {0x00, 9, 0, 0, 0, 1}, "x"), mac_fields(0, {0x00, 1, 0x22, 0x33, 0x44, 0x55}, "x"),
                             mac_fields(1, {0x00, 9, 0, 0, 0, 1}, "x")})
        expect_status(0xD5, cat(credentials(), cmd), 1, 3201);
    expect_status(0xD5, cat(credentials("admin", "bad"), mac_fields(1, {0x00, 1, 0x22, 0x33, 0x44, 0x55}, "")), 2, 0);

    const std::string j = journal_of(
        [&] { expect_status(0xD5, cat(credentials(), mac_fields(1, {0x00, 1, 0x22, 0x33, 0x44, 0x55}, "")), 0, 0); });
    EXPECT_NE(j.find("sal_surveillance_vlanOui_del oui 00:01:22\n"), std::string::npos) << j;
    const auto m = ask(0xD6, {});
    EXPECT_EQ(m.raw, cat(reply_header(dev.seq, 0xD6, 0, 113), cat({4}, bytes(entries.begin() + 29, entries.end()))));
    // Requests with a body are dropped without a reply.
    EXPECT_TRUE(dev.exchange(inproc::request_bytes(inproc::kIdentRequest, ++dev.seq, 0xD6, {0})).empty());
    EXPECT_TRUE(dev.exchange(inproc::request_bytes(inproc::kIdentRequest, ++dev.seq, 0xD7, {0, 0, 0})).empty());
}

// ---------------------------------------------------------------------------
// Neighbor query

// A report of another device: product, category, MAC, system name,
// addresses, interface name at their report offsets.
bytes report(uint8_t id)
{
    bytes b(295, 0);
    std::snprintf(reinterpret_cast<char *>(b.data()), 64, "Cam-%u", id);
    std::snprintf(reinterpret_cast<char *>(b.data() + 64), 32, "Network camera");
    const uint8_t mac[6] = {0x02, 0xAA, 0, 0, 0, id};
    std::copy(mac, mac + 6, b.begin() + 128);
    std::snprintf(reinterpret_cast<char *>(b.data() + 198), 64, "cam%u", id);
    const uint8_t ip[8] = {198, 18, 0, static_cast<uint8_t>(100 + id), 255, 255, 255, 0};
    std::copy(ip, ip + 8, b.begin() + 262);
    std::snprintf(reinterpret_cast<char *>(b.data() + 270), 8, "LAN1");
    return inproc::request_bytes(VELL_IDENT_REPORT, id, 0xA0, b, slice(b, 128, 6));
}

TEST_F(HandlerTest, NeighborQuery)
{
    expect_reply(0xD0, {}, 0, {0});
    for (uint8_t id : {1, 2, 3, 1})
        EXPECT_TRUE(dev.exchange(report(id)).empty()) << "a report is not answered";
    const auto m = ask(0xD0, {});
    ASSERT_EQ(m.raw.size(), 22u + 1 + 3 * 230);
    EXPECT_EQ(slice(m.raw, 0, 22), reply_header(dev.seq, 0xD0, 0, 1 + 3 * 230));
    EXPECT_EQ(m.body[0], 3);
    // Least to most recently heard.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(m.body[1 + 230 * i + 128 + 5], (std::vector<int>{2, 3, 1})[static_cast<size_t>(i)]);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.body.data() + 1)), "Cam-2");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.body.data() + 1 + 64)), "Network camera");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.body.data() + 1 + 134)), "cam2");
    EXPECT_EQ(m.body[1 + 198 + 3], 102);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.body.data() + 1 + 222)), "LAN1");
}

} // namespace
