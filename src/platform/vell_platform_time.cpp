// Time, time zone, NTP and DST: the device clock and the firmware's time
// record. Every change reads the whole record, changes its fields and writes
// it back; the clock itself goes through the firmware's clock calls.
#include "vell_platform_time.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fw_services.h"
#include "vell_debug.h"
#include "vell_platform_fields.h"

// The firmware fills and reads this record through a pointer, so both sides must agree on where
// each field lies. If a field of sal_sys_time_t is added, resized or moved so that one of these
// offsets changes, the build stops here instead of the code reading and writing the wrong bytes at
// run time.
static_assert(offsetof(sal_sys_time_t, ntpServer) == 4);
static_assert(offsetof(sal_sys_time_t, tzdiff) == 280);
static_assert(offsetof(sal_sys_time_t, zoneWord) == 284);
static_assert(offsetof(sal_sys_time_t, zone) == 288);
static_assert(offsetof(sal_sys_time_t, dstEnable) == 296);
static_assert(offsetof(sal_sys_time_t, dstOffset) == 316);
static_assert(offsetof(sal_sys_time_t, dstStartYear) == 328);
static_assert(offsetof(sal_sys_time_t, dstEndYear) == 334);

// Built-in values.
static const uint8_t vc_ntpEnable = 1;
// This has the same size as pf_ntpServer because vell_platform_init_time copies the whole array.
// The bytes after the name are zero, so the copy is terminated and padded.
static const char vc_ntpServer[64] = "pool.ntp.org";
static const uint8_t vc_ntpFormat = 0;
// This is a bit mask indexed by server format. The value 4 is 1 << 2, so only the bit of format 2
// is set; vell_platform_set_ntp_server tests it, and the support getter reports the byte
// unchanged.
const uint8_t vc_ntpSupport = 4;
static const uint8_t vc_dst_enable = 0;
static const uint8_t vc_dst_offset = 60;

// The NTP and DST values here are working copies of the record. Their getters refresh them from
// the record, and their setters change them before the record is written, so after a failed write
// they can differ from it until the matching getter runs again.
uint8_t pf_ntpEnable;
char pf_ntpServer[64];
uint8_t pf_ntpFormat;
uint8_t pf_dst_enable;
uint8_t pf_dst_offset;
uint16_t pf_dst_start_year;
uint8_t pf_dst_start_month, pf_dst_start_day, pf_dst_start_hour, pf_dst_start_minute;
uint16_t pf_dst_end_year;
uint8_t pf_dst_end_month, pf_dst_end_day, pf_dst_end_hour, pf_dst_end_minute;
// Holds the text last passed on by vell_platform_set_date_time. A text of 16 characters fills it
// completely and leaves no terminator, so it must be read with a length limit.
char pf_dateTime[16];
uint8_t pf_timeZone[2];
uint8_t pf_gmtTime[3], vc_gmtTime[3];
uint8_t pf_timeZoneID[2], vc_timeZoneID[2];

