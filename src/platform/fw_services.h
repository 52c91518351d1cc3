/* The switch firmware's service libraries, as the daemon calls them.
 * On a switch the firmware provides them; on a host, src/firmware emulates them.
 * Results are 0 on success unless a function says otherwise. Addresses are
 * 32-bit values whose bytes are in network order. */
#ifndef VELL_FW_SERVICES_H
#define VELL_FW_SERVICES_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Protocol settings of the device configuration. */
int cfg_vell_enable_get(int *enable); /* 0 = protocol disabled */
int cfg_vell_timer_get(int *seconds); /* report interval */
int cfg_vell_debug_get(int *debug);   /* 0 off, 1 all diagnostics */

/* Identity. */
const char *fds_sys_devNameStr_ret(void);
const char *fds_sys_firmwareversionStr_ret(void);
int sal_sys_systemName_get(char *name); /* 64-byte buffer */
int sal_sys_systemName_set(const char *name);
int sal_sys_sysinfoVar_get(const char *var, char *value); /* "hwver" or "sn"; 64-byte buffer */

/* IPv4 settings. */
int sal_sys_ip_get(uint32_t *ip, uint32_t *mask);
int sal_sys_ip_set(uint32_t ip, uint32_t mask);
int sal_sys_gateway_get(uint32_t *gateway);
int sal_sys_gateway_set(uint32_t gateway);
int sal_sys_dnsEnable_get(int *enable); /* 1: servers listed in "/etc/resolv.conf" */
int sal_sys_dnsNameServer_set(int family, int slot, const char *server);
int sal_sys_dhcp_get(int *enable);
int sal_sys_dhcp_set(int enable);

/* Accounts. */
#define SAL_LOCAL_USER_RECORD_LEN 108
#define SAL_WEB_ACCOUNT_RECORD_LEN 98
int sal_sys_localUser_get(int slot, void *record);      /* 108-byte record */
int sal_sys_web_passwd_get(char *name, char *password); /* 33 and 65 bytes */
int sal_sys_web_passwd_set(const void *record);         /* 98-byte record */
int sal_util_password_encrypt(const char *plain, int mode, char *out);
/* MD5 digest of the bytes as 32 lowercase hexadecimal digits and a NUL (33 bytes). */
int sal_util_md5_hash(const void *data, int length, char *digest_text);
char *sal_util_base64_encode(const void *data, int length); /* caller frees */
int sal_util_file_getline(FILE *file, char *buffer, int size);

/* Configuration. */
int cmd_conf_startupConfig_save(void);
int cmd_sys_ip_save(FILE *file);
int cmd_configValidFileHdrCheck_ret(const char *path); /* non-zero: valid */
int cmd_conf_startupConfig_copy(const char *path);

/* Device. */
int sal_sys_reboot(void);
int sal_sys_restore_defaults(int keep);
int sal_sys_fwImage_write(const char *path, int flags); /* non-empty image file */
/* Results of sal_sys_fwImage_write for an image the firmware refuses, and
 * writes nothing of; -1 is any other failure. */
#define SAL_FWIMAGE_NO_HEADER (-2)   /* no image header */
#define SAL_FWIMAGE_TRUNCATED (-3)   /* shorter than its header says */
#define SAL_FWIMAGE_OVERSIZED (-4)   /* longer than its header says */
#define SAL_FWIMAGE_WRONG_MODEL (-5) /* made for another model */
#define SAL_FWIMAGE_BAD_CRC (-6)     /* payload checksum differs */
/* The largest firmware image, and the largest configuration file, that a
 * download may write, in bytes (not 0). */
int sal_sys_fwImage_maxSize_get(unsigned long long *bytes);
int cmd_conf_file_maxSize_get(unsigned long long *bytes);
extern int intr_forbid_flag;

