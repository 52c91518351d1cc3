// Switch extensions: VLAN and surveillance-VLAN operations, port count, and
// the header checks and reply packing they share.
#include <cstdio>
#include <cstring>

#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_platform_vlan.h"
#include "vell_proto_switch.h"

namespace {

// The highest field of a VLAN request ends at 102 + 64 = 166, so 294 leaves 128 bytes for what
// precedes it. The two lengths below leave the same remainder: 202 - 74 and 157 - 29. A field
// added to a table must move its length here too, since the header check wants an exact match.
constexpr int VLAN_CFG_BODY_LEN = 294;
constexpr int ASV_CFG_BODY_LEN = 202;
constexpr int ASV_MAC_CFG_BODY_LEN = 157;
// One leading byte plus a 512-byte list. The single-VLAN form below is shorter: its last field
// starts at 104 and takes 64 bytes, 168 in total.
constexpr int VLAN_GET_REPLY_LEN = 513;
constexpr int VLAN_GET_ONE_LEN = 168;
constexpr int ASV_GET_REPLY_LEN = 75;
// This and the port number length are upper limits: the handlers offer the platform that much room
// and then cut the reply to the length it reports.
constexpr int ASV_MAC_GET_REPLY_LEN = 141;
constexpr int PORT_NUMBER_REPLY_LEN = 897;
constexpr int ASV_MAC_CMD_LEN = 29;

// Appends the newline by literal concatenation, so fmt has to be a string literal. Traces that
// come from a table call VELL_ERR directly with "%s\n" instead.
#define VELL_SW_ERR(fmt, ...) VELL_ERR(VELL_DBG_SWITCH, fmt "\n" __VA_OPT__(, ) __VA_ARGS__)

// Packs and sends a switch operation's reply: the header and body_len bytes
// of the body. The packer prints the status (debug bit 0x40000) itself, so
// the handlers write it with pack_exe_status, not with put_exe_status.
void sw_reply_send(vell_reply &r, const vell_msg *msg, const vell_exe_status &st)
{
    vell_msg dest{};
    dest.ifindex = msg->ifindex;
    // The header is packed and the length read only at this point, so a handler must have made its
    // set_ret and set_body_len calls, and filled the body, before it gets here.
    if (i4fnVELL_proto_switch_pack_reply_msg(&r.header(), msg, &st, &dest, r.datagram(), r.length(), r.body()) != 0)
        VELL_SW_ERR("pack reply msg fail.");
    sendout_msg(&dest, r.datagram(), r.length());
}

// Accepts one exact body length, neither shorter nor longer: a VLAN configuration of 293 or 295
// bytes is refused. The pointer tests come first in the condition because the later terms
// dereference hdr, and the body is only looked at once the header fits.
int check_header(const vell_header *hdr, const vell_msg *msg, uint16_t opcode, int body_len)
{
    if (!hdr || !msg || !msg->payload || (hdr->family != 4 && hdr->family != 6) || hdr->opcode != opcode ||
        hdr->body_len != body_len)
        return 1;
    // The whole body must have arrived: nothing is read past the datagram.
    return vell_body::of(*hdr, *msg).length() == body_len ? 0 : 1;
}

// The credential check of an operation that requires it: 0 to go on (the
// fields start at *off), else the check's failure.
int check_authen(vell_if *intf, const vell_header *hdr, const vell_body &body, int *off)
{
    *off = 0;
    // Operations that need no credentials leave *off at 0, so their fields are read from the first
    // byte of the body.
    if (vell_proto_check_op_authen(hdr->opcode) != 1)
        return 0;
    // at() gives null when the body is too short for the credentials, which becomes -2 before
    // anything is read.
    const auto *cred = reinterpret_cast<const char *>(body.at(0, VELL_CRED_LEN));
    if (!cred)
        return -2;
    *off = VELL_CRED_LEN;
    // The credentials are two fixed-width fields back to back; both pointers lead straight into
    // the datagram, so the request must stay alive during the call.
    return vell_proto_verify_authen(intf, cred, cred + VELL_CRED_FIELD_LEN);
}

// One write of a configuration request: offset after the credentials, size,
// platform field, error number and trace text.
struct cfg_step {
    int off;
    int size;
    int field;
    // Goes into the status body of the reply, while the platform's own result goes into the trace
    // and the handler's return value.
    int code;
    const char *trace;
};

// Applied from top to bottom until one write fails. The fields follow each other without gaps: 0 +
// 4, 4 + 4, 8 + 1, 9 + 1 and 10 + 64 = 74. The debug read-back in asv_cfg walks the same table and
// relies on no size exceeding 64.
constexpr cfg_step kAsvSteps[] = {
    {0, 4, VELL_FIELD_ASV_ID, 3102, "set asv id fail"},
    {4, 4, VELL_FIELD_ASV_PRIORITY, 3104, "set asv priority fail"},
    {8, 1, VELL_FIELD_ASV_STATE, 3106, "set asv state fail"},
    {9, 1, VELL_FIELD_ASV_TAG_LIST_TYPE, 3108, "set ASV tag port list type fail"},
    {10, 64, VELL_FIELD_ASV_TAG_LIST, 3110, "set ASV tag post list fail"},
};

// One read of a VLAN: platform field, reply offset, size, trace text.
struct vlan_read {
    int field;
    int off;
    int size;
    const char *trace;
};

// Bytes 34 to 37 are missing on purpose: the name ends at 2 + 32 = 34 and the next entry starts at
// 38, and vlan_get puts the VLAN id in between. Byte 0 is the query type. A failed read ends the
// walk, so the order decides which fields a partial reply holds.
constexpr vlan_read kVlanReads[] = {
    {VELL_FIELD_VLAN_STATE, 1, 1, "get vlan name fail"},
    {VELL_FIELD_VLAN_NAME, 2, 32, "get vlan name fail"},
    {VELL_FIELD_VLAN_TAG_LIST_TYPE, 38, 1, "get vlan tag port list type fail"},
    {VELL_FIELD_VLAN_TAG_LIST, 39, 64, "get vlan tag post list fail"},
    {VELL_FIELD_VLAN_UNTAG_LIST_TYPE, 103, 1, "get vlan untag port list type fail"},
    {VELL_FIELD_VLAN_UNTAG_LIST, 104, 64, "get vlan untag post list fail"},
};

// Reads a VLAN field into a scratch buffer that starts with the VLAN id
// (host order); the value is at byte 4.
int read_vlan_field(vell_if *intf, uint32_t id, int field, int size, uint8_t (&scratch)[68])
{
    // The buffer serves both ways: the id goes in as the selector and the value comes back behind
    // it. Its 68 bytes are the 4 of the id plus the 64 of the largest field, so a longer field
    // needs a larger buffer here and in the callers.
    std::memset(scratch, 0, sizeof(scratch));
    std::memcpy(scratch, &id, 4);
    // Counts the value alone, without the four id bytes. The length the platform stores back is
    // not passed on, so callers go by the table's size.
    int len = size;
    return vell_platform_get_field(intf, field, scratch, &len);
}

} // namespace

