// Handlers: reset, factory reset, neighbor query, date and time, IPv4
// address, device info.
#include "vell_proto_opt.h"

#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto_switch.h"

// Operations not served yet: no reply.
VELL_HANDLER(vell_proto_reset) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_factory_reset) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_get_sys_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_set_sys_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_get_device_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_set_device_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_set_ipv4_addr) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_set_device_info) { (void)intf; (void)hdr; (void)msg; return 0; }

VELL_HANDLER(vell_proto_query_neighbor_info)
{
    if (!intf || !hdr || !msg)
        return -1;
    const bool capable = vell_platform_capable_process_report(intf) == 1;
    vell_reply reply(intf, *hdr, capable ? VELL_NEIGHB_REPLY_LEN : 1);
    if (!reply.ok()) {
        VELL_ERR(VELL_DBG_GENERAL, "fail to allocate query neighbor info reply msg\n");
        return -2;
    }
    if (capable) {
        uint16_t length = VELL_NEIGHB_REPLY_LEN;
        if (i4fnVELL_proto_switch_Fill_QueryNeighb_Pkt(intf, reply.body(), &length) == 0)
            reply.set_body_len(length);
    }
    reply.send(*msg);
    return 0;
}
