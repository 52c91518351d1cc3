/*
 * Turns operations of the management protocol into request bodies and reply bodies into
 * structures, and does no network input or output. The body builders start from a 128-byte
 * credentials block and append fields in wire order, so the order of the push and put calls is the
 * format. Decoders with fixed offsets check the length once and then read without further checks.
 * A reply should go through reply_mismatch() first, which ties it to its request and trims the
 * body to its declared length, because some decoders depend on the exact size. The rest turns
 * codes, port lists and progress into text for people.
 */
#include "vell_ops.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace vell_client {

namespace {

// VLAN IDs and the surveillance VLAN priority travel big-endian, unlike the other integers in
// these bodies, which go through le16 and le32.
uint32_t be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void put_be32(bytes &v, uint32_t x)
{
    for (int i = 3; i >= 0; i--)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Copies N bytes, N coming from the target array, with no bounds check; the caller must have made
// sure that off + N lies inside the body.
template <size_t N> void copy_out(std::array<uint8_t, N> &to, const bytes &b, size_t off)
{
    std::memcpy(to.data(), b.data() + off, N);
}

template <size_t N> void put(bytes &v, const std::array<uint8_t, N> &a)
{
    v.insert(v.end(), a.begin(), a.end());
}

// Forces the block to exactly 128 bytes, padding a short one with zeros and cutting a long one, so
// that the fields after it land on their fixed offsets. Empty creds give 128 zeros.
bytes with_creds(const bytes &creds)
{
    bytes b = creds;
    b.resize(128, 0);
    return b;
}

// The DST block: years little-endian, the rest single bytes.
dst_settings read_dst(const bytes &b, size_t off, uint8_t state)
{
    dst_settings d;
    d.state = state;
    const uint8_t *p = b.data() + off;
    d.start_year = le16(p);
    d.start_month = p[2], d.start_day = p[3], d.start_hour = p[4], d.start_minute = p[5];
    d.end_year = le16(p + 6);
    d.end_month = p[8], d.end_day = p[9], d.end_hour = p[10], d.end_minute = p[11];
    d.offset = p[12];
    return d;
}

// Writes the same 13 bytes that read_dst() reads; the two must change together. The state is left
// out, and callers place it elsewhere in the body.
void put_dst_block(bytes &v, const dst_settings &d)
{
    put_le16(v, d.start_year);
    v.insert(v.end(), {d.start_month, d.start_day, d.start_hour, d.start_minute});
    put_le16(v, d.end_year);
    v.insert(v.end(), {d.end_month, d.end_day, d.end_hour, d.end_minute, d.offset});
}

} // namespace

std::string op_name(uint16_t opcode)
{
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
    // An opcode outside the table still gets a usable name: 0x1234 becomes "opcode 0x1234".
    char s[32];
    std::snprintf(s, sizeof(s), "opcode 0x%04X", opcode);
    return s;
}

// Opcodes not listed, unknown ones included, answer false. secret_fields() covers more opcodes
// than this, since it also masks fields that may hold credentials without being required.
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
    default:
        return false;
    }
}

std::string mac_text(const uint8_t *mac)
{
    // Six pairs of digits and five colons make 17 characters, plus the terminating NUL.
    char s[18];
    std::snprintf(s, sizeof(s), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return s;
}

// Takes exactly 17 characters with ':' or '-' after each of the first five pairs; the two
// separators may be mixed, and digits may be in either case.
std::optional<mac_t> parse_mac(const std::string &text)
{
    if (text.size() != 17)
        return std::nullopt;
    mac_t m{};
    for (size_t i = 0; i < 6; i++) {
        const size_t o = i * 3;
        if (i < 5 && text[o + 2] != ':' && text[o + 2] != '-')
            return std::nullopt;
        // Checking both digits first means std::stoul below cannot throw or accept a sign or a
        // blank. The casts matter because isxdigit is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(text[o])) ||
            !std::isxdigit(static_cast<unsigned char>(text[o + 1])))
            return std::nullopt;
        m[i] = static_cast<uint8_t>(std::stoul(text.substr(o, 2), nullptr, 16));
    }
    return m;
}

