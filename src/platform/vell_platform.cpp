// Platform record, initialisation and field access.
#include "vell_platform.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fw_services.h"
#include "vell_debug.h"
#include "vell_platform_fields.h"
#include "vell_platform_netstate.h"
#include "vell_platform_time.h"
#include "vell_platform_path.h"
#include "vell_platform_vlan.h"
#include "vell_proto_switch.h"
#include "vell_root.h"

// Builds the daemon's record of the device it runs on and routes reads and writes of numbered
// fields to their handlers. Initialisation fills the pf_ variables from built-in vc_ values and
// from the firmware services, then starts the netstate, SNMP, path, time, VLAN and switch parts.
// Field access goes through two switches on the field id, and writes first pass a minimum-length
// check against a table. The small helpers share one convention: 0 for success, -1 for bad
// arguments, -2 for a buffer that is too small. Initialisation has to run first, since the product
// category it copies decides later answers.
const char prodcat_str_switch[] = "Switch";
const char prodcat_str_ap[] = "Access point";

// Built-in values.
static const char vc_brandName[] = "";
static const char vc_prodName[] = "";
static const uint16_t vc_prodType = 0;
static const uint32_t vc_prodHwSpec = 0;
static const char vc_sysName[] = "Switch";
static const uint16_t vc_webPort = 80;
static const uint8_t vc_customizedDns = 0;
// The built-in addresses are kept as four bytes in written order, which is also the byte order of
// the firmware's 32-bit values, so they can be copied across without swapping.
static const uint8_t vc_ip[4] = {172, 17, 2, 138};
static const uint8_t vc_subnetMask[4] = {255, 255, 255, 0};
static const uint8_t vc_defaultGateway[4] = {172, 17, 2, 254};
static const uint8_t vc_primaryDns[4] = {172, 17, 5, 1};
static const uint8_t vc_secondDns[4] = {172, 17, 5, 10};
// Not const, unlike its neighbours: initialisation overwrites it with the firmware's DHCP setting.
uint8_t vc_dhcp;
// Points at one of the shared category texts. Initialisation copies the text into pf_prodCat and
// compares it with prodcat_str_switch to choose the switch path.
const char *vc_prodCat = prodcat_str_switch;
static const char vc_interfaceNumber[8] = "LAN1";
static const uint32_t vc_rebootWaitTime = 90000;
static const char vc_specVer[16] = "0.26";

// The pf_ variables are the working copy. They are zero or empty until vell_platform_init fills
// them, apart from pf_capableProcessReport, which starts at -1.
char pf_brandName[64];
char pf_prodName[64];
char pf_modelName[32];
char pf_version[32];
uint16_t pf_prodType;
uint32_t pf_prodHwSpec;
char pf_sysName[64];
uint16_t pf_webPort;
uint8_t pf_customizedDns;
uint8_t pf_ip[4];
uint8_t pf_subnetMask[4];
uint8_t pf_defaultGateway[4];
uint8_t pf_primaryDns[4];
uint8_t pf_secondDns[4];
uint8_t pf_dhcp;
char pf_prodCat[32];
char pf_hwVersion[32];
char pf_serialNumber[32];
char pf_interfaceNumber[8];
// Indexed by firmware account slot, so an unused slot stays as a zeroed gap and later accounts do
// not move up.
vell_user pf_users[8];
uint32_t pf_rebootWaitTime;
char pf_specVer[16];
// -1 means not decided yet. Initialisation sets 1 for a switch and 0 for other categories, and
// vell_platform_capable_process_report turns a remaining -1 into 0.
int32_t pf_capableProcessReport = -1;

// ---------------------------------------------------------------------------
// Conventions shared by the getters and setters

int vell_platform_get_text(void *buf, int *len, const char *text)
{
    if (!buf || !len)
        return -1;
    int n = static_cast<int>(std::strlen(text));
    // Room for the terminator is demanded although it is not copied. "Switch" has 6 characters, so
    // *len must be at least 7; with 6 the call stores 7 in *len and returns -2, and the caller can
    // retry with that size.
    if (n >= *len) {
        *len = n + 1;
        return -2;
    }
    std::memcpy(buf, text, n);
    return 0;
}

// Checks a fixed-size value before it is written. On -2 the needed size is left in *len; on
// success *len is unchanged, even when the buffer is larger than the value.
int vell_platform_check_room(void *buf, int *len, int size)
{
    if (!buf || !len)
        return -1;
    if (*len < size) {
        *len = size;
        return -2;
    }
    return 0;
}

