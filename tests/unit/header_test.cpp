// Wire header encoding and decoding in both forms and both host byte orders.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "util.h"
#include "vell.h"

namespace {

// Runs a test body once with each setting of the host byte-order flag and
// restores the detected value afterwards.
class HeaderTest : public ::testing::TestWithParam<int> {
protected:
    // The flag is a process-wide global, so it has to be set before the body runs and put back
    // after it, or later tests would encode with the wrong order.
    void SetUp() override { g_iMachEndian = GetParam(); }
    void TearDown() override { vell_detect_endian(); }
};

// Builds a header whose fields hold distinct nonzero values, so a field that is skipped or mixed
// up shows in the comparison. Value-initialising h matters for IPv4, where 12 of the 16 address
// bytes are never assigned.
vell_header sample(uint8_t family)
{
    vell_header h{};
    h.family = family;
    h.ident = family == 4 ? VELL_IDENT_REQ : VELL_IDENT_REQ6;
    h.seq = 0x1234;
    h.opcode = 0x00A1;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(h.mac, mac, 6);
    for (int i = 0; i < (family == 4 ? 4 : 16); i++)
        h.ip[i] = static_cast<uint8_t>(0xC6 + i);
    h.ret = 0x7777;
    h.proto_ver = 2;
    h.body_len = 0x0180;
    return h;
}

// Compares field by field, so padding inside the struct cannot matter. All 16 address bytes count
// even for IPv4, so a decoded IPv4 record must have its last 12 bytes zero to equal sample(4).
bool same(const vell_header &a, const vell_header &b)
{
    return a.family == b.family && a.ident == b.ident && a.seq == b.seq && a.opcode == b.opcode &&
           !std::memcmp(a.mac, b.mac, 6) && !std::memcmp(a.ip, b.ip, 16) && a.ret == b.ret &&
           a.proto_ver == b.proto_ver && a.body_len == b.body_len;
}

TEST_P(HeaderTest, RoundTripBothForms)
{
    for (uint8_t family : {4, 6}) {
        vell_header in = sample(family);
        // Sized for the longer form. The 0xEE fill makes a header byte that pack_header leaves
        // unwritten come back as a wrong value.
        std::vector<uint8_t> wire(VELL_HDR_V6_LEN, 0xEE);
        ASSERT_EQ(pack_header(wire.data(), &in), 0);
        vell_header out;
        ASSERT_EQ(extract_header(wire.data(), vell_header_len(in), &out), 0);
        EXPECT_TRUE(same(in, out)) << "family " << int(family);
    }
}

TEST_P(HeaderTest, ShortDatagramsAndMissingPointers)
{
    uint8_t wire[40] = {};
    vell_header h;
    // A known pattern makes "untouched" testable: body_len reads as 0xABAB in either byte order.
    std::memset(&h, 0xAB, sizeof(h));
    EXPECT_EQ(extract_header(wire, 21, &h), -2);
    EXPECT_EQ(h.body_len, 0xABAB) << "a datagram below 22 bytes leaves the record untouched";
    EXPECT_EQ(extract_header(nullptr, 22, &h), -1);
    EXPECT_EQ(extract_header(wire, 22, nullptr), -3);
    EXPECT_EQ(pack_header(nullptr, &h), -1);
    EXPECT_EQ(pack_header(wire, nullptr), -1);

    // An IPv6-form datagram of 30 bytes: rejected with the record cleared.
    vell_put16(wire, VELL_IDENT_REQ6);
    // The ident selects the longer form, which needs 34 bytes, so 30 is enough for an IPv4 header
    // but not for this one.
    EXPECT_EQ(extract_header(wire, 30, &h), -2);
    vell_header zero{};
    EXPECT_TRUE(same(h, zero));
}

TEST_P(HeaderTest, FamilyFollowsIdent)
{
    uint8_t wire[34] = {};
    vell_header h;
    // 0x0FFF and 0x1000 are the two sides of the boundary. The buffer holds 34 bytes, so neither
    // form can fail on length here.
    vell_put16(wire, 0x0FFF);
    ASSERT_EQ(extract_header(wire, 34, &h), 0);
    EXPECT_EQ(h.family, 6);
    vell_put16(wire, 0x1000);
    ASSERT_EQ(extract_header(wire, 34, &h), 0);
    EXPECT_EQ(h.family, 4);
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, HeaderTest, ::testing::Values(0, 1),
                         [](const auto &p) { return p.param ? "LittleEndianFlag" : "BigEndianFlag"; });

// The wire is little-endian whatever the host: with the flag that matches
// the host, a request with opcode 160 carries A0 00 at offset 4.
TEST(HeaderWire, DetectedByteOrderGivesLittleEndianWire)
{
    vell_detect_endian();
    vell_header h{};
    h.family = 4;
    h.ident = VELL_IDENT_REQ;
    h.seq = 1;
    h.opcode = 160;
    std::memset(h.mac, 0xFF, 6);
    std::memset(h.ip, 0xFF, 4);
    h.proto_ver = 2;
    uint8_t wire[22];
    ASSERT_EQ(pack_header(wire, &h), 0);
    // Offsets are ident 0, seq 2, opcode 4, MAC 6, address 12, ret 16, protocol version 18 and
    // body length 20. The fields left at zero in h appear as 00 00.
    const uint8_t expected[22] = {0xFD, 0xFD, 0x01, 0x00, 0xA0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(wire, expected, 22));

    // The longer address moves everything behind it by 12 bytes: ret from 16 to 28, version from
    // 18 to 30, body length from 20 to 32. The length 0x1F5 is sent as F5 01.
    vell_header v6 = h;
    v6.family = 6;
    v6.ident = VELL_IDENT_REPLY6;
    v6.body_len = 0x1F5;
    uint8_t wire6[34];
    ASSERT_EQ(pack_header(wire6, &v6), 0);
    EXPECT_EQ(wire6[0], 0xEE);
    EXPECT_EQ(wire6[1], 0x0E);
    EXPECT_EQ(wire6[28], 0x00);
    EXPECT_EQ(wire6[30], 0x02);
    EXPECT_EQ(wire6[32], 0xF5);
    EXPECT_EQ(wire6[33], 0x01);
}

// The opposite flag byte-swaps every field: what a host of the other byte
// order would put on the wire from the same bytes.
TEST(HeaderWire, OppositeFlagSwapsEachField)
{
    vell_detect_endian();
    const int native = g_iMachEndian;
    uint8_t a[2], b[2];
    vell_put16(a, 0x00A0);
    g_iMachEndian = !native;
    vell_put16(b, 0x00A0);
    // The native order is restored before the checks, because the 32-bit round trip below expects
    // the least significant byte first.
    g_iMachEndian = native;
    EXPECT_EQ(a[0], b[1]);
    EXPECT_EQ(a[1], b[0]);
    uint8_t c[4];
    vell_put32(c, 0x01020304);
    EXPECT_EQ(vell_get32(c), 0x01020304u);
    EXPECT_EQ(c[0], 0x04);
}

TEST(HeaderPrint, HeaderAndHexDump)
{
    vell_detect_endian();
    vell_header h = sample(4);
    testing::internal::CaptureStdout();
    print_unpack_header(&h);
    print_unpack_header(nullptr);
    // Seventeen bytes are one more than a row of 16, which forces a second row. Every byte is
    // followed by a space, the last of a row too.
    const uint8_t bytes[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xFF};
    print_message_hex(bytes, 17);
    print_message_hex(nullptr, 3);
    std::string out = testing::internal::GetCapturedStdout();
    // Bases differ by field: seq 0x1234 prints in decimal as 4660 and body length 0x0180 as 384,
    // while ret prints in hex without a prefix. The null hex dump adds nothing to the output.
    EXPECT_EQ(out, "Header content:\n"
                   "  ident    : FDFD\n"
                   "  seq      : 4660\n"
                   "  op code  : 0x00A1 (161)\n"
                   "  mac      : 00-11-22-33-44-55\n"
                   "  ip       : 198.199.200.201\n"
                   "  ret      : 7777\n"
                   "  proto ver: 2\n"
                   "  body len : 384\n"
                   "No header input\n"
                   "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \nFF \n");

    vell_header h6 = sample(6);
    testing::internal::CaptureStdout();
    print_unpack_header(&h6);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  ip       : C6:C7:C8:C9:CA:CB:CC:CD:CE:CF:D0:D1:D2:D3:D4:D5\n"), std::string::npos);
}

} // namespace