// ---------------------------------------------------------------------------
// Header validators and reply packing

int
i4fnVELL_proto_switch_vlan_cfg_check_header(const vell_header *hdr, const vell_msg *msg)
{
    if (check_header(hdr, msg, VELL_OP_VLAN_CFG, VLAN_CFG_BODY_LEN) == 0)
        return 0;
    // The printed error is a constant: check_header does not tell which of its tests failed. The
    // same holds for the four validators below.
    VELL_SW_ERR("Invalid vlan request header (error %d)", 1);
    return 1;
}

int
i4fnVELL_proto_switch_asv_cfg_check_header(const vell_header *hdr, const vell_msg *msg)
{
    if (check_header(hdr, msg, VELL_OP_ASV_CFG, ASV_CFG_BODY_LEN) == 0)
        return 0;
    VELL_SW_ERR("Invalid asv request header (error %d)", 1);
    return 1;
}

int
i4fnVELL_proto_switch_asv_usr_mac_cfg_check_header(const vell_header *hdr, const vell_msg *msg)
{
    if (check_header(hdr, msg, VELL_OP_ASV_USR_MAC_CFG, ASV_MAC_CFG_BODY_LEN) == 0)
        return 0;
    VELL_SW_ERR("Invalid asv user defined mac request header (error %d)", 1);
    return 1;
}

int
i4fnVELL_proto_switch_asv_usr_mac_get_check_header(const vell_header *hdr, const vell_msg *msg)
{
    // The expected length of 0 means the request must carry no body; one with a single extra byte
    // is refused.
    if (check_header(hdr, msg, VELL_OP_ASV_USR_MAC_GET, 0) == 0)
        return 0;
    VELL_SW_ERR("Invalid asv user defined mac get header (error %d)", 1);
    return 1;
}