// The position in this table is part of the interface: identifier n is row n - 1, so rows must not
// be reordered or removed. Hours and minutes carry the same sign, as in row 21, where -3 and -30
// stand for 3 h 30 min west. Several rows share one offset.
const vell_time_zone g_timeZoneTable[VELL_TIME_ZONE_COUNT] = {
    {-12, 0, ""}, {-11, 0, ""}, {-10, 0, ""}, {-9, 0, ""}, {-8, 0, ""}, {-8, 0, ""},                   // 1-6
    {-7, 0, ""}, {-7, 0, ""}, {-7, 0, ""}, {-6, 0, ""}, {-6, 0, ""}, {-6, 0, ""}, {-6, 0, ""},         // 7-13
    {-5, 0, ""}, {-5, 0, ""}, {-5, 0, ""}, {-4, 0, ""}, {-4, 0, ""}, {-4, 0, ""}, {-4, 0, ""},         // 14-20
    {-3, -30, ""}, {-3, 0, ""}, {-3, 0, ""}, {-3, 0, ""}, {-3, 0, ""}, {-2, 0, ""}, {-1, 0, ""},       // 21-27
    {-1, 0, ""}, {0, 0, ""}, {0, 0, ""}, {1, 0, ""}, {1, 0, ""}, {1, 0, ""}, {1, 0, ""}, {1, 0, ""},   // 28-35
    {2, 0, ""}, {2, 0, ""}, {2, 0, ""}, {2, 0, ""}, {2, 0, ""}, {2, 0, ""}, {2, 0, ""}, {2, 0, ""},    // 36-43
    {2, 0, ""}, {3, 0, ""}, {3, 0, ""}, {3, 0, ""}, {3, 0, ""}, {3, 0, ""}, {3, 30, ""}, {4, 0, ""},   // 44-51
    {4, 0, ""}, {4, 0, ""}, {4, 30, ""}, {5, 0, ""}, {5, 0, ""}, {5, 30, ""}, {5, 30, ""}, {5, 45, ""}, // 52-59
    {6, 0, ""}, {6, 0, ""}, {6, 30, ""}, {7, 0, ""}, {7, 0, ""}, {8, 0, ""}, {8, 0, ""}, {8, 0, ""},   // 60-67
    {8, 0, ""}, {8, 0, ""}, {9, 0, ""}, {9, 0, ""}, {9, 0, ""}, {9, 30, ""}, {9, 30, ""}, {10, 0, ""},  // 68-75
    {10, 0, ""}, {10, 0, ""}, {10, 0, ""}, {10, 0, ""}, {11, 0, ""}, {12, 0, ""}, {12, 0, ""},         // 76-82
    {13, 0, ""}, {13, 0, ""},                                                                          // 83-84
};

// Turns an identifier into minutes east of UTC. The identifier must already be checked to lie
// between 1 and VELL_TIME_ZONE_COUNT, because 0 or 85 would index outside the table. Adding works
// for both signs: identifier 21 gives -3 * 60 - 30 = -210, and identifier 59 gives 5 * 60 + 45 =
// 345.
static int zone_offset(int id)
{
    const vell_time_zone &z = g_timeZoneTable[id - 1];
    return z.hours * 60 + z.minutes;
}

// The start of a getter that reads the time record: room for `need` bytes
// in the caller's buffer, then the record. 0, or the failure.
static int read_time_record(void *buf, int *len, int need, sal_sys_time_t &st)
{
    // The buffer is checked first, so a request without enough room is answered without calling
    // the firmware.
    if (int rc = vell_platform_check_room(buf, len, need); rc != 0)
        return rc;
    return sal_sys_time_get(&st);
}

// Fills only the working copies in memory; the firmware's record is neither read nor written here.
// The DST period starts as 2013-03-01 01:00 to 2015-10-31 02:00.
void vell_platform_init_time()
{
    pf_ntpEnable = vc_ntpEnable;
    std::memcpy(pf_ntpServer, vc_ntpServer, sizeof(pf_ntpServer));
    pf_ntpFormat = vc_ntpFormat;
    pf_dst_enable = vc_dst_enable;
    pf_dst_offset = vc_dst_offset;
    pf_dst_start_year = 2013;
    pf_dst_start_month = 3;
    pf_dst_start_day = 1;
    pf_dst_start_hour = 1;
    pf_dst_start_minute = 0;
    pf_dst_end_year = 2015;
    pf_dst_end_month = 10;
    pf_dst_end_day = 31;
    pf_dst_end_hour = 2;
    pf_dst_end_minute = 0;
}

// ---------------------------------------------------------------------------
// Getters

int
vell_platform_get_if_date_time(vell_if *, void *buf, int *len)
{
    if (int rc = vell_platform_check_room(buf, len, 16); rc != 0)
        return rc;
    // The clock counts in UTC and the zone is kept apart in the record, so both have to be read
    // before a local time can be formed.
    time_t now = 0;
    if (sal_sys_clock_get(&now) != 0)
        return -1;
    sal_sys_time_t st{};
    if (int rc = sal_sys_time_get(&st); rc != 0)
        return rc;
    // The offset is added by hand and gmtime_r splits the sum, which keeps the C library's own
    // zone out of the result. With a clock of 0 and tzdiff 330, the sum is 19800 and the text
    // becomes 19700101053000.
    const time_t local = now + static_cast<time_t>(st.tzdiff) * 60;
    tm parts{};
    if (!gmtime_r(&local, &parts))
        return -1;
    char text[64];
    std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    // Only the 14 digits are copied, without a terminator, although room for 16 bytes was asked
    // for. A caller must not treat the result as a C string.
    std::memcpy(buf, text, 14);
    return 0;
}

