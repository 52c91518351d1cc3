// The client library's parts every operation family shares: request body
// lengths and credentials, what counts as the reply to a request, execution
// statuses, text results and refusal reasons, address texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vell_ops_test.h"

namespace {

// Pins the exact size of the body each builder returns, so a field that grows, shrinks or gets
// lost fails here. The sizes follow from the layouts: the IPv4 body is 128 credential bytes, two
// single bytes and three 4-byte addresses, 142 in all; the name body is 128 + 1 + a 64-byte field,
// 193.
TEST(VellOpsCommon, BodyLengthsAndCredentialsOfEveryRequest)
{
    vc::sys_time st;
    vc::dst_settings dst;
    vc::asv_mac mac;
    vc::port_list none;
    struct row {
        const char *what;
        bytes body;
        size_t len;
        // True when the body must open with the 128 credential bytes. The length cannot tell: the
        // system time read is 128 bytes long as well, yet it is marked false.
        bool creds;
    } rows[] = {
        {"set ipv4", vc::body_set_ipv4(kCreds, false, {}, {}, {}), 142, true},
        {"set dns", vc::body_set_dns(kCreds, true, {}, {}), 138, true},
        {"set name", vc::body_set_name(kCreds, "x"), 193, true},
        {"set port", vc::body_set_web_port(kCreds, 80), 131, true},
        {"change account", *vc::body_change_account(kCreds, "ops", "pw2"), 256, true},
        {"get sys time", vc::body_get_sys_time(), 128, false},
        {"set sys time", vc::body_set_sys_time(kCreds, st), 228, true},
        {"set device clock", vc::body_set_device_clock(kCreds, false, {}, "", 0, 0, 0), 217, true},
        {"set device dst", vc::body_set_device_dst(kCreds, dst), 164, true},
        {"snmp cfg", vc::body_snmp_cfg(kCreds, 1, "", "", "", ""), 257, true},
        {"restart", vc::body_restart(kCreds, 0), 132, true},
        {"transfer start", vc::body_transfer_start(kCreds, {}, "f"), 263, true},
        {"transfer status", vc::body_transfer_status(kCreds), 129, true},
        {"vlan cfg", vc::body_vlan_cfg(kCreds, "", 1, none, none), 294, true},
        {"vlan get", vc::body_vlan_get(1), 5, false},
        {"vlan list", vc::body_vlan_get_list(), 5, false},
        {"asv cfg", vc::body_asv_cfg(kCreds, 1, 1, 0, none), 202, true},
        {"asv mac cfg", vc::body_asv_mac_cfg(kCreds, vc::kAsvMacAdd, mac), 157, true},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.body.size(), r.len) << r.what;
        if (r.creds) {
            EXPECT_EQ(at(r.body, 0, 128), kCreds) << r.what;
        }
    }
    // The credential block is two 64-byte fields, at offsets 0 and 64, each holding Base64 text;
    // the zero checked after each text shows that a short one is terminated inside its field.
    EXPECT_EQ(at(kCreds, 0, 9), (bytes{'Y', 'W', 'R', 't', 'a', 'W', '4', '=', 0}));
    EXPECT_EQ(at(kCreds, 64, 5), (bytes{'c', 'H', 'c', '=', 0}));
}

TEST(VellOpsCommon, ExecutionStatusAndTextResult)
{
    // The status is 16 bytes of little-endian integers. At offset 8, 90 5F 01 00 reads as
    // 0x00015F90, which is 90000; the four FF bytes at offset 12 read as -1 because the field is
    // signed. Fifteen bytes decode to nothing instead of a partial status.
    auto s = vc::decode_exe_status({0x01, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x5F, 0x01, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->error_no, 1);
    EXPECT_EQ(s->wait_timer, 90000);
    EXPECT_EQ(s->extension, -1);
    EXPECT_FALSE(vc::decode_exe_status(bytes(15, 0)));

    // One flag byte and a 128-byte text field make 129. The decoded message has to stop at the
    // first zero byte, or the padding would be part of it and the comparison would fail.
    bytes t(129, 0);
    t[0] = 1;
    put_text_at(t, 1, "Type (2) is not supported");
    auto r = vc::decode_text_result(t);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->failed);
    EXPECT_EQ(r->message, "Type (2) is not supported");

    // The same number means different things to different operations, so both lookups take the
    // opcode first. explain_error closes with "(error N)" and explain_ret with "(code N)", which
    // keeps the two number spaces apart in the text.
    EXPECT_EQ(vc::explain_error(vc::op::kChangeIdPsw, 1002), "the new user name is longer than 64 characters (error 1002)");
    // 65535 is 0xFFFF, which is -1 as a signed 16-bit value: the sentence gives the signed
    // reading, the closing parenthesis the number as it was passed in.
    EXPECT_EQ(vc::explain_error(vc::op::kChangeIdPsw, 65535),
              "the device refused the new account (platform error -1) (error 65535)");
    EXPECT_EQ(vc::explain_error(vc::op::kSetDeviceTime, 105), "the NTP server was refused (error 105)");
    EXPECT_EQ(vc::explain_error(vc::op::kVlanCfg, 3008), "the tagged port list was refused (error 3008)");
    EXPECT_EQ(vc::explain_ret(vc::op::kPortNumber, 3301), "the port count cannot be read (code 3301)");
    EXPECT_EQ(vc::explain_ret(vc::op::kReboot, 2), "authentication failed (code 2)");
}

