// Every operation of a device, for the Python module: the request bodies
// and reply decoders are the client library's; what comes back is a dict
// of plain values (addresses and dates as text) that the Python side turns
// into its types.
#include "vell_py_ops.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <thread>

namespace vell_py {

namespace {

using vc::bytes;

// Turns a caller's text into address bytes; `what` names the argument in the error. The operations
// call this before they open an exchange, so a mistyped address fails without any traffic.
// pybind11 by default turns std::invalid_argument into a Python ValueError.
vc::ipv4_t need_ipv4(const std::string &text, const std::string &what)
{
    auto a = vc::parse_ipv4(text);
    if (!a)
        throw std::invalid_argument(what + " is not an IPv4 address: " + text);
    return *a;
}

// Takes a signed long so that 0 and negative numbers are caught before the cast, which would
// otherwise turn -1 into 4294967295. IDs 0 and 4095 are reserved by 802.1Q.
uint32_t need_vlan_id(long id)
{
    if (id < 1 || id > 4094)
        throw std::invalid_argument("a VLAN ID is 1 to 4094, not " + std::to_string(id));
    return static_cast<uint32_t>(id);
}

// Checks every number before the list is built, so one bad port rejects the whole call. An empty
// vector passes, since the loop has nothing to object to, and it goes on as a list without ports.
vc::port_list need_ports(const std::vector<int> &ports)
{
    for (int p : ports)
        if (p < 1 || p > 64)
            throw std::invalid_argument("ports are numbered 1 to 64, not " + std::to_string(p));
    return vc::port_list::from_ports(ports);
}

// Only a bitmap (type 1) can be given as port numbers. For the other types `ports` is an empty
// list, which does not mean that no port is a member: the caller has to look at `type` and `text`.
py::dict port_list_dict(const vc::port_list &l)
{
    py::dict d;
    d["type"] = l.type == 1 ? "bitmap" : l.type == 0 ? "text" : "unknown";
    d["ports"] = l.type == 1 ? l.ports() : std::vector<int>{};
    d["text"] = l.text();
    return d;
}

std::string ip4(const vc::ipv4_t &a)
{
    return vc::ipv4_text(a.data());
}

std::string ip6(const vc::ipv6_t &a)
{
    return vc::ipv6_text(a.data());
}

// The DST settings; neither time operation's answer carries the DST state
// (known false).
py::dict dst_dict(const vc::dst_settings &d, bool known)
{
    py::dict j;
    // Both arms are wrapped in py::object because the conditional operator needs one common type.
    // None tells Python that the state is unknown, which is not the same as DST being off.
    j["state"] = known ? py::object(py::int_(d.state)) : py::object(py::none());
    j["enabled"] = known ? py::object(py::bool_(d.state == vc::kDstOn)) : py::object(py::none());
    j["start"] = py::make_tuple(d.start_year, d.start_month, d.start_day, d.start_hour, d.start_minute);
    j["end"] = py::make_tuple(d.end_year, d.end_month, d.end_day, d.end_hour, d.end_minute);
    j["offset"] = d.offset;
    return j;
}

bytes creds(const std::string &user, const std::string &password)
{
    return vc::credentials(user, password);
}

// The SNMP answer, across its datagrams.
vc::snmp_settings snmp_read(exchange &x)
{
    // Decodes the datagrams twice. The callback given to ask decodes into a throwaway only to
    // decide whether to wait for another one; the parts are gathered into one result further down,
    // once the collecting has ended.
    const uint16_t opcode = vc::op::kSnmpGet;
    bool bad = false;
    auto replies = x.ask(opcode, {}, [&](const vc::message &m) {
        vc::snmp_settings ignored;
        bool more = false;
        if (!vc::decode_snmp_part(m.body, ignored, more))
            bad = true;
        return more && !bad;
    });
    // Comes before the uses of replies.back() below, which need at least one reply.
    x.answer(opcode, replies, "");
    if (replies.back().hdr.ret != 0)
        throw x.fail(call_error::refused, opcode, vc::explain_ret(opcode, replies.back().hdr.ret))
            .with_code(replies.back().hdr.ret);
    // One object is passed through every part in the order received, so the lists of communities
    // and views build up across the datagrams. After the loop `more` holds what the last part
    // said.
    vc::snmp_settings st;
    bool more = false;
    for (const auto &m : replies)
        if (!vc::decode_snmp_part(m.body, st, more))
            throw x.fail(call_error::bad_reply, opcode, "the reply cannot be decoded");
    // With `more` still set the answer is incomplete, for one of two reasons: the number of
    // datagrams reached the limit, or the collecting ended below it. Both throw, so a caller does
    // not get half a list as if it were the whole.
    if (more && replies.size() >= vc::max_datagrams(opcode))
        throw x.fail(call_error::bad_reply, opcode,
                     "the answer goes on past " + std::to_string(replies.size()) +
                         " datagrams, the most an SNMP answer can take");
    if (more)
        throw x.fail(call_error::bad_reply, opcode, "the answer stopped before its last datagram");
    return st;
}

// How long a restart is waited for where the device names no wait timer,
// and at most.
constexpr std::chrono::seconds kRestartWaitDefault{90};
constexpr std::chrono::seconds kRestartWaitMax{600};

} // namespace

// Flattens one discovery reply. `where` tells where the reply was found and `info` what the device
// says about itself, so `reply_from` and `ipv4` come from different sources and need not be equal.
py::dict discovery_dict(const found &f)
{
    const auto &i = f.info;
    py::dict d;
    d["mac"] = vc::mac_text(f.where.mac.data());
    d["reply_from"] = f.where.ip;
    d["ifindex"] = f.where.ifindex;
    d["ret"] = f.ret;
    d["brand"] = i.brand;
    d["product"] = i.product;
    d["model"] = i.model;
    d["firmware"] = i.firmware;
    d["product_type"] = i.product_type;
    d["product_hw"] = i.product_hw;
    d["system_name"] = i.system_name;
    d["ipv4"] = ip4(i.ipv4);
    d["mask"] = ip4(i.mask);
    d["gateway"] = ip4(i.gateway);
    d["dns"] = py::make_tuple(ip4(i.dns1), ip4(i.dns2));
    d["web_port"] = i.web_port;
    d["customized_dns"] = i.customized_dns != 0;
    d["dhcp"] = i.dhcp != 0;
    d["date_time"] = i.date_time;
    d["time_zone"] = py::make_tuple(i.time_zone[0], i.time_zone[1]);
    d["dst_in_force"] = i.dst_in_force != 0;
    d["category"] = i.category;
    d["hardware"] = i.hardware;
    d["serial"] = i.serial;
    d["interface"] = i.interface;
    d["ipv6"] = ip6(i.ipv6);
    d["ipv6_prefix"] = i.prefix6;
    d["ipv6_gateway"] = ip6(i.gateway6);
    d["ipv6_dns"] = py::make_tuple(ip6(i.dns6_1), ip6(i.dns6_2));
    d["ipv6_dhcp"] = i.dhcp6 != 0;
    d["alert"] = i.alert != 0;
    return d;
}

// ---- identity, addressing, accounts -----------------------------------------------

void set_name(const call &c, const std::string &name)
{
    // size() counts bytes, and pybind11 hands over a Python str as UTF-8, so a letter outside
    // ASCII takes two or more of the 64.
    if (name.empty() || name.size() > 64)
        throw std::invalid_argument("a system name has 1 to 64 characters");
    exchange x(c.t, c.timeout);
    x.text_op(vc::op::kSetDeviceInfo, vc::body_set_name(creds(c.user, c.password), name), c.user);
}

void set_port(const call &c, long port)
{
    // The range is checked on the long, before the cast to 16 bits: 65536 would otherwise become
    // port 0.
    if (port < 1 || port > 65535)
        throw std::invalid_argument("a web port is a number from 1 to 65535");
    exchange x(c.t, c.timeout);
    x.text_op(vc::op::kSetDeviceInfo, vc::body_set_web_port(creds(c.user, c.password), static_cast<uint16_t>(port)),
              c.user);
}

void set_ipv4(const call &c, bool dhcp, const std::string &address, const std::string &mask,
              const std::string &gateway)
{
    // All three texts have to be valid addresses even when dhcp is true, because the request body
    // carries them in either case.
    const auto a = need_ipv4(address, "the address"), m = need_ipv4(mask, "the mask"),
               g = need_ipv4(gateway, "the gateway");
    exchange x(c.t, c.timeout);
    x.text_op(vc::op::kSetIpv4, vc::body_set_ipv4(creds(c.user, c.password), dhcp, a, m, g), c.user);
}

void set_dns(const call &c, bool customized, const std::string &primary, const std::string &secondary)
{
    // Uses the same operation as set_ipv4 with a different body. Both servers must parse even when
    // `customized` is false.
    const auto p = need_ipv4(primary, "a DNS server"), s = need_ipv4(secondary, "a DNS server");
    exchange x(c.t, c.timeout);
    x.text_op(vc::op::kSetIpv4, vc::body_set_dns(creds(c.user, c.password), customized, p, s), c.user);
}

long verify(const call &c)
{
    // Works with ask and answer directly because the level sits in the body of the reply. A
    // non-zero return code is turned into a refusal first, so the level is only decoded from a
    // successful answer.
    exchange x(c.t, c.timeout);
    const uint16_t opcode = vc::op::kUserVerify;
    const auto replies = x.ask(opcode, creds(c.user, c.password));
    const auto &m = x.answer(opcode, replies, c.user);
    if (m.hdr.ret != 0)
        throw x.fail(call_error::refused, opcode, vc::explain_ret(opcode, m.hdr.ret)).with_code(m.hdr.ret);
    auto level = vc::decode_level(m.body);
    if (!level)
        throw x.fail(call_error::bad_reply, opcode, "the reply does not hold a level");
    return static_cast<long>(*level);
}

void passwd(const call &c, const std::string &new_user, const std::string &new_password)
{
    // The body is built before the exchange is opened. An empty optional means that the new name
    // or password could not be put into a body; empty texts are checked separately here. Either
    // way nothing has been sent yet.
    auto body = vc::body_change_account(creds(c.user, c.password), new_user, new_password);
    if (!body || new_user.empty() || new_password.empty())
        throw std::invalid_argument("the new user name and password need 1 to 48 characters each");
    exchange x(c.t, c.timeout);
    x.status_op(vc::op::kChangeIdPsw, *body, c.user);
}

// ---- date and time ----------------------------------------------------------------

py::dict time_get(const call &c, bool legacy)
{
    // Both operations fill the same set of keys, so the Python side handles one shape whichever
    // was asked. A key added to one branch belongs in the other too.
    exchange x(c.t, c.timeout);
    py::dict j;
    if (legacy) {
        auto b = x.read_op(vc::op::kGetSysTime, vc::body_get_sys_time());
        auto t = vc::decode_sys_time(b);
        if (!t)
            throw x.fail(call_error::bad_reply, vc::op::kGetSysTime, "the reply cannot be decoded");
        j["date_time"] = t->date_time;
        // The byte is read as signed so that zones west of Greenwich come out negative: 0xFB is
        // -5, which gives -300 minutes below.
        const int hours = static_cast<int8_t>(t->zone[0]);
        // Whole hours east, or an identifier of the zone table; neither is UTC.
        const bool by_id = t->zone[0] == 0 && t->zone[1] != 0;
        // Exactly one of the two keys is None here. Zone bytes {8, 0} give 480 minutes and no
        // identifier, {0, 29} give identifier 29 and no offset, and {0, 0} counts as an offset of
        // 0.
        j["gmt_minutes"] = by_id ? py::object(py::none()) : py::object(py::int_(hours * 60));
        j["zone_id"] = by_id ? py::object(py::int_(t->zone[1])) : py::object(py::none());
        j["ntp_enabled"] = t->ntp_enable == 1;
        j["ntp_server"] = t->ntp.text();
        j["ntp_support"] = t->ntp_support;
        j["dst_in_force"] = t->dst_in_force;
        j["dst"] = dst_dict(t->dst, false);
        return j;
    }
    auto b = x.read_op(vc::op::kGetDeviceTime, {});
    auto t = vc::decode_device_time(b);
    if (!t)
        throw x.fail(call_error::bad_reply, vc::op::kGetDeviceTime, "the reply cannot be decoded");
    j["date_time"] = t->date_time;
    j["gmt_minutes"] = t->gmt_minutes;
    // The lowest bit of the second format byte tells whether the identifier counts. Unlike in the
    // older operation, gmt_minutes is filled in either way.
    j["zone_id"] = (t->zone_format[1] & 1) ? py::object(py::int_(t->zone_id)) : py::object(py::none());
    j["ntp_enabled"] = t->ntp_enable != 0;
    j["ntp_server"] = t->ntp.text();
    j["ntp_support"] = t->ntp_support;
    j["dst_in_force"] = t->dst_in_force;
    j["dst"] = dst_dict(t->dst, false);
    return j;
}

void time_set(const call &c, const clock_change &w)
{
    // Only the length and the digits are checked here, not the calendar: 20240231000000 passes.
    // All checks down to the DST probe run before the exchange is opened, so a bad argument leaves
    // the device untouched.
    if (!w.date.empty() && (w.date.size() != 14 || !std::all_of(w.date.begin(), w.date.end(), ::isdigit)))
        throw std::invalid_argument("a date is 14 digits, YYYYMMDDhhmmss");
    if (!w.date.empty() && w.now)
        throw std::invalid_argument("give a date or now, not both");
    // A server rules out a date, now and no_ntp. The reverse pair is allowed: no_ntp together with
    // a date or now switches NTP off and sets the clock.
    if (!w.ntp.empty() && (w.no_ntp || !w.date.empty() || w.now))
        throw std::invalid_argument("an NTP server gives the time: it goes with neither a date nor now");
    // The limits are in minutes, so -840 and 840 are the last values accepted.
    if (w.zone_minutes && (*w.zone_minutes < -14 * 60 || *w.zone_minutes > 14 * 60))
        throw std::invalid_argument("a GMT offset is -14:00 to +14:00");
    if (w.zone_id && (*w.zone_id < 1 || *w.zone_id > 84))
        throw std::invalid_argument("a time-zone identifier is 1 to 84");
    if (w.zone_minutes && w.zone_id)
        throw std::invalid_argument("give a GMT offset or a zone identifier, not both");
    if (w.dst_offset && (*w.dst_offset < 0 || *w.dst_offset > 255))
        throw std::invalid_argument("a DST offset is 0 to 255 minutes");
    // These two flags later decide which requests the newer operation sends. The numeric fields
    // are optionals, so a GMT offset of 0 counts as given.
    const bool clock = !w.date.empty() || w.now || !w.ntp.empty() || w.no_ntp || w.zone_minutes || w.zone_id;
    // dst=False also counts as given, because the optional holds a value; what is tested here is
    // whether there is one, not what it is.
    const bool dst_given = w.dst || w.dst_start || w.dst_end || w.dst_offset;
    if (!clock && !dst_given)
        throw std::invalid_argument("nothing to set");
    if (w.legacy && !w.dst)
        throw std::invalid_argument("the older operation writes the DST state too: give dst=True or dst=False");
    // The older operation's zone: whole hours east, or an identifier of the
    // device's table.
    std::optional<std::array<uint8_t, 2>> legacy_zone;
    int legacy_minutes = 0;
    if (w.legacy && (w.zone_minutes || w.zone_id)) {
        // Kept in minutes beside the two zone bytes, because the clock text written further down
        // must fit the new zone. An identifier gets its offset from the zone table.
        legacy_minutes = w.zone_id ? vc::zone_table_offset(*w.zone_id) : *w.zone_minutes;
        // Only positive whole hours go into the first byte: 480 becomes {8, 0}. Offsets such as
        // 330, 0 or -300 need an identifier from the table, and the call fails if none has that
        // offset. An identifier given by the caller is used as it is, even when its offset is a
        // whole hour.
        if (!w.zone_id && legacy_minutes > 0 && legacy_minutes % 60 == 0)
            legacy_zone = std::array<uint8_t, 2>{static_cast<uint8_t>(legacy_minutes / 60), 0};
        else if (auto id = w.zone_id ? w.zone_id : vc::zone_id_for(legacy_minutes))
            legacy_zone = std::array<uint8_t, 2>{0, static_cast<uint8_t>(*id)};
        else
            throw std::invalid_argument("no time-zone identifier has that offset");
    }
    // Checks all five parts before it writes the first, so a rejected point leaves the target as
    // it was. The casts rely on these ranges. The day is held to 1 to 31 whatever the month.
    auto point = [](const std::array<int, 5> &p, uint16_t &y, uint8_t &mo, uint8_t &d, uint8_t &h, uint8_t &mi) {
        if (p[0] < 0 || p[0] > 65535 || p[1] < 1 || p[1] > 12 || p[2] < 1 || p[2] > 31 || p[3] < 0 || p[3] > 23 ||
            p[4] < 0 || p[4] > 59)
            throw std::invalid_argument("a DST start or end is a date and time of day");
        y = static_cast<uint16_t>(p[0]);
        mo = static_cast<uint8_t>(p[1]), d = static_cast<uint8_t>(p[2]), h = static_cast<uint8_t>(p[3]),
        mi = static_cast<uint8_t>(p[4]);
    };
    // Changes only the DST fields the caller gave and leaves the others as they are. It runs on an
    // empty probe first, then on the settings read from the device, so the same checks cover both
    // operations.
    auto apply_dst = [&](vc::dst_settings &dst) {
        if (w.dst)
            dst.state = *w.dst ? vc::kDstOn : vc::kDstOff;
        if (w.dst_start)
            point(*w.dst_start, dst.start_year, dst.start_month, dst.start_day, dst.start_hour, dst.start_minute);
        if (w.dst_end)
            point(*w.dst_end, dst.end_year, dst.end_month, dst.end_day, dst.end_hour, dst.end_minute);
        if (w.dst_offset)
            dst.offset = static_cast<uint8_t>(*w.dst_offset);
    };
    {
        vc::dst_settings probe; // bad DST arguments before any traffic
        apply_dst(probe);
    }
    exchange x(c.t, c.timeout);
    const auto cr = creds(c.user, c.password);
    if (w.legacy) {
        // The write replaces all of these settings at once, so the current ones are read first.
        // This uses ask instead of read_op so that a failed read can be reported against the
        // operation the caller wanted, the setting of the time.
        auto got = x.ask(vc::op::kGetSysTime, vc::body_get_sys_time());
        // Taken right after the reply and handed on with the device's clock text, so that the two
        // belong to the same moment.
        const auto read_at = std::chrono::steady_clock::now();
        std::optional<vc::sys_time> cur;
        if (!got.empty() && got.front().hdr.ret == 0)
            cur = vc::decode_sys_time(got.front().body);
        if (!cur) {
            if (got.empty())
                x.answer(vc::op::kGetSysTime, got, "");
            throw x.fail(call_error::refused, vc::op::kSetSysTime, vc::read_failure(vc::op::kGetSysTime, got));
        }
        // Starts from what the device reported; whatever the caller did not mention is written
        // back with its present value.
        vc::sys_time t = *cur;
        // The device's offset before the change, in minutes: a zone byte of 0xF8 is -8 and gives
        // -480. It is needed with the new offset to carry the device's clock from one zone to the
        // other.
        const int was = static_cast<int8_t>(t.zone[0]) * 60;
        int minutes = was;
        if (legacy_zone) {
            t.zone = *legacy_zone;
            minutes = legacy_minutes;
        } else if (t.zone[0] == 0) {
            t.zone = {0, 29}; // the device reports no zone: UTC
            minutes = 0;
        }
        // Giving a server turns NTP on; giving a time, or no_ntp, turns it off. A change of zone
        // or DST alone leaves the NTP setting as read, yet this operation still writes a clock
        // value along with it.
        if (!w.ntp.empty()) {
            t.ntp_enable = 1;
            t.ntp = vc::ntp_server::from_text(w.ntp);
        } else if (w.no_ntp || !w.date.empty() || w.now) {
            t.ntp_enable = 0;
        }
        // This operation always writes the clock: the device's own, unless
        // the caller gave one.
        if (!w.date.empty())
            t.date_time = w.date;
        else if (w.now)
            t.date_time = vc::now_in_zone(minutes);
        else if (auto kept = vc::device_clock_in_zone(cur->date_time, was, minutes, read_at))
            t.date_time = *kept;
        else
            throw x.fail(call_error::bad_reply, vc::op::kSetSysTime,
                         "the device's clock cannot be read: give a date or now");
        apply_dst(t.dst);
        if (t.dst.state != vc::kDstOn)
            t.dst.state = vc::kDstOff;
        // One request carries clock, zone, NTP and DST together. The return keeps the newer
        // operation below from running as well.
        x.status_op(vc::op::kSetSysTime, vc::body_set_sys_time(cr, t), c.user);
        return;
    }
    // The newer operation has separate bodies for clock and DST, but both start from this one
    // read.
    auto got = x.ask(vc::op::kGetDeviceTime, {});
    const auto read_at = std::chrono::steady_clock::now();
    std::optional<vc::device_time> cur;
    if (!got.empty() && got.front().hdr.ret == 0)
        cur = vc::decode_device_time(got.front().body);
    if (!cur) {
        if (got.empty())
            x.answer(vc::op::kGetDeviceTime, got, "");
        throw x.fail(call_error::refused, vc::op::kSetDeviceTime, vc::read_failure(vc::op::kGetDeviceTime, got));
    }
    // Skipped when only DST arguments were given, so such a call does not write the clock, the
    // zone or the NTP setting.
    if (clock) {
        bool ntp_on = cur->ntp_enable != 0;
        vc::ntp_server server = cur->ntp;
        if (!w.ntp.empty()) {
            ntp_on = true;
            server = vc::ntp_server::from_text(w.ntp);
        } else if (w.no_ntp || !w.date.empty() || w.now) {
            ntp_on = false;
        }
        // The format goes out together with both the offset and the identifier, so the one that
        // was not given simply holds its starting value: the device's present offset, or 0 for the
        // identifier.
        uint8_t format = vc::kZoneKeep;
        int minutes = cur->gmt_minutes;
        uint16_t id = 0;
        if (w.zone_minutes) {
            format = vc::kZoneGmt;
            minutes = *w.zone_minutes;
        } else if (w.zone_id) {
            format = vc::kZoneId;
            id = static_cast<uint16_t>(*w.zone_id);
        }
        // With NTP off the clock is written too: the device's own, unless
        // the caller gave one.
        std::string text = w.date;
        // A given date wins, then now. With NTP on and neither given, the text stays empty.
        if (text.empty() && w.now) {
            text = vc::now_in_zone(minutes);
        } else if (text.empty() && !ntp_on) {
            // Gets the old and the new offset. Moving a device from 0 to 60 minutes with NTP off
            // passes 0 and 60, so that the clock text matches the zone sent in the same request.
            auto kept = vc::device_clock_in_zone(cur->date_time, cur->gmt_minutes, minutes, read_at);
            if (!kept)
                throw x.fail(call_error::bad_reply, vc::op::kSetDeviceTime,
                             "the device's clock cannot be read: give a date or now");
            text = *kept;
        }
        x.status_op(vc::op::kSetDeviceTime, vc::body_set_device_clock(cr, ntp_on, server, text, format, minutes, id),
                    c.user);
    }
    if (!dst_given)
        return;
    vc::dst_settings dst = cur->dst;
    apply_dst(dst);
    // This is a second request after the clock one. If it fails, a clock change from the same call
    // has already been accepted, so an error from time_set does not mean that nothing was changed.
    x.status_op(vc::op::kSetDeviceTime, vc::body_set_device_dst(cr, dst), c.user);
}

// ---- SNMP -------------------------------------------------------------------------

py::dict snmp_get(const call &c)
{
    exchange x(c.t, c.timeout);
    const auto st = snmp_read(x);
    py::dict j;
    // Only the lowest bit is the on/off switch. The raw value goes out as well, so a caller can
    // see the other bits.
    j["enabled"] = (st.global_state & 1) != 0;
    j["global_state"] = st.global_state;
    j["ro_communities"] = st.ro_communities;
    j["rw_communities"] = st.rw_communities;
    j["ro_views"] = st.ro_views;
    j["rw_views"] = st.rw_views;
    return j;
}

void snmp_set(const call &c, std::optional<bool> enabled, const std::string &ro_community,
              const std::string &rw_community, const std::string &ro_view, const std::string &rw_view)
{
    // Loops over pointers to the four arguments, which avoids copying them. The limit is in bytes,
    // and an empty text passes because it stands for a name that was not given.
    for (auto *n : {&ro_community, &rw_community, &ro_view, &rw_view})
        if (n->size() > 32)
            throw std::invalid_argument("SNMP names have at most 32 characters");
    if (!enabled && ro_community.empty() && rw_community.empty() && ro_view.empty() && rw_view.empty())
        throw std::invalid_argument("nothing to set");
    // One exchange serves both steps: the read, which happens only when `enabled` was not given,
    // and then the write. If that read fails, its error ends the call before anything is written.
    exchange x(c.t, c.timeout);
    // The agent stays as it is unless told.
    const uint8_t state = enabled ? (*enabled ? 1 : 0) : (snmp_read(x).global_state & 1);
    x.status_op(vc::op::kSnmpCfg,
                vc::body_snmp_cfg(creds(c.user, c.password), state, ro_community, rw_community, ro_view, rw_view),
                c.user);
}

// ---- switch: VLANs, surveillance VLAN, ports, neighbours ---------------------------

std::vector<int> vlan_list(const call &c)
{
    exchange x(c.t, c.timeout);
    auto b = x.read_op(vc::op::kVlanGet, vc::body_vlan_get_list());
    auto ids = vc::decode_vlan_list(b);
    if (!ids)
        throw x.fail(call_error::bad_reply, vc::op::kVlanGet, "the reply cannot be decoded");
    return *ids;
}

py::dict vlan_get(const call &c, long id)
{
    const uint32_t v = need_vlan_id(id);
    exchange x(c.t, c.timeout);
    auto b = x.read_op(vc::op::kVlanGet, vc::body_vlan_get(v));
    auto r = vc::decode_vlan(b);
    if (!r)
        throw x.fail(call_error::bad_reply, vc::op::kVlanGet, "the reply cannot be decoded");
    py::dict j;
    j["id"] = r->id;
    // A device can answer successfully for a VLAN it does not have, so a caller has to look at
    // this key before relying on the name and the port lists.
    j["exists"] = r->state == 1;
    j["name"] = r->name;
    j["tagged"] = port_list_dict(r->tagged);
    j["untagged"] = port_list_dict(r->untagged);
    return j;
}

void vlan_set(const call &c, long id, const std::string &name, std::optional<std::vector<int>> tagged,
              std::optional<std::vector<int>> untagged)
{
    const uint32_t v = need_vlan_id(id);
    if (name.size() > 32)
        throw std::invalid_argument("a VLAN name has at most 32 characters");
    // Optionals keep "not given" apart from "given but empty": tagged=[] is sent as an empty list,
    // while None asks for the VLAN's present list.
    std::optional<vc::port_list> tl, ul;
    if (tagged)
        tl = need_ports(*tagged);
    if (untagged)
        ul = need_ports(*untagged);
    exchange x(c.t, c.timeout);
    vc::port_list t = tl.value_or(vc::port_list{}), u = ul.value_or(vc::port_list{});
    // The read is needed only if at least one list is missing; with both given the write goes out
    // straight away.
    if (!tl || !ul) {
        // Lists not given stay as the VLAN has them.
        auto got = x.ask(vc::op::kVlanGet, vc::body_vlan_get(v));
        // The present lists are taken only from a VLAN whose state is 1. For one that does not
        // exist yet, a list that was not given goes out as the default port_list set above.
        if (!got.empty() && got.front().hdr.ret == 0)
            if (auto cur = vc::decode_vlan(got.front().body); cur && cur->state == 1) {
                // A list from the caller wins over the one just read, for each of the two
                // separately: giving only `tagged` replaces that one and sends `untagged` back
                // unchanged.
                t = tl.value_or(cur->tagged);
                u = ul.value_or(cur->untagged);
            }
    }
    x.status_op(vc::op::kVlanCfg, vc::body_vlan_cfg(creds(c.user, c.password), name, v, t, u), c.user);
}

std::vector<std::pair<int, int>> ports(const call &c)
{
    exchange x(c.t, c.timeout);
    auto b = x.read_op(vc::op::kPortNumber, {});
    auto units = vc::decode_port_units(b);
    if (!units)
        throw x.fail(call_error::bad_reply, vc::op::kPortNumber, "the reply cannot be decoded");
    std::vector<std::pair<int, int>> out;
    for (const auto &u : *units)
        out.emplace_back(u.unit, u.ports);
    return out;
}

py::dict asv_get(const call &c)
{
    exchange x(c.t, c.timeout);
    auto b = x.read_op(vc::op::kAsvGet, {});
    auto a = vc::decode_asv(b);
    if (!a)
        throw x.fail(call_error::bad_reply, vc::op::kAsvGet, "the reply cannot be decoded");
    py::dict j;
    // Tells whether the device knows these settings. asv_set refuses to work from an answer where
    // this is false.
    j["valid"] = a->valid;
    j["vlan"] = a->vlan_id;
    j["priority"] = a->priority;
    j["enabled"] = a->state == 1;
    j["ports"] = port_list_dict(a->ports);
    return j;
}

void asv_set(const call &c, std::optional<long> vlan, std::optional<long> priority, std::optional<bool> enabled,
             std::optional<std::vector<int>> port_numbers)
{
    // Called only for its check; the number is converted further down, where the cast relies on
    // this range.
    if (vlan)
        need_vlan_id(*vlan);
    if (priority && (*priority < 0 || *priority > 7))
        throw std::invalid_argument("a priority is 0 to 7");
    std::optional<vc::port_list> pl;
    if (port_numbers)
        pl = need_ports(*port_numbers);
    exchange x(c.t, c.timeout);
    // The write carries VLAN, priority, state and ports together, so the present settings are read
    // first to fill the gaps. This read happens even when all four were given.
    auto got = x.ask(vc::op::kAsvGet, {});
    std::optional<vc::asv_info> cur;
    if (!got.empty() && got.front().hdr.ret == 0)
        cur = vc::decode_asv(got.front().body);
    if (!cur) {
        if (got.empty())
            x.answer(vc::op::kAsvGet, got, "");
        throw x.fail(call_error::refused, vc::op::kAsvCfg, vc::read_failure(vc::op::kAsvGet, got));
    }
    // Without valid settings there is nothing sound to fill the gaps with, so the call stops
    // before writing.
    if (!cur->valid)
        throw x.fail(call_error::refused, vc::op::kAsvCfg,
                     "the current settings cannot be read: the device does not know them");
    const uint32_t v = vlan ? static_cast<uint32_t>(*vlan) : cur->vlan_id;
    const uint32_t p = priority ? static_cast<uint32_t>(*priority) : cur->priority;
    // When `enabled` is not given, the state byte goes back exactly as it was read, without being
    // reduced to 0 or 1.
    const uint8_t state = enabled ? (*enabled ? 1 : 0) : cur->state;
    x.status_op(vc::op::kAsvCfg, vc::body_asv_cfg(creds(c.user, c.password), v, p, state, pl.value_or(cur->ports)),
                c.user);
}

py::list asv_macs(const call &c)
{
    exchange x(c.t, c.timeout);
    auto b = x.read_op(vc::op::kAsvMacGet, {});
    auto list = vc::decode_asv_macs(b);
    if (!list)
        throw x.fail(call_error::bad_reply, vc::op::kAsvMacGet, "the reply cannot be decoded");
    py::list out;
    for (const auto &e : *list) {
        // A new dict for each entry. The list stores a reference, so one dict shared by all rounds
        // would leave every element showing the last entry.
        py::dict j;
        j["mac"] = vc::mac_text(e.mac.data());
        j["type"] = e.type;
        j["sub_type"] = e.sub_type;
        j["name"] = e.name;
        out.append(j);
    }
    return out;
}

void asv_mac(const call &c, bool add, const std::string &mac, const std::string &name, long sub_type)
{
    auto m = vc::parse_mac(mac);
    if (!m)
        throw std::invalid_argument("not a MAC address: " + mac);
    if (name.size() > 20)
        throw std::invalid_argument("an entry name has at most 20 characters");
    // Checked before the cast to one byte, where 256 would become 0.
    if (sub_type < 0 || sub_type > 255)
        throw std::invalid_argument("a sub-type is 0 to 255");
    vc::asv_mac e;
    e.type = 1;
    e.sub_type = static_cast<uint8_t>(sub_type);
    e.mac = *m;
    e.name = name;
    exchange x(c.t, c.timeout);
    // Adding and deleting use the same operation and the same body; only the action differs. A
    // delete therefore also carries the name and the sub-type.
    x.status_op(vc::op::kAsvMacCfg,
                vc::body_asv_mac_cfg(creds(c.user, c.password), add ? vc::kAsvMacAdd : vc::kAsvMacDel, e), c.user);
}

py::list neighbors(const call &c)
{
    exchange x(c.t, c.timeout);
    auto b = x.read_op(vc::op::kNeighbors, {});
    auto list = vc::decode_neighbors(b);
    if (!list)
        throw x.fail(call_error::bad_reply, vc::op::kNeighbors, "the reply cannot be decoded");
    py::list out;
    for (const auto &n : *list) {
        py::dict j;
        j["mac"] = vc::mac_text(n.mac.data());
        j["ipv4"] = ip4(n.ipv4);
        j["mask"] = ip4(n.mask);
        j["system_name"] = n.system_name;
        j["product"] = n.product;
        j["category"] = n.category;
        j["firmware"] = n.firmware;
        j["interface"] = n.interface;
        j["ipv6"] = ip6(n.ipv6);
        out.append(j);
    }
    return out;
}

// ---- queries ----------------------------------------------------------------------

std::string alert(const call &c)
{
    exchange x(c.t, c.timeout);
    return vc::decode_alert(x.read_op(vc::op::kAlert, {}));
}

py::dict version(const call &c)
{
    exchange x(c.t, c.timeout);
    const std::string protocol = vc::decode_protocol_info(x.read_op(vc::op::kProtocolInfo, {}));
    auto b = x.read_op(vc::op::kSupportedOps, {});
    py::list ops;
    // Each number is paired with its text name so that Python does not need its own table of
    // operations.
    for (uint16_t o : vc::decode_supported_ops(b))
        ops.append(py::make_tuple(o, vc::op_name(o)));
    py::dict j;
    j["protocol"] = protocol;
    j["operations"] = ops;
    return j;
}

// ---- reboot, reset, factory reset --------------------------------------------------

py::dict restart(const call &c, uint16_t opcode, double delay, bool wait)
{
    if (delay < 0 || delay > 2147483647.0)
        throw std::invalid_argument("a delay is 0 to 2147483647 seconds");
    // Compared with 1, not 0, because the delay is cut to whole seconds below: 0.5 becomes 0, a
    // restart now, and may be waited for.
    if (wait && delay >= 1)
        throw std::invalid_argument("wait goes with a restart now, not with a delay");
    const uint32_t secs = static_cast<uint32_t>(delay);
    exchange x(c.t, c.timeout);
    const auto st = x.status_op(opcode, vc::body_restart(creds(c.user, c.password), secs), c.user);
    py::dict j;
    j["delay"] = secs;
    j["wait_ms"] = st.wait_timer;
    j["text"] = vc::restart_text(opcode, secs, st.wait_timer);
    // Stays None when nobody waited; otherwise it is replaced by the seconds until the device
    // answered.
    j["back_after"] = py::none();
    if (!wait)
        return j;
    // Asks the device with discovery requests until it answers again, at
    // most the wait timer it named. A late failure reply to the restart
    // request means it did not restart.
    const auto restart_seq = x.last_seq;
    // Counting starts once the device has accepted the restart, not when the request was sent.
    const auto since = std::chrono::steady_clock::now();
    const std::chrono::milliseconds named(st.wait_timer), most(kRestartWaitMax);
    // The wait timer is in milliseconds. 120000 waits 120 seconds, 0 or a negative value waits the
    // default 90, and 900000 is cut to 600.
    const auto until = since + (st.wait_timer <= 0 ? std::chrono::milliseconds(kRestartWaitDefault)
                                                   : std::min(named, most));
    x.deadline = until;
    while (std::chrono::steady_clock::now() < until) {
        // Python runs its signal handlers only when asked to from here, so Ctrl-C takes effect
        // between rounds. This call needs the GIL, which is why it stands outside the block that
        // releases it.
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        // Each round sends a new request with its own sequence number, and `want` below looks for
        // exactly that number.
        vc::header probe;
        probe.seq = x.lan.next_seq();
        probe.opcode = vc::op::kDiscovery;
        probe.mac = c.t.mac;
        probe.ret = vc::kTargetOne;
        if (auto a = vc::parse_ipv4(c.t.ip))
            std::copy_n(a->begin(), 4, probe.ip.begin());
        const auto datagram = vc::encode(probe, {});
        // A round listens for 250 ms, or less at the end, so the last one does not run past the
        // time limit.
        const auto round_end = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
        // Plain C++ values carry the outcome out of the block below. Raising errors and filling
        // the dict wait until the GIL is held again.
        std::optional<std::chrono::milliseconds> back;
        std::optional<int32_t> refused;
        {
            // Lets other Python threads run while this one sends and listens. Nothing inside this
            // block may touch a Python object.
            py::gil_scoped_release nogil;
            if (c.t.by_ip)
                x.lan.send_to(c.t.ip, datagram);
            // With by_ip and a known interface the request goes out both ways, directly and as a
            // broadcast; without by_ip only the broadcast is sent.
            if (!c.t.by_ip || c.t.ifindex > 0)
                x.lan.broadcast(datagram, c.t.ifindex);
            while (auto r = x.lan.receive(round_end)) {
                auto &m = r->msg;
                vc::header late;
                // Describes a reply to the restart request itself, by its saved sequence number,
                // so that it can be told from a discovery answer on the same socket.
                late.seq = restart_seq;
                late.opcode = opcode;
                late.mac = c.t.mac;
                if (vc::reply_mismatch(late, c.t.ip, m).empty()) {
                    if (m.hdr.ret != 0) {
                        const auto s = vc::decode_exe_status(m.body);
                        // If the body cannot be decoded the error number is 0. The optional still
                        // holds a value then, so the refusal is raised all the same.
                        refused = s ? s->error_no : 0;
                        break;
                    }
                    // A further reply to the restart that reports success says nothing new, so
                    // listening goes on within the same round.
                    continue;
                }
                vc::header want;
                want.seq = probe.seq;
                want.opcode = vc::op::kDiscovery;
                want.mac = c.t.mac;
                if (vc::reply_mismatch(want, c.t.ip, m).empty() && vc::decode_discovery(m.body)) {
                    back = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 since);
                    break;
                }
            }
        }
        if (refused)
            throw x.fail(call_error::refused, opcode, vc::explain_error(opcode, *refused)).with_code(*refused);
        if (back) {
            // Milliseconds become seconds with a fraction: 42350 gives 42.35.
            j["back_after"] = back->count() / 1000.0;
            return j;
        }
    }
    // Worked out from the real limit rather than the device's timer, so the message is right for
    // the default and for the capped wait too.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(until - since);
    throw x.fail(call_error::no_reply, opcode, "no answer within " + vc::duration_text(limit) + " of the restart");
}

