// Handlers: discovery, general report, basic info, accounts, capability and
// alert queries, SNMP, reboot, protocol info.
#include "vell_proto_basic.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "vell.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto_restart.h"
#include "vell_proto_switch.h"

namespace {

// Serves requests that read or change the device's settings, and announces the device on the
// network. A handler that answers here allocates its vell_reply before it touches the platform, so
// a failed allocation changes nothing. Requests with credentials or a required length then go
// through vell_proto_check_request, and a refused one is still answered, with a nonzero ret. Data
// passes between platform fields and fixed body offsets listed in the constant tables; a table's
// offsets and its body length constant must be changed together.
constexpr int DISCOVERY_BODY_LEN = 483;
constexpr int REPORT_BODY_LEN = 295;

// A field of a fixed body layout: offset, width, platform field.
struct vell_layout_field {
    // Offsets count from the start of the body. In the discovery layout the port fills 272 and 273
    // and the next row starts at 275, so byte 274 belongs to no field.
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

// vell_proto_general_report reads the MAC at 128, the IPv4 address at 262 and the IPv6 address at
// 278 back out of the filled body, so those offsets must move together with these rows.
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

int
vell_proto_discovery(vell_if *intf, vell_header *hdr, vell_msg *msg)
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

int
vell_proto_general_report(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!hdr)
        return -1;

    // The ident splits two uses of one opcode. A report from another device goes into the
    // neighbour table, if the platform can process reports, and gets no reply; a failed insert is
    // only traced. Any other ident asks this device to announce itself.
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
    const bool own_trigger = !intf && msg && msg->ifindex == -1;
    vell_header trigger = *hdr;
    vell_reply report(nullptr, trigger, REPORT_BODY_LEN);
    if (!report.ok()) {
        VELL_ERR(VELL_DBG_GENERAL, "fail to allocate general report pkt\n");
        return -2;
    }
    const bool v4 = hdr->family == 4;

    // dest serves only as an address for send_to: family, address and port are set once, and the
    // loop adds the index of the interface to send from. IPV4_BRCAST is copied as four raw bytes,
    // so it must already be in network order.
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

