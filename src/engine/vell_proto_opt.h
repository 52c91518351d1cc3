// Handlers: reset, factory reset, neighbor query, date and time, IPv4
// address, device info.
#pragma once

#include "vell_proto.h"

VELL_HANDLER(vell_proto_reset);
VELL_HANDLER(vell_proto_factory_reset);
VELL_HANDLER(vell_proto_query_neighbor_info);
VELL_HANDLER(vell_proto_get_sys_date_time);
VELL_HANDLER(vell_proto_set_sys_date_time);
VELL_HANDLER(vell_proto_get_device_date_time);
VELL_HANDLER(vell_proto_set_device_date_time);
VELL_HANDLER(vell_proto_set_ipv4_addr);
VELL_HANDLER(vell_proto_set_device_info);