// Fixed-size counterpart of vell_platform_get_text. Nothing is written to buf unless the room
// check passes, and its result is handed on unchanged.
int vell_platform_get_bytes(void *buf, int *len, const void *value, int size)
{
    int rc = vell_platform_check_room(buf, len, size);
    if (rc == 0)
        std::memcpy(buf, value, size);
    return rc;
}

uint32_t vell_platform_ip_value(const uint8_t ip[4])
{
    return (static_cast<uint32_t>(ip[0]) << 24) | (ip[1] << 16) | (ip[2] << 8) | ip[3];
}

// Inverse of vell_platform_ip_value: 0xAC11028A gives back 172, 17, 2, 138. Shifting makes the
// result independent of the host's byte order.
void vell_platform_ip_bytes(uint32_t value, uint8_t ip[4])
{
    ip[0] = static_cast<uint8_t>(value >> 24);
    ip[1] = static_cast<uint8_t>(value >> 16);
    ip[2] = static_cast<uint8_t>(value >> 8);
    ip[3] = static_cast<uint8_t>(value);
}

void vell_platform_fw_ip_bytes(uint32_t fw, uint8_t ip[4])
{
    // A firmware address already has its bytes in network order in memory, so it is copied, not
    // shifted. Using vell_platform_ip_bytes here would reverse the address on a little-endian
    // host.
    std::memcpy(ip, &fw, 4);
}

uint32_t vell_platform_fw_ip_value(const uint8_t ip[4])
{
    // Copying through a local also avoids reading a byte array through a uint32_t pointer, which
    // could be misaligned.
    uint32_t fw;
    std::memcpy(&fw, ip, 4);
    return fw;
}

int vell_platform_save()
{
    // Folds every non-zero firmware result into -1, so the firmware's own code does not reach the
    // caller.
    return cmd_conf_startupConfig_save() == 0 ? 0 : -1;
}

// Collects the first two name servers from the resolver file, in file order. Entries of ip whose
// found flag is false are not written, so callers must look at found before using them.
int vell_platform_read_dns_servers(uint8_t ip[2][4], bool found[2])
{
    found[0] = found[1] = false;
    FILE *f = std::fopen(vell_root_path("/etc/resolv.conf").c_str(), "re");
    // Here -2 means the file could not be opened, not a short buffer as in the getters. Both found
    // flags are already false by then.
    if (!f)
        return -2;
    char line[64];
    int seen = 0;
    // Stops at two servers, which is all the arrays hold. fgets takes at most 63 characters at a
    // time, so a longer line arrives in pieces, each searched separately.
    while (seen < 2 && std::fgets(line, sizeof(line), f)) {
        const char *ns = std::strstr(line, "nameserver ");
        if (!ns)
            continue;
        // Starts at 0 so that the bytes stored below are defined even if the conversion leaves the
        // value alone.
        uint32_t value = 0;
        // "nameserver " is 11 characters long including its blank, so ns + 11 is where the address
        // text begins.
        orv_vell_util_str2Ip(ns + 11, &value);
        vell_platform_ip_bytes(value, ip[seen]);
        found[seen++] = true;
    }
    std::fclose(f);
    return 0;
}

// Fetches one server, 0 for the first and 1 for the second. An index outside that range, or a
// server the file does not list, returns 0 and leaves ip untouched, so callers put their fallback
// value in ip beforehand.
int vell_platform_read_dns(int nth, uint8_t ip[4])
{
    uint8_t servers[2][4];
    bool found[2];
    if (nth < 0 || nth > 1)
        return 0;
    if (int rc = vell_platform_read_dns_servers(servers, found); rc != 0)
        return rc;
    if (found[nth])
        std::memcpy(ip, servers[nth], 4);
    return 0;
}

// Fills a fixed text field so that it always ends in a NUL: a long source is cut to size - 1
// characters, and a null source gives an empty text. Clearing the whole field first removes the
// tail of a longer earlier value. The size must be at least 1, and src must not point into the
// field, which is cleared before the copy.
void vell_platform_copy_text(char *field, size_t size, const char *src)
{
    std::memset(field, 0, size);
    if (src)
        std::memcpy(field, src, strnlen(src, size - 1));
}

