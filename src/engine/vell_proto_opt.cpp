// Handlers: reset, factory reset, neighbor query, date and time, IPv4
// address, device info.
#include "vell_proto_opt.h"

#include <cstdio>
#include <cstring>

#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto_restart.h"
#include "vell_proto_switch.h"

// Reset and factory reset: a restart of the device.
int
vell_proto_reset(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return vell_proto_restart(intf, hdr, msg, kVellResetOp);
}
int
vell_proto_factory_reset(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return vell_proto_restart(intf, hdr, msg, kVellFactoryResetOp);
}

// ---------------------------------------------------------------------------
// Date and time: both generations of the get and set operations

namespace {

constexpr int SYS_DATE_TIME_REQ_LEN = 228;
constexpr int SYS_DATE_TIME_BODY_LEN = 100;
constexpr int DEVICE_DATE_TIME_BODY_LEN = 125;
constexpr int DEVICE_CLOCK_REQ_LEN = 217;
constexpr int DEVICE_DST_REQ_LEN = 164;
constexpr int DST_RECORD_LEN = 16;
constexpr int NTP_SERVER_RECORD_LEN = 65;

// The 13-byte DST block of the bodies from a 16-byte DST record: years
// little-endian, then month, day, hour and minute, and the offset.
void put_dst_block(vell_reply &reply, int off, const uint8_t rec[DST_RECORD_LEN])
{
    uint16_t start_year, end_year;
    std::memcpy(&start_year, rec + 2, 2);
    std::memcpy(&end_year, rec + 8, 2);
    reply.put16(off, start_year);
    reply.put_bytes(off + 2, rec + 4, 4);
    reply.put16(off + 6, end_year);
    reply.put_bytes(off + 8, rec + 10, 4);
    reply.put8(off + 12, rec[14]);
}

// A cleared DST record from a state byte and the DST block at off.
void dst_record_from_block(const vell_body &body, int off, uint8_t state, uint8_t rec[DST_RECORD_LEN])
{
    std::memset(rec, 0, DST_RECORD_LEN);
    rec[0] = state;
    const uint16_t start_year = body.u16(off).value_or(0);
    const uint16_t end_year = body.u16(off + 6).value_or(0);
    std::memcpy(rec + 2, &start_year, 2);
    body.copy(off + 2, rec + 4, 4);
    std::memcpy(rec + 8, &end_year, 2);
    body.copy(off + 8, rec + 10, 4);
    rec[14] = body.u8(off + 12).value_or(0);
}

void put_dst_field(vell_if *intf, vell_reply &reply, int off)
{
    uint8_t rec[DST_RECORD_LEN] = {};
    int room = DST_RECORD_LEN;
    if (vell_platform_get_field(intf, VELL_FIELD_DST, rec, &room) == 0)
        put_dst_block(reply, off, rec);
}

// The steps of the set operations: the error number a failed step answers
// and the line it prints.
enum time_step { STEP_DATE = 101, STEP_ZONE = 102, STEP_DST = 103, STEP_NTP_ENABLE = 104, STEP_NTP_SERVER = 105 };

// One write of a set operation; on failure the reply carries the step's
// error number and its line is printed. The setter's result.
int time_write(vell_if *intf, vell_reply &reply, vell_exe_status &st, time_step step, int field, const void *data,
               int len)
{
    const int rc = vell_platform_set_field(intf, field, data, len);
    if (rc == 0)
        return 0;
    reply.set_ret(1);
    st.error_no = step;
    switch (step) {
    case STEP_DATE: VELL_ERR(VELL_DBG_GENERAL, "set date time fail (error %d)\n", rc); break;
    case STEP_ZONE: VELL_ERR(VELL_DBG_GENERAL, "set time zone fail (error %d)\n", rc); break;
    case STEP_DST: VELL_ERR(VELL_DBG_GENERAL, "set daylight saving fail (error %d)\n", rc); break;
    case STEP_NTP_ENABLE: VELL_ERR(VELL_DBG_GENERAL, "set ntp enable fail (error %d)\n", rc); break;
    case STEP_NTP_SERVER: VELL_ERR(VELL_DBG_GENERAL, "set ntp server fail (error %d)\n", rc); break;
    }
    return rc;
}

// The device's offset from UTC as the GMT field gives it.
bool read_gmt(vell_if *intf, uint8_t gmt[3])
{
    std::memset(gmt, 0, 3);
    int room = 3;
    return vell_platform_get_field(intf, VELL_FIELD_GMT_TIME, gmt, &room) == 0;
}

// A get operation answers with the values it reads, a set operation with
// an execution status.
enum class time_op { get, set };

// What the four date and time operations share. Without interface, header
// or message: -1, no reply. The reply has reply_len body bytes (-4 when it
// cannot be allocated). The request is checked, credentials and body
// length (length_ok(body)); an accepted one runs run(body, reply, st),
// whose result is the operation's; a refused one gives -3 and is answered
// with ret 1 (get) or 2 (set). A set operation's reply carries the status
// st in either case.
template <typename LengthOk, typename Run>
int date_time_operation(vell_if *intf, vell_header *hdr, vell_msg *msg, time_op kind, int reply_len,
                        LengthOk length_ok, Run run)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply reply(intf, *hdr, reply_len);
    if (!reply.ok()) {
        VELL_DBG(VELL_DBG_GENERAL, "fail to allocate reset reply msg\n");
        return -4;
    }
    const vell_body body = vell_body::of(*hdr, *msg);
    vell_exe_status st{};
    int off = 0;
    int rc = -3;
    if (vell_proto_check_request(intf, *hdr, body, length_ok(body), &off) != 0)
        reply.set_ret(kind == time_op::get ? 1 : 2);
    else
        rc = run(body, reply, st);
    if (kind == time_op::set)
        reply.put_exe_status(st);
    reply.send(*msg);
    return rc;
}

} // namespace

