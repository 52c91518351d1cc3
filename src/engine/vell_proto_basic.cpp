// Handlers: discovery, general report, basic info, accounts, capability and
// alert queries, SNMP, reboot, protocol info.
#include "vell_proto_basic.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vell.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto_switch.h"

namespace {

constexpr int DISCOVERY_BODY_LEN = 483;
constexpr int REPORT_BODY_LEN = 295;

// A field of a fixed body layout: offset, width, platform field.
struct vell_layout_field {
    int offset;
    int width;
    int field;
};

// Fields copied as the platform gives them; the integers at 192, 194 and 272
// are converted separately.
constexpr vell_layout_field kDiscoveryFields[] = {
    {0, 64, VELL_FIELD_BRAND_NAME},        {64, 64, VELL_FIELD_PRODUCT_NAME},
    {128, 32, VELL_FIELD_MODEL_NAME},      {160, 32, VELL_FIELD_VERSION},
    {198, 6, VELL_FIELD_MAC},              {204, 64, VELL_FIELD_SYSTEM_NAME},
    {268, 4, VELL_FIELD_IPV4},             {275, 1, VELL_FIELD_CUSTOMIZED_DNS},
    {276, 4, VELL_FIELD_SUBNET_MASK},      {280, 4, VELL_FIELD_DEFAULT_GATEWAY},
    {284, 4, VELL_FIELD_PRIMARY_DNS},      {288, 4, VELL_FIELD_SECOND_DNS},
    {292, 1, VELL_FIELD_DHCP},             {293, 16, VELL_FIELD_DATE_TIME},
    {309, 2, VELL_FIELD_TIME_ZONE},        {311, 1, VELL_FIELD_DAYLIGHT_SAVING},
    {312, 32, VELL_FIELD_PROD_CATEGORY},   {344, 32, VELL_FIELD_HW_VERSION},
    {376, 32, VELL_FIELD_SERIAL_NUMBER},   {408, 8, VELL_FIELD_INTERFACE_NUMBER},
    {416, 16, VELL_FIELD_IPV6},            {432, 1, VELL_FIELD_IPV6_PREFIX},
    {433, 16, VELL_FIELD_DEF_GATEWAY_IPV6}, {449, 16, VELL_FIELD_PRIMARY_DNS_IPV6},
    {465, 16, VELL_FIELD_SECOND_DNS_IPV6}, {481, 1, VELL_FIELD_DHCP_IPV6},
    {482, 1, VELL_FIELD_ALERT_REPORT},
};

constexpr vell_layout_field kReportFields[] = {
    {0, 64, VELL_FIELD_PRODUCT_NAME},  {64, 32, VELL_FIELD_PROD_CATEGORY},   {96, 32, VELL_FIELD_VERSION},
    {128, 6, VELL_FIELD_MAC},          {134, 32, VELL_FIELD_HW_VERSION},     {166, 32, VELL_FIELD_SERIAL_NUMBER},
    {198, 64, VELL_FIELD_SYSTEM_NAME}, {262, 4, VELL_FIELD_IPV4},            {266, 4, VELL_FIELD_SUBNET_MASK},
    {270, 8, VELL_FIELD_INTERFACE_NUMBER}, {278, 16, VELL_FIELD_IPV6},       {294, 1, VELL_FIELD_IPV6_PREFIX},
};

template <size_t N> void fill_fields(vell_reply &reply, const vell_layout_field (&fields)[N])
{
    for (const auto &f : fields)
        reply.put_field(f.offset, f.field, f.width);
}

// A platform integer converted to wire order.
template <typename T> T read_int(vell_if *intf, int field)
{
    T value{};
    int room = sizeof(T);
    vell_platform_get_field(intf, field, &value, &room);
    return value;
}

} // namespace