// ---------------------------------------------------------------------------
// Initialisation

int vell_platform_init()
{
    VELL_DBG(VELL_DBG_GENERAL, "\nProduct category is %s\n", vc_prodCat);

    vell_platform_copy_text(pf_brandName, sizeof(pf_brandName), vc_brandName);
    vell_platform_copy_text(pf_prodName, sizeof(pf_prodName), vc_prodName);
    vell_platform_copy_text(pf_modelName, sizeof(pf_modelName), fds_sys_devNameStr_ret());
    vell_platform_copy_text(pf_version, sizeof(pf_version), fds_sys_firmwareversionStr_ret());
    pf_prodType = vc_prodType;
    pf_prodHwSpec = vc_prodHwSpec;

    char name[64] = {};
    // The built-in name goes in first as the fallback if the firmware call leaves the buffer
    // alone. The last byte is then forced to NUL, because the text has to end within the 64 bytes
    // before it is copied on.
    vell_platform_copy_text(name, sizeof(name), vc_sysName);
    sal_sys_systemName_get(name);
    name[sizeof(name) - 1] = '\0';
    vell_platform_copy_text(pf_sysName, sizeof(pf_sysName), name);

    pf_webPort = vc_webPort;
    pf_customizedDns = vc_customizedDns;

    uint32_t scratch = 0;
    // Mask and gateway are preset in the same way, converted to the firmware's byte order, so a
    // call that writes nothing leaves the built-in value in force.
    uint32_t mask = vell_platform_fw_ip_value(vc_subnetMask);
    sal_sys_ip_get(&scratch, &mask);
    vell_platform_fw_ip_bytes(mask, pf_subnetMask);
    uint32_t gateway = vell_platform_fw_ip_value(vc_defaultGateway);
    sal_sys_gateway_get(&gateway);
    vell_platform_fw_ip_bytes(gateway, pf_defaultGateway);

    std::memset(pf_primaryDns, 0, 4);
    std::memset(pf_secondDns, 0, 4);
    // The servers are gathered in locals and published only after the resolver file has been read.
    // An early return therefore leaves both pf_ DNS fields at zero.
    uint8_t primary[4], second[4];
    std::memcpy(primary, vc_primaryDns, 4);
    std::memcpy(second, vc_secondDns, 4);
    int dns = 0;
    // The resolver file counts only when the firmware reports exactly 1. Otherwise, or if the
    // query fails, the built-in servers are used.
    if (sal_sys_dnsEnable_get(&dns) == 0 && dns == 1) {
        // An unopenable resolver file ends initialisation with 4, and none of the later steps run.
        // A file that opens but lists no server is not an error: the built-in address stays in
        // primary.
        if (vell_platform_read_dns(0, primary) != 0)
            return 4;
        // The result is not needed, because a server that was not read leaves the built-in one in
        // place. With a single server listed, pf_primaryDns comes from the file and pf_secondDns
        // is 172.17.5.10.
        vell_platform_read_dns(1, second);
    }
    std::memcpy(pf_primaryDns, primary, 4);
    std::memcpy(pf_secondDns, second, 4);
    // What the getters answer from (vell_platform_netstate.h), read afresh.
    vell_platform_refresh();

    std::memcpy(pf_ip, vc_ip, 4);

    int dhcp = 0;
    sal_sys_dhcp_get(&dhcp);
    // Any non-zero firmware value is reduced to 1, so both DHCP variables hold only 0 or 1.
    vc_dhcp = dhcp ? 1 : 0;
    pf_dhcp = vc_dhcp;

    vell_platform_copy_text(pf_prodCat, sizeof(pf_prodCat), vc_prodCat);

    char info[64] = {};
    if (sal_sys_sysinfoVar_get("hwver", info) != 0)
        info[0] = '\0';
    // At most 32 characters are taken from the reply, and the 32-byte field then keeps 31 of them
    // plus the NUL. A failed query gives an empty text.
    vell_platform_copy_text(pf_hwVersion, sizeof(pf_hwVersion), std::string(info, strnlen(info, 32)).c_str());
    // Cleared between the two queries so that nothing of the hardware version can show through in
    // the serial number.
    std::memset(info, 0, sizeof(info));
    if (sal_sys_sysinfoVar_get("sn", info) != 0)
        info[0] = '\0';
    vell_platform_copy_text(pf_serialNumber, sizeof(pf_serialNumber), std::string(info, strnlen(info, 32)).c_str());

    // Source and field are both 8 bytes, so the whole array is copied with its zero padding.
    // Changing either size means changing both.
    std::memcpy(pf_interfaceNumber, vc_interfaceNumber, sizeof(pf_interfaceNumber));

    // Clearing the table first means an account that has since been removed does not survive a
    // second initialisation.
    std::memset(pf_users, 0, sizeof(pf_users));
    VELL_DBG(VELL_DBG_GENERAL, "\n11 Product category is %s\n", vc_prodCat);
    for (int slot = 0; slot < 8; slot++) {
        uint8_t rec[SAL_LOCAL_USER_RECORD_LEN] = {};
        // A slot that cannot be read is skipped, not treated as an error, and its entry stays
        // zeroed.
        if (sal_sys_localUser_get(slot, rec) != 0)
            continue;
        int32_t privilege, word;
        // As read here, the 108-byte record holds the name in bytes 0 to 32, the password in 33 to
        // 97, the privilege at 100 and a further word at 104. The numbers are copied out because
        // the byte buffer need not be aligned for them.
        std::memcpy(&privilege, rec + 100, 4);
        std::memcpy(&word, rec + 104, 4);
        // A negative privilege marks a slot to be left out, so its entry also stays zeroed.
        if (privilege < 0)
            continue;
        vell_user &u = pf_users[slot];
        // The length is limited to the 33 bytes of the name before the string is built. A name
        // without a NUL would otherwise run on into the password that follows it.
        vell_platform_copy_text(u.name, sizeof(u.name), std::string(reinterpret_cast<char *>(rec), strnlen(reinterpret_cast<char *>(rec), 33)).c_str());
        vell_platform_copy_text(u.password, sizeof(u.password),
                  std::string(reinterpret_cast<char *>(rec + 33), strnlen(reinterpret_cast<char *>(rec + 33), 65)).c_str());
        // Privilege 15 becomes level 1 and every other non-negative privilege becomes level 2.
        u.level = privilege == 15 ? 1 : 2;
        u.digest = word == 2 ? 1 : 0;
    }

    pf_rebootWaitTime = vc_rebootWaitTime;
    vell_platform_snmp_init();
    vell_platform_init_local_paths();
    vell_platform_init_time();

    std::memcpy(pf_specVer, vc_specVer, sizeof(pf_specVer));
    vell_platform_vlan_init();

    // Compares the text, not the pointer, because pf_prodCat is a copy. Only a switch runs the
    // switch initialisation, and its failure makes the whole call return 4.
    if (std::strcmp(pf_prodCat, prodcat_str_switch) == 0) {
        pf_capableProcessReport = 1;
        if (i4fnVELL_proto_switch_Init() != 0) {
            VELL_DBG(VELL_DBG_GENERAL, "\n%s: line<%d> Switch Init error.\n", __func__, __LINE__);
            return 4;
        }
    } else {
        pf_capableProcessReport = 0;
        VELL_DBG(VELL_DBG_GENERAL, "\n%s: line<%d> Non-Switch device.\n", __func__, __LINE__);
    }
    VELL_DBG(VELL_DBG_GENERAL, "\nProduct category is %s\n", vc_prodCat);
    return 0;
}