// Reports the zone as whole hours, so minutes are lost: tzdiff 330 gives 5, and -210 gives -3,
// stored as 0xFD. Byte 1 is written as 0 here, so a zone set by table identifier reads back as its
// hours and not as that identifier.
int
vell_platform_get_if_time_zone(vell_if *, void *buf, int *len)
{
    sal_sys_time_t st{};
    if (int rc = read_time_record(buf, len, 2, st); rc != 0)
        return rc;
    // A zone the firmware keeps by name has no whole-hour form. West of UTC
    // the byte is the signed hour count, truncated toward zero.
    pf_timeZone[0] = st.zone[0] && st.zoneWord ? 0 : static_cast<uint8_t>(static_cast<int8_t>(st.tzdiff / 60));
    pf_timeZone[1] = 0;
    std::memcpy(buf, pf_timeZone, 2);
    return 0;
}

int
vell_platform_get_if_time_zone_support_format(vell_if *, void *buf, int *len)
{
    static const uint8_t format[2] = {0, 0};
    return vell_platform_get_bytes(buf, len, format, 2);
}

// Splits the offset into the three bytes that vell_platform_set_gmt_time accepts: direction,
// hours, minutes.
int
vell_platform_get_if_gmt_time(vell_if *, void *buf, int *len)
{
    sal_sys_time_t st{};
    if (int rc = read_time_record(buf, len, 3, st); rc != 0)
        return rc;
    VELL_DBG(VELL_DBG_GENERAL, "systime.tzdiff: %d\n", static_cast<int>(st.tzdiff));
    // The sign is taken off before dividing, since the quotient and remainder of a negative number
    // would be negative and would not fit the unsigned bytes. For example, -210 becomes 1, 3, 30,
    // and an offset of 0 becomes 1, 0, 0.
    const int magnitude = st.tzdiff < 0 ? -st.tzdiff : st.tzdiff;
    pf_gmtTime[0] = st.tzdiff > 0 ? 0 : 1;
    pf_gmtTime[1] = static_cast<uint8_t>(magnitude / 60);
    pf_gmtTime[2] = static_cast<uint8_t>(magnitude % 60);
    std::memcpy(buf, pf_gmtTime, 3);
    return 0;
}

// The position is counted from 0, while the setters take identifiers
// counted from 1.
int
vell_platform_get_if_time_zone_id(vell_if *, void *buf, int *len)
{
    sal_sys_time_t st{};
    if (int rc = read_time_record(buf, len, 3, st); rc != 0)
        return rc;
    // C++ division truncates toward zero and the remainder keeps the sign of the dividend, which
    // is how the table writes western zones: -210 gives -3 and -30 and so matches row 21.
    const int hours = st.tzdiff / 60;
    const int minutes = st.tzdiff % 60;
    VELL_DBG(VELL_DBG_GENERAL, "timeZone2GmtOffset size:%d\n", VELL_TIME_ZONE_COUNT);
    // The record keeps an offset and not an identifier, so the first row with that offset stands
    // for all rows sharing it. An offset of 480 minutes stops at position 64, whether identifier
    // 65, 66 or 67 was set.
    for (int i = 0; i < VELL_TIME_ZONE_COUNT; i++) {
        if (g_timeZoneTable[i].hours == hours && g_timeZoneTable[i].minutes == minutes) {
            pf_timeZoneID[0] = static_cast<uint8_t>(i);
            pf_timeZoneID[1] = 0;
            break;
        }
    }
    VELL_DBG(VELL_DBG_GENERAL, "timeZone2GmtOffset size:%d\n", VELL_TIME_ZONE_COUNT);
    std::memcpy(buf, pf_timeZoneID, 2);
    return 0;
}

// Answers from the C library's view of the present moment, not from the DST fields of the record.
// The byte is 1 when DST is in force, 0 when it is not, and 0xFF when tm_isdst is negative,
// meaning the library cannot tell.
int
vell_platform_get_if_daylight_saving(vell_if *, void *buf, int *len)
{
    if (int rc = vell_platform_check_room(buf, len, 1); rc != 0)
        return rc;
    time_t now = 0;
    if (sal_sys_clock_get(&now) != 0)
        return -1;
    tm parts{};
    if (!localtime_r(&now, &parts))
        return -1;
    *static_cast<uint8_t *>(buf) = parts.tm_isdst > 0 ? 1 : parts.tm_isdst == 0 ? 0 : 0xFF;
    return 0;
}

