// Handlers: reset, factory reset, neighbor query, date and time, IPv4
// address, device info.
#pragma once

#include "vell_proto.h"

// These handlers share one signature: each gives -1 without a reply when the interface, header or
// message is null, and otherwise builds its own answer from the header, so the result is a status
// for the caller, not data to send.
int vell_proto_reset(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_factory_reset(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_query_neighbor_info(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_get_sys_date_time(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_set_sys_date_time(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_get_device_date_time(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_set_device_date_time(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_set_ipv4_addr(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_set_device_info(vell_if *intf, vell_header *hdr, vell_msg *msg);
