// Request bodies and reply decoders of the management utility's client
// library, checked against byte strings written out by hand.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vell_ops.h"

namespace vc = vell_client;
using vc::bytes;

namespace {

// Two fields of 64 bytes, the user name and then the password, each in Base64 and padded with
// zeros. Bodies that need a login open with this block, so their own fields start at offset 128.
const bytes kCreds = vc::credentials("admin", "pw");

// Copies n bytes starting at off, without a bounds check: off + n must not exceed b.size(). The
// offsets used on request bodies rely on the lengths that the first test pins down.
bytes at(const bytes &b, size_t off, size_t n)
{
    return bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n));
}

// Overwrites bytes in place and never grows b, so the buffer must already have its full size,
// normally filled with zeros.
void put_at(bytes &b, size_t off, const bytes &v)
{
    std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(off));
}

// Copies the characters without a terminating zero. In a zero-filled buffer the next byte ends a
// shorter text, while a text as long as its field stays unterminated, which some tests below want.
void put_text_at(bytes &b, size_t off, const std::string &t)
{
    std::memcpy(b.data() + off, t.data(), t.size());
}

TEST(VellOps, BodyLengthsAndCredentialsOfEveryRequest)
{
    // The settings stay at their defaults because only the lengths matter here. A body has a fixed
    // size whatever its values are, since short texts are padded to the width of their field.
    vc::sys_time st;
    vc::dst_settings dst;
    vc::asv_mac mac;
    vc::port_list none;
    // The length is the sum of the fixed fields. The IPv4 body, for example, is 128 bytes of
    // credentials, 2 single bytes and 3 addresses of 4 bytes, which makes 142. The VLAN body is
    // 128 + 32 + 4 + 2 * (1 + 64) = 294. When creds is false the body carries no login, and only
    // its length is checked.
    struct row {
        const char *what;
        bytes body;
        size_t len;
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
    // The Base64 texts are written out by hand, so an error in the encoder cannot cancel itself
    // out. The zero after each text shows the padding, and offset 64 shows that the password field
    // does not move with the length of the name.
    EXPECT_EQ(at(kCreds, 0, 9), (bytes{'Y', 'W', 'R', 't', 'a', 'W', '4', '=', 0}));
    EXPECT_EQ(at(kCreds, 64, 5), (bytes{'c', 'H', 'c', '=', 0}));
}

TEST(VellOps, AddressingAndIdentityBodies)
{
    auto b = vc::body_set_ipv4(kCreds, false, {198, 18, 0, 9}, {255, 255, 255, 0}, {198, 18, 0, 254});
    // Two single bytes come first, then address, mask and gateway in the order they are written,
    // so no address is byte-swapped.
    EXPECT_EQ(at(b, 128, 14), (bytes{0, 0, 198, 18, 0, 9, 255, 255, 255, 0, 198, 18, 0, 254}));
    b = vc::body_set_dns(kCreds, true, {198, 18, 0, 53}, {198, 18, 0, 54});
    EXPECT_EQ(at(b, 128, 10), (bytes{1, 1, 198, 18, 0, 53, 198, 18, 0, 54}));
    b = vc::body_set_web_port(kCreds, 443);
    // 443 is 0x01BB and goes out low byte first, as BB 01. The switch bodies further down put the
    // high byte first, so the two kinds of body cannot share one integer writer.
    EXPECT_EQ(at(b, 128, 3), (bytes{1, 0xBB, 0x01}));
    // The name field starts at 129 and is 64 bytes long, so this name reaches the last byte of the
    // body and leaves no room for a terminator.
    b = vc::body_set_name(kCreds, std::string(64, 'n'));
    EXPECT_EQ(b[128], 0);
    EXPECT_EQ(b.back(), 'n') << "a 64-character name fills its field";
    b = *vc::body_change_account(kCreds, "ops", "N3w");
    // The new name and password are Base64 texts in two more 64-byte fields, at 128 and 192. Three
    // characters give exactly four Base64 characters, so no = appears before the zero.
    EXPECT_EQ(at(b, 128, 5), (bytes{'b', '3', 'B', 'z', 0}));
    EXPECT_EQ(at(b, 192, 5), (bytes{'T', 'j', 'N', '3', 0}));
    // The limit applies to the encoded text. 48 characters become 48 / 3 * 4 = 64 bytes and just
    // fit, while 49 need 17 groups of four, 68 bytes, and the result is an empty optional. An
    // empty password is refused in the same way.
    EXPECT_TRUE(vc::body_change_account(kCreds, std::string(48, 'u'), "p"));
    EXPECT_FALSE(vc::body_change_account(kCreds, std::string(49, 'u'), "p")) << "Base64 beyond 64 bytes";
    EXPECT_FALSE(vc::body_change_account(kCreds, "u", ""));
}

TEST(VellOps, RestartAndTransferBodies)
{
    EXPECT_EQ(at(vc::body_restart(kCreds, 10), 128, 4), (bytes{0x0A, 0, 0, 0}));
    // Four different byte values show the order of the whole 32-bit delay: low byte first.
    EXPECT_EQ(at(vc::body_restart(kCreds, 0x01020304), 128, 4), (bytes{4, 3, 2, 1}));
    auto b = vc::body_transfer_start(kCreds, {192, 168, 1, 10}, "image.bin");
    // The server address follows three single bytes, and the file name takes the remaining 128
    // bytes from offset 135. The first byte tells the two transfer requests apart: 1 starts a
    // transfer and 2 asks for its state.
    EXPECT_EQ(at(b, 128, 7), (bytes{1, 1, 1, 192, 168, 1, 10}));
    EXPECT_EQ(at(b, 135, 10), (bytes{'i', 'm', 'a', 'g', 'e', '.', 'b', 'i', 'n', 0}));
    EXPECT_EQ(vc::body_transfer_status(kCreds)[128], 2);
}

TEST(VellOps, TimeBodies)
{
    vc::sys_time t;
    t.date_time = "20260102030405";
    t.zone = {8, 0};
    t.ntp_enable = 1;
    t.ntp = vc::ntp_server::from_text("198.18.0.123");
    t.dst.state = vc::kDstOn;
    // Start and end differ in month, day and hour, so swapped fields show up in the expected
    // bytes. The same settings are used again below for the separate daylight saving request.
    t.dst.start_year = 2013;
    t.dst.start_month = 3, t.dst.start_day = 31, t.dst.start_hour = 2, t.dst.start_minute = 0;
    t.dst.end_year = 2013;
    t.dst.end_month = 10, t.dst.end_day = 27, t.dst.end_hour = 3, t.dst.end_minute = 0;
    t.dst.offset = 60;
    auto b = vc::body_set_sys_time(kCreds, t);
    EXPECT_EQ(vc::text(b, 128, 16), "20260102030405");
    EXPECT_EQ(at(b, 144, 4), (bytes{8, 0, 5, 1}));
    // A server given as a dotted address is sent as its four raw bytes, not as text; the rest of
    // the 64-byte field stays zero.
    EXPECT_EQ(at(b, 148, 5), (bytes{198, 18, 0, 123, 0}));
    // The daylight saving block is 13 bytes: six for the start, six for the end and one for the
    // offset in minutes. Each year is 16 bits with the low byte first, so 2013, which is 0x07DD,
    // becomes DD 07.
    EXPECT_EQ(at(b, 212, 13), (bytes{0xDD, 0x07, 3, 31, 2, 0, 0xDD, 0x07, 10, 27, 3, 0, 60}));
    EXPECT_EQ(at(b, 225, 3), (bytes{1, 0, 0}));

    auto c = vc::body_set_device_clock(kCreds, true, vc::ntp_server::from_text("pool.ntp.org"), "20260102030405",
                                       vc::kZoneGmt, -210, 0);
    // A host name is sent as text. The byte before it, at offset 130, is 0 for this form, and the
    // name starts at 131.
    EXPECT_EQ(at(c, 128, 7), (bytes{0, 1, 0, 'p', 'o', 'o', 'l'}));
    EXPECT_EQ(vc::text(c, 195, 16), "20260102030405");
    // Byte 211 is the kind of zone, 0 for a GMT offset. The next three are the offset itself,
    // where -210 minutes is a 1 for the sign, then 3 hours and 30 minutes. The last two are the
    // zone number, unused here and left at 0.
    EXPECT_EQ(at(c, 211, 6), (bytes{0, 1, 3, 30, 0, 0}));
    c = vc::body_set_device_clock(kCreds, false, {}, "", vc::kZoneId, 0, 0x0141);
    // With a zone number the kind is 1 and 0x0141 goes out low byte first. The offset bytes are
    // still written: an offset of 0 gives 1, 0, 0, because zero carries the same sign byte as a
    // negative offset.
    EXPECT_EQ(at(c, 211, 6), (bytes{1, 1, 0, 0, 0x41, 0x01}));

    auto d = vc::body_set_device_dst(kCreds, t.dst);
    EXPECT_EQ(at(d, 128, 3), (bytes{1, 5, 0}));
    // This is the same 13-byte block as in the system time body, only at another offset. The 20
    // bytes after it stay zero and bring the body to its 164 bytes.
    EXPECT_EQ(at(d, 131, 13), (bytes{0xDD, 0x07, 3, 31, 2, 0, 0xDD, 0x07, 10, 27, 3, 0, 60}));
    EXPECT_EQ(at(d, 144, 20), bytes(20, 0));
}

// The sign byte is 0 only for offsets above zero. Hours and minutes hold the absolute value, so
// 345 becomes 0, 5, 45 and -210 becomes 1, 3, 30. Taking the remainder of a negative number
// without removing the sign first would give wrong bytes. Each row is also decoded back to its
// minutes.
TEST(VellOps, GmtOffsetBytes)
{
    struct {
        int minutes;
        std::array<uint8_t, 3> wire;
    } rows[] = {{480, {0, 8, 0}}, {-210, {1, 3, 30}}, {0, {1, 0, 0}}, {345, {0, 5, 45}}, {-720, {1, 12, 0}}};
    for (const auto &r : rows) {
        EXPECT_EQ(vc::gmt_bytes(r.minutes), r.wire) << r.minutes;
        EXPECT_EQ(vc::gmt_minutes(r.wire.data()), r.minutes);
    }
}

TEST(VellOps, SwitchBodiesAreBigEndian)
{
    // The leading 1 asks for a single VLAN, whose ID follows in four bytes with the high byte
    // first. The request for the list has the same five bytes, all zero.
    EXPECT_EQ(vc::body_vlan_get(0x0102), (bytes{1, 0, 0, 1, 2}));
    EXPECT_EQ(vc::body_vlan_get_list(), (bytes{0, 0, 0, 0, 0}));
    auto tagged = vc::port_list::from_ports({1, 32, 33});
    // A port list travels as one form byte and a 64-byte field. Built from port numbers it has
    // form 1 and a bitmap; built from text it has form 0 and the characters as given. Both forms
    // are used here, so the tagged list begins at 164 and the untagged list at 229.
    auto b = vc::body_vlan_cfg(kCreds, "voice", 100, tagged, vc::port_list::from_text("All"));
    EXPECT_EQ(vc::text(b, 128, 32), "voice");
    EXPECT_EQ(at(b, 160, 5), (bytes{0, 0, 0, 100, 1}));
    EXPECT_EQ(at(b, 165, 8), (bytes{0x01, 0, 0, 0x80, 0, 0, 0, 0x80}));
    EXPECT_EQ(at(b, 229, 4), (bytes{0, 'A', 'l', 'l'}));
    auto a = vc::body_asv_cfg(kCreds, 0x0A0B, 6, 1, tagged);
    // The VLAN ID and the priority take four bytes each, high byte first. After the state byte
    // comes the form byte of the port list, and the final 0x01 is bitmap byte 0, which holds port
    // 32.
    EXPECT_EQ(at(a, 128, 11), (bytes{0, 0, 0x0A, 0x0B, 0, 0, 0, 6, 1, 1, 0x01}));
    vc::asv_mac e;
    e.sub_type = 3;
    e.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    e.name = "camera";
    auto m = vc::body_asv_mac_cfg(kCreds, vc::kAsvMacDel, e);
    // The sub type is the third byte, the MAC address follows in the order it is written, and the
    // name begins at 137 in a field of 20 bytes.
    EXPECT_EQ(at(m, 128, 9), (bytes{1, 1, 3, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_EQ(vc::text(m, 137, 20), "camera");
}

TEST(VellOps, PortBitmaps)
{
    // Logical port p is bit 7 - p % 8 of byte 4 * (p / 32) + 3 - (p % 32) / 8.
    struct {
        int port; // from 1
        size_t byte;
        uint8_t bit;
    } rows[] = {{1, 3, 0x80}, {8, 3, 0x01}, {9, 2, 0x80}, {32, 0, 0x01}, {33, 7, 0x80}, {64, 4, 0x01}};
    for (const auto &r : rows) {
        auto l = vc::port_list::from_ports({r.port});
        for (size_t i = 0; i < 64; i++)
            EXPECT_EQ(l.data[i], i == r.byte ? r.bit : 0) << r.port << " byte " << i;
        EXPECT_EQ(l.ports(), std::vector<int>{r.port});
    }
    // The parser expands ranges and returns the ports in ascending order, although 8 stands before
    // 6 in the text. The printer below joins neighbouring numbers into ranges again.
    EXPECT_EQ(vc::parse_ports("1-4,8,6"), (std::vector<int>{1, 2, 3, 4, 6, 8}));
    EXPECT_EQ(vc::ports_text({1, 2, 3, 4, 6, 8}), "1-4,6,8");
    EXPECT_EQ(vc::parse_ports("none"), std::vector<int>{});
    // Ports run from 1 to 64, a range may not go backwards, and empty items, open ranges and
    // trailing characters make the whole text invalid. A bad item is not skipped, since that would
    // configure fewer ports than were asked for.
    for (const char *bad : {"0", "65", "3-1", "1,,2", "a", "1-", "2x"})
        EXPECT_FALSE(vc::parse_ports(bad)) << bad;
}

TEST(VellOps, ExecutionStatusAndTextResult)
{
    // The status is 16 bytes of little-endian integers. The error number is at 0, the wait timer
    // at 8, where 90 5F 01 00 is 0x00015F90 = 90000 milliseconds, and the extension at 12. The
    // numbers are signed, so four bytes of FF read as -1.
    auto s = vc::decode_exe_status({0x01, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x5F, 0x01, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->error_no, 1);
    EXPECT_EQ(s->wait_timer, 90000);
    EXPECT_EQ(s->extension, -1);
    EXPECT_FALSE(vc::decode_exe_status(bytes(15, 0)));

    // One byte tells whether the operation failed, then come 128 bytes of text.
    bytes t(129, 0);
    t[0] = 1;
    put_text_at(t, 1, "Type (2) is not supported");
    auto r = vc::decode_text_result(t);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->failed);
    EXPECT_EQ(r->message, "Type (2) is not supported");

    // The text depends on the operation as well as on the number, and the number is always kept at
    // the end of these messages. "error" marks a number from the execution status and "code" one
    // from the return field.
    EXPECT_EQ(vc::explain_error(vc::op::kChangeIdPsw, 1002), "the new user name is longer than 64 characters (error 1002)");
    // 65535 is -1 cut to 16 bits, so the message shows the signed value of the platform error next
    // to the number as received.
    EXPECT_EQ(vc::explain_error(vc::op::kChangeIdPsw, 65535),
              "the device refused the new account (platform error -1) (error 65535)");
    EXPECT_EQ(vc::explain_error(vc::op::kSetDeviceTime, 105), "the NTP server was refused (error 105)");
    EXPECT_EQ(vc::explain_error(vc::op::kVlanCfg, 3008), "the tagged port list was refused (error 3008)");
    EXPECT_EQ(vc::explain_ret(vc::op::kPortNumber, 3301), "the port count cannot be read (code 3301)");
    EXPECT_EQ(vc::explain_ret(vc::op::kReboot, 2), "authentication failed (code 2)");
}

// Every refusal says why, and its number: the steps that fail without a
// number of their own (error 0) and the failed reads (ret 1) too.
TEST(VellOps, RefusalsNameTheirReasonAndNumber)
{
    struct {
        uint16_t opcode;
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
    // 3999 has no text of its own and falls back to a general sentence, yet the number still
    // reaches the user. The three restart operations share one text for error 0.
    for (const auto &e : errors)
        EXPECT_EQ(vc::explain_error(e.opcode, e.error_no), e.text) << vc::op_name(e.opcode) << " " << e.error_no;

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
    // Return code 1 is worded by operation, because it means a failed read for some and a body of
    // the wrong length for another. Neighbours have no special wording and get the general one, as
    // does the unlisted code 7.
    for (const auto &r : rets)
        EXPECT_EQ(vc::explain_ret(r.opcode, r.ret), r.text) << vc::op_name(r.opcode) << " " << r.ret;
}

// A restart says what the device's wait timer says, whatever it is.
TEST(VellOps, RestartTextNamesTheDevicesWaitTimer)
{
    struct {
        uint16_t opcode;
        uint32_t delay;
        int32_t wait_ms;
        const char *text;
    } rows[] = {
        {vc::op::kReboot, 0, 90000, "reboot now (the device's wait timer: 90 s)"},
        {vc::op::kReboot, 0, 1500, "reboot now (the device's wait timer: 1.5 s)"},
        {vc::op::kReboot, 0, 120042, "reboot now (the device's wait timer: 120.042 s)"},
        {vc::op::kReboot, 30, 45000, "reboot in 30 s (the device's wait timer: 45 s)"},
        {vc::op::kReset, 0, 0, "reset now"},
        {vc::op::kFactoryReset, 10, 0, "factory reset in 10 s"},
        {vc::op::kReboot, 0, -1, "reboot now"},
    };
    // A delay of 0 reads as "now". The timer arrives in milliseconds and is shown in seconds
    // without trailing zeros, so 1500 becomes 1.5 and 120042 becomes 120.042. A timer of 0 or
    // below adds no bracket, as there is no wait to announce.
    for (const auto &r : rows)
        EXPECT_EQ(vc::restart_text(r.opcode, r.delay, r.wait_ms), r.text);
    EXPECT_EQ(vc::duration_text(std::chrono::milliseconds(420)), "0.42 s");
    EXPECT_EQ(vc::duration_text(std::chrono::milliseconds(0)), "0 s");
}

TEST(VellOps, Discovery)
{
    // 483 is the exact size of a discovery body: the alert flag at 482 is its last byte, and the
    // same body one byte shorter is refused at the end of this test.
    bytes b(483, 0);
    put_text_at(b, 0, "Brand");
    put_text_at(b, 128, "VS-24");
    // The field ends at 192, where the product type follows directly. A decoder that looked for a
    // terminating zero instead of stopping at 32 characters would run on into those bytes.
    put_text_at(b, 160, std::string(32, 'f')); // a text that fills its field
    // The product type and the hardware number are little-endian, so 02 01 is 0x0102 and 04 03 02
    // 01 is 0x01020304. The MAC address starts at 198 and keeps its byte order.
    put_at(b, 192, {0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0x02, 0x00, 0xC6, 0x12, 0x00, 0x01});
    put_text_at(b, 204, "Rack-A");
    // The web port sits between the address and the mask, low byte first: 50 00 is 80.
    put_at(b, 268, {198, 18, 0, 1, 0x50, 0x00, 0, 1, 255, 255, 255, 0});
    b[292] = 1;
    put_text_at(b, 293, "20261215112233");
    put_text_at(b, 376, "SN-777");
    b[482] = 1;
    auto d = vc::decode_discovery(b);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->brand, "Brand");
    EXPECT_EQ(d->model, "VS-24");
    EXPECT_EQ(d->firmware, std::string(32, 'f'));
    EXPECT_EQ(d->product_type, 0x0102);
    EXPECT_EQ(d->hw_spec, 0x01020304u);
    EXPECT_EQ(vc::mac_text(d->mac.data()), "02:00:c6:12:00:01");
    EXPECT_EQ(d->system_name, "Rack-A");
    EXPECT_EQ(vc::ipv4_text(d->ipv4.data()), "198.18.0.1");
    EXPECT_EQ(d->web_port, 80);
    EXPECT_EQ(d->customized_dns, 1);
    EXPECT_EQ(vc::ipv4_text(d->mask.data()), "255.255.255.0");
    EXPECT_EQ(d->dhcp, 1);
    EXPECT_EQ(d->date_time, "20261215112233");
    EXPECT_EQ(d->serial, "SN-777");
    EXPECT_EQ(d->alert, 1);
    b.pop_back();
    EXPECT_FALSE(vc::decode_discovery(b));
}

TEST(VellOps, TimeReplies)
{
    // The reply has the layout of the system time request without its 128 bytes of credentials:
    // the zone is at 144 - 128 = 16 and the daylight saving block at 212 - 128 = 84.
    bytes s(100, 0);
    put_text_at(s, 0, "20260102030405");
    put_at(s, 16, {8, 0, 1, 1, 'n', 't', 'p'});
    put_at(s, 84, {0xDD, 0x07, 3, 31, 2, 0, 0xDD, 0x07, 10, 27, 3, 0, 60, 0, 4});
    auto t = vc::decode_sys_time(s);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->zone[0], 8);
    EXPECT_EQ(t->ntp.text(), "ntp");
    EXPECT_EQ(t->dst.start_year, 2013);
    EXPECT_EQ(t->dst.end_month, 10);
    EXPECT_EQ(t->dst.offset, 60);
    EXPECT_EQ(t->ntp_support, 4);

    bytes d(125, 0);
    put_text_at(d, 0, "20260102030405");
    // The offset is in the three bytes from 18, where 1, 3, 30 gives -(3 * 60 + 30) = -210
    // minutes. The form byte at 24 is 1, so the server at 25 is read as four raw address bytes and
    // turned back into dotted text.
    put_at(d, 16, {0, 0, 1, 3, 30, 0, 0, 1, 1, 198, 18, 0, 9});
    d[89] = 4;
    d[90] = 0xFF;
    // The end year is DE 07, 2014, so a decoder that took the start year for both would be
    // noticed.
    put_at(d, 92, {0xDD, 0x07, 3, 31, 2, 0, 0xDE, 0x07, 10, 27, 3, 0, 60});
    auto u = vc::decode_device_time(d);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->gmt_minutes, -210);
    EXPECT_EQ(u->ntp_enable, 1);
    EXPECT_EQ(u->ntp.text(), "198.18.0.9");
    // The raw byte is kept and not reduced to 0 or 1, so a caller can tell 0xFF from an ordinary
    // yes.
    EXPECT_EQ(u->dst_in_force, 0xFF);
    EXPECT_EQ(u->dst.end_year, 2014);
    EXPECT_FALSE(vc::decode_device_time(bytes(124, 0)));
}

TEST(VellOps, SnmpAnswerAcrossDatagrams)
{
    // Two read-only communities, B then A as the device sends them.
    bytes one(71, 0);
    one[0] = 1;
    one[1] = 1;
    put_text_at(one, 2, "B");
    one[34] = 1;
    put_text_at(one, 35, "A");
    vc::snmp_settings st;
    // Set to true beforehand, so the check below proves that the decoder wrote the flag.
    bool more = true;
    ASSERT_TRUE(vc::decode_snmp_part(one, st, more));
    EXPECT_FALSE(more);
    EXPECT_EQ(st.ro_communities, (std::vector<std::string>{"B", "A"}));

    bytes first(5 + 33, 0), last(5 + 33, 0);
    first[1] = 3;
    put_text_at(first, 2, "view-a");
    // The closing bytes say whether another datagram follows. They are not zero here, so more
    // becomes true; in the last datagram they are all zero and it becomes false.
    put_at(first, 34, {0, 0, 0xFF, 0xFF});
    last[1] = 4;
    put_text_at(last, 2, std::string(32, 'w'));
    vc::snmp_settings two;
    ASSERT_TRUE(vc::decode_snmp_part(first, two, more));
    EXPECT_TRUE(more);
    // Both calls get the same settings object, and the decoder adds to it. Kind 3 goes to the
    // read-only views and kind 4 to the read-write views, whichever datagram they came in.
    ASSERT_TRUE(vc::decode_snmp_part(last, two, more));
    EXPECT_FALSE(more);
    EXPECT_EQ(two.ro_views, std::vector<std::string>{"view-a"});
    EXPECT_EQ(two.rw_views, std::vector<std::string>{std::string(32, 'w')});

    // Five bytes are an answer without entries and are accepted. Six are not, because the length
    // must be 5 plus a multiple of 33.
    EXPECT_TRUE(vc::decode_snmp_part({1, 0, 0, 0, 0}, st, more));
    EXPECT_FALSE(vc::decode_snmp_part(bytes(6, 0), st, more));
    bytes bad_kind(38, 0);
    bad_kind[1] = 5;
    EXPECT_FALSE(vc::decode_snmp_part(bad_kind, st, more));
    // The first entry is good and the second has an unknown kind. The decoder must check all
    // entries before it stores one, or the settings would keep half of a refused datagram.
    bytes second_bad(5 + 33 * 2, 0);
    second_bad[1] = 1;
    put_text_at(second_bad, 2, "C");
    second_bad[34] = 7;
    vc::snmp_settings untouched;
    EXPECT_FALSE(vc::decode_snmp_part(second_bad, untouched, more));
    EXPECT_TRUE(untouched.ro_communities.empty()) << "nothing taken from a datagram that does not decode";

    // 32 names a datagram at most.
    for (size_t n : {32, 33}) {
        bytes many(5 + 33 * n, 0);
        // Every entry gets a valid kind, so the number of entries alone decides the outcome.
        for (size_t j = 0; j < n; j++)
            many[1 + 33 * j] = 3;
        vc::snmp_settings views;
        EXPECT_EQ(vc::decode_snmp_part(many, views, more), n == 32) << n;
    }
}

TEST(VellOps, NeighborsAndSwitchReplies)
{
    bytes n(1 + 230 * 2, 0);
    n[0] = 2;
    for (int i = 0; i < 2; i++) {
        const size_t o = 1 + 230 * static_cast<size_t>(i);
        put_text_at(n, o, "VS-2010");
        // The last byte of the MAC and of the address depends on i, so reading the second entry at
        // a wrong step would be seen. Within an entry the MAC is at 128, the address at 198 and
        // the interface at 222.
        put_at(n, o + 128, {0x02, 0, 0xC6, 0x12, 0, static_cast<uint8_t>(0x10 + i)});
        put_text_at(n, o + 134, "peer");
        put_at(n, o + 198, {198, 18, 0, static_cast<uint8_t>(10 + i)});
        put_text_at(n, o + 222, "eth0");
    }
    auto list = vc::decode_neighbors(n);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(vc::mac_text((*list)[1].mac.data()), "02:00:c6:12:00:11");
    EXPECT_EQ(vc::ipv4_text((*list)[1].ipv4.data()), "198.18.0.11");
    EXPECT_EQ((*list)[0].interface, "eth0");
    EXPECT_EQ(vc::decode_neighbors({0})->size(), 0u);
    // The count still says two while the second entry is now one byte short, so the whole reply is
    // refused and the complete first entry is not returned either.
    n.pop_back();
    EXPECT_FALSE(vc::decode_neighbors(n));

    bytes v(168, 0);
    v[0] = 1;
    v[1] = 1;
    put_text_at(v, 2, "voice");
    put_at(v, 34, {0, 0, 0, 100, 1, 0x00, 0x00, 0x00, 0x80});
    v[103] = 0;
    // The form byte at 103 is 0, so the untagged list is text and comes back unchanged, without
    // being turned into port numbers.
    put_text_at(v, 104, "0/1/5-6");
    auto vl = vc::decode_vlan(v);
    ASSERT_TRUE(vl);
    EXPECT_EQ(vl->id, 100u);
    EXPECT_EQ(vl->name, "voice");
    EXPECT_EQ(vl->tagged.ports(), std::vector<int>{1});
    EXPECT_EQ(vl->untagged.text(), "0/1/5-6");

    // One leading byte and 512 bytes of bitmap, 4096 bits in all. VLAN 100 is in byte 100 / 8 = 12
    // at bit 7 - 100 % 8 = 3, hence 0x08.
    bytes list_body(513, 0);
    list_body[1] = 0xC0;       // VLAN 0 (no VLAN) and VLAN 1
    list_body[2] = 0xC0;       // VLANs 8 and 9
    list_body[1 + 12] = 0x08;  // VLAN 100
    list_body[1 + 511] = 0x01; // VLAN 4095; 4096 has no bit
    EXPECT_EQ(vc::decode_vlan_list(list_body), (std::vector<int>{1, 8, 9, 100, 4095}));

    bytes asv(75, 0);
    // The ID and priority are big-endian, the byte after them is the state and the next is the
    // form of the port list. 0xC0 in bitmap byte 3 sets its two highest bits, ports 1 and 2.
    put_at(asv, 0, {1, 0, 0, 0, 20, 0, 0, 0, 6, 1, 1, 0, 0, 0, 0xC0});
    auto a = vc::decode_asv(asv);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->valid);
    EXPECT_EQ(a->vlan_id, 20u);
    EXPECT_EQ(a->priority, 6u);
    EXPECT_EQ(a->ports.ports(), (std::vector<int>{1, 2}));
    // A single byte is a complete reply in this case: it decodes, but valid is false, so callers
    // must look at that flag before they use the other fields.
    EXPECT_FALSE(vc::decode_asv({0})->valid) << "a stored state other than 0 and 1";

    // Each entry has 28 bytes: one byte, the sub type, six for the MAC and 20 for the name, which
    // therefore starts at 1 + 8 = 9.
    bytes macs(1 + 28, 0);
    put_at(macs, 0, {1, 1, 2, 0x00, 0x1A, 0x2B, 0, 0, 0});
    put_text_at(macs, 9, "cam");
    auto m = vc::decode_asv_macs(macs);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 1u);
    EXPECT_EQ((*m)[0].sub_type, 2);
    EXPECT_EQ((*m)[0].name, "cam");
    EXPECT_EQ(vc::decode_asv_macs({0})->size(), 0u);

    auto units = vc::decode_port_units({1, 255, 8});
    ASSERT_TRUE(units);
    EXPECT_EQ((*units)[0].unit, 255);
    EXPECT_EQ((*units)[0].ports, 8);
    // The count must agree with the bytes that follow. Two units would need five bytes in all, and
    // there are three.
    EXPECT_FALSE(vc::decode_port_units({2, 255, 8}));
}