int
vell_proto_get_sys_date_time(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return date_time_operation(
        intf, hdr, msg, time_op::get, SYS_DATE_TIME_BODY_LEN,
        [](const vell_body &body) { return body.length() == VELL_CRED_LEN; },
        [&](const vell_body &, vell_reply &reply, vell_exe_status &) {
            reply.put_field(0, VELL_FIELD_DATE_TIME, 16);
            reply.put_field(16, VELL_FIELD_TIME_ZONE, 2);
            reply.put_field(18, VELL_FIELD_DAYLIGHT_SAVING, 1);
            reply.put_field(19, VELL_FIELD_NTP_ENABLE, 1);
            uint8_t server[NTP_SERVER_RECORD_LEN] = {};
            int room = NTP_SERVER_RECORD_LEN;
            vell_platform_get_field(intf, VELL_FIELD_NTP_SERVER, server, &room);
            reply.put_bytes(20, server + 1, 64);
            put_dst_field(intf, reply, 84);
            reply.put8(97, server[0]);
            reply.put_field(98, VELL_FIELD_NTP_SUPPORT, 1);
            return 0;
        });
}

int
vell_proto_set_sys_date_time(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return date_time_operation(
        intf, hdr, msg, time_op::set, VELL_EXE_STATUS_LEN,
        [](const vell_body &body) { return body.length() == SYS_DATE_TIME_REQ_LEN; },
        [&](const vell_body &body, vell_reply &reply, vell_exe_status &st) {
            // NTP enable: 1 on, anything else off.
            const uint8_t ntp = body.u8(147) == uint8_t{1} ? 1 : 0;
            int rc = time_write(intf, reply, st, STEP_NTP_ENABLE, VELL_FIELD_NTP_ENABLE, &ntp, 1);
            if (rc == 0 && ntp) {
                uint8_t server[NTP_SERVER_RECORD_LEN];
                server[0] = body.u8(225).value_or(0);
                body.copy(148, server + 1, 64);
                rc = time_write(intf, reply, st, STEP_NTP_SERVER, VELL_FIELD_NTP_SERVER, server, sizeof(server));
            } else if (rc == 0) {
                // The date is local time of the zone this request sets: when the
                // zone changes, the clock is set again in the new zone.
                uint8_t gmt_before[3], gmt_after[3];
                const bool known = read_gmt(intf, gmt_before);
                rc = time_write(intf, reply, st, STEP_DATE, VELL_FIELD_DATE_TIME, body.at(128, 16), 16);
                if (rc == 0)
                    rc = time_write(intf, reply, st, STEP_ZONE, VELL_FIELD_TIME_ZONE, body.at(144, 2), 2);
                if (rc == 0 && known && read_gmt(intf, gmt_after) && std::memcmp(gmt_before, gmt_after, 3) != 0)
                    rc = time_write(intf, reply, st, STEP_DATE, VELL_FIELD_DATE_TIME, body.at(128, 16), 16);
            }
            if (rc == 0) {
                uint8_t rec[DST_RECORD_LEN];
                dst_record_from_block(body, 212, body.u8(146).value_or(0), rec);
                rc = time_write(intf, reply, st, STEP_DST, VELL_FIELD_DST, rec, DST_RECORD_LEN);
            }
            return rc;
        });
}

