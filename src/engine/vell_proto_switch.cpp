// Switch extensions.
#include "vell_proto_switch.h"

int i4fnVELL_proto_switch_Init()
{
    return 0;
}

// The neighbor database does not take reports yet.
int i4fnVELL_proto_switch_NeighbDB_Proc_Pkt(vell_if *, vell_header *, vell_msg *)
{
    return 1;
}

int i4fnVELL_proto_switch_NeighbDB_Update_AllNode_TTL()
{
    return 0;
}

// VLAN and surveillance-VLAN operations are not served yet: no reply.
VELL_HANDLER(i4fnVELL_proto_switch_vlan_cfg) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(i4fnVELL_proto_switch_vlan_get) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(i4fnVELL_proto_switch_asv_cfg) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(i4fnVELL_proto_switch_asv_get) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(i4fnVELL_proto_switch_asv_usr_mac_cfg) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(i4fnVELL_proto_switch_asv_usr_mac_get) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(i4fnVELL_proto_switch_get_port_number) { (void)intf; (void)hdr; (void)msg; return 0; }
