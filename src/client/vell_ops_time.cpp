// The date and time operations of both generations.
#include "vell_ops.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "vell_ops_body.h"

namespace vell_client {

namespace {

// The DST block: years little-endian, the rest single bytes.
dst_settings read_dst(const bytes &b, size_t off, uint8_t state)
{
    // Reads 13 bytes from off, so the caller must have checked the body's size first. The state is
    // not part of the block and is passed in; both decoders pass 0.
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

// Must write the same 13 bytes in the same order as read_dst reads them: two for each year, four
// for the rest of each date, then the offset.
void put_dst_block(bytes &v, const dst_settings &d)
{
    put_le16(v, d.start_year);
    v.insert(v.end(), {d.start_month, d.start_day, d.start_hour, d.start_minute});
    put_le16(v, d.end_year);
    v.insert(v.end(), {d.end_month, d.end_day, d.end_hour, d.end_minute, d.offset});
}

} // namespace

// ---- date and time ---------------------------------------------------------

std::string ntp_server::text() const
{
    if (format == 1)
        return ipv4_text(data.data());
    // Any format other than 1 and 2 falls through to the name branch below.
    if (format == 2)
        return ipv6_text(data.data());
    // The name ends at the first NUL. In a field filled to its last byte find gives npos, and
    // substr then returns the whole field.
    std::string s(reinterpret_cast<const char *>(data.data()), data.size());
    return s.substr(0, s.find('\0'));
}

ntp_server ntp_server::from_text(const std::string &server)
{
    ntp_server n;
    // Whatever parse_ipv4 does not accept is kept as text under format 0, cut to 64 bytes and
    // without a terminator when it fills them.
    if (auto a = parse_ipv4(server)) {
        n.format = 1;
        std::copy(a->begin(), a->end(), n.data.begin());
    } else {
        n.format = 0;
        std::memcpy(n.data.data(), server.data(), std::min<size_t>(server.size(), 64));
    }
    return n;
}

bytes body_get_sys_time()
{
    // This request takes no credentials: its body is 128 zero bytes.
    return bytes(128, 0);
}

std::optional<sys_time> decode_sys_time(const bytes &b)
{
    // The one length check for every fixed offset below; the highest one read is 98.
    if (b.size() < 100)
        return std::nullopt;
    sys_time t;
    t.date_time = text(b, 0, 16);
    t.zone = {b[16], b[17]};
    t.dst_in_force = b[18];
    t.ntp_enable = b[19];
    std::memcpy(t.ntp.data.data(), b.data() + 20, 64);
    // The block covers bytes 84 to 96, which puts the NTP format behind it at 97, away from the
    // server's data at 20 to 83.
    t.dst = read_dst(b, 84, 0);
    t.ntp.format = b[97];
    t.ntp_support = b[98];
    return t;
}

// Follows the field order that decode_sys_time reads, after the credentials. The byte that is
// dst_in_force in a reply is dst.state here, and the decoder leaves state at 0, so a decoded
// record sent back as it is carries 0 there.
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

// Sign, hours, minutes. The sign byte is 0 only for offsets above zero: 330 gives {0, 5, 30}, -210
// gives {1, 3, 30}, and 0 gives {1, 0, 0}, which gmt_minutes still reads as 0.
std::array<uint8_t, 3> gmt_bytes(int minutes)
{
    const int m = minutes < 0 ? -minutes : minutes;
    return {static_cast<uint8_t>(minutes > 0 ? 0 : 1), static_cast<uint8_t>(m / 60), static_cast<uint8_t>(m % 60)};
}

// Reads three bytes at p. Only a sign byte of exactly 1 makes the offset negative.
int gmt_minutes(const uint8_t *p)
{
    const int m = p[1] * 60 + p[2];
    return p[0] == 1 ? -m : m;
}

// The same kinds of field as in decode_sys_time but at other offsets, with the three offset bytes
// at 18 and the zone identifier at 21. Byte 91, between dst_in_force and the DST block, is
// skipped.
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

// The byte after the credentials is 0 here and 1 in body_set_device_dst. The NTP fields come
// before the time, unlike in the reply, and one zone format byte is sent where the reply has two.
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
    // From the state on, the body mirrors bytes 90 to 124 of the reply that decode_device_time
    // reads: state, one byte skipped there, 13 bytes of DST block, 20 more.
    b.push_back(0);
    put_dst_block(b, dst);
    b.insert(b.end(), 20, 0);
    return b;
}

// The local time of a zone east of UTC by the minutes given, now.
std::string now_in_zone(int minutes)
{
    // The offset is added to the epoch time and the sum is broken down as UTC, so the host's own
    // zone plays no part: 330 minutes at 00:00 UTC gives 05:30.
    const time_t t = std::time(nullptr) + static_cast<time_t>(minutes) * 60;
    tm b{};
    gmtime_r(&t, &b);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &b);
    return buf;
}

