// Switch operations: neighbours, port lists, VLANs, the surveillance VLAN
// and its MAC table, port counts. Their numbers are big-endian.
#include "vell_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "vell_ops_body.h"

namespace vell_client {

namespace {

// Each byte is widened before the shift, since a first byte of 0x80 or more shifted by 24 would
// overflow an int.
uint32_t be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Sends the highest byte first: 100 goes out as 00 00 00 64.
void put_be32(bytes &v, uint32_t x)
{
    for (int i = 3; i >= 0; i--)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

} // namespace

// ---- neighbours ------------------------------------------------------------

std::optional<std::vector<neighbor>> decode_neighbors(const bytes &b)
{
    // A body without a count byte is an error, while a count of 0 gives an empty list.
    if (b.empty())
        return std::nullopt;
    const size_t count = b[0];
    // An entry takes 230 bytes, its last field being 8 bytes at offset 222, so two neighbours need
    // 461 bytes. This test covers all reads in the loop.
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
    // Here p counts from 0. Bytes run backwards within each group of four: ports 1 to 8 are in
    // byte 3, ports 9 to 16 in byte 2, and port 33 starts the next group in byte 7.
    return static_cast<size_t>(4 * (p / 32) + 3 - ((p % 32) / 8));
}

uint8_t port_bit(int p)
{
    // The lowest port of a byte has the highest bit. Port 10 is p = 9, so it is bit 0x40 of byte
    // 2.
    return static_cast<uint8_t>(0x80 >> (p % 8));
}

// Does no length test of its own. The caller must have made sure that the type byte and the 64
// bytes at list_off are there.
port_list read_port_list(const bytes &b, size_t type_off, size_t list_off)
{
    port_list l;
    l.type = b[type_off];
    std::memcpy(l.data.data(), b.data() + list_off, 64);
    return l;
}

} // namespace

std::vector<int> port_list::ports() const
{
    std::vector<int> out;
    // Only type 1 is a bitmap. Another type gives an empty result, which looks the same as a
    // bitmap with no port set.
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
        // Takes the whole array first, because a text that fills it has no terminating zero. In
        // that case find() returns npos and substr() keeps everything.
        std::string s(reinterpret_cast<const char *>(data.data()), data.size());
        return s.substr(0, s.find('\0'));
    }
    if (type != 1)
        return "list of type " + std::to_string(type);
    return ports_text(ports());
}

// Numbers outside 1 to 64 are left out without notice, and a repeated port sets the same bit
// again.
port_list port_list::from_ports(const std::vector<int> &ports)
{
    port_list l;
    l.type = 1;
    for (int n : ports)
        if (n >= 1 && n <= 64)
            l.data[port_byte(n - 1)] |= port_bit(n - 1);
    return l;
}

port_list port_list::from_text(const std::string &t)
{
    port_list l;
    l.type = 0;
    std::memcpy(l.data.data(), t.data(), std::min<size_t>(t.size(), 64));
    return l;
}

// The set sorts the ports and drops repeats: "3,1-2,2" gives 1, 2, 3. An empty text and "none"
// both give an empty list, and a malformed part or a port outside 1 to 64 refuses the whole text.
std::optional<std::vector<int>> parse_ports(const std::string &t)
{
    std::set<int> ports;
    if (t.empty() || t == "none")
        return std::vector<int>{};
    size_t pos = 0;
    // The test includes pos equal to the size, so the empty part after a trailing comma is still
    // parsed, and "1," is refused.
    while (pos <= t.size()) {
        size_t comma = t.find(',', pos);
        std::string part = t.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        int a = 0, b = 0;
        char extra = 0;
        // The extra %c catches trailing characters: "1-4x" converts three items instead of two and
        // is refused. The second scan takes a single number, and its search for a hyphen turns
        // away "-5", which %d would read as negative.
        if (std::sscanf(part.c_str(), "%d-%d%c", &a, &b, &extra) == 2) {
        } else if (std::sscanf(part.c_str(), "%d%c", &a, &extra) == 1 && part.find('-') == std::string::npos) {
            b = a;
        } else {
            return std::nullopt;
        }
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

// Expects ascending ports without repeats, as parse_ports() and ports() return them. Consecutive
// numbers become a range, so 1, 2, 3, 7 prints as "1-3,7", which parse_ports() reads back.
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
        // Continues after the run that was just written, so a port is printed once.
        i = j + 1;
    }
    return s;
}

bytes body_vlan_get_list()
{
    // The leading 0 asks for the list and the leading 1 in body_vlan_get() for one VLAN. The
    // replies start with the same value, which decode_vlan_list() and decode_vlan() test.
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
    // The second port list starts at 104 and takes 64 bytes, which makes 168.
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
    // One leading byte and 4096 bits make 513 bytes.
    if (b.size() < 513 || b[0] != 0)
        return std::nullopt;
    std::vector<int> ids;
    // VLAN 100 is bit 0x08 of list byte 12, found at b[13] behind the leading byte. VLAN 0 is
    // skipped.
    for (int v = 1; v < 4096; v++)
        if (b[1 + static_cast<size_t>(v / 8)] & (0x80u >> (v % 8)))
            ids.push_back(v);
    return ids;
}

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
    // Gives a default asv_info and not nullopt, so the caller can tell this short answer from a
    // body that does not decode.
    if (b.size() == 1) // the stored state is not 0 or 1
        return asv_info{};
    // The port list starts at 11 and takes 64 bytes, which makes 75.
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

// After the operation byte comes one table entry in the layout that decode_asv_macs() reads: type,
// sub-type, address and a 20-byte name.
bytes body_asv_mac_cfg(const bytes &creds, uint8_t operation, const asv_mac &e)
{
    bytes b = with_creds(creds);
    b.push_back(operation);
    b.push_back(e.type);
    b.push_back(e.sub_type);
    put(b, e.mac);
    put_text(b, e.name, 20);
    return b;
}

std::optional<std::vector<asv_mac>> decode_asv_macs(const bytes &b)
{
    // The empty test must come first because the size test reads the count in b[0]. Entries take
    // 28 bytes, so two need 57.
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
    // Two bytes per unit follow the count, so two units need 5 bytes.
    if (b.empty() || b.size() < 1 + 2 * static_cast<size_t>(b[0]))
        return std::nullopt;
    std::vector<port_unit> out;
    for (size_t i = 0; i < b[0]; i++)
        out.push_back(port_unit{b[1 + 2 * i], b[2 + 2 * i]});
    return out;
}

} // namespace vell_client