// Drops only the netstate. The pf_ variables keep their last values until the next initialisation.
int vell_platform_free()
{
    vell_platform_forget_netstate();
    return 0;
}

// ---------------------------------------------------------------------------
// Field access

int vell_platform_get_field(vell_if *intf, int id, void *buf, int *len)
{
    switch (id) {
    case VELL_FIELD_BRAND_NAME: return vell_platform_get_if_brand_name(intf, buf, len);
    case VELL_FIELD_PRODUCT_NAME: return vell_platform_get_if_product_name(intf, buf, len);
    case VELL_FIELD_MODEL_NAME: return vell_platform_get_if_model_name(intf, buf, len);
    case VELL_FIELD_VERSION: return vell_platform_get_if_version(intf, buf, len);
    case VELL_FIELD_PROD_TYPE: return vell_platform_get_if_prod_type(intf, buf, len);
    case VELL_FIELD_PROD_HW_SPEC: return vell_platform_get_if_prod_hw_spec(intf, buf, len);
    case VELL_FIELD_MAC: return vell_platform_get_if_mac(intf, buf, len);
    case VELL_FIELD_SYSTEM_NAME: return vell_platform_get_if_system_name(intf, buf, len);
    case VELL_FIELD_IPV4: return vell_platform_get_if_ipv4(intf, buf, len);
    case VELL_FIELD_WEB_SERVICE_PORT: return vell_platform_get_if_web_service_port(intf, buf, len);
    case VELL_FIELD_CUSTOMIZED_DNS: return vell_platform_get_if_customized_dns(intf, buf, len);
    case VELL_FIELD_SUBNET_MASK: return vell_platform_get_if_subnet_mask(intf, buf, len);
    case VELL_FIELD_DEFAULT_GATEWAY: return vell_platform_get_if_default_gateway(intf, buf, len);
    case VELL_FIELD_PRIMARY_DNS: return vell_platform_get_if_primary_dns(intf, buf, len);
    case VELL_FIELD_SECOND_DNS: return vell_platform_get_if_second_dns(intf, buf, len);
    case VELL_FIELD_DHCP: return vell_platform_get_if_dhcp(intf, buf, len);
    case VELL_FIELD_PROD_CATEGORY: return vell_platform_get_if_prod_category(intf, buf, len);
    case VELL_FIELD_HW_VERSION: return vell_platform_get_if_hw_version(intf, buf, len);
    case VELL_FIELD_SERIAL_NUMBER: return vell_platform_get_if_serial_number(intf, buf, len);
    case VELL_FIELD_INTERFACE_NUMBER: return vell_platform_get_if_interface_number(intf, buf, len);
    case VELL_FIELD_IPV6: return vell_platform_get_if_ipv6(intf, buf, len);
    case VELL_FIELD_IPV6_PREFIX: return vell_platform_get_if_ipv6_prefix(intf, buf, len);
    case VELL_FIELD_DEF_GATEWAY_IPV6: return vell_platform_get_if_def_gateway_ipv6(intf, buf, len);
    case VELL_FIELD_PRIMARY_DNS_IPV6: return vell_platform_get_if_primary_dns_ipv6(intf, buf, len);
    case VELL_FIELD_SECOND_DNS_IPV6: return vell_platform_get_if_second_dns_ipv6(intf, buf, len);
    case VELL_FIELD_DHCP_IPV6: return vell_platform_get_if_dhcp_ipv6(intf, buf, len);
    case VELL_FIELD_SPEC_VER: return vell_platform_get_spec_ver(intf, buf, len);
    case VELL_FIELD_ALERT_REPORT: return vell_platform_get_if_alert_report(intf, buf, len);
    case VELL_FIELD_ALERT_REPORT_INFO: return vell_platform_get_if_alert_report_info(intf, buf, len);
    case VELL_FIELD_REBOOT_WAIT_TIME: return vell_platform_get_if_reboot_wait_time(intf, buf, len);
    case VELL_FIELD_DATE_TIME: return vell_platform_get_if_date_time(intf, buf, len);
    case VELL_FIELD_TIME_ZONE: return vell_platform_get_if_time_zone(intf, buf, len);
    case VELL_FIELD_TIME_ZONE_SUPPORT_FORMAT: return vell_platform_get_if_time_zone_support_format(intf, buf, len);
    case VELL_FIELD_GMT_TIME: return vell_platform_get_if_gmt_time(intf, buf, len);
    case VELL_FIELD_TIME_ZONE_ID: return vell_platform_get_if_time_zone_id(intf, buf, len);
    case VELL_FIELD_DAYLIGHT_SAVING: return vell_platform_get_if_daylight_saving(intf, buf, len);
    case VELL_FIELD_NTP_ENABLE: return vell_platform_get_ntp_enable(intf, buf, len);
    case VELL_FIELD_NTP_SERVER: return vell_platform_get_ntp_server(intf, buf, len);
    case VELL_FIELD_NTP_SUPPORT: return vell_platform_get_ntp_support(intf, buf, len);
    case VELL_FIELD_DST: return vell_platform_get_dst(intf, buf, len);
    case VELL_FIELD_SNMP_GLOBAL_STATE: return vell_platform_get_if_snmp_global_state(intf, buf, len);
    case VELL_FIELD_SNMP_COMMUNITY_NAME_RO: return vell_platform_get_if_snmp_community_name_ro(intf, buf, len);
    case VELL_FIELD_SNMP_COMMUNITY_NAME_RW: return vell_platform_get_if_snmp_community_name_rw(intf, buf, len);
    case VELL_FIELD_SNMP_VIEW_NAME_RO: return vell_platform_get_if_snmp_view_name_ro(intf, buf, len);
    case VELL_FIELD_SNMP_VIEW_NAME_RW: return vell_platform_get_if_snmp_view_name_rw(intf, buf, len);
    case VELL_FIELD_FW_LOCAL_PATH: return vell_platform_get_if_fw_local_path(intf, buf, len);
    case VELL_FIELD_CFG_BACKUP_LOCAL_PATH: return vell_platform_get_if_cfg_backup_local_path(intf, buf, len);
    case VELL_FIELD_CFG_RESTORE_LOCAL_PATH: return vell_platform_get_if_cfg_restore_local_path(intf, buf, len);
    case VELL_FIELD_VLAN_NAME: return vell_platform_get_if_vlan_name(intf, buf, len);
    case VELL_FIELD_VLAN_ID: return vell_platform_get_if_vlan_id(intf, buf, len);
    case VELL_FIELD_VLAN_TAG_LIST_TYPE: return vell_platform_get_if_vlan_tag_list_type(intf, buf, len);
    case VELL_FIELD_VLAN_TAG_LIST: return vell_platform_get_if_vlan_tag_list(intf, buf, len);
    case VELL_FIELD_VLAN_UNTAG_LIST_TYPE: return vell_platform_get_if_vlan_untag_list_type(intf, buf, len);
    case VELL_FIELD_VLAN_UNTAG_LIST: return vell_platform_get_if_vlan_untag_list(intf, buf, len);
    case VELL_FIELD_VLAN_STATE: return vell_platform_get_if_vlan_state(intf, buf, len);
    case VELL_FIELD_VLAN_LIST: return vell_platform_get_if_vlan_list(intf, buf, len);
    case VELL_FIELD_ASV_ID: return vell_platform_get_if_asv_id(intf, buf, len);
    case VELL_FIELD_ASV_PRIORITY: return vell_platform_get_if_asv_priority(intf, buf, len);
    case VELL_FIELD_ASV_STATE: return vell_platform_get_if_asv_state(intf, buf, len);
    case VELL_FIELD_ASV_TAG_LIST_TYPE: return vell_platform_get_if_asv_tag_list_type(intf, buf, len);
    case VELL_FIELD_ASV_TAG_LIST: return vell_platform_get_if_asv_tag_list(intf, buf, len);
    case VELL_FIELD_ASV_USR_DEF_MAC: return vell_platform_get_if_asv_usr_def_mac(intf, buf, len);
    case VELL_FIELD_PORT_NUMBER: return vell_platform_get_if_port_number(intf, buf, len);
    default: break;
    }
    // An id without a getter is logged but returns 0, with buf and *len untouched. The return code
    // alone does not tell the caller that nothing was read.
    VELL_DBG(VELL_DBG_GENERAL, "get field (id %d) is not implemented\n", id);
    return 0;
}