int vell_platform_get_ntp_enable(vell_if *, void *buf, int *len)
{
    sal_sys_time_t st{};
    if (int rc = read_time_record(buf, len, 1, st); rc != 0)
        return rc;
    // Any nonzero value in the record is reported as 1.
    pf_ntpEnable = st.ntpEnable ? 1 : 0;
    *static_cast<uint8_t *>(buf) = pf_ntpEnable;
    return 0;
}

// The whole 64-byte server field and its format come from the record, so a
// server given as address bytes reads back as it was set.
int vell_platform_get_ntp_server(vell_if *, void *buf, int *len)
{
    sal_sys_time_t st{};
    // The 65 bytes are one for the format and 64 for the server field.
    if (int rc = read_time_record(buf, len, 65, st); rc != 0)
        return rc;
    std::memcpy(pf_ntpServer, st.ntpServer, sizeof(pf_ntpServer));
    // A format above 2 in the record is not taken over; the format held before is reported
    // instead.
    if (st.ntpServerFormat <= 2)
        pf_ntpFormat = st.ntpServerFormat;
    auto *out = static_cast<uint8_t *>(buf);
    out[0] = pf_ntpFormat;
    std::memcpy(out + 1, pf_ntpServer, sizeof(pf_ntpServer));
    return 0;
}

int vell_platform_get_ntp_support(vell_if *, void *buf, int *len)
{
    return vell_platform_get_bytes(buf, len, &vc_ntpSupport, 1);
}

// DST record: byte 0 state, bytes 2-3 start year, 4-7 start month, day, hour,
// minute, 8-9 end year, 10-13 end month, day, hour, minute, 14 offset.
// Bytes 1 and 15 are left as they were.
int vell_platform_get_dst(vell_if *, void *buf, int *len)
{
    sal_sys_time_t st{};
    if (int rc = read_time_record(buf, len, 16, st); rc != 0)
        return rc;
    // The record holds a plain on or off value, while callers see 5 or 4, the same two states
    // vell_platform_set_dst acts on.
    pf_dst_enable = st.dstEnable ? 5 : 4;
    pf_dst_offset = static_cast<uint8_t>(st.dstOffset);
    pf_dst_start_year = st.dstStartYear;
    pf_dst_start_month = st.dstStartMonth;
    pf_dst_start_day = st.dstStartDay;
    pf_dst_start_hour = st.dstStartHour;
    pf_dst_start_minute = st.dstStartMinute;
    pf_dst_end_year = st.dstEndYear;
    pf_dst_end_month = st.dstEndMonth;
    pf_dst_end_day = st.dstEndDay;
    pf_dst_end_hour = st.dstEndHour;
    pf_dst_end_minute = st.dstEndMinute;
    auto *out = static_cast<uint8_t *>(buf);
    out[0] = pf_dst_enable;
    // The years are copied in the machine's own byte order, and the setter reads them back the
    // same way. On a little-endian device 2013, which is 0x07DD, is laid out as DD 07. Using
    // memcpy also puts no alignment demand on the caller's buffer.
    std::memcpy(out + 2, &pf_dst_start_year, 2);
    out[4] = pf_dst_start_month;
    out[5] = pf_dst_start_day;
    out[6] = pf_dst_start_hour;
    out[7] = pf_dst_start_minute;
    std::memcpy(out + 8, &pf_dst_end_year, 2);
    out[10] = pf_dst_end_month;
    out[11] = pf_dst_end_day;
    out[12] = pf_dst_end_hour;
    out[13] = pf_dst_end_minute;
    out[14] = pf_dst_offset;
    return 0;
}

// ---------------------------------------------------------------------------
// Setting the clock from the 14-digit text: local time of the device's zone.