    // The head node of g_ifList is skipped and the walk starts at the second. With a null or
    // one-node list nothing is sent and the result is still 0.
    for (vell_if *e = g_ifList ? g_ifList->next : nullptr; e; e = e->next) {
        // One buffer serves all interfaces. It is cleared so that a field missing on this
        // interface cannot show the previous one's value, and set_interface comes before the fill
        // because put_field has no interface argument.
        std::memset(report.body(), 0, REPORT_BODY_LEN);
        report.set_interface(e);
        fill_fields(report, kReportFields);
        vell_header &h = report.header();
        h.ident = v4 ? VELL_IDENT_REPORT : VELL_IDENT_REPORT6;
        h.ret = 0;
        // The header repeats addresses just written to the body, so it must be filled after
        // fill_fields. h.ip is cleared first because an IPv4 address covers only 4 of the bytes an
        // IPv6 one needs.
        std::memcpy(h.mac, report.body() + 128, 6);
        std::memset(h.ip, 0, sizeof(h.ip));
        if (v4)
            std::memcpy(h.ip, report.body() + 262, 4);
        else
            std::memcpy(h.ip, report.body() + 278, 16);
        dest.ifindex = static_cast<int32_t>(e->ifindex);
        report.send_to(dest);

        // Only the daemon's own timer trigger (no receiving interface) ages
        // the table; a report request from the LAN makes the device
        // announce itself and nothing more.
        if (own_trigger && vell_platform_capable_process_report(e) == 1) {
            VELL_DBG(VELL_DBG_GENERAL, "\n%s (%d) : Update DB TTL \n", __FILE__, __LINE__);
            if (i4fnVELL_proto_switch_NeighbDB_Update_AllNode_TTL() != 0)
                VELL_ERR(VELL_DBG_GENERAL, "Failed to update TTL of database.\n");
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Set basic info

namespace {

// One field of the set-basic-info body: where, how long, which platform
// field, the error number of a failed write and the word of its trace line.
struct basic_info_field {
    // Offsets include the 128 bytes of credentials. An error_no of 0 means that a failed write is
    // answered with ret 1 but no number that names the field.
    int offset;
    int length;
    int field;
    int error_no;
    const char *what;
};

constexpr int BASIC_INFO_BODY_LEN = 283;

// Rows are written from top to bottom and the first failure stops the loop, so the order decides
// which settings are already changed when an error is reported. The last row, one byte at 282,
// gives the body length of 283.
constexpr basic_info_field kBasicInfoFields[] = {
    {128, 64, VELL_FIELD_SYSTEM_NAME, 1, "system name"},
    {192, 4, VELL_FIELD_IPV4, 2, "ip addr"},
    {196, 2, VELL_FIELD_WEB_SERVICE_PORT, 3, "web service port"},
    {199, 1, VELL_FIELD_CUSTOMIZED_DNS, 0, "customized dns"},
    {200, 4, VELL_FIELD_SUBNET_MASK, 4, "subnet mask"},
    {204, 4, VELL_FIELD_DEFAULT_GATEWAY, 5, "default gateway"},
    {208, 4, VELL_FIELD_PRIMARY_DNS, 6, "primary dns"},
    {212, 4, VELL_FIELD_SECOND_DNS, 7, "secondary dns"},
    {216, 1, VELL_FIELD_DHCP, 8, "dhcp"},
    {217, 16, VELL_FIELD_IPV6, 0, "ipv6 addr"},
    {233, 1, VELL_FIELD_IPV6_PREFIX, 0, "ipv6 prefixs"},
    {234, 16, VELL_FIELD_DEF_GATEWAY_IPV6, 0, "default gateway ipv6"},
    {250, 16, VELL_FIELD_PRIMARY_DNS_IPV6, 0, "primary dns ipv6"},
    {266, 16, VELL_FIELD_SECOND_DNS_IPV6, 0, "secondary dns ipv6"},
    {282, 1, VELL_FIELD_DHCP_IPV6, 0, "dhcp ipv6"},
};

} // namespace

int
vell_proto_set_basic_info(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply reply(intf, *hdr, VELL_EXE_STATUS_LEN);
    if (!reply.ok()) {
        VELL_ERR(VELL_DBG_GENERAL, "fail to allocate set basic info reply msg\n");
        return -2;
    }
    const vell_body body = vell_body::of(*hdr, *msg);
    int off = 0;
    vell_exe_status st{};
    int rc = 0;
    const int ret = vell_proto_check_request(intf, *hdr, body, body.length() == BASIC_INFO_BODY_LEN, &off);
    reply.set_ret(static_cast<uint16_t>(ret));
    if (ret == 0) {
        for (const auto &f : kBasicInfoFields) {
            int result;
            // The port is a 16-bit integer, so it is read with u16 and handed over as an integer;
            // the other rows pass their bytes as they stand in the body. A port that cannot be
            // read counts as a failed write with -1.
            if (f.field == VELL_FIELD_WEB_SERVICE_PORT) {
                const auto port = body.u16(f.offset);
                result = port ? vell_platform_set_field(intf, f.field, &*port, f.length) : -1;
            } else {
                result = vell_platform_set_field(intf, f.field, body.at(f.offset, f.length), f.length);
            }
            if (result != 0) {
                reply.set_ret(1);
                st.error_no = f.error_no;
                VELL_ERR(VELL_DBG_GENERAL, "set %s fail (error %d)\n", f.what, result);
                rc = result;
                break;
            }
        }
    }
    reply.put_exe_status(st);
    reply.send(*msg);
    return ret == 0 ? rc : -3;
}

// ---------------------------------------------------------------------------
// Account operations

namespace {

constexpr int USER_VERIFY_BODY_LEN = 128;
constexpr int CHANGE_ID_PSW_BODY_LEN = 256;

} // namespace

int
vell_proto_user_verify(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply reply(intf, *hdr, 4);
    if (!reply.ok()) {
        VELL_DBG(VELL_DBG_GENERAL, "fail to allocate user verify reply msg\n");
        return -4;
    }
    const vell_body body = vell_body::of(*hdr, *msg);
    int off = 0;
    const int ret = vell_proto_check_request(intf, *hdr, body, body.length() == USER_VERIFY_BODY_LEN, &off);
    reply.set_ret(static_cast<uint16_t>(ret));
    if (ret == 0) {
        const auto *fields = reinterpret_cast<const char *>(body.at(0, VELL_CRED_LEN));
        // The credentials were already checked, but vell_proto_check_request drops the level, so
        // they are checked a second time to get it. Only levels 1 and 2 are sent; another level or
        // an error code becomes ret 1.
        const int level = fields ? vell_proto_query_user_type(intf, fields, fields + VELL_CRED_FIELD_LEN) : -2;
        if (level == 1 || level == 2)
            reply.put32(0, static_cast<uint32_t>(level));
        else
            reply.set_ret(1);
    }
    reply.send(*msg);
    return 0;
}

int
vell_proto_change_id_psw(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply reply(intf, *hdr, VELL_EXE_STATUS_LEN);
    if (!reply.ok()) {
        VELL_DBG(VELL_DBG_GENERAL, "fail to allocate chage id psw reply msg\n");
        return -4;
    }
    const vell_body body = vell_body::of(*hdr, *msg);
    int off = 0;
    int ret = vell_proto_check_request(intf, *hdr, body, body.length() == CHANGE_ID_PSW_BODY_LEN, &off);
    if (ret == 0) {
        const auto *fields = reinterpret_cast<const char *>(body.at(0, VELL_CRED_LEN));
        // Only an account of level 1 may go on. Any other valid account gets 2, the same answer as
        // a failed authentication.
        if (vell_proto_query_user_type(intf, fields, fields + VELL_CRED_FIELD_LEN) != 1)
            ret = 2;
    }
    vell_exe_status st{};
    int rc = ret == 0 ? 0 : -3;
    if (ret == 0) {
        // The new name and password are Base64 texts at 128 and 192. A text
        // runs to its first NUL: a name that fills its whole field runs on
        // into the password field, which is how a name of more than 64
        // characters shows. Nothing past the body is read.
        auto decode = [&](int at, char (&out)[65]) {
            // Copying from 128 takes 128 bytes and from 192 takes 64, so the zeroed 257-byte
            // buffer always ends the text. A 65-byte name, for example, needs 88 Base64
            // characters: 64 in its own field and 24 in the password's.
            char text[CHANGE_ID_PSW_BODY_LEN + 1] = {};
            body.copy(at, text, CHANGE_ID_PSW_BODY_LEN - at);
            std::memset(out, 0, sizeof(out));
            return string_decode(text, out, sizeof(out), VELL_CODEC_BASE64);
        };
        vell_user user{};
        const int name_len = decode(128, user.name);
        const int pass_len = decode(192, user.password);
        // Both texts are checked even if the first is bad, and the later check overwrites
        // error_no: two empty texts report 1013, not 1003. For a text that is too long, extension
        // carries the limit of 64.
        if (name_len < 1) {
            st.error_no = 1003;
        } else if (name_len > 64) {
            st.error_no = 1002;
            st.extension = 64;
        }
        if (pass_len < 1) {
            st.error_no = 1013;
        } else if (pass_len > 64) {
            st.error_no = 1012;
            st.extension = 64;
        }
        if (st.error_no != 0) {
            ret = 1;
            rc = -5;
        } else {
            user.name[64] = user.password[64] = '\0';
            int result = vell_platform_set_user(intf, &user);
            if (result != 0) {
                ret = 1;
                // Keeps the low 16 bits of the result, so -1 is reported as 65535.
                st.error_no = result & 0xFFFF;
                VELL_ERR(VELL_DBG_GENERAL, "set user fail (error %d)\n", result);
                rc = -6;
            }
        }
        std::memset(&user, 0, sizeof(user));
    }
    reply.set_ret(static_cast<uint16_t>(ret));
    reply.put_exe_status(st);
    reply.send(*msg);
    return rc;
}

// ---------------------------------------------------------------------------
// Capability, alert and protocol-info queries

int
vell_proto_query_support_opt(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg)
        return -1;
    const int rows = vell_get_op_number();
    vell_reply reply(intf, *hdr, rows * 2);
    if (!reply.ok()) {
        VELL_DBG(VELL_DBG_GENERAL, "fail to allocate query support opt reply msg\n");
        return -2;
    }
    const vell_body body = vell_body::of(*hdr, *msg);
    bool length_ok = true;
    // Version 1 requests must carry a 128-byte credential block and version 2 requests no body;
    // other versions pass with any length.
    if (hdr->proto_ver == 1)
        length_ok = body.length() == VELL_CRED_LEN;
    else if (hdr->proto_ver == 2)
        length_ok = body.length() == 0;
    int off = 0;
    const int ret = vell_proto_check_request(intf, *hdr, body, length_ok, &off);
    reply.set_ret(static_cast<uint16_t>(ret));
    int n = 0;
    if (ret == 0) {
        for (int i = 0; i < rows; i++) {
            const vell_op_entry &e = g_opList[i];
            if (e.opcode == 0 || (e.enable & 0xFF) != 1 || vell_platform_op_support(intf, e.opcode) != 1)
                continue;
            // Opcodes 0xA1 to 0xA5 are left out of the answer even when enabled, this query among
            // them, while 0xA0 can be listed.
            if (e.opcode >= VELL_OP_DISCOVERY && e.opcode <= VELL_OP_QUERY_SUPPORT_OPT)
                continue;
            reply.put16(2 * n++, e.opcode);
        }
        // An opcode of 0 ends the list and counts in the length: three listed operations give n =
        // 4 and 8 bytes. A refused request leaves n at 0 and sends an empty body.
        reply.put16(2 * n++, 0);
    }
    reply.set_body_len(2 * n);
    reply.send(*msg);
    return 0;
}

// A reply whose whole body is one platform field.
static int
vell_proto_field_reply(vell_if *intf, vell_header *hdr, vell_msg *msg, int field, int width,
                                  const char *alloc_err)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply reply(intf, *hdr, width);
    if (!reply.ok()) {
        VELL_DBG(VELL_DBG_GENERAL, "%s", alloc_err);
        return -2;
    }
    // No length or credential check is made. A field the platform cannot give is still answered,
    // with ret 1.
    if (reply.put_field(0, field, width) != 0)
        reply.set_ret(1);
    reply.send(*msg);
    return 0;
}

int
vell_proto_device_alert_info(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return vell_proto_field_reply(intf, hdr, msg, VELL_FIELD_ALERT_REPORT_INFO, 128,
                                  "fail to allocate device alert info reply msg\n");
}

int
vell_proto_vell_info(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return vell_proto_field_reply(intf, hdr, msg, VELL_FIELD_SPEC_VER, 16, "fail to allocate vell info reply msg\n");
}

// ---------------------------------------------------------------------------
// SNMP operations

namespace {

// 128 bytes of credentials, 1 of state and four names of 32: 128 + 1 + 4 * 32 = 257.
constexpr int SNMP_CFG_BODY_LEN = 257;

// One name field of the SNMP configure body; a failed view write reports
// the setter's result as the error number, the others 0.
struct snmp_cfg_field {
    int offset;
    int field;
    bool setter_error;
    const char *what;
};

constexpr snmp_cfg_field kSnmpCfgNames[] = {
    {129, VELL_FIELD_SNMP_COMMUNITY_NAME_RO, false, "community name RO"},
    {161, VELL_FIELD_SNMP_COMMUNITY_NAME_RW, false, "community name RW"},
    {193, VELL_FIELD_SNMP_VIEW_NAME_RO, true, "view name RO"},
    {225, VELL_FIELD_SNMP_VIEW_NAME_RW, true, "view name RW"},
};

} // namespace

int
vell_proto_snmp_cfg(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply reply(intf, *hdr, VELL_EXE_STATUS_LEN);
    if (!reply.ok()) {
        VELL_DBG(VELL_DBG_GENERAL, "fail to allocate snmp cfg reply msg\n");
        return -3;
    }
    const vell_body body = vell_body::of(*hdr, *msg);
    vell_exe_status st{};
    int rc = 0;
    // ret starts at 1 so that a wrong length is answered as a bad request;
    // vell_proto_check_request would answer 2 for it, since this operation has authentication.
    int ret = 1;
    // A body of another length is refused before the credentials are looked at.
    if (!body.empty() && body.length() == SNMP_CFG_BODY_LEN) {
        int off = 0;
        ret = vell_proto_check_request(intf, *hdr, body, true, &off);
    } else {
        rc = -2;
    }
    if (ret == 0) {
        const uint8_t state = *body.u8(128);
        rc = vell_platform_set_field(intf, VELL_FIELD_SNMP_GLOBAL_STATE, &state, 1);
        if (rc != 0) {
            ret = 1;
            VELL_ERR(VELL_DBG_GENERAL, "set snmp global state fail (error %d)\n", rc);
        }
        for (const auto &f : kSnmpCfgNames) {
            if (rc != 0)
                break;
            char name[VELL_SNMP_NAME_LEN + 1] = {};
            body.copy(f.offset, name, VELL_SNMP_NAME_LEN);
            // An empty name leaves that setting as it is, so a client can change one name alone.
            // The buffer's extra zero byte lets strlen stop on a name that fills its field.
            if (name[0] == '\0')
                continue;
            rc = vell_platform_set_field(intf, f.field, name, static_cast<int>(std::strlen(name)));
            std::memset(name, 0, sizeof(name));
            if (rc != 0) {
                ret = 1;
                st.error_no = f.setter_error ? rc : 0;
                VELL_ERR(VELL_DBG_GENERAL, "set snmp %s fail (error %d)\n", f.what, rc);
            }
        }
    }
    reply.set_ret(static_cast<uint16_t>(ret));
    reply.put_exe_status(st);
    reply.send(*msg);
    return rc;
}

// Builds one datagram of a longer answer: the state byte, up to VELL_SNMP_GET_ENTRIES entries of
// 33 bytes, and a 4-byte tail. taken carries the progress per list from call to call, so the
// caller starts it at zero and passes the same array again. Two entries give 2 * 33 + 5 = 71
// bytes, with the tail at 67 and the flags at 69 and 70.
int
vell_proto_snmp_get_body(uint8_t *body, uint8_t state, const vell_snmp_name_list lists[4], uint32_t taken[4])
{
    static const uint8_t kinds[4] = {1, 2, 3, 4};
    std::memset(body, 0, VELL_SNMP_GET_BODY_MAX);
    body[0] = state;
    int n = 0;
    for (int k = 0; k < 4 && n < VELL_SNMP_GET_ENTRIES; k++) {
        const uint32_t count = lists[k].names ? lists[k].count : 0;
        while (taken[k] < count && n < VELL_SNMP_GET_ENTRIES) {
            uint8_t *entry = body + 1 + 33 * n;
            entry[0] = kinds[k];
            // Names go out from the end of the list: with count 3 the indexes are 2, 1 and 0. The
            // loop condition taken[k] < count keeps the unsigned subtraction from wrapping.
            std::memcpy(entry + 1, lists[k].names[count - 1 - taken[k]], VELL_SNMP_NAME_LEN);
            taken[k]++;
            n++;
        }
    }
    bool more = false;
    for (int k = 0; k < 4; k++)
        more = more || (lists[k].names && taken[k] < lists[k].count);
    uint8_t *tail = body + 1 + 33 * n;
    tail[2] = tail[3] = more ? 0xFF : 0x00;
    return 33 * n + 5;
}

int
vell_proto_snmp_get(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply reply(intf, *hdr, VELL_SNMP_GET_BODY_MAX);
    if (!reply.ok()) {
        VELL_DBG(VELL_DBG_GENERAL, "fail to allocate snmp cfg reply msg\n");
        return -3;
    }
    struct {
        int field;
        const char *what;
    } const sources[4] = {
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RO, "community name ro"},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RW, "community name rw"},
        {VELL_FIELD_SNMP_VIEW_NAME_RO, "view name ro"},
        {VELL_FIELD_SNMP_VIEW_NAME_RW, "view name rw"},
    };
    vell_snmp_name_list lists[4] = {};
    uint32_t taken[4] = {};
    uint8_t state = 0;
    int room = 1;
    int rc = vell_platform_get_field(intf, VELL_FIELD_SNMP_GLOBAL_STATE, &state, &room);
    if (rc != 0) {
        state = 0;
        VELL_ERR(VELL_DBG_GENERAL, "get snmp global state fail (error %d)\n", rc);
    }
    // The first failed read, the state's included, stops the loop, and the lists already fetched
    // are still sent, with ret 1. A stored list belongs to this function, which frees it at the
    // end.
    for (int k = 0; k < 4 && rc == 0; k++) {
        vell_snmp_name_list list{};
        room = VELL_SNMP_NAME_LEN;
        rc = vell_platform_get_field(intf, sources[k].field, &list, &room);
        if (rc != 0)
            VELL_ERR(VELL_DBG_GENERAL, "get snmp %s fail (error %d)\n", sources[k].what, rc);
        else if (list.names)
            lists[k] = list;
    }
    reply.set_ret(rc == 0 ? 0 : 1);
    bool more = true;
    // Each datagram but the last is full, so the one buffer only shortens.
    for (int guard = 0; more && guard < 64; guard++) {
        const int len = vell_proto_snmp_get_body(reply.body(), state, lists, taken);
        reply.set_body_len(len);
        more = reply.body()[len - 2] == 0xFF;
        reply.send(*msg);
    }
    for (auto &l : lists) {
        // Clears the whole allocation, not just count names, so each array must have room for
        // VELL_SNMP_LIST_ROOM names of VELL_SNMP_NAME_LEN bytes and come from malloc.
        if (l.names)
            std::memset(l.names, 0, VELL_SNMP_LIST_ROOM * VELL_SNMP_NAME_LEN);
        std::free(l.names);
    }
    return rc;
}

// Operations not served yet: no reply.
int
vell_proto_reboot(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    // Makes no check of its own, so null pointers reach vell_proto_restart; kVellRebootOp is what
    // marks the request as a reboot there.
    return vell_proto_restart(intf, hdr, msg, kVellRebootOp);
}
