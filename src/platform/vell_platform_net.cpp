// Interface list, identity and IPv4 network settings.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fw_services.h"
#include "vell.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_platform_fields.h"
#include "vell_platform_netstate.h"

// ---------------------------------------------------------------------------
// Interface list

// The socket for interface queries: the client socket, else the server's.
// -1 when neither is open: descriptor 0 is never taken for a socket.
int vell_platform_ctl_socket()
{
    if (g_iSockfd > 0)
        return g_iSockfd;
    return g_srvSockfd > 0 ? g_srvSockfd : -1;
}

// The entry already listed for an interface: the same index or, when the
// index could not be read, the same name.
static const vell_if *vell_platform_listed_if(const vell_if *head, int index, const char *name)
{
    // The walk starts behind the head, which holds no interface. A readable index is compared with
    // indexes alone; an unreadable one (0) is compared by name, and then only with entries that
    // were also stored with index 0.
    for (const vell_if *e = head->next; e; e = e->next) {
        if (index != 0 ? static_cast<int>(e->ifindex) == index
                       : e->ifindex == 0 && std::strncmp(e->name, name, IFNAMSIZ) == 0)
            return e;
    }
    return nullptr;
}

// Asks the kernel for its interface list and builds one entry per usable interface. The caller
// owns the result and releases it with vell_platform_free_if_list, also after -2, -3 or -4,
// because *head is set before the kernel is asked. After -1 there is nothing to free: an argument
// was null or the head could not be allocated.
int
vell_platform_get_if_list(vell_if **head, int *count)
{
    if (!head || !count)
        return -1;
    *count = 0;
    // calloc leaves name and next null, so the head alone is a valid empty list and can be freed
    // like a full one.
    auto *list = static_cast<vell_if *>(std::calloc(1, sizeof(vell_if)));
    if (!list) {
        *head = nullptr;
        return -1;
    }
    *head = list;

    const int sock = vell_platform_ctl_socket();
    if (sock < 0)
        return -4;
    std::vector<char> buf(2048);
    // ifc_len goes in as the room in bytes and comes back as the bytes the kernel filled in.
    ifconf ifc{};
    ifc.ifc_len = static_cast<int>(buf.size());
    ifc.ifc_buf = buf.data();
    if (ioctl(sock, SIOCGIFCONF, &ifc) < 0)
        return -4;
    // A full buffer may hold only part of the list: ask for the length the
    // kernel needs and read again.
    if (ifc.ifc_len >= static_cast<int>(buf.size())) {
        ifconf need{};
        if (ioctl(sock, SIOCGIFCONF, &need) == 0 && need.ifc_len > static_cast<int>(buf.size())) {
            // A failed resize becomes a return code here, so no exception leaves the function.
            try {
                buf.resize(static_cast<size_t>(need.ifc_len));
            } catch (...) {
                return -2;
            }
            // The resize may have moved the storage, so both the length and the pointer must be
            // set again before the second read.
            ifc.ifc_len = static_cast<int>(buf.size());
            ifc.ifc_buf = buf.data();
            if (ioctl(sock, SIOCGIFCONF, &ifc) < 0)
                return -3;
        }
    }

    VELL_DBG(VELL_DBG_PLATFORM, "Get ifc\n");
    // The kernel returns an array of ifreq records; the byte length divided by the record size
    // gives their number.
    const int n = ifc.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < n; i++) {
        // Each query works on a new copy of the listed record. The answers share one union inside
        // ifreq, so a reply overwrites the previous one, while ifc_req[i] must keep the name for
        // the queries that follow.
        ifreq req = ifc.ifc_req[i];
        // An interface whose flags cannot be read is left out, just like the loopback.
        if (ioctl(sock, SIOCGIFFLAGS, &req) < 0 || (req.ifr_flags & IFF_LOOPBACK))
            continue;
        req = ifc.ifc_req[i];
        uint8_t ip[4] = {};
        // A failed address query does not drop the interface: it is still listed, and the -2 is
        // noted with its name further down.
        const int ip_rc = ioctl(sock, SIOCGIFADDR, &req) == 0 ? 0 : -2;
        if (ip_rc == 0) {
            std::memcpy(ip, &reinterpret_cast<sockaddr_in *>(&req.ifr_addr)->sin_addr, 4);
            if (!ip[0] && !ip[1] && !ip[2] && !ip[3])
                continue;
        }
        req = ifc.ifc_req[i];
        // Linux numbers interfaces from 1, so 0 can stand for an index that could not be read.
        int index = ioctl(sock, SIOCGIFINDEX, &req) == 0 ? req.ifr_ifindex : 0;
        // The kernel lists an interface once per IPv4 address; the first of
        // them stands for the interface.
        if (const vell_if *seen = vell_platform_listed_if(list, index, ifc.ifc_req[i].ifr_name)) {
            VELL_DBG(VELL_DBG_PLATFORM, "\n  IF name: %s, index %d already listed as %s\n", ifc.ifc_req[i].ifr_name,
                     index, seen->name);
            continue;
        }
        req = ifc.ifc_req[i];
        // The address stays all zero if the hardware query fails; the interface is listed all the
        // same.
        uint8_t mac[6] = {};
        if (ioctl(sock, SIOCGIFHWADDR, &req) == 0)
            std::memcpy(mac, req.ifr_hwaddr.sa_data, 6);

        if (vell_dbg_on(VELL_DBG_PLATFORM)) {
            std::printf("\n  IF name: %s\n", ifc.ifc_req[i].ifr_name);
            std::printf("  IP     :");
            for (uint8_t b : ip)
                std::printf(" %d ", b);
            std::printf("\n  INDEX  : %d\n", index);
            std::printf("  MAC    :");
            for (uint8_t b : mac)
                std::printf(" %02X ", b);
            std::printf("\n");
        }

        auto *entry = static_cast<vell_if *>(std::calloc(1, sizeof(vell_if)));
        // Running out of memory skips this one interface. The function still returns 0, and *count
        // covers just the entries that were linked.
        if (!entry) {
            VELL_ERR(VELL_DBG_GENERAL, "fail to allocate interface\n");
            continue;
        }
        // The entry needs its own copy of the name, since the kernel's records go away with buf.
        // The bound also covers a name that fills its field without a NUL.
        entry->name = strndup(ifc.ifc_req[i].ifr_name, IFNAMSIZ);
        if (!entry->name) {
            std::free(entry);
            continue;
        }
        std::memcpy(entry->mac, mac, 6);
        entry->ifindex = static_cast<uint32_t>(index);
        // New entries go in directly behind the head, so the list runs opposite to the kernel's
        // order: eth0 then eth1 is stored as eth1, eth0. The head itself is not counted.
        entry->next = list->next;
        list->next = entry;
        (*count)++;
        // The address just read is the one the first request answers.
        vell_platform_note_ipv4(entry->name, ip_rc, ip);
    }
    return 0;
}