// ---- transfers --------------------------------------------------------------------

py::dict transfer(const call &c, uint16_t opcode, const std::string &server, const std::string &file, double limit,
                  double interval, const py::object &progress)
{
    const auto addr = need_ipv4(server, "the server");
    if (file.empty() || file.size() > 127)
        throw std::invalid_argument("a file name has 1 to 127 characters");
    // An interval of 0 would send status queries without any pause between them.
    if (limit <= 0 || interval <= 0)
        throw std::invalid_argument("the time limit and the interval are more than 0 seconds");
    // Affects only the wording of the state texts; the requests are the same for every transfer
    // operation.
    const bool upload = opcode == vc::op::kCfgBackup;
    const auto cr = creds(c.user, c.password);
    exchange x(c.t, c.timeout);
    const auto replies = x.ask(opcode, vc::body_transfer_start(cr, addr, file));
    const auto &m = x.answer(opcode, replies, c.user);
    auto start = vc::decode_transfer(m.body);
    if (!start)
        throw x.fail(call_error::bad_reply, opcode, "the reply cannot be decoded");
    // A refusal can come in two places: the return code in the header or the code in the body. The
    // header's is reported if it is set, so ret 0 with body code 5 gives 5.
    if (m.hdr.ret != 0 || start->code != 0) {
        const int code = m.hdr.ret ? m.hdr.ret : start->code;
        throw x.fail(call_error::refused, opcode,
                     (start->message.empty() ? "the device refused the transfer" : start->message) + " (code " +
                         std::to_string(code) + ")")
            .with_code(code);
    }
    // The time limit starts when the device has accepted the transfer, so the time spent on the
    // start request does not count against it.
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + vc::seconds(limit);
    // Leaves room for one more timeout after the limit, so a query sent just before the end can
    // still be answered. The max keeps an already later deadline from being shortened.
    x.deadline = std::max(x.deadline, end + x.timeout);
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    py::list states;
    vc::transfer_watch watch;
    while (!watch.over() && std::chrono::steady_clock::now() < end) {
        // Sleeps before each query, the first included. The sleep is not cut at the limit: with a
        // limit of 10 and an interval of 4 seconds, queries go out at about 4, 8 and 12 seconds.
        x.sleep_until(std::chrono::steady_clock::now() + vc::seconds(interval));
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        bool changed = false;
        // A false result means this round gave no state to show, and watch.state is read only
        // after a true one. Whether to go on is left to the loop condition, since the watch also
        // keeps track of why it ended.
        if (!watch.take(x.ask(opcode, vc::body_transfer_status(cr)), changed))
            continue;
        const std::string text = vc::transfer_state_text(*watch.state, upload);
        // Only changes are listed, while the progress callback gets every state that was read,
        // repeated ones too.
        if (changed)
            states.append(text);
        // Runs on the calling thread with the GIL held. An exception raised in the callback leaves
        // this function and ends the polling.
        if (!progress.is_none())
            progress(text, watch.message, elapsed());
    }
    const std::string &message = watch.message;
    const uint16_t last_ret = watch.last_ret;
    // Asked once after the loop, then matched case by case. Done returns the dict; each other
    // ending throws, so the collected states reach the caller only on success.
    const auto ending = watch.end();
    py::dict j;
    j["states"] = states;
    j["seconds"] = elapsed();
    if (ending == vc::transfer_watch::ending::done)
        return j;
    if (ending == vc::transfer_watch::ending::failed)
        throw x.fail(call_error::refused, opcode,
                     "transfer failed" + (message.empty() ? std::string() : ": " + message) + " (code " +
                         std::to_string(last_ret) + ")")
            .with_code(last_ret);
    if (ending == vc::transfer_watch::ending::credentials)
        throw x.fail(call_error::credentials, opcode, "authentication failed for user " + c.user + " (code 2)")
            .with_code(2);
    if (ending == vc::transfer_watch::ending::silent)
        throw x.fail(call_error::no_reply, opcode, "the device stopped answering status queries");
    // What remains is a loop that ended by time without the watch having come to an end. It has
    // the same error kind as a silent device, so only the text tells the two apart.
    throw x.fail(call_error::no_reply, opcode,
                 "the transfer did not end within " + vc::duration_text(vc::seconds(limit)));
}

} // namespace vell_py