int
i4fnVELL_proto_switch_get_port_number_check_header(const vell_header *hdr, const vell_msg *msg)
{
    if (check_header(hdr, msg, VELL_OP_GET_PORT_NUMBER, 0) == 0)
        return 0;
    VELL_SW_ERR("Invalid get port number request header (error %d)", 1);
    return 1;
}

int
i4fnVELL_proto_switch_pack_reply_msg(const vell_header *hdr, const vell_msg *msg, const vell_exe_status *st,
                                         vell_msg *dest, uint8_t *buf, int size, const uint8_t *body)
{
    // The body pointer is only tested, as the body already lies in buf. dest may be null, in which
    // case the header is packed and no destination is filled in.
    if (!hdr || !msg || !st || !buf || !body)
        return 1;
    if (vell_dbg_on(VELL_DBG_OUT_HEADER)) {
        std::printf("Header of output packet\n");
        print_unpack_header(hdr);
    }
    pack_header(buf, hdr);
    if (dest) {
        // The request's source address and family, port 62992.
        const int32_t ifindex = dest->ifindex;
        vell_reply_destination(*msg, dest);
        // Restores the index the caller chose, whatever the call above did with that field.
        dest->ifindex = ifindex;
    }
    if (vell_dbg_on(VELL_DBG_EXE_STATUS))
        print_exe_status(st);
    // Comes after pack_header, so the dump shows the finished header along with the body.
    if (vell_dbg_on(VELL_DBG_OUT_DUMP)) {
        std::printf("output packet in hex\n");
        print_message_hex(buf, size);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// VLAN operations

int
i4fnVELL_proto_switch_vlan_cfg(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    std::printf("[vlan cfg 1] request\n");
    if (!intf || !hdr || !msg)
        return -1;
    // A malformed request ends here, before a reply exists, so its sender gets no answer. Failures
    // further down are answered through ret and the status body.
    if (i4fnVELL_proto_switch_vlan_cfg_check_header(hdr, msg) != 0)
        return 3001;
    vell_reply r(intf, *hdr, VELL_EXE_STATUS_LEN);
    if (!r.ok()) {
        VELL_SW_ERR("fail to allocate vlan cfg output request msg");
        return -3;
    }
    std::printf("[vlan cfg 2] authentication\n");
    const vell_body body = vell_body::of(*hdr, *msg);
    vell_exe_status st{};
    int off = 0;
    // A failed check skips every platform write, but the reply still goes out with ret 2 and an
    // error number of 0.
    int rc = check_authen(intf, hdr, body, &off);
    if (rc != 0) {
        r.set_ret(2);
    } else {
        std::printf("[vlan cfg 3] apply\n");
        // Needs no null test: the header check has fixed the body at 294 bytes, so the field range
        // fits whether off is 0 or VELL_CRED_LEN.
        const uint8_t *f = body.at(off, VLAN_CFG_BODY_LEN - VELL_CRED_LEN);
        // One byte more than the field, so a name that fills all 32 bytes is still terminated and
        // strlen below stops at 32 at the latest.
        char name[33] = {};
        std::memcpy(name, f, 32);
        // Built per request because the size of the name depends on its content. The rows give the
        // order of the writes, not the layout: the id at offset 32 goes to the platform before the
        // name at offset 0.
        const cfg_step steps[] = {
            {32, 4, VELL_FIELD_VLAN_ID, 3004, "set vlan id fail"},
            {0, static_cast<int>(std::strlen(name)), VELL_FIELD_VLAN_NAME, 3002, "set vlan name fail"},
            {36, 1, VELL_FIELD_VLAN_TAG_LIST_TYPE, 3006, "set vlan tag port list type fail"},
            {37, 64, VELL_FIELD_VLAN_TAG_LIST, 3008, "set vlan tag post list fail"},
            {101, 1, VELL_FIELD_VLAN_UNTAG_LIST_TYPE, 3010, "set vlan untag port list type fail"},
            {102, 64, VELL_FIELD_VLAN_UNTAG_LIST, 3012, "set vlan untag post list fail"},
        };
        for (const cfg_step &s : steps) {
            // A name whose first byte is NUL keeps the VLAN's name.
            if (s.field == VELL_FIELD_VLAN_NAME && name[0] == '\0')
                continue;
            // The name is taken from the terminated copy, the other fields from the datagram as
            // they arrived, with no byte order conversion.
            const void *data = s.field == VELL_FIELD_VLAN_NAME ? static_cast<const void *>(name) : f + s.off;
            rc = vell_platform_set_field(intf, s.field, data, s.size);
            if (rc != 0) {
                r.set_ret(1);
                st.error_no = s.code;
                VELL_ERR(VELL_DBG_SWITCH, "%s (error %d)\n", s.trace, rc);
                break;
            }
        }
        std::printf("[vlan cfg 4] commit\n");
        // A failure here takes precedence: 3014 and this result replace what a failed step stored,
        // for example 3008.
        const int filed = vell_platform_set_if_vlan(intf);
        if (filed != 0) {
            r.set_ret(1);
            st.error_no = 3014;
            VELL_SW_ERR("set vlan driver api fail (error %d)", filed);
            rc = filed;
        }
    }
    pack_exe_status(r.body(), &st);
    std::printf("[vlan cfg 5] reply\n");
    sw_reply_send(r, msg, st);

    // Read-back for debugging, after the reply is sent. The values are discarded and rc is left
    // alone, so the outcome reported to the caller does not depend on it.
    if (vell_dbg_on(VELL_DBG_FILTER)) {
        uint8_t scratch[68];
        uint32_t id = 0;
        int len = 4;
        uint8_t be[4] = {};
        // The id comes back with its high byte first, while read_vlan_field wants a host integer:
        // 00 00 00 0A becomes 10. If the read fails, id stays 0.
        if (vell_platform_get_field(intf, VELL_FIELD_VLAN_ID, be, &len) == 0)
            id = (static_cast<uint32_t>(be[0]) << 24) | (be[1] << 16) | (be[2] << 8) | be[3];
        for (const vlan_read &rd : kVlanReads)
            if (rd.field != VELL_FIELD_VLAN_STATE)
                read_vlan_field(intf, id, rd.field, rd.size, scratch);
    }
    return rc;
}

int
i4fnVELL_proto_switch_vlan_get(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg)
        return -1;
    // Sized for the largest answer, the full list; the single-VLAN branch shortens it.
    vell_reply r(intf, *hdr, VLAN_GET_REPLY_LEN);
    if (!r.ok()) {
        VELL_SW_ERR("fail to allocate vlan get output request msg");
        return -3;
    }
    const vell_body body = vell_body::of(*hdr, *msg);
    const auto type = body.u8(0);
    int rc = 0;
    // Type 1 needs 5 bytes, the type and a four-byte id, while type 0 needs only the first. The
    // test of type must stand before *type is read.
    if (body.empty() || !type || (*type == 1 && !body.has(0, 5))) {
        // No body, or one shorter than its query type needs.
        VELL_SW_ERR("can not get body content in in msg");
        r.set_ret(1);
        rc = -4;
    } else if (*type == 1) {
        const uint8_t *idb = body.at(1, 4);
        // Assembled with the high byte first, so 00 00 01 02 gives 258. The reply gets the four
        // original bytes back and needs no conversion.
        const uint32_t id = (static_cast<uint32_t>(idb[0]) << 24) | (idb[1] << 16) | (idb[2] << 8) | idb[3];
        r.set_body_len(VLAN_GET_ONE_LEN);
        uint8_t *out = r.body();
        out[0] = 1;
        std::memcpy(out + 34, idb, 4);
        for (const vlan_read &rd : kVlanReads) {
            uint8_t scratch[68];
            rc = read_vlan_field(intf, id, rd.field, rd.size, scratch);
            // The first failure stops the reads; fields already copied stay in the reply, and ret
            // 1 marks it as incomplete.
            if (rc != 0) {
                r.set_ret(1);
                VELL_ERR(VELL_DBG_SWITCH, "%s (error %d)\n", rd.trace, rc);
                break;
            }
            // Only the characters before the NUL are copied, and never more than 32, so a name
            // without a terminator cannot run into the id at byte 34.
            const int n = rd.field == VELL_FIELD_VLAN_NAME
                              ? static_cast<int>(strnlen(reinterpret_cast<const char *>(scratch + 4), 32))
                              : rd.size;
            std::memcpy(out + rd.off, scratch + 4, static_cast<size_t>(n));
        }
    } else if (*type == 0) {
        // Leaves out byte 0, which stands in front of the list. The reply keeps its 513 bytes
        // however many the platform reports.
        int len = VLAN_GET_REPLY_LEN - 1;
        rc = vell_platform_get_field(intf, VELL_FIELD_VLAN_LIST, r.body() + 1, &len);
        if (rc != 0) {
            VELL_SW_ERR("get vlan list fail (error %d)", rc);
            r.set_ret(1);
        }
    } else {
        r.set_ret(1);
        rc = -5;
    }
    // The get operations send no status in their body. The empty one is passed because the packer
    // refuses a null pointer and may print it.
    sw_reply_send(r, msg, vell_exe_status{});
    return rc;
}

int
i4fnVELL_proto_switch_get_port_number(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg) {
        VELL_SW_ERR("Invalid input");
        return 2;
    }
    if (i4fnVELL_proto_switch_get_port_number_check_header(hdr, msg) != 0) {
        VELL_SW_ERR("Invalid header");
        return 3301;
    }
    vell_reply r(intf, *hdr, PORT_NUMBER_REPLY_LEN);
    if (!r.ok()) {
        VELL_SW_ERR("fail to allocate asv mac get output  msg");
        return -3;
    }
    // Capacity on the way in, bytes written on the way out.
    int len = PORT_NUMBER_REPLY_LEN;
    const int rc = vell_platform_get_field(intf, VELL_FIELD_PORT_NUMBER, r.body(), &len);
    if (rc != 0) {
        VELL_SW_ERR("get device port number fail (error %d)", rc);
        r.set_ret(3301);
    }
    // Keeps the reported length inside the allocated body: -1 becomes 0, 900 becomes 897, and 40
    // stays 40.
    r.set_body_len(len < 0 ? 0 : len > PORT_NUMBER_REPLY_LEN ? PORT_NUMBER_REPLY_LEN : len);
    sw_reply_send(r, msg, vell_exe_status{});
    return rc;
}

