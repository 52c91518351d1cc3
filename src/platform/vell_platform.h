// Platform adapter: the device-information record and its fields, the
// interface list and every device setting, through the firmware services.
#pragma once

#include <cstddef>
#include <cstdint>

// One local interface. The list head is a record of the same type that
// holds no interface; its next is the first interface.
struct vell_if {
    uint8_t mac[6];
    uint32_t ifindex;
    char *name;
    vell_if *next;
};

// One account.
struct vell_user {
    char name[65];
    char password[65]; // plain when a caller fills it, stored form from the device
    int32_t level;     // 1 administrator, 2 user, 0 no account matched
    int32_t digest;    // 1: password holds the stored (digest) form
};

enum vell_field_id {
    VELL_FIELD_BRAND_NAME = 0,
    VELL_FIELD_PRODUCT_NAME = 1,
    VELL_FIELD_MODEL_NAME = 2,
    VELL_FIELD_VERSION = 3,
    VELL_FIELD_PROD_TYPE = 4,
    VELL_FIELD_PROD_HW_SPEC = 5,
    VELL_FIELD_MAC = 6,
    VELL_FIELD_SYSTEM_NAME = 7,
    VELL_FIELD_IPV4 = 8,
    VELL_FIELD_WEB_SERVICE_PORT = 9,
    VELL_FIELD_CUSTOMIZED_DNS = 11,
    VELL_FIELD_SUBNET_MASK = 12,
    VELL_FIELD_DEFAULT_GATEWAY = 13,
    VELL_FIELD_PRIMARY_DNS = 14,
    VELL_FIELD_SECOND_DNS = 15,
    VELL_FIELD_DHCP = 16,
    VELL_FIELD_DATE_TIME = 17,
    VELL_FIELD_TIME_ZONE = 18,
    VELL_FIELD_TIME_ZONE_SUPPORT_FORMAT = 19,
    VELL_FIELD_GMT_TIME = 20,
    VELL_FIELD_TIME_ZONE_ID = 21,
    VELL_FIELD_DAYLIGHT_SAVING = 22,
    VELL_FIELD_PROD_CATEGORY = 23,
    VELL_FIELD_HW_VERSION = 24,
    VELL_FIELD_SERIAL_NUMBER = 25,
    VELL_FIELD_INTERFACE_NUMBER = 26,
    VELL_FIELD_IPV6 = 27,
    VELL_FIELD_IPV6_PREFIX = 28,
    VELL_FIELD_DEF_GATEWAY_IPV6 = 29,
    VELL_FIELD_PRIMARY_DNS_IPV6 = 30,
    VELL_FIELD_SECOND_DNS_IPV6 = 31,
    VELL_FIELD_DHCP_IPV6 = 32,
    VELL_FIELD_ALERT_REPORT = 33,
    VELL_FIELD_NTP_ENABLE = 34,
    VELL_FIELD_NTP_SERVER = 35,
    VELL_FIELD_NTP_SUPPORT = 37,
    VELL_FIELD_DST = 38,
    VELL_FIELD_VLAN_NAME = 39,
    VELL_FIELD_VLAN_ID = 40,
    VELL_FIELD_VLAN_TAG_LIST_TYPE = 41,
    VELL_FIELD_VLAN_TAG_LIST = 42,
    VELL_FIELD_VLAN_UNTAG_LIST_TYPE = 43,
    VELL_FIELD_VLAN_UNTAG_LIST = 44,
    VELL_FIELD_VLAN_STATE = 46,
    VELL_FIELD_VLAN_LIST = 47,
    VELL_FIELD_ASV_ID = 48,
    VELL_FIELD_ASV_PRIORITY = 49,
    VELL_FIELD_ASV_STATE = 50,
    VELL_FIELD_ASV_TAG_LIST_TYPE = 51,
    VELL_FIELD_ASV_TAG_LIST = 52,
    VELL_FIELD_SNMP_GLOBAL_STATE = 54,
    VELL_FIELD_SNMP_COMMUNITY_NAME_RO = 55,
    VELL_FIELD_SNMP_COMMUNITY_NAME_RW = 56,
    VELL_FIELD_SNMP_VIEW_NAME_RO = 57,
    VELL_FIELD_SNMP_VIEW_NAME_RW = 58,
    VELL_FIELD_ASV_USR_DEF_MAC = 59,
    VELL_FIELD_PORT_NUMBER = 60,
    VELL_FIELD_ALERT_REPORT_INFO = 61,
    VELL_FIELD_REBOOT = 62,
    VELL_FIELD_REBOOT_WAIT_TIME = 63,
    VELL_FIELD_RESET = 64,
    VELL_FIELD_FACTORY_RESET = 65,
    VELL_FIELD_FW_LOCAL_PATH = 71,
    VELL_FIELD_CFG_BACKUP_LOCAL_PATH = 72,
    VELL_FIELD_CFG_RESTORE_LOCAL_PATH = 73,
    VELL_FIELD_SPEC_VER = 74,
};

