// The emulated switch's VLAN table as bridges: the port VLAN of each port,
// the bridge of each VLAN, and no change at all in the host's namespace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_bridge.h"
#include "fw_emul.h"
#include "fw_fixture.h"
#include "fw_services.h"

namespace {

constexpr uint8_t U = SAL_VLAN_MEMBER_UNTAGGED, T = SAL_VLAN_MEMBER_TAGGED, N = 0;

struct Case {
    const char *what;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> vlans; // id, membership of ports 1 to 3
    std::vector<uint32_t> want;                                   // port VLAN of ports 1 to 3
};

TEST(BridgeTest, PortVlanOfEveryPort)
{
    const Case cases[] = {
        {"factory: VLAN 1 untagged everywhere", {{1, {U, U, U}}}, {1, 1, 1}},
        {"an untagged VLAN other than 1 wins over 1", {{1, {U, U, U}}, {10, {U, N, N}}}, {10, 1, 1}},
        {"the lowest of several", {{1, {U, U, U}}, {30, {U, U, N}}, {20, {N, U, N}}}, {30, 20, 1}},
        {"tagged membership alone carries nothing", {{1, {T, N, U}}, {10, {T, T, N}}}, {0, 0, 1}},
        {"no membership at all", {{1, {N, N, N}}}, {0, 0, 0}},
        {"VLAN 1 tagged, VLAN 5 untagged", {{1, {T, T, T}}, {5, {U, N, U}}}, {5, 0, 5}},
        {"VLAN ids beyond the bridges' 4094 are left out", {{1, {N, U, N}}, {4095, {U, U, N}}}, {0, 1, 0}},
    };
    for (const auto &c : cases) {
        fw_vlan_state st;
        for (const auto &[id, member] : c.vlans)
            st.vlans[id] = fw_vlan_entry{"v", member};
        EXPECT_EQ(fw_bridge_port_vlans(st, 3), c.want) << c.what;
    }
}

TEST(BridgeTest, BridgeOfVlan)
{
    EXPECT_EQ(fw_bridge_of_vlan("br0", 1), "br0");
    EXPECT_EQ(fw_bridge_of_vlan("br0", 10), "vlan10");
    EXPECT_EQ(fw_bridge_of_vlan("sw", 4094), "vlan4094");
}

// The tests run in the host's namespace: a profile that names a bridge
// changes no interface there and journals nothing.
TEST(BridgeTest, NothingInTheHostNamespace)
{
    ASSERT_TRUE(fw_netns_is_initial());
    DeviceRoot root;
    root.write("etc/velld/device.conf", "ports = 4\nbridge = lo\n");
    root.write("var/log/.keep", "");
    fw_emul_reset();
    {
        std::lock_guard lock(fw_mutex());
        fw_device &dev = fw_dev();
        EXPECT_EQ(dev.bridge, "lo");
        fw_bridge_apply(dev);
    }
    EXPECT_EQ(root.read("var/log/firmware.log").find("fw_bridge_apply"), std::string::npos);
    fw_emul_reset();
}

} // namespace