TEST(VellOps, QueriesAndTransferReplies)
{
    // Opcodes are 16 bits with the low byte first, so 00 02 reads as 0x200. The closing pair of
    // zeros is padding and does not appear in the list.
    EXPECT_EQ(vc::decode_supported_ops({0xA0, 0, 0, 2, 0xD4, 0, 0, 0}), (std::vector<uint16_t>{0xA0, 0x200, 0xD4}));
    bytes v(16, 0);
    put_text_at(v, 0, "0.26");
    EXPECT_EQ(vc::decode_protocol_info(v), "0.26");

    bytes t(130, 0);
    put_at(t, 0, {2, 1});
    put_text_at(t, 2, "tftp transmit failed");
    auto r = vc::decode_transfer(t);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sub_type, 2);
    EXPECT_EQ(r->message, "tftp transmit failed");
    // The code is not ordered by progress: 0xFF is starting, 2 running, 3 installing, 0 done and 1
    // failed. Another value, such as 4, gives an empty optional, so a caller must test the result
    // before using it.
    EXPECT_EQ(vc::transfer_state_of(r->code), vc::transfer_state::failed);
    EXPECT_EQ(vc::transfer_state_of(0xFF), vc::transfer_state::starting);
    EXPECT_EQ(vc::transfer_state_of(2), vc::transfer_state::running);
    EXPECT_EQ(vc::transfer_state_of(3), vc::transfer_state::installing);
    EXPECT_EQ(vc::transfer_state_of(0), vc::transfer_state::done);
    EXPECT_FALSE(vc::transfer_state_of(4));
}

