// The request fields that carry a secret, and the hex dump that masks them.
#include "vell_ops.h"

#include <cstdio>

namespace vell_client {

namespace {

// Must equal the length that with_creds() gives the credentials field, or the masks and the bodies
// drift apart.
constexpr size_t kCredLen = 128;
constexpr size_t kSnmpEntry = 33; // kind byte, 32-byte name

// Two literal idents count as requests besides the named ones, so datagrams under them are masked
// in the same way.
bool is_request_ident(uint16_t ident)
{
    return ident == kIdentRequest || ident == kIdentRequest6 || ident == 0xFDDD || ident == 0x0DDD;
}

} // namespace

// Offsets count from the start of the body, not of the datagram, and an opcode may have several
// rows. For kSnmpCfg the credentials end at 127 and byte 128 is the agent state, so the two
// 32-byte communities cover 129 to 192 and the views after them stay readable.
const std::vector<secret_field> &secret_fields()
{
    static const std::vector<secret_field> fields = {
        {op::kSetBasicInfo, 0, kCredLen},
        {op::kUserVerify, 0, kCredLen},
        {op::kChangeIdPsw, 0, kCredLen},
        {op::kChangeIdPsw, 128, 128}, // the new user name and password
        {op::kSupportedOps, 0, kCredLen}, // protocol version 1 carried credentials
        {op::kSnmpCfg, 0, kCredLen},
        {op::kSnmpCfg, 129, 64}, // read-only and read-write communities
        {op::kUpgradeFw, 0, kCredLen},
        {op::kCfgBackup, 0, kCredLen},
        {op::kCfgRestore, 0, kCredLen},
        {op::kReboot, 0, kCredLen},
        {op::kGetSysTime, 0, kCredLen},
        {op::kSetSysTime, 0, kCredLen},
        {op::kVlanCfg, 0, kCredLen},
        {op::kAsvCfg, 0, kCredLen},
        {op::kAsvMacCfg, 0, kCredLen},
        {0x00D1, 0, kCredLen}, // access-point operation
        {op::kReset, 0, kCredLen},
        {op::kFactoryReset, 0, kCredLen},
        {op::kSetIpv4, 0, kCredLen},
        {op::kSetDeviceInfo, 0, kCredLen},
        {op::kSetDeviceTime, 0, kCredLen},
    };
    return fields;
}

std::vector<bool> secret_bytes(const uint8_t *data, size_t len)
{
    std::vector<bool> secret(len, false);
    if (!data || len < 22)
        return secret;
    const uint16_t ident = le16(data);
    const uint16_t opcode = le16(data + 4);
    // The ident decides the header length: 0x0DDD means 34 bytes and 0xFDDD means 22.
    const size_t body = ident < 0x1000 ? 34 : 22;
    if (len < body)
        return secret;
    // Stops at len, so a field cut short by the end of the datagram is still masked as far as it
    // goes.
    auto mark = [&](size_t off, size_t n) {
        for (size_t i = body + off; i < body + off + n && i < len; i++)
            secret[i] = true;
    };
    if (is_request_ident(ident)) {
        for (const auto &f : secret_fields())
            if (f.opcode == opcode)
                mark(f.offset, f.length);
    } else if ((ident == kIdentReply || ident == kIdentReply6) && opcode == op::kSnmpGet) {
        // Communities (kinds 1 and 2) are secrets, views are not.
        for (size_t off = 1; off + kSnmpEntry <= len - body; off += kSnmpEntry) {
            // Offset 0 of the body is the agent state, so the first kind byte is at 1 and its name
            // at 2 to 33. A kind outside 1 to 4 means the entries are over.
            const uint8_t kind = data[body + off];
            if (kind == 1 || kind == 2)
                mark(off + 1, kSnmpEntry - 1);
            else if (kind != 3 && kind != 4)
                break;
        }
    }
    return secret;
}

std::string hex_dump(const uint8_t *data, size_t len)
{
    const auto secret = secret_bytes(data, len);
    std::string out;
    out.reserve(len * 3 + len / 16 + 1);
    char hex[4];
    for (size_t i = 0; i < len; i++) {
        if (secret[i]) {
            // As wide as a printed byte, so the columns stay aligned.
            out += "** ";
        } else {
            std::snprintf(hex, sizeof(hex), "%02X ", data[i]);
            out += hex;
        }
        // Ends a line after 16 bytes and after the last byte, with a single line break when both
        // fall together.
        if (i % 16 == 15 || i + 1 == len)
            out += '\n';
    }
    return out;
}

} // namespace vell_client