// ---------------------------------------------------------------------------
// Surveillance-VLAN operations

int
i4fnVELL_proto_switch_asv_cfg(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg)
        return -1;
    if (i4fnVELL_proto_switch_asv_cfg_check_header(hdr, msg) != 0)
        return 3101;
    vell_exe_status st{};
    // Kept in a local because the result of the platform call is known before the reply object
    // exists; set_ret takes it over once r is valid.
    uint16_t ret = 0;
    const int hook = vell_platform_set_if_asv_usr_def_mac_hw(intf);
    if (hook != 0) {
        VELL_SW_ERR("set ASV user mac driver api fail (error %d)", hook);
        ret = vell_proto_check_op_authen(hdr->opcode) == 1 ? 2 : 3202;
        st.error_no = hook;
    }
    vell_reply r(intf, *hdr, VELL_EXE_STATUS_LEN);
    if (!r.ok()) {
        VELL_SW_ERR("fail to allocate asv cfg output request msg");
        return -3;
    }
    r.set_ret(ret);
    int rc = hook;
    // After a failed platform call neither the credentials nor the fields are looked at, and the
    // reply carries the platform's own number rather than one from the table.
    if (hook == 0) {
        const vell_body body = vell_body::of(*hdr, *msg);
        int off = 0;
        rc = check_authen(intf, hdr, body, &off);
        if (rc != 0) {
            r.set_ret(2);
        } else {
            const uint8_t *f = body.at(off, ASV_CFG_BODY_LEN - VELL_CRED_LEN);
            for (const cfg_step &s : kAsvSteps) {
                rc = vell_platform_set_field(intf, s.field, f + s.off, s.size);
                if (rc != 0) {
                    r.set_ret(1);
                    st.error_no = s.code;
                    VELL_ERR(VELL_DBG_SWITCH, "%s (error %d)\n", s.trace, rc);
                    break;
                }
            }
            // As in vlan_cfg, a failure at this stage overrides the code of a failed step, here
            // with 3112.
            const int hw = vell_platform_set_if_asv_hw(intf);
            if (hw != 0) {
                r.set_ret(1);
                st.error_no = 3112;
                VELL_SW_ERR("set ASV driver api fail (error %d)", hw);
                rc = hw;
            }
        }
    }
    pack_exe_status(r.body(), &st);
    sw_reply_send(r, msg, st);

    if (vell_dbg_on(VELL_DBG_FILTER)) {
        uint8_t scratch[64];
        for (const cfg_step &s : kAsvSteps) {
            // Set anew for each field, since the call may change it.
            int len = s.size;
            vell_platform_get_field(intf, s.field, scratch, &len);
        }
    }
    return rc;
}

