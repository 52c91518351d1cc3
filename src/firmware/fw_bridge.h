// Emulated firmware: the switch's VLAN table made real on the Linux bridges
// of the namespace it runs in.
//
// A switch of the lab has a bridge (the profile's "bridge" key, e.g. br0)
// that carries VLAN 1 and the switch's management address, and one network
// interface per linked port, named "p" and the port number (p1 for logical
// port 0). The kernel may have neither VLAN filtering on bridges nor 802.1Q
// devices, so a VLAN is a bridge of its own ("vlan10" for VLAN 10; VLAN 1 is
// the switch's bridge) and a port belongs to the bridge of its port VLAN:
// the lowest VLAN other than 1 of which it is an untagged member, else VLAN
// 1 when it is an untagged member of that, else none (the port is cut off).
// Tagged membership stays in the table and carries no frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fw_vlan.h"

struct fw_device;

// The port VLAN of every logical port (0: none), by the rule above.
std::vector<uint32_t> fw_bridge_port_vlans(const fw_vlan_state &st, int ports);

// The bridge that carries a VLAN on a switch whose own bridge is given.
std::string fw_bridge_of_vlan(const std::string &bridge, uint32_t vid);

// Applies the device's VLAN table to the bridges when the profile names a
// bridge and fw_netns_check() (fw_net.h) allows it; a journal line for
// every port whose port VLAN changed. Call with fw_mutex held.
void fw_bridge_apply(const fw_device &dev);