std::string ipv4_text(const uint8_t *p)
{
    char s[16];
    std::snprintf(s, sizeof(s), "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return s;
}

std::optional<ipv4_t> parse_ipv4(const std::string &text)
{
    ipv4_t a{};
    // inet_pton leaves the four bytes in network order, which is the order put() copies to the
    // wire and ipv4_text() prints.
    if (inet_pton(AF_INET, text.c_str(), a.data()) != 1)
        return std::nullopt;
    return a;
}

std::string ipv6_text(const uint8_t *p)
{
    char s[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, p, s, sizeof(s));
    return s;
}

// Appends exactly width bytes whatever the length of t, so later fields keep their offsets. Longer
// text is cut without notice, and text that fills the field has no NUL after it.
void put_text(bytes &out, const std::string &t, size_t width)
{
    size_t n = std::min(t.size(), width);
    out.insert(out.end(), t.begin(), t.begin() + static_cast<long>(n));
    out.insert(out.end(), width - n, 0);
}

// ---- datagrams from an untrusted LAN --------------------------------------

namespace {

constexpr size_t kCredLen = 128;
constexpr size_t kSnmpEntry = 33; // kind byte, 32-byte name

// Four idents count as requests for masking, two of them beyond the named constants, so dumps of
// those forms hide their credentials as well.
bool is_request_ident(uint16_t ident)
{
    return ident == kIdentRequest || ident == kIdentRequest6 || ident == 0xFDDD || ident == 0x0DDD;
}

} // namespace

// Offsets count from the start of the body, not of the datagram. An opcode may have several
// entries, and secret_bytes() applies each one. A new request that carries credentials or other
// secrets needs its entry here, or hex_dump() prints them in clear.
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

// Works on the raw datagram, before any decoding, so that even one that is later rejected is
// masked in a dump. The result has one flag per byte; data too short for its header has no flag
// set.
std::vector<bool> secret_bytes(const uint8_t *data, size_t len)
{
    std::vector<bool> secret(len, false);
    if (!data || len < 22)
        return secret;
    const uint16_t ident = le16(data);
    const uint16_t opcode = le16(data + 4);
    // Idents below 0x1000 have the 34-byte header, the same rule as header::v6().
    const size_t body = ident < 0x1000 ? 34 : 22;
    if (len < body)
        return secret;
    // The mark stops at the end of the data, so a truncated request is masked as far as it goes
    // and nothing is written past the vector.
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
            const uint8_t kind = data[body + off];
            if (kind == 1 || kind == 2)
                mark(off + 1, kSnmpEntry - 1);
            else if (kind != 3 && kind != 4)
                break;
        }
    }
    return secret;
}

// A masked byte takes the same three columns as a printed one, so positions in the dump still
// match offsets. A line break follows each 16 bytes and the last byte, once only when the two
// coincide; no data gives an empty string.
std::string hex_dump(const uint8_t *data, size_t len)
{
    const auto secret = secret_bytes(data, len);
    std::string out;
    out.reserve(len * 3 + len / 16 + 1);
    char hex[4];
    for (size_t i = 0; i < len; i++) {
        if (secret[i]) {
            out += "** ";
        } else {
            std::snprintf(hex, sizeof(hex), "%02X ", data[i]);
            out += hex;
        }
        if (i % 16 == 15 || i + 1 == len)
            out += '\n';
    }
    return out;
}

// How many datagrams one answer may take. An SNMP listing can hold four lists, read-only and
// read-write communities and views, spread over several datagrams; the other operations answer in
// one.
size_t max_datagrams(uint16_t opcode)
{
    if (opcode == op::kSnmpGet)
        return 4 * kSnmpNamesPerList / kSnmpNamesPerDatagram;
    return 1;
}

std::string from_text(const message &m)
{
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &m.from.sin_addr, addr, sizeof(addr));
    return addr;
}

// Returns the reason a message is not the reply to the request, or an empty string when it is. The
// message is changed only on acceptance. An empty expected_from accepts a reply from any address.
std::string reply_mismatch(const header &request, const std::string &expected_from, message &m)
{
    if (m.raw.size() < 22 || m.raw.size() < m.hdr.size())
        return "not a datagram of the protocol";
    const uint16_t ident = request.v6() ? kIdentReply6 : kIdentReply;
    char why[96];
    if (m.hdr.ident != ident) {
        std::snprintf(why, sizeof(why), "ident %04X, not a reply (%04X)", m.hdr.ident, ident);
        return why;
    }
    if (m.hdr.seq != request.seq || m.hdr.opcode != request.opcode) {
        std::snprintf(why, sizeof(why), "seq %u opcode 0x%04X, not %u 0x%04X", m.hdr.seq, m.hdr.opcode, request.seq,
                      request.opcode);
        return why;
    }
    // A request to the all-ones MAC is meant for every device, so any sender's MAC may answer it;
    // a request to one device accepts only that one.
    if (request.mac != kMacAll && m.hdr.mac != request.mac)
        return "from MAC " + mac_text(m.hdr.mac.data()) + ", not " + mac_text(request.mac.data());
    if (!expected_from.empty()) {
        const std::string from = from_text(m);
        if (from != expected_from)
            return "from " + from + ", not " + expected_from;
    }
    if (m.hdr.body_len > m.body.size()) {
        std::snprintf(why, sizeof(why), "body_len %u beyond the %zu body bytes", m.hdr.body_len, m.body.size());
        return why;
    }
    // Bytes beyond body_len are padding and are cut off here, after the check above has made sure
    // that this can only shrink the body. Decoders that test the exact size, such as
    // decode_snmp_part() and decode_asv(), rely on it.
    m.body.resize(m.hdr.body_len);
    return "";
}

// ---- common replies ---------------------------------------------------------

