// Handlers: discovery, general report, basic info, accounts, capability and
// alert queries, SNMP, reboot, protocol info.
#pragma once

#include "vell_proto.h"

#include <cstdint>

struct vell_snmp_name_list;

int vell_proto_discovery(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_general_report(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_set_basic_info(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_user_verify(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_change_id_psw(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_query_support_opt(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_device_alert_info(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_snmp_cfg(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_snmp_get(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_reboot(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_vell_info(vell_if *intf, vell_header *hdr, vell_msg *msg);

// SNMP get answers: one datagram carries at most 32 names.
constexpr int VELL_SNMP_GET_ENTRIES = 32;
constexpr int VELL_SNMP_GET_BODY_MAX = 33 * VELL_SNMP_GET_ENTRIES + 5;
// Fills the body of the next datagram of an SNMP get answer (the buffer
// holds VELL_SNMP_GET_BODY_MAX bytes): the state, then names from the lists
// (read-only and read-write communities, read-only and read-write views,
// each from its last name), the two zero bytes and the continuation, FF FF
// while names remain. taken[k] counts the names of list k already sent.
// The body length.
int vell_proto_snmp_get_body(uint8_t *body, uint8_t state, const vell_snmp_name_list lists[4], uint32_t taken[4]);
