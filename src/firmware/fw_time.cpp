// Emulated firmware: the device clock, the time record and its text.
//
// Startup-configuration lines:
//   clock offset <seconds>
//   clock timezone <tzdiff> <zone word> <8 zone bytes, hex>
//   ntp <enabled> <server format> <64 server bytes, hex>
//   clock summer-time <enabled> <offset> <start y m d h min> <end y m d h min>
#include "fw_time.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "fw_emul.h"

namespace {

// The device's C library keeps UTC rules whatever the host's TZ says: the
// device's own zone lives in its time record.
[[maybe_unused]] const bool g_utcRules = [] {
    // The value 1 overwrites a TZ inherited from the host, and tzset makes the C library take it
    // up. As the initializer of a namespace-scope constant, this runs during static
    // initialization.
    setenv("TZ", "UTC0", 1);
    tzset();
    return true;
}();

// The host's clock is only read: setting the device clock stores a difference from it.
int64_t host_now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

std::string hex(const void *data, size_t n)
{
    static constexpr char digits[] = "0123456789abcdef";
    auto *p = static_cast<const uint8_t *>(data);
    std::string out;
    for (size_t i = 0; i < n; i++) {
        // High digit first, the order unhex reads: byte 0x2f becomes "2f".
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Exactly 2n hexadecimal digits into n bytes; false otherwise.
bool unhex(const std::string &text, void *data, size_t n)
{
    // Checking the length first keeps the index 2 * i + 1 below inside the text; 8 zone bytes need
    // 16 characters.
    if (text.size() != 2 * n)
        return false;
    auto *p = static_cast<uint8_t *>(data);
    for (size_t i = 0; i < n; i++) {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char *end = nullptr;
        unsigned long v = std::strtoul(pair, &end, 16);
        // strtoul stops at the first character it cannot use, so "4g" ends after one and is
        // refused. Bytes decoded before that are already written, which is why callers pass a copy
        // or a local array.
        if (end != pair + 2)
            return false;
        p[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Gives "?" when gmtime_r cannot represent the time.
std::string utc_text(int64_t t)
{
    time_t tt = static_cast<time_t>(t);
    tm parts{};
    char text[64] = "?";
    if (gmtime_r(&tt, &parts))
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

} // namespace

void fw_time_factory(fw_time &t)
{
    t = fw_time{};
    t.systime.dstOffset = 60;
}

// Writes the lines that fw_time_load_line reads back. Zone and server go out as hex because raw
// bytes could hold spaces, which split words, or control characters, for which the startup loader
// skips a line.
void fw_time_save(FILE *f, const fw_time &t)
{
    const sal_sys_time_t &s = t.systime;
    std::fprintf(f, "clock offset %lld\n", static_cast<long long>(t.clock_offset));
    std::fprintf(f, "clock timezone %d %u %s\n", static_cast<int>(s.tzdiff), static_cast<unsigned>(s.zoneWord),
                 hex(s.zone, sizeof(s.zone)).c_str());
    std::fprintf(f, "ntp %u %u %s\n", static_cast<unsigned>(s.ntpEnable), static_cast<unsigned>(s.ntpServerFormat),
                 hex(s.ntpServer, sizeof(s.ntpServer)).c_str());
    std::fprintf(f, "clock summer-time %u %u %u %u %u %u %u %u %u %u %u %u\n", static_cast<unsigned>(s.dstEnable),
                 s.dstOffset, s.dstStartYear, s.dstStartMonth, s.dstStartDay, s.dstStartHour, s.dstStartMinute,
                 s.dstEndYear, s.dstEndMonth, s.dstEndDay, s.dstEndHour, s.dstEndMinute);
}

// True means the line belongs to the time record, even when its values are refused, so the startup
// loader offers it to no other parser. A refused line leaves the record as it was.
bool fw_time_load_line(fw_time &t, const std::string &line)
{
    std::istringstream in(line);
    std::string w1, w2;
    in >> w1;
    if (w1 != "clock" && w1 != "ntp")
        return false;
    sal_sys_time_t &s = t.systime;
    if (w1 == "ntp") {
        unsigned enabled = 0, format = 0;
        std::string server;
        // Decoded into a copy, so a server text that fails halfway does not leave the record half
        // changed.
        sal_sys_time_t n = s;
        if ((in >> enabled >> format >> server) && format <= 2 && unhex(server, n.ntpServer, sizeof(n.ntpServer))) {
            n.ntpEnable = enabled ? 1 : 0;
            n.ntpServerFormat = static_cast<uint8_t>(format);
            s = n;
        }
        return true;
    }
    in >> w2;
    if (w2 == "offset") {
        long long offset = 0;
        if (in >> offset)
            t.clock_offset = offset;
    } else if (w2 == "timezone") {
        long tzdiff = 0;
        unsigned long word = 0;
        std::string zone;
        uint8_t bytes[8];
        // tzdiff counts minutes, so the limits are one day either way, 1440.
        if ((in >> tzdiff >> word >> zone) && tzdiff >= -24 * 60 && tzdiff <= 24 * 60 && unhex(zone, bytes, 8)) {
            s.tzdiff = static_cast<int32_t>(tzdiff);
            s.zoneWord = static_cast<uint32_t>(word);
            std::memcpy(s.zone, bytes, 8);
        }
    } else if (w2 == "summer-time") {
        unsigned v[12];
        bool ok = true;
        // Once one read fails, ok stays false; a line with fewer than twelve numbers changes
        // nothing.
        for (unsigned &x : v)
            ok = ok && static_cast<bool>(in >> x);
        if (ok) {
            s.dstEnable = v[0] ? 1 : 0;
            s.dstOffset = static_cast<uint16_t>(v[1]);
            s.dstStartYear = static_cast<uint16_t>(v[2]);
            s.dstStartMonth = static_cast<uint8_t>(v[3]);
            s.dstStartDay = static_cast<uint8_t>(v[4]);
            s.dstStartHour = static_cast<uint8_t>(v[5]);
            s.dstStartMinute = static_cast<uint8_t>(v[6]);
            s.dstEndYear = static_cast<uint16_t>(v[7]);
            s.dstEndMonth = static_cast<uint8_t>(v[8]);
            s.dstEndDay = static_cast<uint8_t>(v[9]);
            s.dstEndHour = static_cast<uint8_t>(v[10]);
            s.dstEndMinute = static_cast<uint8_t>(v[11]);
        }
    }
    return true;
}

extern "C" int sal_sys_time_get(sal_sys_time_t *systime)
{
    if (!systime || fw_fail(__func__))
        return -1;
    // Taken before fw_dev(), whose first call loads the whole device state into shared storage.
    std::lock_guard lock(fw_mutex());
    *systime = fw_dev().time.systime;
    return 0;
}

// Replaces the whole record in the running state and journals it; this call does not itself save
// the startup configuration.
extern "C" int sal_sys_time_set(const sal_sys_time_t *systime)
{
    if (!systime || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    fw_dev().time.systime = *systime;
    const sal_sys_time_t &s = fw_dev().time.systime;
    fw_journal(__func__, "ntp " + std::to_string(s.ntpEnable) + " tzdiff " + std::to_string(s.tzdiff) + " dst " +
                             std::to_string(s.dstEnable));
    return 0;
}

extern "C" int sal_sys_clock_get(time_t *now)
{
    if (!now || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    *now = static_cast<time_t>(host_now() + fw_dev().time.clock_offset);
    return 0;
}

extern "C" int sal_sys_clock_set(time_t now)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    // With the host at 1000, setting 1600 stores 600; when the host reaches 1010,
    // sal_sys_clock_get gives 1610.
    fw_dev().time.clock_offset = static_cast<int64_t>(now) - host_now();
    fw_journal(__func__, utc_text(now) + " UTC");
    return 0;
}

extern "C" int sal_sys_currentTimeStr_get(char *text)
{
    if (!text || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    const fw_time &t = fw_dev().time;
    // Minutes become seconds: a tzdiff of 120 adds 7200. utc_text then formats the shifted time
    // without adding a zone of its own.
    const int64_t local = host_now() + t.clock_offset + static_cast<int64_t>(t.systime.tzdiff) * 60;
    // At most 80 bytes are written, terminator included; the caller's buffer must have room for
    // the text.
    std::snprintf(text, 80, "%s", utc_text(local).c_str());
    return 0;
}

// Reads leading decimal digits and stops at the first other character: "12ab" gives 12, while
// null, empty text or a leading sign gives 0.
extern "C" unsigned long sys_util_str2ul_ret(const char *text)
{
    // A failing conversion gives the overflow result.
    if (fw_fail(__func__))
        return ~0UL;
    unsigned long value = 0;
    for (const char *p = text; p && *p >= '0' && *p <= '9'; p++) {
        const unsigned long digit = static_cast<unsigned long>(*p - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. If the
        // maximum were 255, value 25 with digit 5 passes (250 / 10 = 25), but digit 6 is refused
        // (249 / 10 = 24).
        if (value > (~0UL - digit) / 10)
            return ~0UL;
        value = value * 10 + digit;
    }
    return value;
}