std::optional<exe_status> decode_exe_status(const bytes &body)
{
    // Four little-endian words are needed; more bytes are allowed and ignored. They are read as
    // signed because explain_error() tells apart negative numbers such as -1 and -5.
    if (body.size() < 16)
        return std::nullopt;
    exe_status s;
    s.error_no = static_cast<int32_t>(le32(body.data()));
    s.op_status = static_cast<int32_t>(le32(body.data() + 4));
    s.wait_timer = static_cast<int32_t>(le32(body.data() + 8));
    s.extension = static_cast<int32_t>(le32(body.data() + 12));
    return s;
}

std::optional<text_result> decode_text_result(const bytes &body)
{
    // One result byte, where any value but 0 means true, then a 128-byte text field.
    if (body.size() < 129)
        return std::nullopt;
    return text_result{body[0] != 0, text(body, 1, 128)};
}

// Codes 0 and 2 mean the same for each opcode, code 1 is worded by opcode, and the larger codes
// are looked up without regard to the opcode. The number is kept in the text for failures, so an
// unlisted code can still be told apart.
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

// The same number means different things under different opcodes, so the opcode is chosen first. A
// case that leaves why empty falls through to the general wording at the end, and the full number
// is appended in each case.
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
        default:
            // Platform errors are shown as signed 16-bit numbers: 65535 reads as platform error
            // -1, while the suffix added at the end still says error 65535.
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
        // Only 0 has a wording of its own here; other numbers get the general refusal below.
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
    if (why.empty())
        why = e == 0 ? "the device reports a failure without an error number" : "the device refused the operation";
    return why + " (error " + std::to_string(e) + ")";
}

// ---- discovery, report ----------------------------------------------------

std::optional<discovery_info> decode_discovery(const bytes &b)
{
    // The one length check for the fixed offsets below. The last byte read is at offset 482, so
    // kDiscoveryBody must not fall below 483.
    if (b.size() < kDiscoveryBody)
        return std::nullopt;
    discovery_info d;
    d.brand = text(b, 0, 64);
    d.product = text(b, 64, 64);
    d.model = text(b, 128, 32);
    d.firmware = text(b, 160, 32);
    d.product_type = le16(b.data() + 192);
    d.hw_spec = le32(b.data() + 194);
    std::memcpy(d.mac.data(), b.data() + 198, 6);
    d.system_name = text(b, 204, 64);
    copy_out(d.ipv4, b, 268);
    // The port fills bytes 272 and 273; byte 274 is passed over, and the DNS flag is at 275.
    d.web_port = le16(b.data() + 272);
    d.customized_dns = b[275];
    copy_out(d.mask, b, 276);
    copy_out(d.gateway, b, 280);
    copy_out(d.dns1, b, 284);
    copy_out(d.dns2, b, 288);
    d.dhcp = b[292];
    d.date_time = text(b, 293, 16);
    d.time_zone = {b[309], b[310]};
    d.dst_in_force = b[311];
    d.category = text(b, 312, 32);
    d.hardware = text(b, 344, 32);
    d.serial = text(b, 376, 32);
    d.interface = text(b, 408, 8);
    copy_out(d.ipv6, b, 416);
    d.prefix6 = b[432];
    copy_out(d.gateway6, b, 433);
    copy_out(d.dns6_1, b, 449);
    copy_out(d.dns6_2, b, 465);
    d.dhcp6 = b[481];
    d.alert = b[482];
    return d;
}

std::optional<report_info> decode_report(const bytes &b)
{
    // The last byte read is at offset 294, so kReportBody has to be at least 295. The fields
    // resemble those of a discovery reply but sit at other offsets, so the two decoders cannot be
    // swapped.
    if (b.size() < kReportBody)
        return std::nullopt;
    report_info r;
    r.product = text(b, 0, 64);
    r.category = text(b, 64, 32);
    r.firmware = text(b, 96, 32);
    std::memcpy(r.mac.data(), b.data() + 128, 6);
    r.hardware = text(b, 134, 32);
    r.serial = text(b, 166, 32);
    r.system_name = text(b, 198, 64);
    copy_out(r.ipv4, b, 262);
    copy_out(r.mask, b, 266);
    r.interface = text(b, 270, 8);
    copy_out(r.ipv6, b, 278);
    r.prefix6 = b[294];
    return r;
}

// ---- identity, addressing, accounts --------------------------------------

bytes body_set_ipv4(const bytes &creds, bool dhcp, const ipv4_t &ip, const ipv4_t &mask, const ipv4_t &gateway)
{
    bytes b = with_creds(creds);
    b.push_back(0);
    b.push_back(dhcp ? 1 : 0);
    put(b, ip);
    put(b, mask);
    put(b, gateway);
    return b;
}

// Selector 1, the customized flag and two addresses: 138 bytes. Both addresses are written even
// when customized is false, so the length does not vary.
bytes body_set_dns(const bytes &creds, bool customized, const ipv4_t &primary, const ipv4_t &secondary)
{
    bytes b = with_creds(creds);
    b.push_back(1);
    b.push_back(customized ? 1 : 0);
    put(b, primary);
    put(b, secondary);
    return b;
}