TEST(VellOps, ProgressPrintsOneLinePerStateOffATerminal)
{
    using ms = std::chrono::milliseconds;
    vc::transfer_progress p;
    std::string out;
    // States repeat on purpose. The second running and the second installing must print nothing,
    // so six updates give four lines.
    const std::pair<vc::transfer_state, long> seq[] = {
        {vc::transfer_state::starting, 1000}, {vc::transfer_state::running, 2000},
        {vc::transfer_state::running, 3000},  {vc::transfer_state::installing, 64000},
        {vc::transfer_state::installing, 65000}, {vc::transfer_state::done, 70000}};
    for (const auto &[s, t] : seq) {
        // Checked before each update, so no state short of done may count as the end.
        EXPECT_FALSE(p.terminal());
        out += p.update(s, "", ms(t));
    }
    EXPECT_TRUE(p.terminal());
    out += p.finish();
    // Times are minutes and seconds since the start: 64000 ms is 1:04. Each line already ends in a
    // newline, so finish adds nothing in this mode.
    EXPECT_EQ(out, "[0:01] starting\n[0:02] downloading\n[1:04] installing\n[1:10] done\n");

    vc::transfer_progress up;
    up.upload = true;
    EXPECT_EQ(up.update(vc::transfer_state::running, "", ms(0)), "[0:00] uploading\n");
    // A failure ends the transfer just as done does, and the device's message is appended after a
    // colon. The upload flag only changes the word for the running state.
    EXPECT_EQ(up.update(vc::transfer_state::failed, "tftp transmit failed", ms(5000)),
              "[0:05] failed: tftp transmit failed\n");
    EXPECT_TRUE(up.terminal());
}