VELL_HANDLER(vell_proto_discovery)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply reply(intf, *hdr, DISCOVERY_BODY_LEN);
    if (!reply.ok()) {
        VELL_ERR(VELL_DBG_GENERAL, "fail to allocate discovery reply msg\n");
        return -2;
    }
    fill_fields(reply, kDiscoveryFields);
    reply.put16(192, read_int<uint16_t>(intf, VELL_FIELD_PROD_TYPE));
    reply.put32(194, read_int<uint32_t>(intf, VELL_FIELD_PROD_HW_SPEC));
    reply.put16(272, read_int<uint16_t>(intf, VELL_FIELD_WEB_SERVICE_PORT));
    reply.send(*msg);
    return 0;
}

VELL_HANDLER(vell_proto_general_report)
{
    if (!hdr)
        return -1;

    if (hdr->ident == VELL_IDENT_REPORT || hdr->ident == VELL_IDENT_REPORT6) {
        if (vell_platform_capable_process_report(intf) == 1) {
            if (i4fnVELL_proto_switch_NeighbDB_Proc_Pkt(intf, hdr, msg) != 0)
                VELL_DBG(VELL_DBG_GENERAL, "\n%s (%d) : Failed to insert node from pkt.\n", __FILE__, __LINE__);
        } else {
            VELL_DBG(VELL_DBG_GENERAL, "\n%s (%d) : Discard report packet.\n", __FILE__, __LINE__);
        }
        return 0;
    }

    VELL_ERR(VELL_DBG_GENERAL, "Periodically Send.\n");
    vell_header trigger = *hdr;
    vell_reply report(nullptr, trigger, REPORT_BODY_LEN);
    if (!report.ok()) {
        VELL_ERR(VELL_DBG_GENERAL, "fail to allocate general report pkt\n");
        return -2;
    }
    const bool v4 = hdr->family == 4;

    vell_msg dest{};
    dest.peer.ss_family = v4 ? AF_INET : AF_INET6;
    if (v4) {
        auto *sin = reinterpret_cast<sockaddr_in *>(&dest.peer);
        std::memcpy(&sin->sin_addr, IPV4_BRCAST, 4);
        sin->sin_port = htons(VELL_PORT_REQUEST);
    } else {
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&dest.peer);
        if (inet_pton(AF_INET6, VELL_IPV6_MCAST, &sin6->sin6_addr) != 1)
            VELL_ERR(VELL_DBG_GENERAL, "set ipv6 multicast address fail (error %d)\n", errno);
        sin6->sin6_port = htons(VELL_PORT_REQUEST);
    }

    for (vell_if *e = g_ifList ? g_ifList->next : nullptr; e; e = e->next) {
        std::memset(report.body(), 0, REPORT_BODY_LEN);
        report.set_interface(e);
        fill_fields(report, kReportFields);
        vell_header &h = report.header();
        h.ident = v4 ? VELL_IDENT_REPORT : VELL_IDENT_REPORT6;
        h.ret = 0;
        std::memcpy(h.mac, report.body() + 128, 6);
        std::memset(h.ip, 0, sizeof(h.ip));
        if (v4)
            std::memcpy(h.ip, report.body() + 262, 4);
        else
            std::memcpy(h.ip, report.body() + 278, 16);
        dest.ifindex = static_cast<int32_t>(e->ifindex);
        report.send_to(dest);

        if (vell_platform_capable_process_report(e) == 1) {
            VELL_DBG(VELL_DBG_GENERAL, "\n%s (%d) : Update DB TTL \n", __FILE__, __LINE__);
            if (i4fnVELL_proto_switch_NeighbDB_Update_AllNode_TTL() != 0)
                VELL_ERR(VELL_DBG_GENERAL, "Failed to update TTL of database.\n");
        }
    }
    return 0;
}

// Operations not served yet: no reply.
VELL_HANDLER(vell_proto_set_basic_info) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_user_verify) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_change_id_psw) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_query_support_opt) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_device_alert_info) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_snmp_cfg) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_snmp_get) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_reboot) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_vell_info) { (void)intf; (void)hdr; (void)msg; return 0; }