// Selector 0 and a 64-byte name, 193 bytes in all; a longer name is cut by put_text(), so a caller
// that wants to refuse it must check before.
bytes body_set_name(const bytes &creds, const std::string &name)
{
    bytes b = with_creds(creds);
    b.push_back(0);
    put_text(b, name, 64);
    return b;
}

// Selector 1, then the port in little-endian order, which makes 131 bytes.
bytes body_set_web_port(const bytes &creds, uint16_t port)
{
    bytes b = with_creds(creds);
    b.push_back(1);
    put_le16(b, port);
    return b;
}

// The new account goes into two 64-byte Base64 fields after the current credentials.
std::optional<bytes> body_change_account(const bytes &creds, const std::string &user, const std::string &password)
{
    const std::string u = base64(user), p = base64(password);
    // The limit applies to the encoded text: 48 bytes encode to 64 characters and just fit, 49
    // encode to 68 and are refused. Refusing matters because put_text() would cut the text and set
    // a password the user did not type.
    if (user.empty() || password.empty() || u.size() > 64 || p.size() > 64)
        return std::nullopt;
    bytes b = with_creds(creds);
    put_text(b, u, 64);
    put_text(b, p, 64);
    return b;
}

std::optional<uint32_t> decode_level(const bytes &body)
{
    if (body.size() < 4)
        return std::nullopt;
    return le32(body.data());
}

// ---- capability and info queries ------------------------------------------

std::vector<uint16_t> decode_supported_ops(const bytes &body)
{
    std::vector<uint16_t> ops;
    for (size_t o = 0; o + 2 <= body.size(); o += 2) {
        uint16_t x = le16(body.data() + o);
        if (x == 0)
            break;
        ops.push_back(x);
    }
    return ops;
}

std::string decode_alert(const bytes &body)
{
    return text(body, 0, 128);
}

std::string decode_protocol_info(const bytes &body)
{
    return text(body, 0, 16);
}

// ---- date and time ---------------------------------------------------------

std::string ntp_server::text() const
{
    if (format == 1)
        return ipv4_text(data.data());
    if (format == 2)
        return ipv6_text(data.data());
    std::string s(reinterpret_cast<const char *>(data.data()), data.size());
    // A name that fills the whole field has no NUL; find then returns npos, and substr keeps all
    // of it.
    return s.substr(0, s.find('\0'));
}

// Only dotted IPv4 text is stored as binary. Other text, an IPv6 literal included, goes in as
// characters with format 0, cut to 64 bytes.
ntp_server ntp_server::from_text(const std::string &server)
{
    ntp_server n;
    if (auto a = parse_ipv4(server)) {
        n.format = 1;
        std::copy(a->begin(), a->end(), n.data.begin());
    } else {
        n.format = 0;
        std::memcpy(n.data.data(), server.data(), std::min<size_t>(server.size(), 64));
    }
    return n;
}

// The request carries a field the size of the credentials, filled with zeros, so the length is
// right without an account being sent.
bytes body_get_sys_time()
{
    return bytes(128, 0);
}

// Offsets follow from the field widths: NTP data at 20 to 83, the DST block at 84 to 96, then
// format and support flag at 97 and 98. Byte 99 is required but not read.
std::optional<sys_time> decode_sys_time(const bytes &b)
{
    if (b.size() < 100)
        return std::nullopt;
    sys_time t;
    t.date_time = text(b, 0, 16);
    t.zone = {b[16], b[17]};
    t.dst_in_force = b[18];
    t.ntp_enable = b[19];
    std::memcpy(t.ntp.data.data(), b.data() + 20, 64);
    // The reply says only whether DST is in force, not how it is configured, so the state is set
    // to 0.
    t.dst = read_dst(b, 84, 0);
    t.ntp.format = b[97];
    t.ntp_support = b[98];
    return t;
}

// After the credentials this has the 100-byte layout that decode_sys_time() reads, except that
// byte 18 carries dst.state and bytes 98 and 99 are zero. Settings that were just decoded have
// dst.state 0, so a caller who sends them back must set the state first. The whole body is 228
// bytes.
bytes body_set_sys_time(const bytes &creds, const sys_time &t)
{
    bytes b = with_creds(creds);
    put_text(b, t.date_time, 16);
    b.push_back(t.zone[0]);
    b.push_back(t.zone[1]);
    b.push_back(t.dst.state);
    b.push_back(t.ntp_enable);
    put(b, t.ntp.data);
    put_dst_block(b, t.dst);
    b.push_back(t.ntp.format);
    b.insert(b.end(), 2, 0);
    return b;
}