TEST(VellOps, ProgressRedrawsOneLineOnATerminal)
{
    using ms = std::chrono::milliseconds;
    vc::transfer_progress p;
    p.tty = true;
    // The carriage return goes back to the start of the line and ESC [ K clears what is left of a
    // longer earlier text. The sign moves on with each update, even when the state is the same,
    // and becomes + at the end.
    EXPECT_EQ(p.update(vc::transfer_state::running, "", ms(1000)), "\r| 0:01 downloading\033[K");
    EXPECT_EQ(p.update(vc::transfer_state::running, "", ms(2000)), "\r/ 0:02 downloading\033[K");
    EXPECT_EQ(p.update(vc::transfer_state::installing, "", ms(3000)), "\r- 0:03 installing\033[K");
    EXPECT_EQ(p.update(vc::transfer_state::done, "", ms(4000)), "\r+ 0:04 done\033[K");
    // The drawn line has no newline of its own, so finish supplies it; otherwise the next output
    // would continue on the same line.
    EXPECT_EQ(p.finish(), "\n");
    vc::transfer_progress q;
    q.tty = true;
    EXPECT_EQ(q.finish(), "") << "nothing drawn, nothing to close";
}

// A datagram with the header form of the ident and the body given.
bytes datagram(uint16_t ident, uint16_t opcode, const bytes &body)
{
    vc::header h;
    h.ident = ident;
    h.opcode = opcode;
    return vc::encode(h, body);
}