/* Time: the firmware's time record, the device clock and its text. */
#define SAL_SYS_TIME_RECORD_LEN 340
/* The time record; numbers in host order. */
typedef struct sal_sys_time_s {
    uint32_t ntpEnable;          /*   0: 1 on, 0 off */
    char ntpServer[64];          /*   4: host name text, or 4 or 16 address bytes */
    uint8_t ntpServerFormat;     /*  68: 0 host name, 1 IPv4, 2 IPv6 */
    uint8_t reserved1[211];
    int32_t tzdiff;              /* 280: minutes east of UTC */
    uint32_t zoneWord;           /* 284 */
    uint8_t zone[8];             /* 288 */
    uint32_t dstEnable;          /* 296: non-zero: enabled */
    uint8_t reserved2[16];
    uint16_t dstOffset;          /* 316: minutes */
    uint8_t reserved3[10];
    uint16_t dstStartYear;       /* 328 */
    uint8_t dstStartMonth, dstStartDay, dstStartHour, dstStartMinute;
    uint16_t dstEndYear;         /* 334 */
    uint8_t dstEndMonth, dstEndDay, dstEndHour, dstEndMinute;
} sal_sys_time_t;
#ifdef __cplusplus
static_assert(sizeof(sal_sys_time_t) == SAL_SYS_TIME_RECORD_LEN, "time record layout");
#endif
int sal_sys_time_get(sal_sys_time_t *systime);
int sal_sys_time_set(const sal_sys_time_t *systime);
int sal_sys_currentTimeStr_get(char *text); /* 80-byte buffer */
/* The device clock (seconds since the epoch). On a switch these read and
 * set the system clock; every read of "now" by the daemon goes through them. */
int sal_sys_clock_get(time_t *now);
int sal_sys_clock_set(time_t now);
/* Decimal text to a number; stops at the first character that is not a digit. */
unsigned long sys_util_str2ul_ret(const char *text);

/* System: logical port count (ports are numbered from 0). */
int sys_logic_port_num_ret(void);