static int set_clock_from_text(const char *text)
{
    // The extra byte keeps the copy terminated, and a text shorter than 14 characters leaves zeros
    // behind it. Characters after the fourteenth are ignored.
    char digits[15] = {};
    std::memcpy(digits, text, strnlen(text, 14));
    // Cuts one number out of the digits. The longest field is the four-digit year, so five bytes
    // leave room for the terminator; a longer field would need a larger array.
    auto field = [&](int off, int n) {
        char part[5] = {};
        std::memcpy(part, digits + off, static_cast<size_t>(n));
        return sys_util_str2ul_ret(part);
    };
    const unsigned long year = field(0, 4), month = field(4, 2), day = field(6, 2);
    const unsigned long hour = field(8, 2), minute = field(10, 2), second = field(12, 2);
    if (second >= 60 || minute >= 60 || hour > 23 || day >= 32 || month < 1 || month > 12)
        return VELL_TIME_ERR_RANGE;

    tm parts{};
    // The C library counts years from 1900 and months from 0, so 2024 becomes 124 and December
    // becomes 11.
    parts.tm_year = static_cast<int>(year) - 1900;
    parts.tm_mon = static_cast<int>(month) - 1;
    parts.tm_mday = static_cast<int>(day);
    parts.tm_hour = static_cast<int>(hour);
    parts.tm_min = static_cast<int>(minute);
    parts.tm_sec = static_cast<int>(second);
    // A negative value leaves it to mktime to work out whether DST applies at that moment.
    parts.tm_isdst = -1;
    // The result -1 is both the failure value and the real time one second before the epoch. The
    // test below therefore accepts -1 only when parts hold exactly 1969-12-31 23:59:59, where
    // tm_year is 69 and tm_mon is 11.
    time_t t = mktime(&parts);
    // A year the C library cannot represent is out of range as well.
    if (t == static_cast<time_t>(-1) && !(parts.tm_year == 69 && parts.tm_mon == 11 && parts.tm_mday == 31 &&
                                          parts.tm_hour == 23 && parts.tm_min == 59 && parts.tm_sec == 59))
        return VELL_TIME_ERR_RANGE;

    sal_sys_time_t st{};
    if (int rc = sal_sys_time_get(&st); rc != 0)
        return rc;
    VELL_DBG(VELL_DBG_GENERAL, "get sys time systime.tzdiff:%d\n", static_cast<int>(st.tzdiff));
    // mktime knows nothing of the record's offset, so it is taken off here, the reverse of the
    // addition in vell_platform_get_if_date_time. With tzdiff 330, 19800 seconds are subtracted; a
    // western, negative offset moves the time forward.
    if (st.tzdiff != 0)
        t -= static_cast<time_t>(st.tzdiff) * 60;

    if (int rc = sal_sys_clock_set(t); rc != 0)
        return rc;

    char now_text[80] = {};
    // The clock is already set at this point, but the result of this call becomes the result of
    // the whole function, so a failure here is still reported to the caller.
    int rc = sal_sys_currentTimeStr_get(now_text);
    if (rc == 0 && vell_dbg_on(VELL_DBG_GENERAL)) {
        tm utc{};
        char when[64] = "";
        if (gmtime_r(&t, &utc))
            std::strftime(when, sizeof(when), "%a %b %e %H:%M:%S %Y", &utc);
        std::printf("input time: %s\n", when);
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Setters

namespace {

// What a change returns when the record needs no write; the configuration
// is saved all the same.
constexpr int kKeepRecord = INT_MIN;

// The results of a setter whose read or write of the record fails; 0
// passes the firmware's own code on.
struct record_failures {
    int read = 0;
    int write = 0;
};

// The default last step of change_time_record. The template also names its type as a default,
// because a default argument takes no part in type deduction and calls with two arguments would
// otherwise not compile.
int nothing_after_write(const sal_sys_time_t &)
{
    return 0;
}

// Every setter changes the firmware's time record the same way: read it
// whole, let change(st) check the request and set fields, write the whole
// record back, let written(st) do what follows the write, save the
// configuration; 0. change() and written() return 0 to go on, or the
// setter's result; change() returns kKeepRecord when nothing needs writing.
// A record that could not be read is never written back: that would wipe
// the fields the setter leaves alone.
template <typename Change, typename Written = int (*)(const sal_sys_time_t &)>
int change_time_record(record_failures failures, Change change, Written written = nothing_after_write)
{
    sal_sys_time_t st{};
    // The read comes before the setter's own check of its data, so when both would fail, the
    // caller sees the read failure.
    if (int rc = sal_sys_time_get(&st); rc != 0)
        return failures.read ? failures.read : rc;
    const int changed = change(st);
    if (changed != 0 && changed != kKeepRecord)
        return changed;
    if (changed == 0) {
        if (int rc = sal_sys_time_set(&st); rc != 0)
            return failures.write ? failures.write : rc;
    }
    // This runs after a skipped write too. If it fails, the configuration is not saved, but a
    // record already written stays written.
    if (int rc = written(st); rc != 0)
        return rc;
    vell_platform_save();
    return 0;
}

int trace_tzdiff(const sal_sys_time_t &st)
{
    VELL_DBG(VELL_DBG_GENERAL, "systime.tzdiff: %d\n", static_cast<int>(st.tzdiff));
    return 0;
}

// Prints without a line end, so that the caller can put the old and the new server on one line.
// Reading the bytes as unsigned keeps values above 127 from printing as negative, and the limit of
// 64 is needed because a full server field has no terminator.
void trace_ntp_server(uint8_t format, const char *server)
{
    auto *b = reinterpret_cast<const uint8_t *>(server);
    if (format == 1) {
        std::printf("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    } else if (format == 2) {
        for (int i = 0; i < 16; i++)
            std::printf(i ? ":%02X" : "%02X", b[i]);
    } else {
        std::printf("%.64s", server);
    }
}

} // namespace

int vell_platform_set_date_time(vell_if *, const void *data, int len)
{
    // Both variables are filled by the first lambda and used by the second. This works because
    // change_time_record calls them in that order, before this function returns.
    char text[17] = {};
    int n = 0;
    return change_time_record(
        {},
        [&](sal_sys_time_t &st) -> int {
            if (!data || len <= 0 || *static_cast<const char *>(data) == '\0')
                return VELL_TIME_ERR_DATE;
            // At most 16 characters are taken, which leaves the last byte of text as its
            // terminator and also fits pf_dateTime exactly.
            n = len > 15 ? 16 : len;
            std::memcpy(text, data, static_cast<size_t>(n));
            VELL_DBG(VELL_DBG_PLATFORM, "Date time: %s\n", text);
            // A clock set by hand switches NTP off.
            if (!st.ntpEnable)
                return kKeepRecord;
            st.ntpEnable = 0;
            pf_ntpEnable = 0;
            return 0;
        },
        [&](const sal_sys_time_t &) {
            std::memset(pf_dateTime, 0, sizeof(pf_dateTime));
            std::memcpy(pf_dateTime, text, static_cast<size_t>(n));
            // The clock is set only after the record with NTP off has been written.
            // set_clock_from_text reads the record again for the offset, and its result becomes
            // the result of the setter.
            return set_clock_from_text(text);
        });
}

// Byte 0: whole hours east of UTC (signed, -12 to +14); when it is 0, byte 1
// is a table identifier, or 0 for UTC.
int vell_platform_set_time_zone(vell_if *, const void *data, int len)
{
    return change_time_record(
        {},
        [&](sal_sys_time_t &st) -> int {
            if (!data || len <= 0)
                return VELL_TIME_ERR_ZONE;
            auto *in = static_cast<const uint8_t *>(data);
            const uint8_t id = len >= 2 ? in[1] : 0;
            VELL_DBG(VELL_DBG_PLATFORM, "Time zone: %02X %02X\n", in[0], id);
            // The cast through a signed byte makes 0xFB mean -5, which gives -300 minutes. When
            // the hours are not 0, the identifier in byte 1 has no effect; with hours 0 and
            // identifier 57, the table gives 330.
            const int hours = static_cast<int8_t>(in[0]);
            int tzdiff = 0;
            if (hours != 0) {
                if (hours < -12 || hours > 14)
                    return VELL_TIME_ERR_ZONE;
                tzdiff = hours * 60;
            } else if (id != 0) {
                if (id > VELL_TIME_ZONE_COUNT)
                    return VELL_TIME_ERR_ZONE;
                tzdiff = zone_offset(id);
            }
            st.tzdiff = tzdiff;
            // vell_platform_get_if_time_zone reports 0 hours while the record names a zone.
            // Clearing the name makes it report the new offset instead.
            std::memset(st.zone, 0, sizeof(st.zone));
            std::memset(pf_timeZone, 0, sizeof(pf_timeZone));
            std::memcpy(pf_timeZone, in, len >= 2 ? 2 : 1);
            return 0;
        },
        [](const sal_sys_time_t &st) {
            VELL_DBG(VELL_DBG_GENERAL, "time zone set ok, systime.tzdiff: %d\n", static_cast<int>(st.tzdiff));
            return 0;
        });
}

// Byte 0: 1 west of UTC (or UTC), 0 east; byte 1 hours; byte 2 minutes.
int vell_platform_set_gmt_time(vell_if *, const void *data, int len)
{
    // A failed write is reported as -1, while a failed read passes on the firmware's code.
    return change_time_record(
        {.write = -1},
        [&](sal_sys_time_t &st) -> int {
            if (!data || len < 3)
                return VELL_TIME_ERR_DST;
            auto *in = static_cast<const uint8_t *>(data);
            if (in[1] > 14 || in[2] > 59)
                return VELL_TIME_ERR_DST;
            vc_gmtTime[0] = in[0];
            // Hours and minutes arrive without a sign, and the direction byte is applied to their
            // sum. The bytes 1, 3, 30 give 210 and then -210; with a direction other than 1, the
            // same time lies east.
            int tzdiff = in[1] * 60 + in[2];
            if (in[0] == 1)
                tzdiff = -tzdiff;
            st.tzdiff = tzdiff;
            return 0;
        },
        trace_tzdiff);
}

// Identifier: byte 1 * 256 + byte 0, from 1 to 84.
int vell_platform_set_time_zone_id(vell_if *, const void *data, int len)
{
    return change_time_record({.write = -1}, [&](sal_sys_time_t &st) -> int {
        if (!data || len <= 0)
            return VELL_TIME_ERR_ZONE;
        auto *in = static_cast<const uint8_t *>(data);
        // Clearing first makes the high byte 0 when only one byte is sent. The bytes 21 and 0, or
        // 21 alone, both give identifier 21 and an offset of -210 minutes.
        std::memset(vc_timeZoneID, 0, sizeof(vc_timeZoneID));
        std::memcpy(vc_timeZoneID, in, len >= 2 ? 2 : 1);
        const int id = vc_timeZoneID[1] * 256 + vc_timeZoneID[0];
        if (id < 1 || id > VELL_TIME_ZONE_COUNT)
            return VELL_TIME_ERR_ZONE;
        st.tzdiff = zone_offset(id);
        trace_tzdiff(st);
        return 0;
    });
}

int vell_platform_set_daylight_saving(vell_if *, const void *data, int len)
{
    if (!data || len <= 0)
        return VELL_TIME_ERR_DST;
    VELL_DBG(VELL_DBG_PLATFORM, "Daylight saving: %X\n", *static_cast<const uint8_t *>(data));
    return 0;
}

int vell_platform_set_ntp_enable(vell_if *, const void *data, int len)
{
    return change_time_record({}, [&](sal_sys_time_t &st) -> int {
        if (!data || len <= 0)
            return VELL_TIME_ERR_NTP_ENABLE;
        const uint8_t enable = *static_cast<const uint8_t *>(data) ? 1 : 0;
        VELL_DBG(VELL_DBG_PLATFORM, "NTP enable: %d -> %d\n", pf_ntpEnable, enable);
        // The working copy follows the request even when the record already agrees, because it may
        // hold an older value. The record itself is compared to decide whether a write is needed.
        pf_ntpEnable = enable;
        if (st.ntpEnable == enable)
            return kKeepRecord;
        st.ntpEnable = enable;
        return 0;
    });
}

// Byte 0: format (0 host name, 1 IPv4, 2 IPv6); bytes 1 to 64: the server.
int vell_platform_set_ntp_server(vell_if *, const void *data, int len)
{
    return change_time_record({}, [&](sal_sys_time_t &st) -> int {
        auto *in = static_cast<const uint8_t *>(data);
        // At least one server byte must follow the format, and it must not be 0. This holds for
        // address bytes as well as for host names.
        if (!in || len < 2 || in[1] == 0)
            return VELL_TIME_ERR_NTP_SERVER;
        const uint8_t format = in[0];
        VELL_DBG(VELL_DBG_PLATFORM, "NTP server format: %d -> %d\n", pf_ntpFormat, format);
        if (format > 2) {
            VELL_DBG(VELL_DBG_PLATFORM, "NTP server format error (%d)\n", format);
            return VELL_TIME_ERR_NTP_SERVER;
        }
        VELL_DBG(VELL_DBG_PLATFORM, "NTP server format support: %X, input format is %d\n", vc_ntpSupport, format);
        // A set bit refuses the format. With the mask at 4, 1u << 2 matches, so format 2 is
        // refused, while formats 0 and 1 pass.
        if (vc_ntpSupport & (1u << format))
            return VELL_TIME_ERR_NTP_SERVER;

        // The zeroed array pads a short server, so nothing of a longer earlier one remains in the
        // record. A server of 64 bytes fills it without a terminator.
        char server[64] = {};
        std::memcpy(server, in + 1, static_cast<size_t>(len - 1 < 64 ? len - 1 : 64));
        if (vell_dbg_on(VELL_DBG_PLATFORM)) {
            std::printf("NTP server address: ");
            trace_ntp_server(pf_ntpFormat, pf_ntpServer);
            std::printf(" -> ");
            trace_ntp_server(format, server);
            std::printf("\n");
        }
        pf_ntpFormat = format;
        std::memcpy(pf_ntpServer, server, sizeof(pf_ntpServer));
        std::memcpy(st.ntpServer, server, sizeof(st.ntpServer));
        st.ntpServerFormat = format;
        return 0;
    });
}

// The DST record is kept: state 5 enables DST, 4 disables it (the states
// the getter reports); any other state leaves it as it is.
int vell_platform_set_dst(vell_if *, const void *data, int len)
{
    // Unlike the setters that check their data inside the change, this one refuses a short request
    // before the record is read. A failed read or write gives the same result code, so the caller
    // cannot tell these cases apart.
    auto *in = static_cast<const uint8_t *>(data);
    if (!in || len < 16)
        return VELL_TIME_ERR_DST;
    return change_time_record({.read = VELL_TIME_ERR_DST, .write = VELL_TIME_ERR_DST}, [&](sal_sys_time_t &st) {
        uint16_t start_year, end_year;
        std::memcpy(&start_year, in + 2, 2);
        std::memcpy(&end_year, in + 8, 2);
        if (vell_dbg_on(VELL_DBG_PLATFORM)) {
            // The trace has to come before the assignments below, which overwrite the old values
            // it prints.
            std::printf("DST enable: %d -> %d\n", pf_dst_enable, in[0]);
            std::printf("DST start: %04d-%02d-%02d %02d:%02d -> %04d-%02d-%02d %02d:%02d\n", pf_dst_start_year,
                        pf_dst_start_month, pf_dst_start_day, pf_dst_start_hour, pf_dst_start_minute, start_year,
                        in[4], in[5], in[6], in[7]);
            std::printf("DST end  : %04d-%02d-%02d %02d:%02d -> %04d-%02d-%02d %02d:%02d\n", pf_dst_end_year,
                        pf_dst_end_month, pf_dst_end_day, pf_dst_end_hour, pf_dst_end_minute, end_year, in[10],
                        in[11], in[12], in[13]);
            std::printf("DST offset: %d -> %d\n", pf_dst_offset, in[14]);
        }
        pf_dst_enable = in[0];
        pf_dst_offset = in[14];
        pf_dst_start_year = start_year;
        pf_dst_start_month = in[4];
        pf_dst_start_day = in[5];
        pf_dst_start_hour = in[6];
        pf_dst_start_minute = in[7];
        pf_dst_end_year = end_year;
        pf_dst_end_month = in[10];
        pf_dst_end_day = in[11];
        pf_dst_end_hour = in[12];
        pf_dst_end_minute = in[13];

        // Only the on or off field depends on the state. The offset and both dates are stored for
        // any state, so the period can be changed without switching DST on or off.
        if (in[0] == 5)
            st.dstEnable = 1;
        else if (in[0] == 4)
            st.dstEnable = 0;
        st.dstOffset = pf_dst_offset;
        st.dstStartYear = start_year;
        st.dstStartMonth = in[4];
        st.dstStartDay = in[5];
        st.dstStartHour = in[6];
        st.dstStartMinute = in[7];
        st.dstEndYear = end_year;
        st.dstEndMonth = in[10];
        st.dstEndDay = in[11];
        st.dstEndHour = in[12];
        st.dstEndMinute = in[13];
        return 0;
    });
}