// Sign, hours and minutes, with sign byte 0 for east of GMT and 1 otherwise: 330 gives {0, 5, 30}
// and -210 gives {1, 3, 30}. Zero gives {1, 0, 0}, which gmt_minutes() reads back as 0.
std::array<uint8_t, 3> gmt_bytes(int minutes)
{
    const int m = minutes < 0 ? -minutes : minutes;
    return {static_cast<uint8_t>(minutes > 0 ? 0 : 1), static_cast<uint8_t>(m / 60), static_cast<uint8_t>(m % 60)};
}

// Inverse of gmt_bytes(). The sign covers the whole sum, so {1, 3, 30} is -210 and not -150; sign
// bytes other than 1 count as positive.
int gmt_minutes(const uint8_t *p)
{
    const int m = p[1] * 60 + p[2];
    return p[0] == 1 ? -m : m;
}

// Unlike decode_sys_time(), the NTP format comes before the server data here, and the offset from
// GMT takes the three bytes at 18 to 20. Byte 91 and those after the DST block, 105 to 124, are
// required but not read.
std::optional<device_time> decode_device_time(const bytes &b)
{
    if (b.size() < 125)
        return std::nullopt;
    device_time t;
    t.date_time = text(b, 0, 16);
    t.zone_format = {b[16], b[17]};
    t.gmt_minutes = gmt_minutes(b.data() + 18);
    t.zone_id = le16(b.data() + 21);
    t.ntp_enable = b[23];
    t.ntp.format = b[24];
    std::memcpy(t.ntp.data.data(), b.data() + 25, 64);
    t.ntp_support = b[89];
    t.dst_in_force = b[90];
    t.dst = read_dst(b, 92, 0);
    return t;
}

// Selector 0 sets the clock, where body_set_device_dst() uses 1. The server and the date are both
// written whatever ntp_on says, so the body is 217 bytes in either case.
bytes body_set_device_clock(const bytes &creds, bool ntp_on, const ntp_server &ntp, const std::string &date_time,
                            uint8_t zone_format, int gmt, uint16_t zone_id)
{
    bytes b = with_creds(creds);
    b.push_back(0);
    b.push_back(ntp_on ? 1 : 0);
    b.push_back(ntp.format);
    put(b, ntp.data);
    put_text(b, date_time, 16);
    b.push_back(zone_format);
    put(b, gmt_bytes(gmt));
    put_le16(b, zone_id);
    return b;
}

bytes body_set_device_dst(const bytes &creds, const dst_settings &dst)
{
    bytes b = with_creds(creds);
    b.push_back(1);
    b.push_back(dst.state);
    b.push_back(0);
    put_dst_block(b, dst);
    // The 20 zero bytes fill the space that follows the DST block, the same width as in the reply,
    // and bring the body to 164 bytes.
    b.insert(b.end(), 20, 0);
    return b;
}

// ---- SNMP ------------------------------------------------------------------

bool decode_snmp_part(const bytes &b, snmp_settings &into, bool &more)
{
    // A part is one state byte, n entries of 33 bytes and a 4-byte trailer. With two entries it is
    // 71 bytes: (71 - 5) / 33 = 2 with nothing left over. Five bytes alone are a valid part
    // without names.
    if (b.size() < 5 || (b.size() - 5) % 33 != 0)
        return false;
    const size_t n = (b.size() - 5) / 33;
    if (n > kSnmpNamesPerDatagram)
        return false;
    for (size_t j = 0; j < n; j++)
        if (b[1 + 33 * j] < 1 || b[1 + 33 * j] > 4)
            return false; // nothing taken from a datagram that does not decode
    into.global_state = b[0];
    for (size_t j = 0; j < n; j++) {
        const size_t o = 1 + 33 * j;
        std::string name = text(b, o + 1, 32);
        switch (b[o]) {
        case 1: into.ro_communities.push_back(name); break;
        case 2: into.rw_communities.push_back(name); break;
        case 3: into.ro_views.push_back(name); break;
        default: into.rw_views.push_back(name); break;
        }
    }
    // The last two bytes of the trailer tell whether more follows, and both must be 0xFF; with two
    // entries they are bytes 69 and 70.
    more = b[3 + 33 * n] == 0xFF && b[4 + 33 * n] == 0xFF;
    return true;
}

bytes body_snmp_cfg(const bytes &creds, uint8_t global_state, const std::string &ro_community,
                    const std::string &rw_community, const std::string &ro_view, const std::string &rw_view)
{
    bytes b = with_creds(creds);
    b.push_back(global_state);
    // The order is part of the format, and secret_fields() depends on it too: with the communities
    // first they fall on body bytes 129 to 192, the range that is masked in dumps.
    for (auto *s : {&ro_community, &rw_community, &ro_view, &rw_view})
        put_text(b, *s, 32);
    return b;
}

// ---- reboot, reset, factory reset -----------------------------------------

bytes body_restart(const bytes &creds, uint32_t delay_seconds)
{
    bytes b = with_creds(creds);
    put_le32(b, delay_seconds);
    return b;
}

