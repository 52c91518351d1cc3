// The clock of both generations of the date and time operations: time get,
// time set.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "commands.h"
#include "session.h"

namespace vc = vell_client;
using vc::bytes;

namespace vellctl {

namespace {

// An offset east of UTC in minutes as "+08:00" or "-03:30".
std::string offset_text(int minutes)
{
    // The sign is printed apart from the digits because C++ division keeps it in both results:
    // -210 / 60 is -3 and -210 % 60 is -30. Working on 210 gives "-03:30".
    char s[16];
    const int m = minutes < 0 ? -minutes : minutes;
    std::snprintf(s, sizeof(s), "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
    return s;
}

// A parsed --zone. The defaults mean UTC. minutes holds the offset for both ways of naming a zone,
// so the clock can be worked out without asking which was used; id stays 0 unless by_id is set.
struct zone_choice {
    bool by_id = false;
    int minutes = 0;
    int id = 0;
};

// "+08:00", "-3:30", "+8", "UTC" or "id:64".
zone_choice parse_zone(const std::string &t)
{
    zone_choice z;
    if (t == "UTC" || t == "utc" || t == "Z")
        return z;
    if (t.rfind("id:", 0) == 0) {
        z.by_id = true;
        z.id = std::atoi(t.c_str() + 3);
        // atoi gives 0 where no number follows "id:", so this range check refuses that text too.
        if (z.id < 1 || z.id > 84)
            throw usage_error("a time-zone identifier is 1 to 84");
        z.minutes = vc::zone_table_offset(z.id);
        return z;
    }
    int h = 0, m = 0;
    char sign = 0, extra = 0;
    // The count of conversions tells the forms apart: "+8" gives 2 and leaves m at 0, "+08:30"
    // gives 3, and "+08:30x" gives 4 because extra takes the "x", so it is refused.
    const int n = std::sscanf(t.c_str(), "%c%d:%d%c", &sign, &h, &m, &extra);
    if ((sign != '+' && sign != '-') || n < 2 || n > 3 || h < 0 || h > 14 || m < 0 || m > 59)
        throw usage_error("a time zone is +HH:MM, -HH:MM, UTC or id:N, not " + t);
    // "-3:30" becomes -(3 * 60 + 30) = -210. Because the sign is read as a character of its own,
    // "-0:30" still comes out as -30.
    z.minutes = (sign == '-' ? -1 : 1) * (h * 60 + m);
    return z;
}

// "YYYY-MM-DD HH:MM:SS" or 14 digits into the device's 14-digit text.
std::string parse_date(const std::string &t)
{
    int y, mo, d, h, mi, s;
    char extra;
    // Exactly six conversions are wanted: a seventh means that extra caught something after the
    // seconds. A space or a "T" may part date and time, which takes two formats.
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &extra) != 6 &&
        std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &extra) != 6) {
        // Text that is already 14 digits fails both formats at the first "-", and is passed on
        // unchanged.
        if (t.size() == 14 && std::all_of(t.begin(), t.end(), ::isdigit))
            return t;
        throw usage_error("a date is \"YYYY-MM-DD HH:MM:SS\", not " + t);
    }
    char buf[32];
    // Printing the numbers again restores leading zeros that the user left out: "2024-1-5 7:03:09"
    // becomes "20240105070309".
    std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d", y, mo, d, h, mi, s);
    return buf;
}

// "YYYY-MM-DD HH:MM" into the DST start or end fields.
void parse_dst_point(const std::string &t, uint16_t &year, uint8_t &month, uint8_t &day, uint8_t &hour, uint8_t &minute)
{
    int y, mo, d, h, mi;
    char extra;
    // Seconds are not accepted: in "2024-03-31 02:00:00" the second colon lands in extra and makes
    // the count 6. The outputs are written only after a full match, so refused text leaves them as
    // they were.
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d%c", &y, &mo, &d, &h, &mi, &extra) != 5)
        throw usage_error("a DST start or end is \"YYYY-MM-DD HH:MM\", not " + t);
    year = static_cast<uint16_t>(y);
    month = static_cast<uint8_t>(mo), day = static_cast<uint8_t>(d), hour = static_cast<uint8_t>(h),
    minute = static_cast<uint8_t>(mi);
}

