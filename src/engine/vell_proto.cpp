// Operation table and dispatch.
#include "vell_proto.h"

#include <cstdio>
#include <cstring>

#include "base64.h"

#include "tftp_cli.h"
#include "vell.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto_basic.h"
#include "vell_proto_opt.h"
#include "vell_proto_switch.h"

// Turns one received message into one handler call and gives the handlers their shared credential
// check. vell_proto_process_message unpacks the header, looks up the receiving interface and
// passes both to a switch on the opcode. Each case asks this table whether the operation is
// enabled before it calls the handler. Handlers that need the check come back through
// vell_proto_check_request, which reads the authen column and, where it is 1, checks the name and
// password at the start of the body. The row with opcode 0 must stay last, since lookups stop
// there.
vell_op_entry g_opList[VELL_OP_LIST_ROWS] = {
    {VELL_OP_GENERAL_REPORT, 1, 0},
    {VELL_OP_DISCOVERY, 1, 0},
    {VELL_OP_SET_BASIC_INFO, 0, 1},
    {VELL_OP_USER_VERIFY, 1, 1},
    {VELL_OP_CHANGE_ID_PSW, 1, 1},
    {VELL_OP_QUERY_SUPPORT_OPT, 1, 0},
    {VELL_OP_DEVICE_ALERT_INFO, 1, 0},
    {VELL_OP_SNMP_CFG, 1, 1},
    {VELL_OP_SNMP_GET, 1, 0},
    {VELL_OP_UPGRADE_FW, 1, 1},
    {VELL_OP_UPGRADE_CFG_BACKUP, 1, 1},
    {VELL_OP_UPGRADE_CFG_RESTORE, 1, 1},
    {VELL_OP_REBOOT, 1, 1},
    {VELL_OP_GET_SYS_DATE_TIME, 1, 0},
    {VELL_OP_SET_SYS_DATE_TIME, 1, 1},
    {VELL_OP_QUERY_NEIGHBOR, 1, 0},
    {VELL_OP_VLAN_CFG, 1, 1},
    {VELL_OP_VLAN_GET, 1, 0},
    {VELL_OP_ASV_CFG, 1, 1},
    {VELL_OP_ASV_GET, 1, 0},
    {VELL_OP_ASV_USR_MAC_CFG, 1, 1},
    {VELL_OP_ASV_USR_MAC_GET, 1, 0},
    {VELL_OP_GET_PORT_NUMBER, 1, 0},
    {VELL_OP_AP_209, 0, 1},
    {VELL_OP_AP_216, 0, 0},
    {VELL_OP_RESET, 1, 1},
    {VELL_OP_FACTORY_RESET, 1, 1},
    {VELL_OP_VELL_INFO, 1, 0},
    {VELL_OP_SET_IPV4_ADDR, 1, 1},
    {VELL_OP_SET_DEVICE_INFO, 1, 1},
    {VELL_OP_GET_DEVICE_DATE_TIME, 1, 0},
    {VELL_OP_SET_DEVICE_DATE_TIME, 1, 1},
    {0, 0, 0},
};

const vell_op_entry *vell_proto_query_op_info(uint16_t opcode)
{
    for (const vell_op_entry *e = g_opList; e->opcode != 0; e++)
        if (e->opcode == opcode)
            return e;
    return nullptr;
}

int
vell_proto_check_op_enable(uint16_t opcode)
{
    // Only the low byte counts: an enable value of 0x0101 reads as 1 and 0x0100 as 0. An opcode
    // without a row counts as disabled.
    const vell_op_entry *e = vell_proto_query_op_info(opcode);
    return e ? (e->enable & 0xFF) : 0;
}

int
vell_proto_check_op_authen(uint16_t opcode)
{
    const vell_op_entry *e = vell_proto_query_op_info(opcode);
    return e ? static_cast<int>(e->authen & 0xFF) : 0;
}

// Calls the handler of an enabled operation; no reply for a disabled one.
#define VELL_DISPATCH(op, handler)                                                                                     \
    case op:                                                                                                           \
        return vell_proto_check_op_enable(op) == 1 ? handler(intf, &hdr, msg) : 0