std::string duration_text(std::chrono::milliseconds d)
{
    // Negative durations are shown as 0, so a bad value cannot produce a sign inside the fraction.
    const long long ms = d.count() < 0 ? 0 : static_cast<long long>(d.count());
    std::string t = std::to_string(ms / 1000);
    if (ms % 1000) {
        char frac[8];
        std::snprintf(frac, sizeof(frac), ".%03lld", ms % 1000);
        std::string f = frac;
        // Trailing zeros go, leading ones stay: 1500 ms becomes "1.5 s" and 1050 ms "1.05 s". The
        // loop stops in time because the fraction is not zero here.
        while (f.back() == '0')
            f.pop_back();
        t += f;
    }
    return t + " s";
}

// A delay of 0 reads as "now". The wait timer is signed, as in exe_status, and is mentioned only
// when positive.
std::string restart_text(uint16_t opcode, uint32_t delay_seconds, int32_t wait_ms)
{
    std::string t = op_name(opcode) + (delay_seconds ? " in " + std::to_string(delay_seconds) + " s" : " now");
    if (wait_ms > 0)
        t += " (the device's wait timer: " + duration_text(std::chrono::milliseconds(wait_ms)) + ")";
    return t;
}

// ---- transfers -------------------------------------------------------------

bytes body_transfer_start(const bytes &creds, const ipv4_t &server, const std::string &file)
{
    bytes b = with_creds(creds);
    b.insert(b.end(), {1, 1, 1}); // parameter configure, TFTP, IPv4
    put(b, server);
    put_text(b, file, 128);
    return b;
}

bytes body_transfer_status(const bytes &creds)
{
    bytes b = with_creds(creds);
    b.push_back(2);
    return b;
}

std::optional<transfer_reply> decode_transfer(const bytes &body)
{
    if (body.size() < 130)
        return std::nullopt;
    return transfer_reply{body[0], body[1], text(body, 2, 128)};
}

const char *transfer_state_text(transfer_state s, bool upload)
{
    switch (s) {
    case transfer_state::starting: return "starting";
    case transfer_state::running: return upload ? "uploading" : "downloading";
    case transfer_state::installing: return "installing";
    case transfer_state::done: return "done";
    case transfer_state::failed: return "failed";
    }
    // Reached only by a value outside the enumeration; without a default label the compiler can
    // still warn about a state that was added and not handled.
    return "?";
}

// An unknown code gives nullopt rather than a guess, so the caller can tell it from a transfer
// that failed.
std::optional<transfer_state> transfer_state_of(uint8_t code)
{
    switch (code) {
    case 0xFF: return transfer_state::starting;
    case 0: return transfer_state::done;
    case 1: return transfer_state::failed;
    case 2: return transfer_state::running;
    case 3: return transfer_state::installing;
    default: return std::nullopt;
    }
}

namespace {

// Minutes are not folded into hours: 75 s gives "1:15" and 3700 s gives "61:40".
std::string elapsed_text(std::chrono::milliseconds e)
{
    const long s = static_cast<long>(e.count() / 1000);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%ld:%02ld", s / 60, s % 60);
    return buf;
}

} // namespace

// Returns the text to print and prints nothing itself. On a terminal each call redraws one line;
// elsewhere a full line comes out only when the state changes, so frequent polling does not fill a
// log.
std::string transfer_progress::update(transfer_state s, const std::string &msg, std::chrono::milliseconds elapsed)
{
    // This has to be worked out before state is overwritten. The first call has no earlier state
    // and counts as a change.
    const bool changed = !state || *state != s;
    state = s;
    message = msg;
    std::string words = transfer_state_text(s, upload);
    if (s == transfer_state::failed && !msg.empty())
        words += ": " + msg;
    if (!tty)
        return changed ? "[" + elapsed_text(elapsed) + "] " + words + "\n" : "";
    static const char spin[] = {'|', '/', '-', '\\'};
    const char mark = terminal() ? (s == transfer_state::done ? '+' : '!') : spin[ticks++ % 4];
    // Redraw in place; the trailing blanks cover a longer earlier line.
    return std::string("\r") + mark + " " + elapsed_text(elapsed) + " " + words + "\033[K";
}

std::string transfer_progress::finish() const
{
    // update() leaves the cursor on the redrawn line, so a terminal needs a line break before
    // other output. Nothing is due when update() was never called.
    return tty && state ? "\n" : "";
}

// ---- neighbours ------------------------------------------------------------

std::optional<std::vector<neighbor>> decode_neighbors(const bytes &b)
{
    if (b.empty())
        return std::nullopt;
    const size_t count = b[0];
    // Each record is 230 bytes, so two of them need 461 bytes with the count. The check covers the
    // reads in the loop; a count of 0 is valid and gives an empty list, not nullopt.
    if (b.size() < 1 + 230 * count)
        return std::nullopt;
    std::vector<neighbor> out;
    for (size_t i = 0; i < count; i++) {
        const size_t o = 1 + 230 * i;
        neighbor n;
        n.product = text(b, o, 64);
        n.category = text(b, o + 64, 32);
        n.firmware = text(b, o + 96, 32);
        std::memcpy(n.mac.data(), b.data() + o + 128, 6);
        n.system_name = text(b, o + 134, 64);
        copy_out(n.ipv4, b, o + 198);
        copy_out(n.mask, b, o + 202);
        copy_out(n.ipv6, b, o + 206);
        n.interface = text(b, o + 222, 8);
        out.push_back(std::move(n));
    }
    return out;
}