// Product categories.
extern const char prodcat_str_switch[];
extern const char prodcat_str_ap[];

// The record: values last read from or written to the device.
extern char pf_brandName[64];
extern char pf_prodName[64];
extern char pf_modelName[32];
extern char pf_version[32];
extern uint16_t pf_prodType;
extern uint32_t pf_prodHwSpec;
extern char pf_sysName[64];
extern uint16_t pf_webPort;
extern uint8_t pf_customizedDns;
extern uint8_t pf_ip[4];
extern uint8_t pf_subnetMask[4];
extern uint8_t pf_defaultGateway[4];
extern uint8_t pf_primaryDns[4];
extern uint8_t pf_secondDns[4];
extern uint8_t pf_dhcp;
extern char pf_prodCat[32];
extern char pf_hwVersion[32];
extern char pf_serialNumber[32];
extern char pf_interfaceNumber[8];
extern vell_user pf_users[8];
extern uint32_t pf_rebootWaitTime;
extern char pf_specVer[16];
extern int32_t pf_capableProcessReport;

// SNMP: the global state byte (bit 0x1 agent enabled, bit 0x2 removal mode)
// and the names last read from or written to the agent, 10 entries of
// 32-byte text per table.
constexpr int VELL_SNMP_NAME_LEN = 32;
constexpr int VELL_SNMP_NAME_ENTRIES = 10;
constexpr int VELL_SNMP_LIST_ROOM = 8;
extern uint8_t pf_snmpGlobalState;
extern char pf_snmpCommunityNameRO[VELL_SNMP_NAME_ENTRIES][VELL_SNMP_NAME_LEN];
extern char pf_snmpCommunityNameRW[VELL_SNMP_NAME_ENTRIES][VELL_SNMP_NAME_LEN];
extern char pf_snmpViewNameRO[VELL_SNMP_NAME_ENTRIES][VELL_SNMP_NAME_LEN];
extern char pf_snmpViewNameRW[VELL_SNMP_NAME_ENTRIES][VELL_SNMP_NAME_LEN];

// What a name getter writes: the count and a heap array of 8 NUL-padded
// 32-byte names (unused entries zero), which the caller frees with free().
struct vell_snmp_name_list {
    uint32_t count;
    char (*names)[VELL_SNMP_NAME_LEN];
};

// The SNMP values of the record at start-up: the built-in state, the
// community placeholders, and the views the agent holds.
void vell_platform_snmp_init();

// Built-in values.
extern const char *vc_prodCat;
extern uint8_t vc_dhcp;

int vell_platform_init();
int vell_platform_free();
int vell_platform_get_field(vell_if *intf, int id, void *buf, int *len);
int vell_platform_set_field(vell_if *intf, int id, const void *data, int len);
// The size each writable field's setter reads: one table for every field.
struct vell_field_size {
    int id;
    int size; // least length a write must give
};
extern const vell_field_size g_fieldSizes[];
extern const int g_fieldSizeRows;
// The size of a field's write, or -1 for a field without a row.
int vell_platform_field_size(int id);
int vell_platform_capable_process_report(vell_if *intf);
int vell_platform_op_support(vell_if *intf, uint16_t opcode);

int vell_platform_get_if_list(vell_if **head, int *count);
int vell_platform_free_if_list(vell_if *head);
vell_if *vell_platform_search_if_by_index(vell_if *head, int ifindex);

// Accounts: the web account by name, a new name and password, and the
// stored (digest) form of a password.
int vell_platform_get_user(vell_if *intf, vell_user *user);
int vell_platform_set_user(vell_if *intf, const vell_user *user);
int orv_vell_platform_encrypt(const uint8_t *password, char *out, int len);
// 1 to 32 printable ASCII characters without blanks, within size bytes.
bool vell_platform_user_name_ok(const char *name, size_t size);

int orv_vell_util_str2Ip(const char *text, uint32_t *ip);
int orv_vell_util_ip2Str(uint32_t ip, char *out);
int _vell_platform_invstr_check(const char *text, int len);
