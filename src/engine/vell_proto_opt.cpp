// Handlers: reset, factory reset, neighbor query, date and time, IPv4
// address, device info.
#include "vell_proto_opt.h"

// Operations not served yet: no reply.
VELL_HANDLER(vell_proto_reset) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_factory_reset) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_query_neighbor_info) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_get_sys_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_set_sys_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_get_device_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_set_device_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_set_ipv4_addr) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_set_device_info) { (void)intf; (void)hdr; (void)msg; return 0; }
