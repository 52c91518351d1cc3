// Switch extensions: the neighbor database, VLAN and surveillance-VLAN operations.
#pragma once

#include "vell_proto.h"

#include <cstdint>

// Neighbor table: one list per receiving interface index 0 to 12.
constexpr int VELL_NEIGHB_LISTS = 13;
constexpr int VELL_NEIGHB_MAX_INDEX = 12;
constexpr int VELL_NEIGHB_MAX_NODES = 5;
constexpr int VELL_NEIGHB_ENTRY_LEN = 230;
constexpr int VELL_NEIGHB_REPLY_LEN = 1 + VELL_NEIGHB_MAX_NODES * VELL_NEIGHB_ENTRY_LEN; // 1151
constexpr int VELL_NEIGHB_TTL = 2;

struct vell_neighb_node {
    uint16_t list_index;
    uint16_t ttl;
    uint8_t entry[232]; // byte 0 zero, the entry from byte 1
    vell_neighb_node *prev;
    vell_neighb_node *next;
};

struct vell_neighb_list {
    uint32_t count;
    vell_neighb_node *first;
    vell_neighb_node *tail;
};

extern vell_neighb_list *gpastVELL_NeighbDB;

int i4fnVELL_proto_switch_Init();
int i4fnVELL_proto_switch_NeighbDB_Init();
int i4fnVELL_proto_switch_NeighbDB_Proc_Pkt(vell_if *intf, vell_header *hdr, vell_msg *msg);
int i4fnVELL_proto_switch_NeighbDB_Insert(vell_if *intf, const uint8_t *entry_buf);
int i4fnVELL_proto_switch_NeighbDB_Purge_FromDB(const uint8_t *mac);
int i4fnVELL_proto_switch_NeighbDB_Update_AllNode_TTL();
int i4fnVELL_proto_switch_NeighbDB_delete_all(vell_neighb_node *first);
int i4fnVELL_proto_switch_Fill_QueryNeighb_Pkt(vell_if *intf, uint8_t *out, uint16_t *length);

// Header validators of the switch operations: 0 when acceptable, else 1.
int i4fnVELL_proto_switch_vlan_cfg_check_header(const vell_header *hdr, const vell_msg *msg);
int i4fnVELL_proto_switch_asv_cfg_check_header(const vell_header *hdr, const vell_msg *msg);
int i4fnVELL_proto_switch_asv_usr_mac_cfg_check_header(const vell_header *hdr, const vell_msg *msg);
int i4fnVELL_proto_switch_asv_usr_mac_get_check_header(const vell_header *hdr, const vell_msg *msg);
int i4fnVELL_proto_switch_get_port_number_check_header(const vell_header *hdr, const vell_msg *msg);

// Packs the reply header into buf and completes the destination (the
// caller zeroed it and set its interface index). 0, or 1 without an argument.
int i4fnVELL_proto_switch_pack_reply_msg(const vell_header *hdr, const vell_msg *msg, const vell_exe_status *st,
                                         vell_msg *dest, uint8_t *buf, int size, const uint8_t *body);

int i4fnVELL_proto_switch_vlan_cfg(vell_if *intf, vell_header *hdr, vell_msg *msg);
int i4fnVELL_proto_switch_vlan_get(vell_if *intf, vell_header *hdr, vell_msg *msg);
int i4fnVELL_proto_switch_asv_cfg(vell_if *intf, vell_header *hdr, vell_msg *msg);
int i4fnVELL_proto_switch_asv_get(vell_if *intf, vell_header *hdr, vell_msg *msg);
int i4fnVELL_proto_switch_asv_usr_mac_cfg(vell_if *intf, vell_header *hdr, vell_msg *msg);
int i4fnVELL_proto_switch_asv_usr_mac_get(vell_if *intf, vell_header *hdr, vell_msg *msg);
int i4fnVELL_proto_switch_get_port_number(vell_if *intf, vell_header *hdr, vell_msg *msg);
