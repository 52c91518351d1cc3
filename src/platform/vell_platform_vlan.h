// Platform adapter: VLANs, the surveillance VLAN, its user-defined MAC table
// and the port lists of the protocol.
#pragma once

#include <cstdint>

#include "fw_services.h"
#include "vell_platform.h"

// Declares the adapter through which the protocol reads and changes VLANs, the surveillance VLAN
// and its MAC table. Field getters take a buffer and the address of a length, and field setters
// take one field's bytes with their length. The functions that take only the interface get no
// field data, so they depend on what the interface or the shared records below already hold.
// vell_platform_vlan_init gives that state its start values.
constexpr int VELL_VLAN_MAX = 4096;
constexpr int VELL_PORT_LIST_LEN = 64;
constexpr int VELL_VLAN_NAME_LEN = 32;
// 4096 / 8 = 512, room for one bit per VLAN id.
constexpr int VELL_VLAN_LIST_LEN = 512;
constexpr int VELL_ASV_MAC_ENTRIES = 6; // entry 0 is never used
constexpr int VELL_ASV_MAC_NAME_LEN = 20;
constexpr int VELL_ASV_MAC_CMD_LEN = 29;   // operation, type, sub-type, MAC, name
constexpr int VELL_ASV_MAC_ENTRY_LEN = 28; // type, sub-type, MAC, name
// Five usable entries of 28 bytes: 5 * 28 = 140, entry 0 being left out.
constexpr int VELL_ASV_MAC_REPLY_MIN = 140;
constexpr int VELL_PORT_NUMBER_ROOM = 896;

// List types of a port list field.
constexpr uint8_t VELL_LIST_TEXT = 0;
// The same 64 bytes hold either up to 64 characters of text or 512 port bits, so a list can only
// be read together with its type.
constexpr uint8_t VELL_LIST_BITMAP = 1;

// Forms of a text port list.
enum {
    VELL_LIST_FORM_ALL = 0,
    VELL_LIST_FORM_RANGE = 1,
    VELL_LIST_FORM_USP = 2, // unit/slot/port
    VELL_LIST_FORM_NONE = 3,
};

// Not the layout of a request, where the id follows the name and a type byte precedes its list.
// Copy field by field, not the struct as a whole.
struct vell_vlan_record {
    char name[VELL_VLAN_NAME_LEN];
    uint8_t tag_list[VELL_PORT_LIST_LEN];
    uint8_t untag_list[VELL_PORT_LIST_LEN];
    uint32_t vlan_id;
    uint8_t tag_list_type;
    uint8_t untag_list_type;
};

struct vell_asv_record {
    uint8_t tag_list[VELL_PORT_LIST_LEN];
    uint32_t vlan_id;
    uint32_t priority;
    uint8_t state;
    uint8_t tag_list_type;
};

// Made of bytes only, so there is no padding: 1 + 1 + 6 + 20 = 28, which is
// VELL_ASV_MAC_ENTRY_LEN. A wider member would break that match.
struct vell_asv_mac_entry {
    uint8_t type; // 1: OUI entry
    uint8_t sub_type;
    uint8_t mac[6];
    char name[VELL_ASV_MAC_NAME_LEN];
};

// One unit of the device and its port count.
struct vell_unit_info {
    uint8_t unit_id;
    uint8_t port_count;
    vell_unit_info *next;
};

extern vell_vlan_record gstVELL_PF_VLAN;
extern vell_vlan_record pf_vlan_arr[VELL_VLAN_MAX];
extern vell_asv_record gstVELL_PF_ASV;
extern vell_asv_mac_entry gastVELL_ASV_MAC_List[VELL_ASV_MAC_ENTRIES];
extern const uint8_t gaiVELL_PF_DEFAULT_ASV_USR_MAC_ADDR[6];

// Start values, then what the switch holds. 0.
int vell_platform_vlan_init();

int vell_platform_set_if_vlan(vell_if *intf);
int vell_platform_set_if_asv_hw(vell_if *intf);
int vell_platform_set_if_asv_usr_def_mac_hw(vell_if *intf);

int orv_vell_list_type_format_get(const char *text);
// No size is passed for out, so the caller must provide room for the whole result.
int orv_vell_get_portList(char *out, const char *in);
// In the bitmaps the tests build, port p is in byte 4 * (p / 32) + 3 - (p % 32) / 8 under mask
// 0x80 >> (p % 8). Port 9 is thus byte 2, mask 0x40.
int orv_vell_portList2Portmask(const uint8_t *bitmap, sys_logic_portmask_t *mask);
int orv_vell_vlan_set(int lport);
int i4fnvell_platform_get_if_port_number_hw(vell_unit_info *head, int *units);

int vell_platform_get_if_vlan_name(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_vlan_id(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_vlan_tag_list_type(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_vlan_tag_list(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_vlan_untag_list_type(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_vlan_untag_list(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_vlan_state(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_vlan_list(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_asv_id(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_asv_priority(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_asv_state(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_asv_tag_list_type(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_asv_tag_list(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_asv_usr_def_mac(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_port_number(vell_if *intf, void *buf, int *len);

int vell_platform_set_if_vlan_name(vell_if *intf, const void *data, int len);
int vell_platform_set_if_vlan_id(vell_if *intf, const void *data, int len);
int vell_platform_set_if_vlan_tag_list_type(vell_if *intf, const void *data, int len);
int vell_platform_set_if_vlan_tag_list(vell_if *intf, const void *data, int len);
int vell_platform_set_if_vlan_untag_list_type(vell_if *intf, const void *data, int len);
int vell_platform_set_if_vlan_untag_list(vell_if *intf, const void *data, int len);
int vell_platform_set_if_asv_id(vell_if *intf, const void *data, int len);
int vell_platform_set_if_asv_priority(vell_if *intf, const void *data, int len);
int vell_platform_set_if_asv_state(vell_if *intf, const void *data, int len);
int vell_platform_set_if_asv_tag_list_type(vell_if *intf, const void *data, int len);
int vell_platform_set_if_asv_tag_list(vell_if *intf, const void *data, int len);
int vell_platform_set_if_asv_usr_def_mac(vell_if *intf, const void *data, int len);
