// Operation table, authentication and dispatch.
#pragma once

#include <cstdint>

#include "util.h"

struct vell_if;
struct vell_user;

struct vell_op_entry {
    uint16_t opcode; // 0 ends the table
    uint16_t enable; // 1: the dispatcher calls the handler
    uint32_t authen; // 1: the body starts with credentials
};

constexpr int VELL_OP_LIST_ROWS = 33;
extern vell_op_entry g_opList[VELL_OP_LIST_ROWS];

// Operation codes.
enum : uint16_t {
    VELL_OP_GENERAL_REPORT = 0x00A0,
    VELL_OP_DISCOVERY = 0x00A1,
    VELL_OP_SET_BASIC_INFO = 0x00A2,
    VELL_OP_USER_VERIFY = 0x00A3,
    VELL_OP_CHANGE_ID_PSW = 0x00A4,
    VELL_OP_QUERY_SUPPORT_OPT = 0x00A5,
    VELL_OP_RESET = 0x00AA,
    VELL_OP_FACTORY_RESET = 0x00AB,
    VELL_OP_GET_SYS_DATE_TIME = 0x00AC,
    VELL_OP_SET_SYS_DATE_TIME = 0x00AD,
    VELL_OP_QUERY_NEIGHBOR = 0x00D0,
    VELL_OP_AP_209 = 0x00D1,
    VELL_OP_VLAN_CFG = 0x00D2,
    VELL_OP_ASV_CFG = 0x00D3,
    VELL_OP_SNMP_CFG = 0x00D4,
    VELL_OP_ASV_USR_MAC_CFG = 0x00D5,
    VELL_OP_ASV_USR_MAC_GET = 0x00D6,
    VELL_OP_GET_PORT_NUMBER = 0x00D7,
    VELL_OP_AP_216 = 0x00D8,
    VELL_OP_SNMP_GET = 0x00DA,
    VELL_OP_ASV_GET = 0x00DB,
    VELL_OP_VLAN_GET = 0x00DC,
    VELL_OP_VELL_INFO = 0x00E0,
    VELL_OP_SET_IPV4_ADDR = 0x00E1,
    VELL_OP_SET_DEVICE_INFO = 0x00E3,
    VELL_OP_GET_DEVICE_DATE_TIME = 0x00E4,
    VELL_OP_SET_DEVICE_DATE_TIME = 0x00E5,
    VELL_OP_UPGRADE_FW = 0x0100,
    VELL_OP_UPGRADE_CFG_BACKUP = 0x0101,
    VELL_OP_UPGRADE_CFG_RESTORE = 0x0102,
    VELL_OP_REBOOT = 0x0103,
    VELL_OP_DEVICE_ALERT_INFO = 0x0200,
};

const vell_op_entry *vell_proto_query_op_info(uint16_t opcode);
int vell_proto_check_op_enable(uint16_t opcode);
int vell_proto_check_op_authen(uint16_t opcode);
int vell_proto_process_message(vell_msg *msg);

// Credentials: a 64-byte Base64 user-name field and a 64-byte password field.
constexpr int VELL_CRED_FIELD_LEN = 64;
constexpr int VELL_CRED_LEN = 2 * VELL_CRED_FIELD_LEN;

int vell_proto_query_user_info(vell_if *intf, vell_user *user);
int vell_proto_verify_authen(vell_if *intf, const char *user_field, const char *pass_field);
int vell_proto_query_user_type(vell_if *intf, const char *user_field, const char *pass_field);

// The authentication rule of the handlers. length_ok tells whether the body
// has the length the operation requires. Returns the ret to answer with:
// 0 to go on (the operation's data start at *data_off), 1 for a bad request
// of an operation without authentication, 2 when authentication failed.
int vell_proto_check_request(vell_if *intf, const vell_header &hdr, const vell_body &body, bool length_ok,
                             int *data_off);

// Every operation handler has the shape
//     int vell_proto_NAME(vell_if *intf, vell_header *hdr, vell_msg *msg);
// and is defined with its name at the start of a line, so that
// grep -n '^vell_proto_reboot' finds it.
