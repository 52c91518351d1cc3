/* The switch firmware's service libraries, as the daemon calls them.
 * On a switch the firmware provides them; on a host, src/firmware emulates them.
 * Results are 0 on success unless a function says otherwise. Addresses are
 * 32-bit values whose bytes are in network order. */
#ifndef VELL_FW_SERVICES_H
#define VELL_FW_SERVICES_H

#include <stdint.h>
#include <stdio.h>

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
int sal_sys_fwImage_write(const char *path);
extern int intr_forbid_flag;

/* System: logical port count (ports are numbered from 0). */
int sys_logic_port_num_ret(void);

/* System: one debug line of a firmware module. */
void sys_dbg(int level, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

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