// The least number of bytes each setter reads from its data: a shorter
// write is refused (-1) before the setter runs. Texts need one character;
// their setters read no further than the length given. Setters of fields
// added later get their row here.
const vell_field_size g_fieldSizes[] = {
    {VELL_FIELD_SYSTEM_NAME, 1},
    {VELL_FIELD_IPV4, 4},
    {VELL_FIELD_WEB_SERVICE_PORT, 2},
    {VELL_FIELD_CUSTOMIZED_DNS, 0}, // length 0 writes 0
    {VELL_FIELD_SUBNET_MASK, 4},
    {VELL_FIELD_DEFAULT_GATEWAY, 4},
    {VELL_FIELD_PRIMARY_DNS, 4},
    {VELL_FIELD_SECOND_DNS, 4},
    {VELL_FIELD_DHCP, 1},
    {VELL_FIELD_IPV6, 16},
    {VELL_FIELD_IPV6_PREFIX, 1},
    {VELL_FIELD_DEF_GATEWAY_IPV6, 16},
    {VELL_FIELD_PRIMARY_DNS_IPV6, 16},
    {VELL_FIELD_SECOND_DNS_IPV6, 16},
    {VELL_FIELD_DHCP_IPV6, 1},
};

// Worked out from the array itself, so a row added to the table is counted without further edits.
const int g_fieldSizeRows = static_cast<int>(sizeof(g_fieldSizes) / sizeof(g_fieldSizes[0]));