// Gives the raw state beside "enabled", which is true only for kDstOn, so a reader of the JSON can
// still see any other value the device reports.
json dst_json(const vc::dst_settings &d)
{
    char s[32], e[32];
    std::snprintf(s, sizeof(s), "%04u-%02u-%02u %02u:%02u", d.start_year, d.start_month, d.start_day, d.start_hour,
                  d.start_minute);
    std::snprintf(e, sizeof(e), "%04u-%02u-%02u %02u:%02u", d.end_year, d.end_month, d.end_day, d.end_hour,
                  d.end_minute);
    return json{{"state", d.state}, {"enabled", d.state == vc::kDstOn}, {"start", s}, {"end", e}, {"offset", d.offset}};
}

std::string dst_text(const vc::dst_settings &d)
{
    // Start and end are taken from the JSON form, so both outputs show them alike, as in "on,
    // 2024-03-31 02:00 to 2024-10-27 03:00, 60 min".
    auto j = dst_json(d);
    return (d.state == vc::kDstOn ? std::string("on") : std::string("off")) + ", " + j["start"].get<std::string>() +
           " to " + j["end"].get<std::string>() + ", " + std::to_string(d.offset) + " min";
}

std::string in_force_text(uint8_t v)
{
    // Only 0 and 1 have a meaning here; any other byte is shown as unknown rather than read as
    // yes.
    return v == 1 ? "yes" : v == 0 ? "no" : "unknown";
}

std::optional<view> sys_time_result(const bytes &b)
{
    // A body that does not decode gives no view at all, so no half-filled result is shown.
    auto t = vc::decode_sys_time(b);
    if (!t)
        return std::nullopt;
    // The byte holds signed whole hours, so it must pass through int8_t: 0xF8 is -8, where a plain
    // conversion would give 248.
    const int hours = static_cast<int8_t>(t->zone[0]);
    json j{{"date_time", date_text(t->date_time)},
           {"zone", {{"hours", hours}, {"zone_id", t->zone[1]}}},
           {"dst_in_force", t->dst_in_force},
           {"ntp", {{"enabled", t->ntp_enable == 1}, {"format", t->ntp.format}, {"server", t->ntp.text()}}},
           {"ntp_support", t->ntp_support},
           {"dst", dst_json(t->dst)}};
    std::string s = row("date and time", date_text(t->date_time));
    // A nonzero first byte is an offset in hours; zero means that the second byte identifies the
    // zone. For 8 hours, offset_text(480) is "+08:00" and its first three characters give
    // "UTC+08".
    s += row("time zone", t->zone[0] ? "UTC" + offset_text(hours * 60).substr(0, 3) + " (whole hours)"
                                     : "identifier " + std::to_string(t->zone[1]));
    s += row("NTP", (t->ntp_enable == 1 ? "on, server " : "off, server ") + t->ntp.text());
    s += row("DST in force", in_force_text(t->dst_in_force));
    s += row("DST", dst_text(t->dst));
    // row ends each line with a newline; the last one is taken off so that the text ends with its
    // last value.
    s.pop_back();
    return view{j, s};
}

std::optional<view> device_time_result(const bytes &b)
{
    auto t = vc::decode_device_time(b);
    if (!t)
        return std::nullopt;
    json j{{"date_time", date_text(t->date_time)},
           {"zone", {{"format", t->zone_format[1]}, {"gmt_offset", offset_text(t->gmt_minutes)}, {"gmt_minutes", t->gmt_minutes}}},
           {"ntp", {{"enabled", t->ntp_enable != 0}, {"format", t->ntp.format}, {"server", t->ntp.text()}}},
           {"ntp_support", t->ntp_support},
           {"dst_in_force", t->dst_in_force},
           {"dst", dst_json(t->dst)}};
    // The low bit of this byte says that the zone was set by identifier. Only then does the JSON
    // carry zone_id, while the GMT offset is there in both cases.
    if (t->zone_format[1] & 1)
        j["zone"]["zone_id"] = t->zone_id;
    std::string s = row("date and time", date_text(t->date_time));
    s += row("time zone", t->zone_format[1] & 1 ? "identifier " + std::to_string(t->zone_id)
                                                : "UTC" + offset_text(t->gmt_minutes));
    s += row("NTP", (t->ntp_enable ? "on, server " : "off, server ") + t->ntp.text());
    s += row("DST in force", in_force_text(t->dst_in_force));
    s += row("DST", dst_text(t->dst));
    s.pop_back();
    return view{j, s};
}

