// Operation names, text forms of addresses, what counts as the reply to a
// request, and the execution status, text result and refusal reasons that
// replies of every family share.
#include "vell_ops.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace vell_client {

// Looks the opcode up in a fixed table and falls back to its hex number, so a caller gets
// printable text for an unknown opcode too.
std::string op_name(uint16_t opcode)
{
    // Built on the first call and only read after that. The two literal keys at the end have no op
    // constant here and share one text, so the name alone does not tell them apart.
    static const std::map<uint16_t, const char *> names = {
        {op::kReport, "general report"},
        {op::kDiscovery, "discovery"},
        {op::kSetBasicInfo, "set basic info"},
        {op::kUserVerify, "user verify"},
        {op::kChangeIdPsw, "change id and password"},
        {op::kSupportedOps, "query supported operations"},
        {op::kReset, "reset"},
        {op::kFactoryReset, "factory reset"},
        {op::kGetSysTime, "get system date and time"},
        {op::kSetSysTime, "set system date and time"},
        {op::kNeighbors, "query neighbor info"},
        {op::kVlanCfg, "VLAN configure"},
        {op::kAsvCfg, "surveillance VLAN configure"},
        {op::kSnmpCfg, "SNMP configure"},
        {op::kAsvMacCfg, "surveillance VLAN user MAC configure"},
        {op::kAsvMacGet, "surveillance VLAN user MAC get"},
        {op::kPortNumber, "get port number"},
        {op::kSnmpGet, "SNMP get"},
        {op::kAsvGet, "surveillance VLAN get"},
        {op::kVlanGet, "VLAN get"},
        {op::kProtocolInfo, "protocol info"},
        {op::kSetIpv4, "set IPv4 address"},
        {op::kSetDeviceInfo, "set device info"},
        {op::kGetDeviceTime, "get device date and time"},
        {op::kSetDeviceTime, "set device date and time"},
        {op::kUpgradeFw, "firmware upgrade"},
        {op::kCfgBackup, "configuration backup"},
        {op::kCfgRestore, "configuration restore"},
        {op::kReboot, "reboot"},
        {op::kAlert, "device alert info"},
        {0x00D1, "access-point operation"},
        {0x00D8, "access-point operation"},
    };
    auto it = names.find(opcode);
    if (it != names.end())
        return it->second;
    // The fallback text is 13 characters and a terminator at its longest, as in "opcode 0xFFFF",
    // so it fits.
    char s[32];
    std::snprintf(s, sizeof(s), "opcode 0x%04X", opcode);
    return s;
}

// Every opcode answered with true here also has a row for its first 128 body bytes in
// secret_fields(). Keep the two lists in step: an opcode added only here would have its
// credentials printed in clear by hex_dump().
bool op_needs_credentials(uint16_t opcode)
{
    switch (opcode) {
    case op::kSetBasicInfo:
    case op::kUserVerify:
    case op::kChangeIdPsw:
    case op::kSnmpCfg:
    case op::kUpgradeFw:
    case op::kCfgBackup:
    case op::kCfgRestore:
    case op::kReboot:
    case op::kSetSysTime:
    case op::kVlanCfg:
    case op::kAsvCfg:
    case op::kAsvMacCfg:
    case op::kReset:
    case op::kFactoryReset:
    case op::kSetIpv4:
    case op::kSetDeviceInfo:
    case op::kSetDeviceTime:
        return true;
    // This also takes in kSupportedOps and kGetSysTime, which secret_fields() masks although they
    // need no credentials here.
    default:
        return false;
    }
}