// A new operation needs both a case here and a row in g_opList. VELL_OP_AP_209 and VELL_OP_AP_216
// have rows but no case, so they end in the default branch. A disabled operation and an unknown
// opcode both return 0 without a reply, and only the unknown one is traced.
static int
vell_proto_dispatch(vell_if *intf, vell_header &hdr, vell_msg *msg)
{
    switch (hdr.opcode) {
        VELL_DISPATCH(VELL_OP_GENERAL_REPORT, vell_proto_general_report);
        VELL_DISPATCH(VELL_OP_DISCOVERY, vell_proto_discovery);
        VELL_DISPATCH(VELL_OP_SET_BASIC_INFO, vell_proto_set_basic_info);
        VELL_DISPATCH(VELL_OP_USER_VERIFY, vell_proto_user_verify);
        VELL_DISPATCH(VELL_OP_CHANGE_ID_PSW, vell_proto_change_id_psw);
        VELL_DISPATCH(VELL_OP_QUERY_SUPPORT_OPT, vell_proto_query_support_opt);
        VELL_DISPATCH(VELL_OP_DEVICE_ALERT_INFO, vell_proto_device_alert_info);
        VELL_DISPATCH(VELL_OP_SNMP_CFG, vell_proto_snmp_cfg);
        VELL_DISPATCH(VELL_OP_SNMP_GET, vell_proto_snmp_get);
        VELL_DISPATCH(VELL_OP_UPGRADE_FW, vell_proto_upgrade_fw);
        VELL_DISPATCH(VELL_OP_UPGRADE_CFG_BACKUP, vell_proto_upgrade_cfg_backup);
        VELL_DISPATCH(VELL_OP_UPGRADE_CFG_RESTORE, vell_proto_upgrade_cfg_restore);
        VELL_DISPATCH(VELL_OP_REBOOT, vell_proto_reboot);
        VELL_DISPATCH(VELL_OP_GET_SYS_DATE_TIME, vell_proto_get_sys_date_time);
        VELL_DISPATCH(VELL_OP_SET_SYS_DATE_TIME, vell_proto_set_sys_date_time);
        VELL_DISPATCH(VELL_OP_QUERY_NEIGHBOR, vell_proto_query_neighbor_info);
        VELL_DISPATCH(VELL_OP_VLAN_CFG, i4fnVELL_proto_switch_vlan_cfg);
        VELL_DISPATCH(VELL_OP_VLAN_GET, i4fnVELL_proto_switch_vlan_get);
        VELL_DISPATCH(VELL_OP_ASV_CFG, i4fnVELL_proto_switch_asv_cfg);
        VELL_DISPATCH(VELL_OP_ASV_GET, i4fnVELL_proto_switch_asv_get);
        VELL_DISPATCH(VELL_OP_ASV_USR_MAC_CFG, i4fnVELL_proto_switch_asv_usr_mac_cfg);
        VELL_DISPATCH(VELL_OP_ASV_USR_MAC_GET, i4fnVELL_proto_switch_asv_usr_mac_get);
        VELL_DISPATCH(VELL_OP_GET_PORT_NUMBER, i4fnVELL_proto_switch_get_port_number);
        VELL_DISPATCH(VELL_OP_RESET, vell_proto_reset);
        VELL_DISPATCH(VELL_OP_FACTORY_RESET, vell_proto_factory_reset);
        VELL_DISPATCH(VELL_OP_VELL_INFO, vell_proto_vell_info);
        VELL_DISPATCH(VELL_OP_SET_IPV4_ADDR, vell_proto_set_ipv4_addr);
        VELL_DISPATCH(VELL_OP_SET_DEVICE_INFO, vell_proto_set_device_info);
        VELL_DISPATCH(VELL_OP_GET_DEVICE_DATE_TIME, vell_proto_get_device_date_time);
        VELL_DISPATCH(VELL_OP_SET_DEVICE_DATE_TIME, vell_proto_set_device_date_time);
    default:
        VELL_ERR(VELL_DBG_GENERAL, "opcode (%X) is not supported\n", hdr.opcode);
        return 0;
    }
}

int
vell_proto_process_message(vell_msg *msg)
{
    if (!msg)
        return 0;
    vell_header hdr{};
    if (extract_header(msg->payload, msg->length, &hdr) != 0)
        return 0;
    if (vell_dbg_on(VELL_DBG_DISPATCH)) {
        std::printf("Header of input packet\n");
        print_unpack_header(&hdr);
    }

    vell_if *intf = nullptr;
    // Index -1 stands for a message with no receiving interface. intf then stays null and the
    // handler still runs: the general report uses this for its timer trigger, while handlers such
    // as discovery refuse it with -1. Any other index must match an entry of g_ifList.
    if (msg->ifindex != -1) {
        intf = vell_platform_search_if_by_index(g_ifList, msg->ifindex);
        if (!intf) {
            VELL_DBG(VELL_DBG_GENERAL, "No interface is matched (if index %d) --> Drop it\n", msg->ifindex);
            return -1;
        }
    }

    VELL_DBG(VELL_DBG_GENERAL, "----- REPLY process ----->\n");
    int rc = vell_proto_dispatch(intf, hdr, msg);
    VELL_DBG(VELL_DBG_GENERAL, "----- REPLY over -----\n");
    return rc;
}

