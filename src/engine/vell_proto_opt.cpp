// Handlers: reset, factory reset, neighbor query, date and time, IPv4
// address, device info.
#include "vell_proto_opt.h"

#include <cstdio>
#include <cstring>

#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto_restart.h"
#include "vell_proto_switch.h"

// Operations not served yet: no reply.
VELL_HANDLER(vell_proto_reset) { return vell_proto_restart(intf, hdr, msg, kVellResetOp); }
VELL_HANDLER(vell_proto_factory_reset) { return vell_proto_restart(intf, hdr, msg, kVellFactoryResetOp); }
VELL_HANDLER(vell_proto_get_sys_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_set_sys_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_get_device_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_set_device_date_time) { (void)intf; (void)hdr; (void)msg; return 0; }

VELL_HANDLER(vell_proto_query_neighbor_info)
{
    if (!intf || !hdr || !msg)
        return -1;
    const bool capable = vell_platform_capable_process_report(intf) == 1;
    vell_reply reply(intf, *hdr, capable ? VELL_NEIGHB_REPLY_LEN : 1);
    if (!reply.ok()) {
        VELL_ERR(VELL_DBG_GENERAL, "fail to allocate query neighbor info reply msg\n");
        return -2;
    }
    if (capable) {
        uint16_t length = VELL_NEIGHB_REPLY_LEN;
        if (i4fnVELL_proto_switch_Fill_QueryNeighb_Pkt(intf, reply.body(), &length) == 0)
            reply.set_body_len(length);
    }
    reply.send(*msg);
    return 0;
}

// ---------------------------------------------------------------------------
// Set IPv4 address and set device info

namespace {

// One write of a typed request: where its value is, how long, which field,
// and the texts of its failure (reply and trace).
struct typed_write {
    int offset; // from the type byte
    int length;
    int field;
    const char *reply_text;
    const char *trace_text;
};

// The writes of one type, in order, and the bytes the type needs after the
// credentials (type byte included).
struct typed_request {
    int needs;
    const typed_write *writes;
    int count;
};

constexpr typed_write kIpv4Addressing[] = {
    {1, 1, VELL_FIELD_DHCP, "Set dhcp fail", "set dhcp fail"},
    {2, 4, VELL_FIELD_IPV4, "Set ip fail", "set ip fail"},
    {6, 4, VELL_FIELD_SUBNET_MASK, "Set subnet mask fail", "set subnet mask fail"},
    {10, 4, VELL_FIELD_DEFAULT_GATEWAY, "Set default gateway fail", "set default gateway fail"},
};
constexpr typed_write kIpv4Dns[] = {
    {1, 1, VELL_FIELD_CUSTOMIZED_DNS, "Set customized dns fail", "set customized dns fail"},
    {2, 4, VELL_FIELD_PRIMARY_DNS, "Set primary dns fail", "set primary dns fail"},
    {6, 4, VELL_FIELD_SECOND_DNS, "Set secdonary dns fail", "set secondary dns fail"},
};
constexpr typed_write kDeviceName[] = {
    {1, 64, VELL_FIELD_SYSTEM_NAME, "Set device name fail", "set device name fail"},
};
constexpr typed_write kDevicePort[] = {
    {1, 2, VELL_FIELD_WEB_SERVICE_PORT, "Set web service prot fail", "set web service port fail"},
};

constexpr typed_request kIpv4Types[] = {{14, kIpv4Addressing, 4}, {10, kIpv4Dns, 3}};
constexpr typed_request kDeviceTypes[] = {{65, kDeviceName, 1}, {3, kDevicePort, 1}};

void no_body_text(char *text, size_t size, bool ipv4, uint16_t opcode)
{
    if (ipv4)
        std::snprintf(text, size, "Set IPv4 address (op=%d) : input message without body", opcode);
    else
        std::snprintf(text, size, "Input message without body");
}

// The common shape of the two typed operations.
int vell_proto_typed_set(vell_if *intf, vell_header *hdr, vell_msg *msg, const typed_request (&types)[2],
                         bool ipv4)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply reply(intf, *hdr, VELL_TEXT_RESULT_LEN);
    if (!reply.ok()) {
        VELL_DBG(VELL_DBG_GENERAL, "fail to allocate reset reply msg\n");
        return -4;
    }
    const vell_body body = vell_body::of(*hdr, *msg);
    char text[128] = {};
    int rc = 0;
    int off = 0;
    if (body.empty()) {
        reply.set_ret(1);
        no_body_text(text, sizeof(text), ipv4, hdr->opcode);
        rc = -2;
    } else if (vell_proto_check_request(intf, *hdr, body, true, &off) != 0) {
        reply.set_ret(2);
        std::snprintf(text, sizeof(text), "Authentication fail");
        rc = -3;
    } else {
        const uint8_t type = body.u8(off).value_or(0xFF);
        if (!body.has(off, 1)) {
            reply.set_ret(1);
            no_body_text(text, sizeof(text), ipv4, hdr->opcode);
            rc = -2;
        } else if (type > 1) {
            reply.set_ret(1);
            std::snprintf(text, sizeof(text), "Type (%d) is not supported", type);
            VELL_ERR(VELL_DBG_GENERAL, "type (%d) is not supported\n", type);
            rc = -5;
        } else if (!body.has(off, types[type].needs)) {
            // A body that ends before the bytes its type needs.
            reply.set_ret(1);
            no_body_text(text, sizeof(text), ipv4, hdr->opcode);
            rc = -2;
        } else {
            const typed_request &req = types[type];
            for (int i = 0; i < req.count; i++) {
                const typed_write &w = req.writes[i];
                // With DHCP on, the device takes its addressing from DHCP.
                if (req.writes == kIpv4Addressing && i > 0 && body.u8(off + 1) == uint8_t{1})
                    break;
                int result;
                if (w.field == VELL_FIELD_WEB_SERVICE_PORT) {
                    const auto port = body.u16(off + w.offset);
                    result = port ? vell_platform_set_field(intf, w.field, &*port, w.length) : -1;
                } else {
                    result = vell_platform_set_field(intf, w.field, body.at(off + w.offset, w.length), w.length);
                }
                if (result != 0) {
                    reply.set_ret(1);
                    std::snprintf(text, sizeof(text), "%s (error %d)", w.reply_text, result);
                    VELL_ERR(VELL_DBG_GENERAL, "%s (error %d)\n", w.trace_text, result);
                    rc = result;
                    break;
                }
            }
        }
    }
    reply.put_text_result(reply.header().ret != 0, text);
    reply.send(*msg);
    return rc;
}

} // namespace

VELL_HANDLER(vell_proto_set_ipv4_addr)
{
    return vell_proto_typed_set(intf, hdr, msg, kIpv4Types, true);
}

VELL_HANDLER(vell_proto_set_device_info)
{
    return vell_proto_typed_set(intf, hdr, msg, kDeviceTypes, false);
}