// Reads six bytes from mac, so the caller must have that many. The result is lower case with
// colons, a form parse_mac() takes back.
std::string mac_text(const uint8_t *mac)
{
    char s[18];
    std::snprintf(s, sizeof(s), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return s;
}

// Takes hex digits of either case, with colons or hyphens as separators, even mixed in one
// address. Anything else gives nullopt.
std::optional<mac_t> parse_mac(const std::string &text)
{
    // Six pairs and five separators make 17 characters. With the length fixed here, the indexes
    // used in the loop all lie inside the text.
    if (text.size() != 17)
        return std::nullopt;
    mac_t m{};
    for (size_t i = 0; i < 6; i++) {
        // Pair i starts at 3 * i and its separator follows at 3 * i + 2. The last pair starts at
        // 15 and ends the text at 16, which is why the separator test leaves out i = 5.
        const size_t o = i * 3;
        if (i < 5 && text[o + 2] != ':' && text[o + 2] != '-')
            return std::nullopt;
        // The cast matters because isxdigit() is undefined for negative char values. Testing both
        // characters first also keeps std::stoul from throwing, or from taking a sign or a space
        // as part of the number.
        if (!std::isxdigit(static_cast<unsigned char>(text[o])) ||
            !std::isxdigit(static_cast<unsigned char>(text[o + 1])))
            return std::nullopt;
        m[i] = static_cast<uint8_t>(std::stoul(text.substr(o, 2), nullptr, 16));
    }
    return m;
}

std::string ipv4_text(const uint8_t *p)
{
    // Four numbers of three digits, three dots and the terminator fill exactly 16 bytes.
    char s[16];
    std::snprintf(s, sizeof(s), "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return s;
}

std::optional<ipv4_t> parse_ipv4(const std::string &text)
{
    ipv4_t a{};
    // inet_pton() accepts only the full dotted form of four decimal numbers and writes them in
    // network order, the order in which the request bodies carry them. It returns 1 only on
    // success.
    if (inet_pton(AF_INET, text.c_str(), a.data()) != 1)
        return std::nullopt;
    return a;
}

std::string ipv6_text(const uint8_t *p)
{
    // INET6_ADDRSTRLEN already counts the terminator, so the longest IPv6 text fits.
    char s[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, p, s, sizeof(s));
    return s;
}

// Appends exactly width bytes whatever the length of t, which keeps the fields after it at their
// fixed offsets. With width 5, "abc" becomes its three letters and two zeros. A text of width
// bytes or more is cut to fit and leaves no terminating zero.
void put_text(bytes &out, const std::string &t, size_t width)
{
    size_t n = std::min(t.size(), width);
    out.insert(out.end(), t.begin(), t.begin() + static_cast<long>(n));
    out.insert(out.end(), width - n, 0);
}

// ---- datagrams from an untrusted LAN --------------------------------------

size_t max_datagrams(uint16_t opcode)
{
    // An SNMP answer carries four lists, the communities and views that decode_snmp_part() sorts,
    // and they are spread over several datagrams. Multiplying first divides the total number of
    // names and not each list by itself. Other requests expect a single datagram.
    if (opcode == op::kSnmpGet)
        return 4 * kSnmpNamesPerList / kSnmpNamesPerDatagram;
    return 1;
}

// Gives the sender's IPv4 address without the port.
std::string from_text(const message &m)
{
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &m.from.sin_addr, addr, sizeof(addr));
    return addr;
}

// Returns an empty string when m answers the request, otherwise the reason it does not, worded for
// a log or an error message. The tests go from the form of the datagram to its sender and then to
// its length. Only a datagram that passes them all is changed, by cutting its body to the
// announced length.
std::string reply_mismatch(const header &request, const std::string &expected_from, message &m)
{
    // Comes first because the header fields compared below mean something only when the datagram
    // held a whole header. 22 bytes is the least, and hdr.size() covers a longer header.
    if (m.raw.size() < 22 || m.raw.size() < m.hdr.size())
        return "not a datagram of the protocol";
    // IPv4 and IPv6 requests are answered under different idents, so the expected one follows from
    // the request.
    const uint16_t ident = request.v6() ? kIdentReply6 : kIdentReply;
    char why[96];
    if (m.hdr.ident != ident) {
        std::snprintf(why, sizeof(why), "ident %04X, not a reply (%04X)", m.hdr.ident, ident);
        return why;
    }
    // The sequence number tells this answer from a late one to an earlier request, and the opcode
    // ties it to the operation asked for.
    if (m.hdr.seq != request.seq || m.hdr.opcode != request.opcode) {
        std::snprintf(why, sizeof(why), "seq %u opcode 0x%04X, not %u 0x%04X", m.hdr.seq, m.hdr.opcode, request.seq,
                      request.opcode);
        return why;
    }
    // A request sent to kMacAll names no single device, so a reply from any MAC is accepted for
    // it.
    if (request.mac != kMacAll && m.hdr.mac != request.mac)
        return "from MAC " + mac_text(m.hdr.mac.data()) + ", not " + mac_text(request.mac.data());
    // An empty expected_from accepts any sender. Otherwise the addresses are compared as text, so
    // the caller must pass the plain dotted form that inet_ntop() prints, without leading zeros.
    if (!expected_from.empty()) {
        const std::string from = from_text(m);
        if (from != expected_from)
            return "from " + from + ", not " + expected_from;
    }
    // Without this test the resize below would lengthen a short body with zeros, and the decoders
    // would read those as values the device had sent.
    if (m.hdr.body_len > m.body.size()) {
        std::snprintf(why, sizeof(why), "body_len %u beyond the %zu body bytes", m.hdr.body_len, m.body.size());
        return why;
    }
    // Drops whatever follows the announced length: body_len 16 with 20 bytes received leaves 16.
    // Decoders that work out a count from the body size, such as decode_snmp_part(), depend on
    // this.
    m.body.resize(m.hdr.body_len);
    return "";
}

// ---- common replies ---------------------------------------------------------

std::optional<exe_status> decode_exe_status(const bytes &body)
{
    // Four 32-bit little-endian numbers take 16 bytes. A longer body is accepted and its tail
    // ignored.
    if (body.size() < 16)
        return std::nullopt;
    exe_status s;
    // The numbers are signed: FF FF FF FF on the wire becomes -1, a value that explain_error()
    // looks for.
    s.error_no = static_cast<int32_t>(le32(body.data()));
    s.op_status = static_cast<int32_t>(le32(body.data() + 4));
    s.wait_timer = static_cast<int32_t>(le32(body.data() + 8));
    s.extension = static_cast<int32_t>(le32(body.data() + 12));
    return s;
}

std::optional<text_result> decode_text_result(const bytes &body)
{
    // One result byte and a text field of 128 bytes. Any nonzero result byte counts as true.
    if (body.size() < 129)
        return std::nullopt;
    return text_result{body[0] != 0, text(body, 1, 128)};
}

// Codes 0 and 2 mean the same for every opcode, code 1 is worded by opcode, and the rest come from
// one table whatever the opcode. So 3301 gives "the port count cannot be read (code 3301)", and 7,
// which is not listed, gives "the operation failed (code 7)".
std::string explain_ret(uint16_t opcode, uint16_t ret)
{
    if (ret == 0)
        return "success";
    if (ret == 2)
        return "authentication failed (code 2)";
    std::string why;
    if (ret == 1) {
        switch (opcode) {
        case op::kSnmpGet: why = "the SNMP settings cannot be read"; break;
        case op::kVlanGet: why = "the VLAN settings cannot be read"; break;
        case op::kAlert: why = "the alert text cannot be read"; break;
        case op::kProtocolInfo: why = "the protocol version cannot be read"; break;
        case op::kUserVerify: why = "the account has neither the administrator nor the user level"; break;
        case op::kSupportedOps:
        case op::kGetSysTime:
        case op::kGetDeviceTime: why = "the device did not take the request (a body of the wrong length)"; break;
        case op::kUpgradeFw:
        case op::kCfgBackup:
        case op::kCfgRestore: why = "the device refused the transfer"; break;
        default: why = "the operation failed"; break;
        }
    } else {
        static const std::map<uint16_t, const char *> codes = {
            {3113, "the surveillance VLAN ID cannot be read"},
            {3115, "the surveillance VLAN priority cannot be read"},
            {3117, "the surveillance VLAN state cannot be read"},
            {3119, "the surveillance VLAN port list type cannot be read"},
            {3121, "the surveillance VLAN port list cannot be read"},
            {3201, "the user-defined MAC table cannot be read"},
            {3301, "the port count cannot be read"},
        };
        auto it = codes.find(ret);
        why = it != codes.end() ? it->second : "the operation failed";
    }
    return why + " (code " + std::to_string(ret) + ")";
}

// The opcode is chosen before the number because families reuse small numbers: 1 is the system
// name for kSetBasicInfo and has no meaning of its own for kVlanCfg. A branch that does not know
// the number leaves why empty, and the general wording at the end takes over.
std::string explain_error(uint16_t opcode, int32_t e)
{
    std::string why;
    switch (opcode) {
    case op::kChangeIdPsw:
        switch (e) {
        case 1002: why = "the new user name is longer than 64 characters"; break;
        case 1003: why = "the new user name is empty"; break;
        case 1012: why = "the new password is longer than 64 characters"; break;
        case 1013: why = "the new password is empty"; break;
        // Only the low 16 bits are shown as the platform error, read as signed. For 65535 the text
        // says "platform error -1" and still ends in "(error 65535)".
        default:
            why = "the device refused the new account (platform error " + std::to_string(static_cast<int16_t>(e)) + ")";
        }
        break;
    case op::kSetSysTime:
    case op::kSetDeviceTime:
        switch (e) {
        case 101: why = "the date and time were refused"; break;
        case 102: why = "the time zone was refused"; break;
        case 103: why = "the daylight saving settings were refused"; break;
        case 104: why = "the NTP setting was refused"; break;
        case 105: why = "the NTP server was refused"; break;
        default: break;
        }
        break;
    case op::kSetBasicInfo:
        switch (e) {
        case 1: why = "the system name was refused"; break;
        case 2: why = "the IPv4 address was refused"; break;
        case 3: why = "the web service port was refused"; break;
        case 4: why = "the subnet mask was refused"; break;
        case 5: why = "the default gateway was refused"; break;
        case 6: why = "the primary DNS server was refused"; break;
        case 7: why = "the secondary DNS server was refused"; break;
        case 8: why = "the DHCP setting was refused"; break;
        default: break;
        }
        break;
    case op::kSnmpCfg:
        switch (e) {
        // The agent state and the communities fail without a number of
        // their own; a community the agent does not take (more than 20
        // characters, or characters it refuses) ends here.
        case 0: why = "the device refused the agent state or a community name"; break;
        case -1: why = "the SNMP agent refused the setting"; break;
        case -5: why = "the view table is full"; break;
        case 2001: why = "the view name is empty"; break;
        default: break;
        }
        break;
    case op::kVlanCfg:
        switch (e) {
        case 3002: why = "the VLAN name was refused"; break;
        case 3003: why = "the VLAN name is too long"; break;
        case 3004: why = "the VLAN ID was refused"; break;
        case 3006: why = "the tagged port list type was refused"; break;
        case 3008: why = "the tagged port list was refused"; break;
        case 3010: why = "the untagged port list type was refused"; break;
        case 3012: why = "the untagged port list was refused"; break;
        case 3014: why = "the VLAN could not be filed"; break;
        default: break;
        }
        break;
    case op::kAsvCfg:
        switch (e) {
        case 3102: why = "the surveillance VLAN ID was refused (it must be a configured VLAN)"; break;
        case 3104: why = "the surveillance VLAN priority was refused"; break;
        case 3106: why = "the surveillance VLAN state was refused"; break;
        case 3108: why = "the port list type was refused"; break;
        case 3110: why = "the port list was refused"; break;
        case 3112:
        case 3202: why = "the switch refused the surveillance VLAN settings"; break;
        default: break;
        }
        break;
    case op::kReboot:
    case op::kReset:
    case op::kFactoryReset:
        // Zero gets a wording of its own here. Another number falls through to the general refusal
        // text.
        if (e == 0)
            why = "the device could not schedule or start the restart";
        break;
    case op::kAsvMacCfg:
        if (e == 3201)
            why = "the MAC table refused the command (duplicate or unknown address, full table or bad type)";
        break;
    default:
        break;
    }
    // Reached with why empty for unlisted opcodes and unlisted numbers. Error 9 for kReboot, for
    // example, gives "the device refused the operation (error 9)".
    if (why.empty())
        why = e == 0 ? "the device reports a failure without an error number" : "the device refused the operation";
    return why + " (error " + std::to_string(e) + ")";
}

} // namespace vell_client