// ---------------------------------------------------------------------------
// Authentication

int
vell_proto_query_user_info(vell_if *intf, vell_user *user)
{
    if (!intf || !user)
        return -1;
    return vell_platform_get_user(intf, user);
}

namespace {

// Equal when both 65-byte, NUL-padded texts hold the same characters; takes
// the same time wherever they differ.
bool vell_secret_equal(const char (&a)[65], const char (&b)[65])
{
    unsigned diff = 0;
    // Collects all differing bits instead of stopping at the first, e.g. 'b' against 'c' leaves
    // diff at 1. Bytes after the NUL count too, so both buffers must be zero-filled before their
    // text is written.
    for (int i = 0; i < 65; i++)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Decodes one credential field (64 bytes, NUL-padded or full) into a
// cleared 65-byte buffer; the number of bytes decoded.
int vell_decode_field(const char *field, char (&out)[65])
{
    // The extra zero byte ends a field that uses all 64 characters. Such a field decodes to at
    // most 48 bytes, which fits the 65-byte buffer with its padding.
    char text[VELL_CRED_FIELD_LEN + 1] = {};
    std::memcpy(text, field, VELL_CRED_FIELD_LEN);
    std::memset(out, 0, sizeof(out));
    return string_decode(text, out, sizeof(out), VELL_CODEC_BASE64);
}

// Steps shared by verification and the user-type query: 0 and the account's
// level on a match, else -1 to -5.
int
vell_proto_check_credentials(vell_if *intf, const char *user_field, const char *pass_field, int *level)
{
    // The codes are -2 for a null field, -3 for a name and -4 for a password that does not decode,
    // -5 for a failed account lookup or encryption, and -1 for a wrong password. *level is written
    // even on a mismatch, so it counts only when 0 is returned.
    if (!user_field || !pass_field)
        return -2;
    char name[65], password[65];
    if (vell_decode_field(user_field, name) < 1)
        return -3;
    if (vell_decode_field(pass_field, password) < 1) {
        std::memset(password, 0, sizeof(password));
        return -4;
    }
    VELL_DBG(VELL_DBG_GENERAL, "Authen user: %s\n", name);

    vell_user user{};
    std::memcpy(user.name, name, sizeof(user.name));
    int rc = -1;
    if (vell_proto_query_user_info(intf, &user) != 0) {
        rc = -5;
    } else if (user.digest == 1) {
        // An account with digest 1 stores the encrypted form, so the entered password is encrypted
        // the same way before comparing. The buffer starts zeroed because the comparison covers
        // all 65 bytes.
        char digest[65] = {};
        if (orv_vell_platform_encrypt(reinterpret_cast<const uint8_t *>(password),
                                      digest, static_cast<int>(strnlen(password, 64))) != 0)
            rc = -5;
        else
            rc = vell_secret_equal(user.password, digest) ? 0 : -1;
        std::memset(digest, 0, sizeof(digest));
    } else {
        rc = vell_secret_equal(user.password, password) ? 0 : -1;
    }
    std::memset(password, 0, sizeof(password));
    *level = user.level;
    std::memset(&user, 0, sizeof(user));
    if (rc == -1)
        VELL_ERR(VELL_DBG_GENERAL, "authen fail");
    return rc;
}

} // namespace

int
vell_proto_verify_authen(vell_if *intf, const char *user_field, const char *pass_field)
{
    int level = 0;
    return vell_proto_check_credentials(intf, user_field, pass_field, &level);
}

int
vell_proto_query_user_type(vell_if *intf, const char *user_field, const char *pass_field)
{
    // Level and error code share the return value: a match gives the level, a failure the negative
    // code. Callers compare with the levels they accept, as user verify does with 1 and 2.
    int level = 0;
    int rc = vell_proto_check_credentials(intf, user_field, pass_field, &level);
    return rc == 0 ? level : rc;
}

int
vell_proto_check_request(vell_if *intf, const vell_header &hdr, const vell_body &body, bool length_ok,
                             int *data_off)
{
    *data_off = 0;
    if (vell_proto_check_op_authen(hdr.opcode) != 1)
        return length_ok ? 0 : 1;
    const uint8_t *cred = body.at(0, VELL_CRED_LEN);
    if (!length_ok || body.empty() || !cred)
        return 2;
    const char *fields = reinterpret_cast<const char *>(cred);
    // The password field starts at byte 64. Each failure code becomes 2, so the reply does not
    // show whether the name or the password was wrong. *data_off moves to 128 only after a match;
    // until then it stays 0.
    if (vell_proto_verify_authen(intf, fields, fields + VELL_CRED_FIELD_LEN) != 0)
        return 2;
    *data_off = VELL_CRED_LEN;
    return 0;
}