// Looks up the least length for a field. -1 means the field has no row, which differs from a row
// of 0, where an empty write is allowed.
int vell_platform_field_size(int id)
{
    for (const vell_field_size &f : g_fieldSizes)
        if (f.id == id)
            return f.size;
    return -1;
}

int vell_platform_set_field(vell_if *intf, int id, const void *data, int len)
{
    // Applies only to fields with a row and to non-null data; in other cases the setter has to
    // judge the length itself. Three bytes for the IPv4 address are refused because it needs 4,
    // while length 0 passes for the customized DNS flag, whose minimum is 0.
    if (const int need = vell_platform_field_size(id); need >= 0 && data && len < need) {
        VELL_DBG(VELL_DBG_PLATFORM, "set field (id %d): %d bytes, needs %d\n", id, len, need);
        return -1;
    }
    switch (id) {
    case VELL_FIELD_SYSTEM_NAME: return vell_platform_set_if_system_name(intf, data, len);
    case VELL_FIELD_IPV4: return vell_platform_set_if_ipv4(intf, data, len);
    case VELL_FIELD_WEB_SERVICE_PORT: return vell_platform_set_if_web_service_port(intf, data, len);
    case VELL_FIELD_CUSTOMIZED_DNS: return vell_platform_set_if_customized_dns(intf, data, len);
    case VELL_FIELD_SUBNET_MASK: return vell_platform_set_if_subnet_mask(intf, data, len);
    case VELL_FIELD_DEFAULT_GATEWAY: return vell_platform_set_if_default_gateway(intf, data, len);
    case VELL_FIELD_PRIMARY_DNS: return vell_platform_set_if_primary_dns(intf, data, len);
    case VELL_FIELD_SECOND_DNS: return vell_platform_set_if_second_dns(intf, data, len);
    case VELL_FIELD_DHCP: return vell_platform_set_if_dhcp(intf, data, len);
    case VELL_FIELD_IPV6: return vell_platform_set_if_ipv6(intf, data, len);
    case VELL_FIELD_IPV6_PREFIX: return vell_platform_set_if_ipv6_prefix(intf, data, len);
    case VELL_FIELD_DEF_GATEWAY_IPV6: return vell_platform_set_if_def_gateway_ipv6(intf, data, len);
    case VELL_FIELD_PRIMARY_DNS_IPV6: return vell_platform_set_if_primary_dns_ipv6(intf, data, len);
    case VELL_FIELD_SECOND_DNS_IPV6: return vell_platform_set_if_second_dns_ipv6(intf, data, len);
    case VELL_FIELD_DHCP_IPV6: return vell_platform_set_if_dhcp_ipv6(intf, data, len);
    case VELL_FIELD_DATE_TIME: return vell_platform_set_date_time(intf, data, len);
    case VELL_FIELD_TIME_ZONE: return vell_platform_set_time_zone(intf, data, len);
    case VELL_FIELD_GMT_TIME: return vell_platform_set_gmt_time(intf, data, len);
    case VELL_FIELD_TIME_ZONE_ID: return vell_platform_set_time_zone_id(intf, data, len);
    case VELL_FIELD_DAYLIGHT_SAVING: return vell_platform_set_daylight_saving(intf, data, len);
    case VELL_FIELD_NTP_ENABLE: return vell_platform_set_ntp_enable(intf, data, len);
    case VELL_FIELD_NTP_SERVER: return vell_platform_set_ntp_server(intf, data, len);
    case VELL_FIELD_DST: return vell_platform_set_dst(intf, data, len);
    case VELL_FIELD_SNMP_GLOBAL_STATE: return vell_platform_set_if_snmp_global_state(intf, data, len);
    case VELL_FIELD_SNMP_COMMUNITY_NAME_RO: return vell_platform_set_if_snmp_community_name_ro(intf, data, len);
    case VELL_FIELD_SNMP_COMMUNITY_NAME_RW: return vell_platform_set_if_snmp_community_name_rw(intf, data, len);
    case VELL_FIELD_SNMP_VIEW_NAME_RO: return vell_platform_set_if_snmp_view_name_ro(intf, data, len);
    case VELL_FIELD_SNMP_VIEW_NAME_RW: return vell_platform_set_if_snmp_view_name_rw(intf, data, len);
    case VELL_FIELD_VLAN_NAME: return vell_platform_set_if_vlan_name(intf, data, len);
    case VELL_FIELD_VLAN_ID: return vell_platform_set_if_vlan_id(intf, data, len);
    case VELL_FIELD_VLAN_TAG_LIST_TYPE: return vell_platform_set_if_vlan_tag_list_type(intf, data, len);
    case VELL_FIELD_VLAN_TAG_LIST: return vell_platform_set_if_vlan_tag_list(intf, data, len);
    case VELL_FIELD_VLAN_UNTAG_LIST_TYPE: return vell_platform_set_if_vlan_untag_list_type(intf, data, len);
    case VELL_FIELD_VLAN_UNTAG_LIST: return vell_platform_set_if_vlan_untag_list(intf, data, len);
    case VELL_FIELD_ASV_ID: return vell_platform_set_if_asv_id(intf, data, len);
    case VELL_FIELD_ASV_PRIORITY: return vell_platform_set_if_asv_priority(intf, data, len);
    case VELL_FIELD_ASV_STATE: return vell_platform_set_if_asv_state(intf, data, len);
    case VELL_FIELD_ASV_TAG_LIST_TYPE: return vell_platform_set_if_asv_tag_list_type(intf, data, len);
    case VELL_FIELD_ASV_TAG_LIST: return vell_platform_set_if_asv_tag_list(intf, data, len);
    case VELL_FIELD_ASV_USR_DEF_MAC: return vell_platform_set_if_asv_usr_def_mac(intf, data, len);
    // Writes to these two fields are accepted and ignored, without the log line that an unknown id
    // gets.
    case VELL_FIELD_VLAN_STATE:
    case VELL_FIELD_VLAN_LIST:
        return 0;
    case VELL_FIELD_REBOOT: return vell_platform_set_if_reboot(intf, data, len);
    case VELL_FIELD_RESET: return vell_platform_set_if_reset(intf, data, len);
    case VELL_FIELD_FACTORY_RESET: return vell_platform_set_if_factory_reset(intf, data, len);
    default: break;
    }
    // As with reading, an unknown id is logged and still returns 0, so the caller sees it as
    // success.
    VELL_DBG(VELL_DBG_GENERAL, "set field (id %d) is not implemented\n", id);
    return 0;
}