// The device's own clock, carried into the next clock write: its 14-digit
// local time read in a zone east of UTC by from_minutes, given back as local
// time of a zone east by to_minutes, the seconds since the read later. The
// clock write goes with every change of the clock settings while NTP is off,
// so without this a new zone alone would put the host's time on the device.
std::optional<std::string> device_clock_in_zone(const std::string &text, int from_minutes, int to_minutes,
                                                std::chrono::steady_clock::time_point read_at)
{
    // Exactly 14 digits are required, so no std::stoi below can meet an empty or non-numeric piece
    // and throw.
    if (text.size() != 14 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return std::nullopt;
    tm b{};
    b.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    b.tm_mon = std::stoi(text.substr(4, 2)) - 1;
    b.tm_mday = std::stoi(text.substr(6, 2));
    b.tm_hour = std::stoi(text.substr(8, 2));
    b.tm_min = std::stoi(text.substr(10, 2));
    b.tm_sec = std::stoi(text.substr(12, 2));
    // Taken as UTC only to do arithmetic on it. timegm normalises fields out of range, so month 13
    // becomes January of the next year rather than an error.
    const time_t local = timegm(&b);
    // -1 is also the valid time 1969-12-31 23:59:59, which the year 69 tells apart from a failure.
    if (local == static_cast<time_t>(-1) && b.tm_year != 69)
        return std::nullopt;
    // The steady clock keeps a change of the host's time out of the elapsed seconds.
    const auto since =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - read_at).count();
    // For example 20240101120000, from 0 to 60 minutes, five seconds after the read, gives
    // 20240101130005.
    const time_t t = local + static_cast<time_t>(to_minutes - from_minutes) * 60 + static_cast<time_t>(since);
    tm out{};
    // A year past 9999 would need a fifth digit and break the 14-digit form.
    if (!gmtime_r(&t, &out) || out.tm_year + 1900 > 9999 || out.tm_year + 1900 < 0)
        return std::nullopt;
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &out);
    return std::string(buf);
}

// Offsets of the device's time-zone table, by identifier from 1.
int zone_table_offset(int id)
{
    static const std::vector<std::pair<int, int>> ranges = {
        {1, -720}, {2, -660}, {3, -600}, {4, -540}, {5, -480}, {7, -420}, {10, -360}, {14, -300}, {17, -240},
        {21, -210}, {22, -180}, {26, -120}, {27, -60}, {29, 0}, {31, 60}, {36, 120}, {45, 180}, {50, 210},
        {51, 240}, {54, 270}, {55, 300}, {57, 330}, {59, 345}, {60, 360}, {62, 390}, {63, 420}, {65, 480},
        {70, 540}, {73, 570}, {75, 600}, {80, 660}, {81, 720}, {83, 780}};
    // The ranges must stay in ascending order, since the last one that starts at or below id wins:
    // 6 lies between 5 and 7 and gives -480. An id below 1 gives 0, and one above 83 keeps 780.
    int off = 0;
    for (const auto &[first, minutes] : ranges)
        if (id >= first)
            off = minutes;
    return off;
}

// Several identifiers share an offset and the lowest is returned: -480 gives 5, not 6. An offset
// the table lacks, such as 100, gives nullopt.
std::optional<int> zone_id_for(int minutes)
{
    for (int id = 1; id <= 84; id++)
        if (zone_table_offset(id) == minutes)
            return id;
    return std::nullopt;
}

} // namespace vell_client