struct time_get_options {
    bool legacy = false;
};

int cmd_time_get(writer &w, const time_get_options &o)
{
    // Reading needs no credentials, so the lambda ignores them. Each operation is paired with the
    // decoder of its own reply layout; the two must not be mixed.
    return each_device(w, false, [&](session &s, const device &d, const credentials &, writer &out) {
        if (o.legacy)
            read_op(s, d, vc::op::kGetSysTime, vc::body_get_sys_time(), out, sys_time_result);
        else
            read_op(s, d, vc::op::kGetDeviceTime, {}, out, device_time_result);
    });
}

// What time set changes; what is not given stays.
struct time_set_options {
    // An empty string or a false flag means that the option was not given. dst_offset uses -1 for
    // that, since 0 is an offset the user may ask for.
    bool legacy = false;
    std::string date;
    bool now = false;
    std::string ntp;
    bool no_ntp = false;
    std::string zone;
    std::string dst, dst_start, dst_end;
    int dst_offset = -1;

    // These two tests decide which requests the newer operation sends: one for clock, zone and
    // NTP, another for DST. A new option must be counted in one of them, or giving it alone is
    // refused as no change.
    bool clock() const { return !date.empty() || now || !ntp.empty() || no_ntp || !zone.empty(); }
    bool dst_given() const { return !dst.empty() || !dst_start.empty() || !dst_end.empty() || dst_offset >= 0; }

    // Lays the given options over d and leaves its other fields alone, so d must already hold the
    // device's settings when the result is to be sent. Throws usage_error on a start or end that
    // does not parse.
    void apply_dst(vc::dst_settings &d) const
    {
        if (!dst.empty())
            d.state = dst == "on" ? vc::kDstOn : vc::kDstOff;
        if (!dst_start.empty())
            parse_dst_point(dst_start, d.start_year, d.start_month, d.start_day, d.start_hour, d.start_minute);
        if (!dst_end.empty())
            parse_dst_point(dst_end, d.end_year, d.end_month, d.end_day, d.end_hour, d.end_minute);
        if (dst_offset >= 0)
            d.offset = static_cast<uint8_t>(dst_offset);
    }
};