int
i4fnVELL_proto_switch_asv_get(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply r(intf, *hdr, ASV_GET_REPLY_LEN);
    if (!r.ok()) {
        VELL_SW_ERR("fail to allocate asv get output request msg");
        return -3;
    }
    struct asv_read {
        int field;
        int off;
        int size;
        // Sent as the ret value of the reply header, unlike the configuration codes, which travel
        // in the status body.
        uint16_t code;
        const char *trace;
    };
    // Offsets count from the start of the reply, where byte 0 is the flag set below; the last
    // field ends at 11 + 64 = 75, the full reply length. The state has to come before the tag list
    // rows, because it decides whether they are read at all.
    static constexpr asv_read reads[] = {
        {VELL_FIELD_ASV_ID, 1, 4, 3113, "get asv id fail"},
        {VELL_FIELD_ASV_PRIORITY, 5, 4, 3115, "get asv priority fail"},
        {VELL_FIELD_ASV_STATE, 9, 1, 3117, "get asv state fail"},
        {VELL_FIELD_ASV_TAG_LIST_TYPE, 10, 1, 3119, "get ASV tag port list type fail"},
        {VELL_FIELD_ASV_TAG_LIST, 11, 64, 3121, "get ASV tag post list fail"},
    };
    uint8_t *out = r.body();
    int rc = 0;
    for (const asv_read &rd : reads) {
        int len = rd.size;
        rc = vell_platform_get_field(intf, rd.field, out + rd.off, &len);
        if (rc != 0) {
            VELL_ERR(VELL_DBG_SWITCH, "%s (error %d)\n", rd.trace, rc);
            r.set_ret(rd.code);
            break;
        }
        if (rd.field == VELL_FIELD_ASV_STATE) {
            // A state other than 0 and 1 is answered with the flag alone.
            if (out[9] > 1) {
                // Cuts off the id and priority already read. The flag is still unset and rc is 0,
                // so the caller sees success.
                r.set_body_len(1);
                break;
            }
            // Set only once id, priority and a state of 0 or 1 have been read. A later failure in
            // the tag list therefore leaves the flag at 1 next to ret 3119 or 3121.
            out[0] = 1;
        }
    }
    sw_reply_send(r, msg, vell_exe_status{});
    return rc;
}

