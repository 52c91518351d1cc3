// Switch extensions: the neighbor database, VLAN and surveillance-VLAN operations.
#pragma once

#include "vell_proto.h"

int i4fnVELL_proto_switch_Init();
int i4fnVELL_proto_switch_NeighbDB_Proc_Pkt(vell_if *intf, vell_header *hdr, vell_msg *msg);
int i4fnVELL_proto_switch_NeighbDB_Update_AllNode_TTL();

VELL_HANDLER(i4fnVELL_proto_switch_vlan_cfg);
VELL_HANDLER(i4fnVELL_proto_switch_vlan_get);
VELL_HANDLER(i4fnVELL_proto_switch_asv_cfg);
VELL_HANDLER(i4fnVELL_proto_switch_asv_get);
VELL_HANDLER(i4fnVELL_proto_switch_asv_usr_mac_cfg);
VELL_HANDLER(i4fnVELL_proto_switch_asv_usr_mac_get);
VELL_HANDLER(i4fnVELL_proto_switch_get_port_number);