// Checks the options once, then for each device reads the current settings, changes what was asked
// for and writes the result. The read is needed because the requests carry whole groups of
// settings, not single values.
int cmd_time_set(writer &w, const time_set_options &tc)
{
    if (!tc.clock() && !tc.dst_given())
        throw usage_error("time set needs at least one of --date, --now, --ntp, --no-ntp, --zone, --dst*");
    if (!tc.date.empty() && tc.now)
        throw usage_error("give --date or --now, not both");
    if (!tc.ntp.empty() && (tc.no_ntp || !tc.date.empty() || tc.now))
        throw usage_error("--ntp takes the time from the server: it goes with neither --no-ntp, --date nor --now");
    if (!tc.dst.empty() && tc.dst != "on" && tc.dst != "off")
        throw usage_error("--dst takes on or off");
    // The offset is stored in a uint8_t, so 300 would silently become 44.
    if (tc.dst_offset > 255)
        throw usage_error("--dst-offset is 0 to 255 minutes");
    // The older operation always writes the DST state, and no getter reports
    // it: the user says it, rather than vellctl switching DST off unasked.
    if (tc.legacy && tc.dst.empty())
        throw usage_error("time set --legacy writes the DST state too: give --dst on or --dst off");
    std::optional<zone_choice> zone;
    if (!tc.zone.empty())
        zone = parse_zone(tc.zone);
    const std::string date = tc.date.empty() ? "" : parse_date(tc.date);
    { // usage errors before any traffic
        // The probe's values are thrown away; only the parsing matters. Without it a mistyped
        // --dst-start would first show inside the loop, after a device had been asked and perhaps
        // had its clock set.
        vc::dst_settings probe;
        tc.apply_dst(probe);
    }
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        if (tc.legacy) {
            auto got = s.ask(d, vc::op::kGetSysTime, vc::body_get_sys_time());
            // Taken right after the reply, because device_clock_in_zone needs the moment that goes
            // with the clock text just read.
            const auto read_at = std::chrono::steady_clock::now();
            // Stays empty when there is no reply, when the device returns an error and when the
            // body does not decode. In all three cases nothing is written, as there would be no
            // settings to keep.
            std::optional<vc::sys_time> cur;
            if (!got.empty() && got.front().hdr.ret == 0)
                cur = vc::decode_sys_time(got.front().body);
            if (!cur)
                return fail(d, vc::op::kSetSysTime, read_failure(vc::op::kGetSysTime, got), device_json(d), out);
            // t is the copy that gets changed and sent; cur keeps the clock as it was read for the
            // conversion further down.
            vc::sys_time t = *cur;
            // The offset the device's clock text was in, before any change: a byte of 0xFB is -5
            // hours, or -300 minutes.
            const int was = static_cast<int8_t>(t.zone[0]) * 60;
            int minutes = was;
            if (zone) {
                minutes = zone->minutes;
                // Only whole hours east of UTC go into the hour byte: +08:00 is 480 minutes and
                // becomes {8, 0}. Zero, negative and part-hour offsets, such as +05:30 with 330,
                // need an identifier instead.
                if (!zone->by_id && minutes > 0 && minutes % 60 == 0)
                    t.zone = {static_cast<uint8_t>(minutes / 60), 0};
                else if (auto id = zone->by_id ? std::optional<int>(zone->id) : vc::zone_id_for(minutes))
                    t.zone = {0, static_cast<uint8_t>(*id)};
                else
                    return fail(d, vc::op::kSetSysTime, "no time-zone identifier has the offset " + tc.zone,
                                device_json(d), out);
            } else if (t.zone[0] == 0) {
                t.zone = {0, 29}; // the device reports no zone: UTC
                minutes = 0;
            }
            // A clock set by hand and NTP exclude each other, so --date and --now switch NTP off
            // just as --no-ntp does. With none of these options the device's NTP setting stays.
            if (!tc.ntp.empty()) {
                t.ntp_enable = 1;
                t.ntp = vc::ntp_server::from_text(tc.ntp);
            } else if (tc.no_ntp || !date.empty() || tc.now) {
                t.ntp_enable = 0;
            }
            // This operation always writes the clock: the device's own, unless
            // the user gave one.
            if (!date.empty()) {
                t.date_time = date;
            } else if (tc.now) {
                // Uses the new offset, so --now together with --zone gives the time in the zone
                // being set.
                t.date_time = vc::now_in_zone(minutes);
            } else if (auto kept = vc::device_clock_in_zone(cur->date_time, was, minutes, read_at)) {
                t.date_time = *kept;
            } else {
                return fail(d, vc::op::kSetSysTime, "the device's clock cannot be read: give --date or --now",
                            device_json(d), out);
            }
            tc.apply_dst(t.dst);
            if (t.dst.state != vc::kDstOn)
                t.dst.state = vc::kDstOff;
            status_op(s, d, vc::op::kSetSysTime, vc::body_set_sys_time(c.field, t), c, out);
            return;
        }
        auto got = s.ask(d, vc::op::kGetDeviceTime, {});
        const auto read_at = std::chrono::steady_clock::now();
        std::optional<vc::device_time> cur;
        if (!got.empty() && got.front().hdr.ret == 0)
            cur = vc::decode_device_time(got.front().body);
        if (!cur)
            return fail(d, vc::op::kSetDeviceTime, read_failure(vc::op::kGetDeviceTime, got), device_json(d), out);
        if (tc.clock()) {
            // Starts from the device's own NTP setting and server, so a change of zone alone sends
            // both back as they were.
            bool ntp_on = cur->ntp_enable != 0;
            vc::ntp_server server = cur->ntp;
            if (!tc.ntp.empty()) {
                ntp_on = true;
                server = vc::ntp_server::from_text(tc.ntp);
            } else if (tc.no_ntp || !date.empty() || tc.now) {
                ntp_on = false;
            }
            // Without --zone the request says to keep the zone. minutes still holds the device's
            // offset then, as the clock text below is worked out from it.
            uint8_t format = vc::kZoneKeep;
            int minutes = cur->gmt_minutes;
            uint16_t id = 0;
            if (zone) {
                minutes = zone->minutes;
                format = zone->by_id ? vc::kZoneId : vc::kZoneGmt;
                id = static_cast<uint16_t>(zone->id);
            }
            // With NTP off the clock is written too: the device's own, unless
            // the user gave one.
            std::string text = date;
            // text stays empty when NTP remains on and no time was given, for then the server sets
            // the clock.
            if (text.empty() && tc.now) {
                text = vc::now_in_zone(minutes);
            } else if (text.empty() && !ntp_on) {
                auto kept = vc::device_clock_in_zone(cur->date_time, cur->gmt_minutes, minutes, read_at);
                if (!kept)
                    return fail(d, vc::op::kSetDeviceTime, "the device's clock cannot be read: give --date or --now",
                                device_json(d), out);
                text = *kept;
            }
            // Remembers where the clock request's entry will land, so that it can be removed if a
            // DST request follows.
            const size_t before = out.entries.size();
            const bool set = status_op(s, d, vc::op::kSetDeviceTime,
                                       vc::body_set_device_clock(c.field, ntp_on, server, text, format, minutes, id),
                                       c, out);
            // If the clock request failed, its entry stays as this device's result and the DST
            // request is not sent.
            if (!tc.dst_given() || !set)
                return;
            out.entries.erase(before); // one entry per device: the DST request's
        }
        // Built on the DST settings read at the start, so giving only --dst-offset keeps the
        // state, start and end. Without clock options this is the only request sent.
        vc::dst_settings dst = cur->dst;
        tc.apply_dst(dst);
        status_op(s, d, vc::op::kSetDeviceTime, vc::body_set_device_dst(c.field, dst), c, out);
    });
}

} // namespace

