// Discovery and report, identity and addressing, accounts, and the
// capability and info queries.
#include "vell_ops.h"

#include <cstring>

#include "vell_ops_body.h"

namespace vell_client {

// ---- discovery, report ----------------------------------------------------

std::optional<discovery_info> decode_discovery(const bytes &b)
{
    // This one test covers all the fixed offsets below. The last byte read is 482, so
    // kDiscoveryBody must not drop under 483. Bytes beyond it are ignored.
    if (b.size() < kDiscoveryBody)
        return std::nullopt;
    discovery_info d;
    d.brand = text(b, 0, 64);
    d.product = text(b, 64, 64);
    d.model = text(b, 128, 32);
    d.firmware = text(b, 160, 32);
    d.product_type = le16(b.data() + 192);
    d.product_hw = le32(b.data() + 194);
    std::memcpy(d.mac.data(), b.data() + 198, 6);
    d.system_name = text(b, 204, 64);
    copy_out(d.ipv4, b, 268);
    // The port takes bytes 272 and 273 and the next field read is byte 275, so byte 274 is
    // skipped. Keep that gap when changing offsets.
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
    // The last byte read below is 294, so kReportBody must be at least 295. The fields are packed
    // differently from those of a discovery body, so the offsets cannot be shared.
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
    // with_creds() brings the credentials to exactly 128 bytes, which puts the next byte at offset
    // 128. That byte is 0 here and 1 in body_set_dns(), and what follows it differs accordingly.
    bytes b = with_creds(creds);
    b.push_back(0);
    b.push_back(dhcp ? 1 : 0);
    put(b, ip);
    put(b, mask);
    put(b, gateway);
    return b;
}

// Both addresses are written even when customized is false, so the length of the body does not
// depend on the flag.
bytes body_set_dns(const bytes &creds, bool customized, const ipv4_t &primary, const ipv4_t &secondary)
{
    bytes b = with_creds(creds);
    b.push_back(1);
    b.push_back(customized ? 1 : 0);
    put(b, primary);
    put(b, secondary);
    return b;
}

// The byte after the credentials is 0 for a name and 1 for a port in body_set_web_port(). A name
// over 64 bytes is cut by put_text(), not refused.
bytes body_set_name(const bytes &creds, const std::string &name)
{
    bytes b = with_creds(creds);
    b.push_back(0);
    put_text(b, name, 64);
    return b;
}

bytes body_set_web_port(const bytes &creds, uint16_t port)
{
    bytes b = with_creds(creds);
    b.push_back(1);
    put_le16(b, port);
    return b;
}

// The limit of 64 applies to the base64 text, which has four characters for three bytes: 48 bytes
// give 64 characters and fit, 49 are refused. Refusing matters because put_text() would cut the
// text, and the device would then store a different name or password.
std::optional<bytes> body_change_account(const bytes &creds, const std::string &user, const std::string &password)
{
    const std::string u = base64(user), p = base64(password);
    if (user.empty() || password.empty() || u.size() > 64 || p.size() > 64)
        return std::nullopt;
    bytes b = with_creds(creds);
    put_text(b, u, 64);
    put_text(b, p, 64);
    return b;
}

// The level is a 32-bit little-endian number. Its meaning is left to the caller.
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
    // The list ends at the first zero or at the end of the body, and an odd last byte is ignored.
    // Writing the test as o + 2 <= size avoids a subtraction that would wrap for an empty body.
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

} // namespace vell_client