// Releases the head together with the entries, so the caller must not use the head afterwards. A
// null head is accepted and does nothing.
int vell_platform_free_if_list(vell_if *head)
{
    while (head) {
        // The link has to be read before its record is freed.
        vell_if *next = head->next;
        std::free(head->name);
        std::free(head);
        head = next;
    }
    return 0;
}

// The result points into the list and is valid until the list is freed. Index 0 finds the first
// entry whose index could not be read, if there is one.
vell_if *vell_platform_search_if_by_index(vell_if *head, int ifindex)
{
    if (!head)
        return nullptr;
    for (vell_if *e = head->next; e; e = e->next)
        if (static_cast<int>(e->ifindex) == ifindex)
            return e;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Conversions and the name check

int orv_vell_util_str2Ip(const char *text, uint32_t *ip)
{
    uint32_t parts[4] = {};
    int dots = 0;
    const char *p = text;
    while (p && dots < 3) {
        const char *dot = std::strchr(p, '.');
        if (!dot)
            break;
        // atoi stops at the dot, so the text need not be cut up or changed.
        parts[dots++] = static_cast<uint32_t>(std::atoi(p));
        p = dot + 1;
    }
    // A null text or one with fewer than three dots gives address 0, and the return value is 0
    // here too.
    if (dots < 3) {
        *ip = 0;
        return 0;
    }
    parts[3] = static_cast<uint32_t>(std::atoi(p));
    *ip = (parts[0] << 24) + (parts[1] << 16) + (parts[2] << 8) + parts[3];
    return 0;
}

int orv_vell_util_ip2Str(uint32_t ip, char *out)
{
    if (!out)
        return -1;
    std::snprintf(out, 16, "%d.%d.%d.%d", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return 0;
}

int _vell_platform_invstr_check(const char *text, int len)
{
    if (!text)
        return -1;
    // Returns 0 when the text, up to its NUL or len characters, consists of ASCII letters, digits
    // and + - = _ alone. "core-sw_1" passes; "core sw" and "core.sw" are refused.
    int i = 0;
    for (; i < len && text[i]; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The test against 0x80 comes first, so the locale cannot let bytes beyond ASCII count as
        // letters.
        const bool ok = (c < 0x80 && std::isalnum(c)) || c == '+' || c == '-' || c == '=' || c == '_';
        if (!ok)
            return -1;
    }
    // Nothing examined means an empty text or a len of 0 or less, and both are refused.
    return i == 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Identity getters

int
vell_platform_get_if_brand_name(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_get_text(buf, len, pf_brandName);
}
int
vell_platform_get_if_product_name(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_get_text(buf, len, pf_prodName);
}
int
vell_platform_get_if_model_name(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_get_text(buf, len, pf_modelName);
}
int
vell_platform_get_if_version(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_get_text(buf, len, pf_version);
}
int
vell_platform_get_if_prod_type(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    // The two bytes are those of the variable itself, in the byte order of the host.
    return vell_platform_get_bytes(buf, len, &pf_prodType, 2);
}
int
vell_platform_get_if_prod_hw_spec(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_get_bytes(buf, len, &pf_prodHwSpec, 4);
}
int
vell_platform_get_if_prod_category(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_get_text(buf, len, pf_prodCat);
}
int
vell_platform_get_if_interface_number(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    // The whole 8-byte field is the value, so the length does not depend on the text in it.
    return vell_platform_get_bytes(buf, len, pf_interfaceNumber, sizeof(pf_interfaceNumber));
}

int vell_platform_get_spec_ver(vell_if *, void *buf, int *len)
{
    // Fixed length again: all 16 bytes of the field, not just the text up to its NUL.
    return vell_platform_get_bytes(buf, len, pf_specVer, sizeof(pf_specVer));
}

int
vell_platform_get_if_mac(vell_if *intf, void *buf, int *len)
{
    // The address comes from the list entry and not from the record, so this getter needs an
    // interface. It is the address read when the list was built.
    if (!intf)
        return -1;
    return vell_platform_get_bytes(buf, len, intf->mac, 6);
}

// Re-reads a system-information value into a 32-character record field.
static void refresh_sysinfo(const char *var, char *field)
{
    // The result of the firmware call is not looked at. Because value starts out zeroed, a call
    // that writes nothing leaves the record field empty and not with its former text.
    char value[65] = {};
    sal_sys_sysinfoVar_get(var, value);
    value[64] = '\0';
    // At most 31 characters are kept. The 32 is the size of both fields passed in, so a field
    // handed to this helper must not be smaller.
    vell_platform_copy_text(field, 32, value);
}

int
vell_platform_get_if_hw_version(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    // The record is renewed on each request before it is answered.
    refresh_sysinfo("hwver", pf_hwVersion);
    return vell_platform_get_text(buf, len, pf_hwVersion);
}

int
vell_platform_get_if_serial_number(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    refresh_sysinfo("sn", pf_serialNumber);
    return vell_platform_get_text(buf, len, pf_serialNumber);
}

// ---------------------------------------------------------------------------
// Network getters

int
vell_platform_get_if_system_name(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    // Checked here as well as in the text getter, so that a request without a buffer neither asks
    // the firmware nor changes the record.
    if (!buf || !len)
        return -1;
    char name[64] = {};
    // On failure the record keeps the name it had.
    if (sal_sys_systemName_get(name) != 0)
        return -1;
    name[63] = '\0';
    vell_platform_copy_text(pf_sysName, sizeof(pf_sysName), name);
    VELL_DBG(VELL_DBG_PLATFORM, "System name: %s\n", pf_sysName);
    return vell_platform_get_text(buf, len, pf_sysName);
}

int
vell_platform_get_if_ipv4(vell_if *intf, void *buf, int *len)
{
    if (!intf || !intf->name || !buf || !len)
        return -1;
    // The kernel's answer as last read (vell_platform_netstate.h).
    uint8_t ip[4];
    // The lookup goes by interface name, and vell_platform_get_if_list notes the address under
    // that same name. A failure returns -2 with *len untouched, unlike the -2 for too little room,
    // which puts the needed size there.
    if (vell_platform_cached_ipv4(intf->name, ip) != 0) {
        VELL_ERR(VELL_DBG_GENERAL, "ioctl get ip fail\n");
        return -2;
    }
    return vell_platform_get_bytes(buf, len, ip, 4);
}

int
vell_platform_get_if_subnet_mask(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    // With too little room the caller gets the size back before the firmware is asked or the
    // record changed. The gateway, DNS and DHCP getters keep the same order.
    if (int rc = vell_platform_check_room(buf, len, 4); rc != 0)
        return rc;
    uint32_t ip = 0, mask = 0;
    // The firmware hands out address and mask together; the address is not used here.
    if (sal_sys_ip_get(&ip, &mask) != 0)
        return -1;
    vell_platform_fw_ip_bytes(mask, pf_subnetMask);
    return vell_platform_get_bytes(buf, len, pf_subnetMask, 4);
}

int
vell_platform_get_if_default_gateway(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    if (int rc = vell_platform_check_room(buf, len, 4); rc != 0)
        return rc;
    uint32_t gateway = 0;
    if (sal_sys_gateway_get(&gateway) != 0)
        return -1;
    vell_platform_fw_ip_bytes(gateway, pf_defaultGateway);
    return vell_platform_get_bytes(buf, len, pf_defaultGateway, 4);
}

// The DNS state and servers as last read (vell_platform_netstate.h).
static int get_dns(int nth, uint8_t field[4], void *buf, int *len)
{
    if (int rc = vell_platform_check_room(buf, len, 4); rc != 0)
        return rc;
    // Cleared first, so that a server read earlier does not linger in the record if the lookup
    // leaves the field alone.
    std::memset(field, 0, 4);
    if (int rc = vell_platform_cached_dns(nth, field); rc != 0)
        return rc;
    return vell_platform_get_bytes(buf, len, field, 4);
}

int
vell_platform_get_if_primary_dns(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    // Server numbers count from 0: 0 is the primary and 1 the secondary, for reading as well as
    // for setting.
    return get_dns(0, pf_primaryDns, buf, len);
}
int
vell_platform_get_if_second_dns(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return get_dns(1, pf_secondDns, buf, len);
}

int
vell_platform_get_if_dhcp(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    if (int rc = vell_platform_check_room(buf, len, 1); rc != 0)
        return rc;
    int dhcp = 0;
    if (sal_sys_dhcp_get(&dhcp) != 0)
        return -1;
    // Reduced to 0 or 1 before it is narrowed to a byte; a plain cast would turn a value such as
    // 256 into 0.
    pf_dhcp = dhcp ? 1 : 0;
    VELL_DBG(VELL_DBG_PLATFORM, "DHCP %d\n", pf_dhcp);
    return vell_platform_get_bytes(buf, len, &pf_dhcp, 1);
}

int
vell_platform_get_if_web_service_port(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    // Answered from the record without asking the firmware, so it is the value last stored there.
    return vell_platform_get_bytes(buf, len, &pf_webPort, 2);
}
int
vell_platform_get_if_customized_dns(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_get_bytes(buf, len, &pf_customizedDns, 1);
}

int
vell_platform_get_if_ipv6(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    static const uint8_t zero[16] = {};
    return vell_platform_get_bytes(buf, len, zero, 16);
}

int
vell_platform_get_if_ipv6_prefix(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    static const uint8_t zero = 0;
    return vell_platform_get_bytes(buf, len, &zero, 1);
}

// Placeholders of the IPv6 settings: they check the room and write nothing.
int
vell_platform_get_if_def_gateway_ipv6(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_check_room(buf, len, 16);
}
int
vell_platform_get_if_primary_dns_ipv6(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_check_room(buf, len, 16);
}
int
vell_platform_get_if_second_dns_ipv6(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_check_room(buf, len, 16);
}
int
vell_platform_get_if_dhcp_ipv6(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_check_room(buf, len, 1);
}

// ---------------------------------------------------------------------------
// Setters

static void trace_ip(const char *what, const uint8_t old_ip[4], const uint8_t new_ip[4])
{
    VELL_DBG(VELL_DBG_PLATFORM, "%s %d.%d.%d.%d -> ", what, old_ip[0], old_ip[1], old_ip[2], old_ip[3]);
    VELL_DBG(VELL_DBG_PLATFORM, "%d.%d.%d.%d\n", new_ip[0], new_ip[1], new_ip[2], new_ip[3]);
}

int
vell_platform_set_if_system_name(vell_if *intf, const void *data, int len)
{
    // A negative len must be stopped here, since the cast to size_t below would make it a huge
    // count.
    if (!intf || !data || len < 0)
        return -1;
    // The name ends at its first NUL, after 63 characters or at the end of
    // the data, whichever comes first.
    char name[64] = {};
    // The data need not hold a NUL: five bytes "core1" with len 5 are copied whole. Longer data is
    // cut at 63 characters, and the zeroed last byte of name then ends the text.
    std::memcpy(name, data, strnlen(static_cast<const char *>(data), len < 63 ? static_cast<size_t>(len) : 63));
    // This runs before the record or the device is touched, so a refused name changes nothing. An
    // empty name is refused as well.
    if (_vell_platform_invstr_check(name, 63) != 0) {
        VELL_DBG(VELL_DBG_PLATFORM, "System name[%s] contain invalid character!\n", name);
        return -1;
    }
    VELL_DBG(VELL_DBG_PLATFORM, "System name %s -> %s\n", pf_sysName, name);
    // The record takes the name before the firmware does. If the firmware refuses it, the record
    // holds the requested name until the getter next reads the device.
    vell_platform_copy_text(pf_sysName, sizeof(pf_sysName), name);
    if (sal_sys_systemName_set(name) != 0)
        return -1;
    // A failed save is returned as -1 although the firmware has already taken the name.
    return vell_platform_save();
}

// Address and mask go to the firmware as a pair: the new value of one
// with the device's current value of the other.
static int set_ip_pair(const char *what, uint8_t field[4], const void *data, bool is_mask)
{
    // Four bytes are read whatever length the caller gave, so the size must have been checked
    // before the setter is called.
    auto *value = static_cast<const uint8_t *>(data);
    trace_ip(what, field, value);
    std::memcpy(field, value, 4);
    uint32_t cur_ip = 0, cur_mask = 0;
    // The current pair is read just before the write, so the half that is not being set goes back
    // unchanged. If it cannot be read, nothing is sent.
    if (sal_sys_ip_get(&cur_ip, &cur_mask) != 0)
        return -1;
    const uint32_t v = vell_platform_fw_ip_value(field);
    if (sal_sys_ip_set(is_mask ? cur_ip : v, is_mask ? v : cur_mask) != 0)
        return -1;
    return vell_platform_save();
}

int
vell_platform_set_if_ipv4(vell_if *intf, const void *data, int len)
{
    (void)len;
    if (!intf || !data)
        return -1;
    return set_ip_pair("IP", pf_ip, data, false);
}

int
vell_platform_set_if_subnet_mask(vell_if *intf, const void *data, int len)
{
    (void)len;
    if (!intf || !data)
        return -1;
    return set_ip_pair("Subnet mask", pf_subnetMask, data, true);
}

int
vell_platform_set_if_default_gateway(vell_if *intf, const void *data, int len)
{
    (void)len;
    if (!intf || !data)
        return -1;
    auto *gw = static_cast<const uint8_t *>(data);
    trace_ip("Default gateway", pf_defaultGateway, gw);
    std::memcpy(pf_defaultGateway, gw, 4);
    // The gateway is a single value for the firmware, so no current setting has to be read first.
    if (sal_sys_gateway_set(vell_platform_fw_ip_value(pf_defaultGateway)) != 0)
        return -1;
    return vell_platform_save();
}

static int set_dns(const char *what, int slot, uint8_t field[4], const void *data)
{
    auto *ip = static_cast<const uint8_t *>(data);
    trace_ip(what, field, ip);
    std::memcpy(field, ip, 4);
    char text[16];
    orv_vell_util_ip2Str(vell_platform_ip_value(field), text);
    // The result is kept and tested after the refresh, so the cached servers are read again even
    // when the firmware refuses the new one.
    const int rc = sal_sys_dnsNameServer_set(0, slot, text);
    // The next request answers what the device holds now.
    vell_platform_refresh_dns();
    if (rc != 0)
        return -1;
    // The result of the save is not passed on: 0 tells that the firmware took the server.
    vell_platform_save();
    return 0;
}

int
vell_platform_set_if_primary_dns(vell_if *intf, const void *data, int len)
{
    (void)len;
    if (!intf || !data)
        return -1;
    return set_dns("Primary DNS", 0, pf_primaryDns, data);
}

int
vell_platform_set_if_second_dns(vell_if *intf, const void *data, int len)
{
    (void)len;
    if (!intf || !data)
        return -1;
    return set_dns("Secondary DNS", 1, pf_secondDns, data);
}

int
vell_platform_set_if_dhcp(vell_if *intf, const void *data, int len)
{
    (void)len;
    if (!intf || !data)
        return -1;
    uint8_t v = *static_cast<const uint8_t *>(data);
    VELL_DBG(VELL_DBG_PLATFORM, "DHCP %d -> %d\n", pf_dhcp, v);
    // The byte goes to the record and the firmware as it came; the getter later reduces what the
    // device reports to 0 or 1.
    pf_dhcp = v;
    if (sal_sys_dhcp_set(v) != 0)
        return -1;
    vell_platform_save();
    return 0;
}

int
vell_platform_set_if_web_service_port(vell_if *intf, const void *data, int len)
{
    (void)len;
    if (!intf || !data)
        return -1;
    uint16_t port;
    // Copied bytewise because data may not be aligned for a 16-bit read. The bytes are taken in
    // host order, as the getter gives them out.
    std::memcpy(&port, data, 2);
    VELL_DBG(VELL_DBG_PLATFORM, "Web service port %d -> %d\n", pf_webPort, port);
    // The port is kept in the record alone; no firmware call or save follows.
    pf_webPort = port;
    return 0;
}

int
vell_platform_set_if_customized_dns(vell_if *intf, const void *data, int len)
{
    if (!intf || !data)
        return -1;
    // With a len of 0 the data is not read and the setting becomes 0. Like the web port, it lives
    // in the record.
    uint8_t v = len > 0 ? *static_cast<const uint8_t *>(data) : 0;
    VELL_DBG(VELL_DBG_PLATFORM, "Customized DNS %d -> %d\n", pf_customizedDns, v);
    pf_customizedDns = v;
    return 0;
}

// Checks the arguments and, with platform debugging on, prints the 16 bytes. Nothing is stored or
// sent to the firmware, so a 0 from the setters that use it means just that the arguments were not
// null.
static int trace_v6(vell_if *intf, const char *what, const void *data)
{
    if (!intf || !data)
        return -1;
    if (vell_dbg_on(VELL_DBG_PLATFORM)) {
        auto *b = static_cast<const uint8_t *>(data);
        std::printf("%s", what);
        // Each byte is printed on its own with a colon between, as in 20:01:0D:B8, and not in the
        // usual groups of two bytes.
        for (int i = 0; i < 16; i++)
            std::printf(i ? ":%02X" : "%02X", b[i]);
        std::printf("\n");
    }
    return 0;
}

int
vell_platform_set_if_ipv6(vell_if *intf, const void *data, int len)
{
    (void)len;
    return trace_v6(intf, "IPv6: ", data);
}
int
vell_platform_set_if_def_gateway_ipv6(vell_if *intf, const void *data, int len)
{
    (void)len;
    return trace_v6(intf, "IPv6 gateway: ", data);
}
int
vell_platform_set_if_primary_dns_ipv6(vell_if *intf, const void *data, int len)
{
    (void)len;
    return trace_v6(intf, "IPv6 primary DNS: ", data);
}
int
vell_platform_set_if_second_dns_ipv6(vell_if *intf, const void *data, int len)
{
    (void)len;
    return trace_v6(intf, "IPv6 secondary DNS: ", data);
}

int
vell_platform_set_if_ipv6_prefix(vell_if *intf, const void *data, int len)
{
    (void)len;
    if (!intf || !data)
        return -1;
    // The prefix is traced and not kept, so the getter goes on answering 0.
    VELL_DBG(VELL_DBG_PLATFORM, "IPv6 prefix: %d\n", *static_cast<const uint8_t *>(data));
    return 0;
}

int
vell_platform_set_if_dhcp_ipv6(vell_if *intf, const void *data, int len)
{
    (void)len;
    if (!intf || !data)
        return -1;
    // Traced in the same way; neither the record nor the device changes.
    VELL_DBG(VELL_DBG_PLATFORM, "IPv6 DHCP: %d\n", *static_cast<const uint8_t *>(data));
    return 0;
}