int
i4fnVELL_proto_switch_asv_usr_mac_cfg(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg)
        return -1;
    if (i4fnVELL_proto_switch_asv_usr_mac_cfg_check_header(hdr, msg) != 0)
        return 3201;
    vell_reply r(intf, *hdr, VELL_EXE_STATUS_LEN);
    if (!r.ok()) {
        VELL_SW_ERR("fail to allocate asv cfg output request msg");
        return 3201;
    }
    const vell_body body = vell_body::of(*hdr, *msg);
    vell_exe_status st{};
    int off = 0;
    int rc = check_authen(intf, hdr, body, &off);
    if (rc != 0) {
        r.set_ret(2);
    } else {
        // The 29 bytes are handed over as one block, and the platform interprets them. The pointer
        // is valid because the header check has fixed the body at 157 bytes.
        rc = vell_platform_set_field(intf, VELL_FIELD_ASV_USR_DEF_MAC, body.at(off, ASV_MAC_CMD_LEN), ASV_MAC_CMD_LEN);
        if (rc != 0) {
            VELL_SW_ERR("set asv mac address fail (error %d)", rc);
            r.set_ret(1);
            st.error_no = 3201;
        }
    }
    pack_exe_status(r.body(), &st);
    sw_reply_send(r, msg, st);
    return rc;
}

int
i4fnVELL_proto_switch_asv_usr_mac_get(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg)
        return -1;
    if (i4fnVELL_proto_switch_asv_usr_mac_get_check_header(hdr, msg) != 0)
        return 3301;
    vell_reply r(intf, *hdr, ASV_MAC_GET_REPLY_LEN);
    if (!r.ok()) {
        VELL_SW_ERR("fail to allocate asv mac get output  msg");
        return -3;
    }
    int len = ASV_MAC_GET_REPLY_LEN;
    const int rc = vell_platform_get_field(intf, VELL_FIELD_ASV_USR_DEF_MAC, r.body(), &len);
    if (rc != 0) {
        VELL_SW_ERR("set asv mac address fail (error %d)", rc);
        r.set_ret(3201);
    }
    // Same limit as for the port number: the reply never claims more than the 141 bytes reserved
    // for it.
    r.set_body_len(len < 0 ? 0 : len > ASV_MAC_GET_REPLY_LEN ? ASV_MAC_GET_REPLY_LEN : len);
    sw_reply_send(r, msg, vell_exe_status{});
    return rc;
}