int
vell_proto_get_device_date_time(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return date_time_operation(
        intf, hdr, msg, time_op::get, DEVICE_DATE_TIME_BODY_LEN, [](const vell_body &body) { return body.empty(); },
        [&](const vell_body &, vell_reply &reply, vell_exe_status &) {
            int rc = 0;
            reply.put_field(0, VELL_FIELD_DATE_TIME, 16);
            reply.put_field(16, VELL_FIELD_TIME_ZONE_SUPPORT_FORMAT, 2);
            const uint8_t form = reply.body()[17];
            if (form == 0)
                rc = reply.put_field(18, VELL_FIELD_GMT_TIME, 3);
            if (form & 1)
                reply.put_field(21, VELL_FIELD_TIME_ZONE_ID, 2);
            reply.put_field(23, VELL_FIELD_NTP_ENABLE, 1);
            reply.put_field(24, VELL_FIELD_NTP_SERVER, NTP_SERVER_RECORD_LEN);
            reply.put_field(89, VELL_FIELD_NTP_SUPPORT, 1);
            reply.put_field(90, VELL_FIELD_DAYLIGHT_SAVING, 1);
            put_dst_field(intf, reply, 92);
            return rc;
        });
}

int
vell_proto_set_device_date_time(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    // Clock settings need the 217-byte body; a 164-byte body carries DST
    // settings only.
    auto kind_of = [](const vell_body &body) { return body.u8(128).value_or(0); };
    return date_time_operation(
        intf, hdr, msg, time_op::set, VELL_EXE_STATUS_LEN,
        [&](const vell_body &body) {
            return body.length() == DEVICE_CLOCK_REQ_LEN ||
                   (body.length() == DEVICE_DST_REQ_LEN && kind_of(body) != 0);
        },
        [&](const vell_body &body, vell_reply &reply, vell_exe_status &st) {
            if (kind_of(body) != 0) {
                uint8_t rec[DST_RECORD_LEN];
                dst_record_from_block(body, 131, body.u8(129).value_or(0), rec);
                return time_write(intf, reply, st, STEP_DST, VELL_FIELD_DST, rec, DST_RECORD_LEN);
            }
            // NTP enable: 0 off, anything else on.
            const uint8_t ntp = body.u8(129).value_or(0) ? 1 : 0;
            int step = time_write(intf, reply, st, STEP_NTP_ENABLE, VELL_FIELD_NTP_ENABLE, &ntp, 1);
            if (step == 0 && ntp)
                step = time_write(intf, reply, st, STEP_NTP_SERVER, VELL_FIELD_NTP_SERVER, body.at(130, 65), 65);
            if (step == 0) {
                const uint8_t format = body.u8(211).value_or(0);
                if (format == 0)
                    step = time_write(intf, reply, st, STEP_ZONE, VELL_FIELD_GMT_TIME, body.at(212, 3), 3);
                else if (format == 1)
                    step = time_write(intf, reply, st, STEP_ZONE, VELL_FIELD_TIME_ZONE_ID, body.at(215, 2), 2);
                else
                    VELL_ERR(VELL_DBG_GENERAL, "time zone format error\n");
            }
            int rc = step;
            // The clock is written even after a failed step.
            if (!ntp) {
                const int date = time_write(intf, reply, st, STEP_DATE, VELL_FIELD_DATE_TIME, body.at(195, 16), 16);
                if (date != 0)
                    rc = date;
            }
            return rc;
        });
}


int
vell_proto_query_neighbor_info(vell_if *intf, vell_header *hdr, vell_msg *msg)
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
int
vell_proto_typed_set(vell_if *intf, vell_header *hdr, vell_msg *msg, const typed_request (&types)[2],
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

int
vell_proto_set_ipv4_addr(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return vell_proto_typed_set(intf, hdr, msg, kIpv4Types, true);
}

int
vell_proto_set_device_info(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return vell_proto_typed_set(intf, hdr, msg, kDeviceTypes, false);
}