int vell_platform_capable_process_report(vell_if *)
{
    // Reached while initialisation has not yet decided the value, including after it stopped early
    // on the DNS file. The 0 is stored, so the message is logged once and later calls go straight
    // to the return.
    if (pf_capableProcessReport == -1) {
        VELL_ERR(VELL_DBG_GENERAL, "set capable process report default value\n");
        pf_capableProcessReport = 0;
    }
    return pf_capableProcessReport;
}

// Tells whether an opcode applies to this kind of device, with 1 for yes and 0 for no. Before
// initialisation pf_prodCat is empty and matches neither category, so opcodes tied to a category
// are then answered with 0.
int vell_platform_op_support(vell_if *, uint16_t opcode)
{
    const bool is_switch = std::strcmp(pf_prodCat, prodcat_str_switch) == 0;
    const bool is_ap = std::strcmp(pf_prodCat, prodcat_str_ap) == 0;
    // These opcodes are supported whatever the category. The ranges include both ends: 0x00A5 is
    // accepted here, while 0x00A6 falls through to the switch below and gets 0.
    if ((opcode >= 0x00A0 && opcode <= 0x00A5) || (opcode >= 0x00AA && opcode <= 0x00AD) || opcode == 0x00D4 ||
        opcode == 0x00DA || (opcode >= 0x00E0 && opcode <= 0x00E5) || (opcode >= 0x0100 && opcode <= 0x0103) ||
        opcode == 0x0200)
        return 1;
    switch (opcode) {
    case 0x00D0: case 0x00D2: case 0x00D3: case 0x00D5: case 0x00D6: case 0x00D7: case 0x00DB: case 0x00DC:
        // Opcodes for switches only: 0x00D0 gives 1 on a switch and 0 on an access point. 0x00D1
        // and 0x00D8 below work the other way round.
        return is_switch ? 1 : 0;
    case 0x00D1: case 0x00D8:
        return is_ap ? 1 : 0;
    default:
        return 0;
    }
}
