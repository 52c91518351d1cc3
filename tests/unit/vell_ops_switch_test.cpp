// Switch operations: neighbours, port lists, VLANs, the surveillance VLAN,
// port counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vell_ops_test.h"

namespace {

// The same assertions stand in vell_ops_test.cpp under the suite VellOps, so a change of a body's
// layout or byte order has to be made in both files.
TEST(VellOpsSwitch, SwitchBodiesAreBigEndian)
{
    EXPECT_EQ(vc::body_vlan_get(0x0102), (bytes{1, 0, 0, 1, 2}));
    EXPECT_EQ(vc::body_vlan_get_list(), (bytes{0, 0, 0, 0, 0}));
    auto tagged = vc::port_list::from_ports({1, 32, 33});
    auto b = vc::body_vlan_cfg(kCreds, "voice", 100, tagged, vc::port_list::from_text("All"));
    EXPECT_EQ(vc::text(b, 128, 32), "voice");
    EXPECT_EQ(at(b, 160, 5), (bytes{0, 0, 0, 100, 1}));
    // The list was built from ports 1, 32 and 33. Port 32 is p = 31, which lands in byte 0 as
    // 0x01, while port 33 is p = 32 and opens the next four-byte group at byte 7 as 0x80.
    EXPECT_EQ(at(b, 165, 8), (bytes{0x01, 0, 0, 0x80, 0, 0, 0, 0x80}));
    EXPECT_EQ(at(b, 229, 4), (bytes{0, 'A', 'l', 'l'}));
    auto a = vc::body_asv_cfg(kCreds, 0x0A0B, 6, 1, tagged);
    EXPECT_EQ(at(a, 128, 11), (bytes{0, 0, 0x0A, 0x0B, 0, 0, 0, 6, 1, 1, 0x01}));
    vc::asv_mac e;
    e.sub_type = 3;
    e.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    e.name = "camera";
    auto m = vc::body_asv_mac_cfg(kCreds, vc::kAsvMacDel, e);
    EXPECT_EQ(at(m, 128, 9), (bytes{1, 1, 3, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_EQ(vc::text(m, 137, 20), "camera");
}

// Each group of four bytes holds 32 ports with its bytes in reverse order, so ports 1 to 8 sit in
// byte 3 and ports 25 to 32 in byte 0. Checking all 64 bytes also catches a stray bit elsewhere.
TEST(VellOpsSwitch, PortBitmaps)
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
    EXPECT_EQ(vc::parse_ports("1-4,8,6"), (std::vector<int>{1, 2, 3, 4, 6, 8}));
    EXPECT_EQ(vc::ports_text({1, 2, 3, 4, 6, 8}), "1-4,6,8");
    // An empty list is a valid answer and differs from a refusal, which comes back as an empty
    // optional.
    EXPECT_EQ(vc::parse_ports("none"), std::vector<int>{});
    for (const char *bad : {"0", "65", "3-1", "1,,2", "a", "1-", "2x"})
        EXPECT_FALSE(vc::parse_ports(bad)) << bad;
}

TEST(VellOpsSwitch, NeighborsAndSwitchReplies)
{
    // One count byte, then 230 bytes for each neighbour. The body must match the count exactly:
    // 461 bytes decode, and 460 with the same count are refused.
    bytes n(1 + 230 * 2, 0);
    n[0] = 2;
    for (int i = 0; i < 2; i++) {
        const size_t o = 1 + 230 * static_cast<size_t>(i);
        put_text_at(n, o, "VS-2010");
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
    n.pop_back();
    EXPECT_FALSE(vc::decode_neighbors(n));

    bytes v(168, 0);
    v[0] = 1;
    v[1] = 1;
    put_text_at(v, 2, "voice");
    // The ID fills bytes 34 to 37, high byte first. Byte 38 is 1 for a list sent as a bitmap,
    // which starts at 39, so the 0x80 falls on bitmap byte 3 and means port 1.
    put_at(v, 34, {0, 0, 0, 100, 1, 0x00, 0x00, 0x00, 0x80});
    v[103] = 0;
    put_text_at(v, 104, "0/1/5-6");
    auto vl = vc::decode_vlan(v);
    ASSERT_TRUE(vl);
    EXPECT_EQ(vl->id, 100u);
    EXPECT_EQ(vl->name, "voice");
    EXPECT_EQ(vl->tagged.ports(), std::vector<int>{1});
    EXPECT_EQ(vl->untagged.text(), "0/1/5-6");

    // VLAN v is bit 7 - v % 8 of byte 1 + v / 8, with no reversal of bytes as in the port bitmaps.
    // The bit of VLAN 0 is set here but must not appear in the result.
    bytes list_body(513, 0);
    list_body[1] = 0xC0;       // VLAN 0 (no VLAN) and VLAN 1
    list_body[2] = 0xC0;       // VLANs 8 and 9
    list_body[1 + 12] = 0x08;  // VLAN 100
    list_body[1 + 511] = 0x01; // VLAN 4095; 4096 has no bit
    EXPECT_EQ(vc::decode_vlan_list(list_body), (std::vector<int>{1, 8, 9, 100, 4095}));

    bytes asv(75, 0);
    put_at(asv, 0, {1, 0, 0, 0, 20, 0, 0, 0, 6, 1, 1, 0, 0, 0, 0xC0});
    auto a = vc::decode_asv(asv);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->valid);
    EXPECT_EQ(a->vlan_id, 20u);
    EXPECT_EQ(a->priority, 6u);
    EXPECT_EQ(a->ports.ports(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(vc::decode_asv({0})->valid) << "a stored state other than 0 and 1";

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
    // The count promises two pairs of unit and ports, but only one follows.
    EXPECT_FALSE(vc::decode_port_units({2, 255, 8}));
}

} // namespace
