// Discovery, identity and addressing, accounts, and the capability and
// info queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vell_ops_test.h"

namespace {

// Checks the bytes that follow the 128 credential bytes, hence the offsets from 128 on. Addresses
// keep their written order, while the port is little-endian: 443 is 0x01BB and is sent as BB 01.
TEST(VellOpsIdentity, AddressingAndIdentityBodies)
{
    auto b = vc::body_set_ipv4(kCreds, false, {198, 18, 0, 9}, {255, 255, 255, 0}, {198, 18, 0, 254});
    EXPECT_EQ(at(b, 128, 14), (bytes{0, 0, 198, 18, 0, 9, 255, 255, 255, 0, 198, 18, 0, 254}));
    b = vc::body_set_dns(kCreds, true, {198, 18, 0, 53}, {198, 18, 0, 54});
    EXPECT_EQ(at(b, 128, 10), (bytes{1, 1, 198, 18, 0, 53, 198, 18, 0, 54}));
    b = vc::body_set_web_port(kCreds, 443);
    EXPECT_EQ(at(b, 128, 3), (bytes{1, 0xBB, 0x01}));
    b = vc::body_set_name(kCreds, std::string(64, 'n'));
    EXPECT_EQ(b[128], 0);
    // The field covers bytes 129 to 192, so 64 characters leave no room for a terminating zero.
    EXPECT_EQ(b.back(), 'n') << "a 64-character name fills its field";
    b = *vc::body_change_account(kCreds, "ops", "N3w");
    EXPECT_EQ(at(b, 128, 5), (bytes{'b', '3', 'B', 'z', 0}));
    EXPECT_EQ(at(b, 192, 5), (bytes{'T', 'j', 'N', '3', 0}));
    // Base64 turns every 3 bytes, or a remainder, into 4 characters: 48 give 64 and just fit, 49
    // give 68 and are refused rather than cut. An empty password is refused too.
    EXPECT_TRUE(vc::body_change_account(kCreds, std::string(48, 'u'), "p"));
    EXPECT_FALSE(vc::body_change_account(kCreds, std::string(49, 'u'), "p")) << "Base64 beyond 64 bytes";
    EXPECT_FALSE(vc::body_change_account(kCreds, "u", ""));
}

TEST(VellOpsIdentity, Discovery)
{
    bytes b(483, 0);
    put_text_at(b, 0, "Brand");
    put_text_at(b, 128, "VS-24");
    put_text_at(b, 160, std::string(32, 'f')); // a text that fills its field
    // Little-endian product type (02 01 is 0x0102) and hardware number, then the six MAC bytes in
    // plain order, ending right before the system name at 204.
    put_at(b, 192, {0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0x02, 0x00, 0xC6, 0x12, 0x00, 0x01});
    put_text_at(b, 204, "Rack-A");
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
    EXPECT_EQ(d->product_hw, 0x01020304u);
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
    // At 482 bytes the last field is missing, and the whole answer is refused.
    b.pop_back();
    EXPECT_FALSE(vc::decode_discovery(b));
}

TEST(VellOpsIdentity, CapabilityAndInfoQueries)
{
    // Opcodes are little-endian pairs, so 00 02 is 0x200; the closing zero pair adds no opcode.
    EXPECT_EQ(vc::decode_supported_ops({0xA0, 0, 0, 2, 0xD4, 0, 0, 0}), (std::vector<uint16_t>{0xA0, 0x200, 0xD4}));
    bytes v(16, 0);
    put_text_at(v, 0, "0.26");
    EXPECT_EQ(vc::decode_protocol_info(v), "0.26");
}

} // namespace