// Every refusal says why, and its number: the steps that fail without a
// number of their own (error 0) and the failed reads (ret 1) too.
TEST(VellOpsCommon, RefusalsNameTheirReasonAndNumber)
{
    struct {
        uint16_t opcode;
        // Signed, since an operation can report a negative number such as the -5 below; the codes
        // in the second table are unsigned 16-bit.
        int32_t error_no;
        const char *text;
    } errors[] = {
        {vc::op::kSnmpCfg, 0, "the device refused the agent state or a community name (error 0)"},
        {vc::op::kSnmpCfg, -5, "the view table is full (error -5)"},
        {vc::op::kReboot, 0, "the device could not schedule or start the restart (error 0)"},
        {vc::op::kReset, 0, "the device could not schedule or start the restart (error 0)"},
        {vc::op::kFactoryReset, 0, "the device could not schedule or start the restart (error 0)"},
        {vc::op::kVlanCfg, 0, "the device reports a failure without an error number (error 0)"},
        {vc::op::kVlanCfg, 3999, "the device refused the operation (error 3999)"},
    };
    for (const auto &e : errors)
        EXPECT_EQ(vc::explain_error(e.opcode, e.error_no), e.text) << vc::op_name(e.opcode) << " " << e.error_no;

    // Code 1 has a text of its own for some operations and falls back to "the operation failed"
    // for the neighbor query. The fallback is also chosen per number: the surveillance VLAN read
    // explains 3117 but not 7.
    struct {
        uint16_t opcode;
        uint16_t ret;
        const char *text;
    } rets[] = {
        {vc::op::kSnmpGet, 1, "the SNMP settings cannot be read (code 1)"},
        {vc::op::kVlanGet, 1, "the VLAN settings cannot be read (code 1)"},
        {vc::op::kAlert, 1, "the alert text cannot be read (code 1)"},
        {vc::op::kProtocolInfo, 1, "the protocol version cannot be read (code 1)"},
        {vc::op::kGetDeviceTime, 1, "the device did not take the request (a body of the wrong length) (code 1)"},
        {vc::op::kNeighbors, 1, "the operation failed (code 1)"},
        {vc::op::kAsvGet, 3117, "the surveillance VLAN state cannot be read (code 3117)"},
        {vc::op::kAsvGet, 7, "the operation failed (code 7)"},
    };
    for (const auto &r : rets)
        EXPECT_EQ(vc::explain_ret(r.opcode, r.ret), r.text) << vc::op_name(r.opcode) << " " << r.ret;
}