// ---- switch ------------------------------------------------------------------

namespace {

// Byte and bit of logical port p in a bitmap port list.
size_t port_byte(int p)
{
    return static_cast<size_t>(4 * (p / 32) + 3 - ((p % 32) / 8));
}

// Within a byte the lowest port has the highest bit: port 1 is 0x80 and port 8 is 0x01.
uint8_t port_bit(int p)
{
    return static_cast<uint8_t>(0x80 >> (p % 8));
}

// Both offsets are passed in and not checked; the caller must have made sure that the 64 bytes
// from list_off are there.
port_list read_port_list(const bytes &b, size_t type_off, size_t list_off)
{
    port_list l;
    l.type = b[type_off];
    std::memcpy(l.data.data(), b.data() + list_off, 64);
    return l;
}

} // namespace

// Only type 1 is a bitmap; for other types the result is empty, which does not mean that no port
// is set. Of the 64 data bytes the first 8 are used, and the ports come out in ascending order, as
// ports_text() needs.
std::vector<int> port_list::ports() const
{
    std::vector<int> out;
    if (type != 1)
        return out;
    for (int p = 0; p < 64; p++)
        if (data[port_byte(p)] & port_bit(p))
            out.push_back(p + 1);
    return out;
}

std::string port_list::text() const
{
    if (type == 0) {
        std::string s(reinterpret_cast<const char *>(data.data()), data.size());
        return s.substr(0, s.find('\0'));
    }
    if (type != 1)
        return "list of type " + std::to_string(type);
    return ports_text(ports());
}

// Numbers outside 1 to 64 are skipped without notice, and duplicates do no harm because the bits
// are combined with OR. parse_ports() is the place where a bad number is refused.
port_list port_list::from_ports(const std::vector<int> &ports)
{
    port_list l;
    l.type = 1;
    for (int n : ports)
        if (n >= 1 && n <= 64)
            l.data[port_byte(n - 1)] |= port_bit(n - 1);
    return l;
}

// The text is stored as typed with type 0, without parsing, and is cut at 64 bytes.
port_list port_list::from_text(const std::string &t)
{
    port_list l;
    l.type = 0;
    std::memcpy(l.data.data(), t.data(), std::min<size_t>(t.size(), 64));
    return l;
}