// Which bytes of a datagram a dump hides, as body offset ranges.
TEST(VellOps, SecretBytesOfEveryDump)
{
    // Entries start at body offsets 1, 34 and 67. The first name begins one byte after its kind,
    // so with a 22-byte header it covers 24 to 56 of the datagram, and the third covers 90 to 122.
    bytes snmp_answer(5 + 33 * 3, 0);
    snmp_answer[1] = 1;  // read-only community
    snmp_answer[34] = 3; // read-only view
    snmp_answer[67] = 2; // read-write community
    bytes bad_kind = snmp_answer;
    bad_kind[34] = 9; // the entries end there
    struct row {
        const char *what;
        bytes d;
        // Offsets count from the start of the datagram, header included. A login hides 22 to 150,
        // cut off where a short body ends, and an empty list means that the dump shows everything.
        std::vector<std::pair<size_t, size_t>> hidden; // [from, to) of the datagram
    } rows[] = {
        {"verify", datagram(vc::kIdentRequest, vc::op::kUserVerify, bytes(128, 'x')), {{22, 150}}},
        {"verify, IPv6 form", datagram(vc::kIdentRequest6, vc::op::kUserVerify, bytes(128, 'x')), {{34, 162}}},
        {"verify, proxy ident", datagram(0xFDDD, vc::op::kUserVerify, bytes(130, 'x')), {{22, 150}}},
        {"verify, a short body", datagram(vc::kIdentRequest, vc::op::kUserVerify, bytes(10, 'x')), {{22, 32}}},
        {"reboot", datagram(vc::kIdentRequest, vc::op::kReboot, bytes(132, 'x')), {{22, 150}}},
        {"change account", datagram(vc::kIdentRequest, vc::op::kChangeIdPsw, bytes(256, 'x')), {{22, 278}}},
        {"snmp configure: credentials and communities, not the state or the views",
         datagram(vc::kIdentRequest, vc::op::kSnmpCfg, bytes(257, 'x')),
         {{22, 150}, {151, 215}}},
        {"snmp get answer: community names, not views",
         datagram(vc::kIdentReply, vc::op::kSnmpGet, snmp_answer),
         {{24, 56}, {90, 122}}},
        {"snmp get answer, IPv6 form", datagram(vc::kIdentReply6, vc::op::kSnmpGet, snmp_answer), {{36, 68}, {102, 134}}},
        {"snmp get answer with an unknown kind", datagram(vc::kIdentReply, vc::op::kSnmpGet, bad_kind), {{24, 56}}},
        {"snmp configure reply", datagram(vc::kIdentReply, vc::op::kSnmpCfg, bytes(16, 'x')), {}},
        {"a report", datagram(vc::kIdentReport, vc::op::kUserVerify, bytes(128, 'x')), {}},
        {"discovery", datagram(vc::kIdentRequest, vc::op::kDiscovery, bytes(128, 'x')), {}},
        {"shorter than a header", bytes(21, 0xD4), {}},
        {"an IPv6 ident on an IPv4-sized datagram", bytes{0xFD, 0x0D, 1, 0, 0xA3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                            11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
         {}},
    };
    for (const auto &r : rows) {
        const auto secret = vc::secret_bytes(r.d.data(), r.d.size());
        ASSERT_EQ(secret.size(), r.d.size()) << r.what;
        // Each byte is compared in both directions: a secret left visible fails, and so does a
        // harmless byte that was hidden.
        for (size_t i = 0; i < r.d.size(); i++) {
            bool want = false;
            for (const auto &[from, to] : r.hidden)
                want = want || (i >= from && i < to);
            EXPECT_EQ(secret[i], want) << r.what << ", byte " << i;
        }
    }

    const bytes d = datagram(vc::kIdentRequest, vc::op::kUserVerify, bytes{'a', 'b'});
    // Sixteen bytes a row, with a space after each and ** for a hidden one. The stars keep the
    // width of a byte, so columns stay aligned and the length of the body can still be read.
    EXPECT_EQ(vc::hex_dump(d.data(), d.size()), "FD FD 01 00 A3 00 FF FF FF FF FF FF FF FF FF FF \n"
                                                "00 00 02 00 02 00 ** ** \n");
    EXPECT_EQ(vc::hex_dump(d.data(), 0), "");
}

TEST(VellOps, WhatCountsAsTheReply)
{
    vc::header req;
    req.seq = 700;
    req.opcode = vc::op::kUserVerify;
    req.mac = {0x02, 0x00, 0xC6, 0x12, 0x01, 0x01};
    // A request addressed to all devices cannot know the MAC of the one that answers, so the MAC
    // check has to be skipped for it.
    vc::header any = req;
    any.mac = vc::kMacAll;
    // Builds a reply by encoding and decoding it again, so the tests see a message in the form the
    // receiver gets. With body_len at -1 the encoder sets the length; any other value is written
    // as given, which allows a header that disagrees with its body.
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
        m.from.sin_family = AF_INET;
        inet_pton(AF_INET, from, &m.from.sin_addr);
        return m;
    };
    const vc::mac_t dev = req.mac, other = {0x02, 0x00, 0x5E, 0, 0, 1};
    // An empty expected_from accepts any sender, and an empty why means that the message is the
    // reply. The body size is looked at only for accepted messages. The request is held by
    // reference, so req and any must outlive the table.
    struct row {
        const char *what;
        const vc::header &request;
        vc::message m;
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
    for (auto &r : rows) {
        EXPECT_EQ(vc::reply_mismatch(r.request, r.expected_from, r.m), r.why) << r.what;
        if (r.why.empty()) {
            // Bytes beyond body_len must be gone: six bytes sent with a body_len of 4 leave four.
            // The opposite case, a body_len of 5 with four bytes present, is a mismatch and is not
            // padded.
            EXPECT_EQ(r.m.body.size(), r.body) << r.what;
        }
    }
    // Only the raw bytes are set, as for a datagram too short to hold a header. It must be turned
    // away before header fields are compared.
    vc::message raw_only;
    raw_only.raw = bytes(10, 0);
    EXPECT_EQ(vc::reply_mismatch(req, "", raw_only), "not a datagram of the protocol");

    // Of the operations checked here only the SNMP read may answer in several datagrams. With 32
    // names in each, four carry up to 128.
    EXPECT_EQ(vc::max_datagrams(vc::op::kSnmpGet), 4u);
    for (uint16_t o : {vc::op::kDiscovery, vc::op::kUserVerify, vc::op::kNeighbors, vc::op::kReboot})
        EXPECT_EQ(vc::max_datagrams(o), 1u) << o;
}

TEST(VellOps, AddressTexts)
{
    EXPECT_EQ(vc::parse_mac("02:00:C6:12:00:01"), (vc::mac_t{0x02, 0, 0xC6, 0x12, 0, 0x01}));
    EXPECT_EQ(vc::parse_mac("02-00-c6-12-00-01"), (vc::mac_t{0x02, 0, 0xC6, 0x12, 0, 0x01}));
    // The third text is 17 characters long like a real MAC address, so a check of the length alone
    // would let it through.
    for (const char *bad : {"02:00:c6:12:00", "02:00:c6:12:00:0g", "0200c6120001xxxxx", "198.18.0.1"})
        EXPECT_FALSE(vc::parse_mac(bad)) << bad;
    EXPECT_TRUE(vc::parse_ipv4("198.18.0.1"));
    // All four numbers are required; the short forms that inet_aton takes are not accepted.
    EXPECT_FALSE(vc::parse_ipv4("198.18.0"));
}

} // namespace