// reply_mismatch returns an empty string for the awaited reply and otherwise the reason for
// passing it over. Each refused row in the table differs from an accepted reply in one point, so
// the reason it expects does not depend on the order of the checks.
TEST(VellOpsCommon, WhatCountsAsTheReply)
{
    vc::header req;
    req.seq = 700;
    req.opcode = vc::op::kUserVerify;
    req.mac = {0x02, 0x00, 0xC6, 0x12, 0x01, 0x01};
    vc::header any = req;
    any.mac = vc::kMacAll;
    // Builds a received message by encoding a header and body and decoding the bytes again. A
    // body_len of 0 or more is put in the header as given, even if it disagrees with the body: 6
    // bytes announced as 4, or 4 announced as 5. The default -1 leaves the field unset here.
    auto answer = [&](uint16_t ident, uint16_t seq, uint16_t opcode, vc::mac_t mac, const char *from,
                      bytes body = bytes(4, 1), int body_len = -1) {
        vc::header h;
        h.ident = ident;
        h.seq = seq;
        h.opcode = opcode;
        h.mac = mac;
        if (body_len >= 0)
            h.body_len = static_cast<uint16_t>(body_len);
        auto raw = vc::encode(h, body, body_len >= 0);
        auto m = *vc::decode(raw.data(), raw.size());
        // The sender is not part of the datagram's bytes, so decoding cannot supply it; it is
        // filled in by hand for the address check.
        m.from.sin_family = AF_INET;
        inet_pton(AF_INET, from, &m.from.sin_addr);
        return m;
    };
    const vc::mac_t dev = req.mac, other = {0x02, 0x00, 0x5E, 0, 0, 1};
    struct row {
        const char *what;
        // A reference, so req and any have to outlive the table and must not change while it is in
        // use.
        const vc::header &request;
        vc::message m;
        // Empty means that a reply from any address is accepted.
        std::string expected_from;
        std::string why;
        size_t body = 0;
    } rows[] = {
        {"the reply", req, answer(vc::kIdentReply, 700, vc::op::kUserVerify, dev, "198.18.1.1"), "198.18.1.1", "", 4},
        {"from any address when none is expected", req, answer(vc::kIdentReply, 700, vc::op::kUserVerify, dev, "198.18.1.9"),
         "", "", 4},
        {"any MAC answers a request to every device", any,
         answer(vc::kIdentReply, 700, vc::op::kUserVerify, other, "198.18.1.1"), "198.18.1.1", "", 4},
        {"body cut to body_len", req,
         answer(vc::kIdentReply, 700, vc::op::kUserVerify, dev, "198.18.1.1", bytes(6, 1), 4), "198.18.1.1", "", 4},
        {"another address", req, answer(vc::kIdentReply, 700, vc::op::kUserVerify, dev, "198.18.1.3"), "198.18.1.1",
         "from 198.18.1.3, not 198.18.1.1"},
        {"the IPv6 form", req, answer(vc::kIdentReply6, 700, vc::op::kUserVerify, dev, "198.18.1.1"), "198.18.1.1",
         "ident 0EEE, not a reply (FEEE)"},
        {"a request", req, answer(vc::kIdentRequest, 700, vc::op::kUserVerify, dev, "198.18.1.1"), "198.18.1.1",
         "ident FDFD, not a reply (FEEE)"},
        {"a report", req, answer(vc::kIdentReport, 700, vc::op::kUserVerify, dev, "198.18.1.1"), "198.18.1.1",
         "ident FFFF, not a reply (FEEE)"},
        {"another seq", req, answer(vc::kIdentReply, 699, vc::op::kUserVerify, dev, "198.18.1.1"), "198.18.1.1",
         "seq 699 opcode 0x00A3, not 700 0x00A3"},
        {"another opcode", req, answer(vc::kIdentReply, 700, vc::op::kReboot, dev, "198.18.1.1"), "198.18.1.1",
         "seq 700 opcode 0x0103, not 700 0x00A3"},
        {"another MAC", req, answer(vc::kIdentReply, 700, vc::op::kUserVerify, other, "198.18.1.1"), "198.18.1.1",
         "from MAC 02:00:5e:00:00:01, not 02:00:c6:12:01:01"},
        {"body_len past the datagram", req,
         answer(vc::kIdentReply, 700, vc::op::kUserVerify, dev, "198.18.1.1", bytes(4, 1), 5), "198.18.1.1",
         "body_len 5 beyond the 4 body bytes"},
    };
    // The rows are not const because the call may alter the message it examines. The body size is
    // therefore read after the call, and only for accepted replies: the row with 6 bytes and a
    // body_len of 4 must end with 4.
    for (auto &r : rows) {
        EXPECT_EQ(vc::reply_mismatch(r.request, r.expected_from, r.m), r.why) << r.what;
        if (r.why.empty()) {
            EXPECT_EQ(r.m.body.size(), r.body) << r.what;
        }
    }
    // A message with raw bytes but no decoded header must be turned down before its fields are
    // compared with the request.
    vc::message raw_only;
    raw_only.raw = bytes(10, 0);
    EXPECT_EQ(vc::reply_mismatch(req, "", raw_only), "not a datagram of the protocol");

    // An SNMP read can be answered in several datagrams, so up to four are taken for it; the other
    // operations checked here are finished after one.
    EXPECT_EQ(vc::max_datagrams(vc::op::kSnmpGet), 4u);
    for (uint16_t o : {vc::op::kDiscovery, vc::op::kUserVerify, vc::op::kNeighbors, vc::op::kReboot})
        EXPECT_EQ(vc::max_datagrams(o), 1u) << o;
}

TEST(VellOpsCommon, AddressTexts)
{
    EXPECT_EQ(vc::parse_mac("02:00:C6:12:00:01"), (vc::mac_t{0x02, 0, 0xC6, 0x12, 0, 0x01}));
    EXPECT_EQ(vc::parse_mac("02-00-c6-12-00-01"), (vc::mac_t{0x02, 0, 0xC6, 0x12, 0, 0x01}));
    // Five groups, a digit that is not hex, a string with the 17 characters of a valid MAC but no
    // separators, and an IPv4 address: the right length alone is not enough.
    for (const char *bad : {"02:00:c6:12:00", "02:00:c6:12:00:0g", "0200c6120001xxxxx", "198.18.0.1"})
        EXPECT_FALSE(vc::parse_mac(bad)) << bad;
    EXPECT_TRUE(vc::parse_ipv4("198.18.0.1"));
    // All four parts are required, unlike with inet_aton, which accepts shortened forms.
    EXPECT_FALSE(vc::parse_ipv4("198.18.0"));
}

} // namespace