void add_time_commands(CLI::App &app, action &chosen)
{
    auto *time_cmd = app.add_subcommand("time", "Read or set the clock, time zone, NTP and daylight saving");
    time_cmd->require_subcommand(1);

    // The options live in a shared_ptr because CLI11 fills them during parsing, after this
    // function has returned, and the action reads them later still. The captured pointer keeps
    // them alive until then.
    auto get = std::make_shared<time_get_options>();
    auto *time_get = time_cmd->add_subcommand("get", "Show the clock settings");
    time_get->add_flag("--legacy", get->legacy, "Use the older system date-and-time operation");
    on(time_get, chosen, [get](writer &w) { return cmd_time_get(w, *get); });

    auto tc = std::make_shared<time_set_options>();
    auto *time_set = time_cmd->add_subcommand("set", "Change the clock settings");
    time_set->add_flag("--legacy", tc->legacy, "Use the older system date-and-time operation");
    time_set->add_option("--date", tc->date, "Local time of the device: \"YYYY-MM-DD HH:MM:SS\" (turns NTP off)");
    time_set->add_flag("--now", tc->now, "This host's time, in the device's zone (turns NTP off)");
    time_set->add_option("--ntp", tc->ntp, "Take the time from this NTP server (host name or IPv4)");
    time_set->add_flag("--no-ntp", tc->no_ntp, "Stop using NTP");
    time_set->add_option("--zone", tc->zone, "Time zone: +HH:MM, -HH:MM, UTC or id:N (N of the device's table)");
    time_set->add_option("--dst", tc->dst, "Daylight saving: on or off");
    time_set->add_option("--dst-start", tc->dst_start, "Daylight saving start: \"YYYY-MM-DD HH:MM\"");
    time_set->add_option("--dst-end", tc->dst_end, "Daylight saving end: \"YYYY-MM-DD HH:MM\"");
    time_set->add_option("--dst-offset", tc->dst_offset, "Daylight saving offset in minutes");
    on(time_set, chosen, [tc](writer &w) { return cmd_time_set(w, *tc); });
}

} // namespace vellctl
