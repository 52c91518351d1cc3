// Switch extensions: the neighbor database, VLAN and surveillance-VLAN operations.
#pragma once

int i4fnVELL_proto_switch_Init();
