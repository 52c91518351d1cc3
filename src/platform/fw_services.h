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
int sal_sys_fwImage_write(const char *path, int flags); /* non-empty image file */
extern int intr_forbid_flag;

/* System: logical port count (ports are numbered from 0). */
int sys_logic_port_num_ret(void);

/* System: one debug line of a firmware module. */
void sys_dbg(int level, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#endif