// Accepts numbers and ranges separated by commas, and returns them sorted and without duplicates:
// "5,1-3,2" gives 1, 2, 3, 5. Empty text and "none" give an empty list, so the output of
// ports_text() can be read back; nullopt means the text is wrong.
std::optional<std::vector<int>> parse_ports(const std::string &t)
{
    std::set<int> ports;
    if (t.empty() || t == "none")
        return std::vector<int>{};
    size_t pos = 0;
    // The test allows pos to equal the size, so a comma at the end leaves an empty last part,
    // which is then refused instead of ignored.
    while (pos <= t.size()) {
        size_t comma = t.find(',', pos);
        std::string part = t.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        int a = 0, b = 0;
        char extra = 0;
        // The %c catches leftovers: "3-5" converts two items, "3-5x" three, so only a clean range
        // matches. Nothing is left to do in this branch, since a and b are both set.
        if (std::sscanf(part.c_str(), "%d-%d%c", &a, &b, &extra) == 2) {
        } else if (std::sscanf(part.c_str(), "%d%c", &a, &extra) == 1 && part.find('-') == std::string::npos) {
            b = a;
        } else {
            return std::nullopt;
        }
        // With a <= b, checking a against 1 and b against 64 bounds the whole range, which also
        // limits the loop below.
        if (a < 1 || b > 64 || a > b)
            return std::nullopt;
        for (int p = a; p <= b; p++)
            ports.insert(p);
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return std::vector<int>(ports.begin(), ports.end());
}

// Expects ascending ports without duplicates. Neighbours are joined into ranges, so 1, 2, 3, 5
// becomes "1-3,5"; in another order they are not joined.
std::string ports_text(const std::vector<int> &ports)
{
    if (ports.empty())
        return "none";
    std::string s;
    for (size_t i = 0; i < ports.size();) {
        size_t j = i;
        while (j + 1 < ports.size() && ports[j + 1] == ports[j] + 1)
            j++;
        if (!s.empty())
            s += ",";
        s += std::to_string(ports[i]);
        if (j > i)
            s += "-" + std::to_string(ports[j]);
        i = j + 1;
    }
    return s;
}

bytes body_vlan_get_list()
{
    // Selector 0 and a zero VLAN ID, so the body has the same 5 bytes as body_vlan_get().
    return bytes{0, 0, 0, 0, 0};
}

bytes body_vlan_get(uint32_t vlan_id)
{
    bytes b{1};
    put_be32(b, vlan_id);
    return b;
}

std::optional<vlan_info> decode_vlan(const bytes &b)
{
    // The second port list starts at 104 and takes 64 bytes, hence 168. Byte 0 repeats the
    // selector of the request, so the answer to a list query is refused here, as
    // decode_vlan_list() refuses this one.
    if (b.size() < 168 || b[0] != 1)
        return std::nullopt;
    vlan_info v;
    v.state = b[1];
    v.name = text(b, 2, 32);
    v.id = be32(b.data() + 34);
    v.tagged = read_port_list(b, 38, 39);
    v.untagged = read_port_list(b, 103, 104);
    return v;
}

// VLAN v is bit 0x80 >> (v mod 8) of list byte v / 8, most significant bit
// first; VLAN 4096 has no bit.
std::optional<std::vector<int>> decode_vlan_list(const bytes &b)
{
    if (b.size() < 513 || b[0] != 0)
        return std::nullopt;
    std::vector<int> ids;
    // The bitmap starts after the selector byte, so VLAN 10 is bit 0x20 of b[2]. Unlike port
    // lists, the bytes are not reversed within words. The bit for VLAN 0 is passed over.
    for (int v = 1; v < 4096; v++)
        if (b[1 + static_cast<size_t>(v / 8)] & (0x80u >> (v % 8)))
            ids.push_back(v);
    return ids;
}

// Name, big-endian ID and two lists of 65 bytes each, type first: 294 bytes. The list types are
// written as given, so one may be a bitmap and the other text.
bytes body_vlan_cfg(const bytes &creds, const std::string &name, uint32_t vlan_id, const port_list &tagged,
                    const port_list &untagged)
{
    bytes b = with_creds(creds);
    put_text(b, name, 32);
    put_be32(b, vlan_id);
    b.push_back(tagged.type);
    put(b, tagged.data);
    b.push_back(untagged.type);
    put(b, untagged.data);
    return b;
}

std::optional<asv_info> decode_asv(const bytes &b)
{
    // This short form is an answer, not an error, and gives a default asv_info; an empty body or
    // one between 2 and 74 bytes gives nullopt.
    if (b.size() == 1) // the stored state is not 0 or 1
        return asv_info{};
    if (b.size() < 75)
        return std::nullopt;
    asv_info a;
    a.valid = b[0] == 1;
    a.vlan_id = be32(b.data() + 1);
    a.priority = be32(b.data() + 5);
    a.state = b[9];
    a.ports = read_port_list(b, 10, 11);
    return a;
}

// After the credentials the fields come in the order decode_asv() reads them, without the leading
// valid byte, so each offset is one lower than in the reply. The body is 202 bytes.
bytes body_asv_cfg(const bytes &creds, uint32_t vlan_id, uint32_t priority, uint8_t state, const port_list &ports)
{
    bytes b = with_creds(creds);
    put_be32(b, vlan_id);
    put_be32(b, priority);
    b.push_back(state);
    b.push_back(ports.type);
    put(b, ports.data);
    return b;
}

bytes body_asv_mac_cfg(const bytes &creds, uint8_t operation, const asv_mac &e)
{
    bytes b = with_creds(creds);
    b.push_back(operation);
    b.push_back(e.type);
    b.push_back(e.sub_type);
    put(b, e.mac);
    // The entry has the same 28-byte form as in the table that decode_asv_macs() reads: two type
    // bytes, 6 of MAC and 20 of name. The type bytes are sent unchecked, and the device may refuse
    // them.
    put_text(b, e.name, 20);
    return b;
}

std::optional<std::vector<asv_mac>> decode_asv_macs(const bytes &b)
{
    // The count byte is tested against the real size before the loop trusts it; two entries need
    // 57 bytes. A count of 0 gives an empty table.
    if (b.empty() || b.size() < 1 + 28 * static_cast<size_t>(b[0]))
        return std::nullopt;
    std::vector<asv_mac> out;
    for (size_t i = 0; i < b[0]; i++) {
        const size_t o = 1 + 28 * i;
        asv_mac e;
        e.type = b[o];
        e.sub_type = b[o + 1];
        std::memcpy(e.mac.data(), b.data() + o + 2, 6);
        e.name = text(b, o + 8, 20);
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<std::vector<port_unit>> decode_port_units(const bytes &b)
{
    // Two bytes for each unit follow the count, so three units need 7 bytes; extra bytes are
    // ignored.
    if (b.empty() || b.size() < 1 + 2 * static_cast<size_t>(b[0]))
        return std::nullopt;
    std::vector<port_unit> out;
    for (size_t i = 0; i < b[0]; i++)
        out.push_back(port_unit{b[1 + 2 * i], b[2 + 2 * i]});
    return out;
}

} // namespace vell_client