/* System: one debug line of a firmware module. */
void sys_dbg(int level, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* SNMP agent. Community record 164 bytes: security name at 0 (33),
 * community at 33 (21), source at 54 (38), group name at 92 (31), view name
 * at 123 (33), access at 156 (32-bit, 0 read-only, 1 read-write), a word at
 * 160. Access record 146 bytes: group name at 0 (31), security model at 48,
 * read view at 51 (31), write view at 82 (31). Group record 65 bytes: group
 * name at 0 (31), security model at 31, security name at 32 (33). A free
 * entry reads back as a cleared record. */
#define SAL_SNMP_COM2SEC_NUM 8
#define SAL_SNMP_GROUP_NUM 16
#define SAL_SNMP_ACCESS_NUM 32
#define SAL_SNMP_COM2SEC_RECORD_LEN 164
#define SAL_SNMP_ACCESS_RECORD_LEN 146
#define SAL_SNMP_GROUP_RECORD_LEN 65
int sal_snmp_enable_get(int *enable);
int sal_snmp_enable_set(int enable);
int sal_snmp_restart(void);
int sal_snmp_stop(void);
int sal_snmp_com2sec_get(int index, void *record);
int sal_snmp_com2sec_set(int index, const void *record);
int sal_snmp_com2sec_add(const void *record);  /* first free entry */
int sal_snmp_com2sec_del(const char *view);     /* the view entry of that name */
int sal_snmp_com2sec_spget(int access, int *index); /* serving entry, else first free, else 8 */
int sal_snmp_groupIndex_get(const char *sec_name, int model, int *index); /* else first free */
int sal_snmp_group_get(int index, void *record);
int sal_snmp_group_set(int index, const void *record);
/* Index of the group's entry, else the first free one, else 32. */
int sal_snmp_accessIndex_get(const char *group, const char *context, int model, int level, int *index);
int sal_snmp_access_get(int index, void *record);
int sal_snmp_access_set(int index, const void *record);
int _sal_snmp_comSort_update(void);
int _sal_snmp_accessSort_update(void);
int cmd_snmp_demo_restart(void);
/* 0 when the text is acceptable as a name: printable ASCII without blanks,
 * quotes or backslashes (flags as the daemon passes them: 0, 1, 0). */
int sal_util_string_chk(const char *text, int allow_empty, int check_chars, int max_len);
/* VLANs, surveillance VLAN and port authentication.
 * A logical-port mask holds port p in bit p mod 32 of word p div 32. A VLAN
 * mask holds VLAN v (1 to 4096) in bit (v-1) mod 32 of word (v-1) div 32.
 * Port-list texts name user ports (user port n is logical port n-1): "5",
 * "1-4", "1,3,6-8". VLAN-list texts use the same forms with VLAN ids. */
#define SYS_LOGIC_PORT_MAX 64
#define SYS_VLAN_ID_MAX 4096
typedef struct { uint32_t bits[SYS_LOGIC_PORT_MAX / 32]; } sys_logic_portmask_t;
typedef struct { uint32_t bits[SYS_VLAN_ID_MAX / 32]; } sys_vlanmask_t;
/* Membership kinds of sal_vlan_portAdminVlanmask_add/_get. */
#define SAL_VLAN_MEMBER_TAGGED 2
#define SAL_VLAN_MEMBER_UNTAGGED 3
/* Port authentication: enabled, then the 802.1X, MAC-based and web-based flags. */
typedef struct {
    int32_t authEnable;
    int32_t dot1xEnable;
    int32_t macAuthEnable;
    int32_t webAuthEnable;
} sal_authmgr_portCfg_t;
/* OUI record: OUI at 0, name (NUL-terminated, at most 32 characters) at 12. */
#define SAL_SURVEILLANCE_OUI_RECORD_LEN 78
#define SAL_SURVEILLANCE_OUI_NAME_OFF 12
#define SYS_NAMESTR_MAX 32
#define SYS_ERR_STR_TOO_LONG 38

int sys_port_uStr2lPortmask(const char *str, sys_logic_portmask_t *mask);
int sys_port_lPort2uStr(int lport, char *str); /* 16-byte buffer */
int sys_util_str2Vlanmask(const char *str, sys_vlanmask_t *mask);
int sys_util_namestrcpy(char *dst, const char *src); /* 33-byte dst; 38: src longer than 32 */

int sal_authmgr_portCfg_get(int lport, sal_authmgr_portCfg_t *cfg);

int sal_vlan_adminEntryExist_ret(uint32_t vid); /* 1: the VLAN exists */
int sal_vlan_adminEntry_create(uint32_t vid, const char *name);
int sal_vlan_nameStr_get(uint32_t vid, const char *prefix, char *name); /* 33 bytes: prefix and 4 digits */
int sal_vlan_name_get(uint32_t vid, char *name);                      /* 33 bytes */
int sal_vlan_name_set(uint32_t vid, const char *name);
int sal_vlan_portAdminMode_set(int lport, int mode);
int sal_vlan_portAdminVlanmask_add(int lport, int kind, const sys_vlanmask_t *vlans);
int sal_vlan_portAdminVlanmask_get(int lport, int kind, sys_vlanmask_t *vlans);

int sal_surveillance_vlanVid_get(uint32_t *vid);
int sal_surveillance_vlanVid_set(uint32_t vid);
int sal_surveillance_vlanPri_get(uint32_t *pri);
int sal_surveillance_vlanPri_set(uint32_t pri); /* 0 to 7 */
int sal_surveillance_vlanState_get(int *enable);
int sal_surveillance_vlanState_set(int enable);
int sal_surveillance_vlan1pRemarkEnable_get(int *enable);
int sal_surveillance_vlan_portEnable_get(int lport, int *enable);
int sal_surveillance_vlan_portEnable_set(int lport, int enable);
int sal_surveillance_vlanOui_add(const void *record); /* 78-byte OUI record */
int sal_surveillance_vlanOui_del(const void *record);
int sal_surveillance_vlanOui_get(int index, void *record); /* -1 past the last OUI */

#ifdef __cplusplus
}
#endif

#endif
