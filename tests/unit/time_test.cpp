// Time, time zone, NTP and DST settings over the emulated firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fw_fixture.h"
#include "fw_services.h"
#include "vell.h"
#include "vell_platform.h"
#include "vell_platform_time.h"

namespace {

using bytes = std::vector<uint8_t>;

// The tests send raw field bytes through the platform's get and set calls, then look at the
// firmware's time record, its clock or its journal to see what arrived. The device root is a
// member, so it exists before SetUp initialises the platform on it.
class TimeTest : public ::testing::Test {
protected:
    DeviceRoot root;
    vell_if intf{};

    void SetUp() override
    {
        g_debugFlag = 0;
        intf.name = const_cast<char *>("lo");
        ASSERT_EQ(vell_platform_init(), 0);
    }

    // Reads the record, changes the offset and writes it back, so the NTP, DST and zone members
    // keep their values. A fatal failure leaves just this helper; the calling test goes on.
    static void set_tzdiff(int minutes)
    {
        sal_sys_time_t st{};
        ASSERT_EQ(sal_sys_time_get(&st), 0);
        st.tzdiff = minutes;
        ASSERT_EQ(sal_sys_time_set(&st), 0);
    }
    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. After
    // a failed read the caller gets whatever the zeroed record then holds.
    static sal_sys_time_t record()
    {
        sal_sys_time_t st{};
        EXPECT_EQ(sal_sys_time_get(&st), 0);
        return st;
    }

    // The buffer starts as zeros and its whole size is returned, so bytes the getter does not
    // write compare as 0. The length it reports is not passed on.
    bytes get(int id, int room)
    {
        bytes b(static_cast<size_t>(room), 0);
        int len = room;
        EXPECT_EQ(vell_platform_get_field(&intf, id, b.data(), &len), 0) << "field " << id;
        return b;
    }
    int set(int id, const bytes &b) { return vell_platform_set_field(&intf, id, b.data(), static_cast<int>(b.size())); }
    // A 16-byte field as the request carries it, the text zero-padded.
    int set_text(int id, const char *text)
    {
        char field[16] = {};
        // strnlen limits the copy to 16 bytes. A text of 16 or more characters fills the field and
        // leaves no terminator; the length sent is 16 in either case.
        std::memcpy(field, text, strnlen(text, sizeof(field)));
        return vell_platform_set_field(&intf, id, field, sizeof(field));
    }
    // The field has 16 bytes, of which the first 14 are the digits of year, month, day, hour,
    // minute and second.
    std::string date() { auto b = get(VELL_FIELD_DATE_TIME, 16); return std::string(b.begin(), b.begin() + 14); }
    std::string journal() { return root.read("var/log/firmware.log"); }
    void clear_journal() { root.write("var/log/firmware.log", ""); }
};

// What the zone getters report for an offset: GMT form, table position
// (from 0), whole-hour byte.
TEST_F(TimeTest, ZoneGettersFollowTheOffset)
{
    // GMT form is sign, hours, minutes, where sign 1 also stands for zero offset. For -210 this is
    // 1, 3, 30; the hour byte is -210 / 60 = -3, stored as 256 - 3 = 0xFD. The position is one
    // less than the identifier.
    struct Case {
        int tzdiff;
        bytes gmt;
        uint8_t position;
        uint8_t hours;
    } cases[] = {
        {480, {0, 8, 0}, 64, 8},      // first +8:00 entry is identifier 65
        {-210, {1, 3, 30}, 20, 0xFD}, // identifier 21; -3 hours, truncated toward zero
        {0, {1, 0, 0}, 28, 0},
        {-720, {1, 12, 0}, 0, 0xF4},  // identifier 1
        {780, {0, 13, 0}, 82, 13},    // identifier 83
        {345, {0, 5, 45}, 58, 5},
    };
    for (const auto &c : cases) {
        set_tzdiff(c.tzdiff);
        EXPECT_EQ(get(VELL_FIELD_GMT_TIME, 3), c.gmt) << c.tzdiff;
        EXPECT_EQ(get(VELL_FIELD_TIME_ZONE_ID, 3), (bytes{c.position, 0, 0})) << c.tzdiff;
        EXPECT_EQ(get(VELL_FIELD_TIME_ZONE, 2), (bytes{c.hours, 0})) << c.tzdiff;
    }
    // No entry matches: the identifier keeps the last match.
    set_tzdiff(7);
    EXPECT_EQ(get(VELL_FIELD_TIME_ZONE_ID, 3), (bytes{58, 0, 0}));
    // The zone-identifier getter needs 3 bytes of room.
    uint8_t two[2] = {};
    int len = 2;
    // A buffer that is too small gives -2, and len comes back as the size needed.
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_TIME_ZONE_ID, two, &len), -2);
    EXPECT_EQ(len, 3);
}

TEST_F(TimeTest, ZoneKeptByNameHasNoHourForm)
{
    sal_sys_time_t st = record();
    st.tzdiff = 120;
    st.zoneWord = 3;
    // One nonzero zone byte is enough to mark the zone as named. The getter then answers 0, 0,
    // although 120 minutes would otherwise read as 2 hours.
    st.zone[0] = 'E';
    ASSERT_EQ(sal_sys_time_set(&st), 0);
    EXPECT_EQ(get(VELL_FIELD_TIME_ZONE, 2), (bytes{0, 0}));
    ASSERT_EQ(set(VELL_FIELD_TIME_ZONE, {2, 0}), 0);
    EXPECT_EQ(record().zone[0], 0) << "zone bytes cleared";
    EXPECT_EQ(get(VELL_FIELD_TIME_ZONE, 2), (bytes{2, 0}));
}

TEST_F(TimeTest, ZoneSetters)
{
    // In TIME_ZONE, a nonzero byte 0 is a signed hour from -12 to 14: 0xFB is -5, so -300 minutes,
    // and 0xF3 is -13 and refused. If byte 0 is zero, byte 1 is an identifier from 1 to 84, or 0
    // for UTC. GMT_TIME is sign, hours up to 14 and minutes up to 59: 14 * 60 + 59 = 899.
    struct Case {
        int field;
        bytes data;
        int rc;
        int tzdiff; // after the call (starts at 60)
    } cases[] = {
        {VELL_FIELD_TIME_ZONE, {0, 21}, 0, -210},
        {VELL_FIELD_TIME_ZONE, {5, 0}, 0, 300},
        {VELL_FIELD_TIME_ZONE, {0xFB, 0}, 0, -300},
        {VELL_FIELD_TIME_ZONE, {3, 99}, 0, 180}, // byte 0 decides
        {VELL_FIELD_TIME_ZONE, {0, 0}, 0, 0},    // UTC, as the getter reports it
        {VELL_FIELD_TIME_ZONE, {0, 84}, 0, 780},
        {VELL_FIELD_TIME_ZONE, {14, 0}, 0, 840},
        {VELL_FIELD_TIME_ZONE, {0xF4, 0}, 0, -720},
        {VELL_FIELD_TIME_ZONE, {15, 0}, 102, 60},
        {VELL_FIELD_TIME_ZONE, {0xF3, 0}, 102, 60},
        {VELL_FIELD_TIME_ZONE, {0, 85}, 102, 60},
        {VELL_FIELD_TIME_ZONE, {}, 102, 60},
        {VELL_FIELD_TIME_ZONE_ID, {21, 0}, 0, -210},
        {VELL_FIELD_TIME_ZONE_ID, {65, 0}, 0, 480},
        {VELL_FIELD_TIME_ZONE_ID, {84, 0}, 0, 780},
        {VELL_FIELD_TIME_ZONE_ID, {0, 0}, 102, 60},
        {VELL_FIELD_TIME_ZONE_ID, {85, 0}, 102, 60},
        {VELL_FIELD_TIME_ZONE_ID, {1, 1}, 102, 60}, // 257
        {VELL_FIELD_TIME_ZONE_ID, {}, 102, 60},
        {VELL_FIELD_GMT_TIME, {0, 8, 0}, 0, 480},
        {VELL_FIELD_GMT_TIME, {1, 3, 30}, 0, -210},
        {VELL_FIELD_GMT_TIME, {0, 14, 59}, 0, 899},
        {VELL_FIELD_GMT_TIME, {1, 0, 0}, 0, 0},
        {VELL_FIELD_GMT_TIME, {0, 15, 0}, 103, 60},
        {VELL_FIELD_GMT_TIME, {0, 1, 60}, 103, 60},
        {VELL_FIELD_GMT_TIME, {0, 8}, 103, 60},
    };
    for (const auto &c : cases) {
        // No accepted case results in 60, so finding 60 afterwards shows that a refused value
        // wrote nothing, and finding another number shows that an accepted one did.
        set_tzdiff(60);
        EXPECT_EQ(set(c.field, c.data), c.rc) << c.field << " " << testing::PrintToString(c.data);
        EXPECT_EQ(record().tzdiff, c.tzdiff) << c.field << " " << testing::PrintToString(c.data);
    }
    // Null data is refused with the field's own code even when the length is right.
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_TIME_ZONE, nullptr, 2), 102);
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_GMT_TIME, nullptr, 3), 103);
}

TEST_F(TimeTest, DateTimeSetsTheDeviceClockInItsZone)
{
    set_tzdiff(480);
    // set_tzdiff writes the time record itself. The journal is emptied after it, so that its entry
    // is not taken for a write by the date setter.
    clear_journal();
    ASSERT_EQ(set_text(VELL_FIELD_DATE_TIME, "20300115083000"), 0);
    time_t now = 0;
    ASSERT_EQ(sal_sys_clock_get(&now), 0);
    // The text is local time: 08:30 at +8:00 is 00:30 UTC. The clock keeps running, so the check
    // allows two seconds, and the later comparisons leave out the seconds or their last digit.
    const time_t want = 1894667400; // 2030-01-15 00:30:00 UTC
    EXPECT_GE(now, want);
    EXPECT_LE(now, want + 2);
    EXPECT_EQ(date().substr(0, 12), "203001150830");
    // pf_dateTime keeps the text as it was sent, so all 14 digits can be compared however far the
    // clock has moved.
    EXPECT_EQ(std::memcmp(pf_dateTime, "20300115083000", 14), 0);
    const std::string j = journal();
    EXPECT_NE(j.find("sal_sys_clock_set 2030-01-15 00:30:0"), std::string::npos) << j;
    EXPECT_EQ(j.find("sal_sys_time_set"), std::string::npos) << "NTP was off: the record is not written";
    EXPECT_NE(j.find("cmd_conf_startupConfig_save"), std::string::npos);

    // With NTP on, setting the clock switches it off.
    ASSERT_EQ(set(VELL_FIELD_NTP_ENABLE, {1}), 0);
    ASSERT_EQ(set_text(VELL_FIELD_DATE_TIME, "20300115083000"), 0);
    EXPECT_EQ(record().ntpEnable, 0u);
}

TEST_F(TimeTest, DateTimeTexts)
{
    set_tzdiff(0);
    // Each part is checked against its own range, not against the month: month 13 or 0, day 32,
    // hour 24, minute 60 and second 60 give 19. 30 February passes and is carried over: 2030 has
    // 28 days in February, so it becomes 2 March.
    struct Case {
        const char *text;
        int rc;
        const char *reads;  // first 12 digits afterwards
        const char *rolled = nullptr; // or these, once the clock has gone past the minute
    } cases[] = {
        {"20300230120000", 0, "203003021200"}, // 30 February: the C library's 2 March
        {"20301301000000", 19, nullptr},
        {"20300001000000", 19, nullptr},
        {"20300101240000", 19, nullptr},
        {"20300101006000", 19, nullptr},
        {"20300101000060", 19, nullptr},
        {"20300132000000", 19, nullptr},
        {"20300131235959", 0, "203001312359", "203002010000"},
        {"", 101, nullptr},
    };
    for (const auto &c : cases) {
        char text[16] = {};
        std::memcpy(text, c.text, std::strlen(c.text));
        EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_DATE_TIME, text, 16), c.rc) << c.text;
        if (c.reads) {
            const std::string now = date().substr(0, 12);
            // This text is one second before midnight. If the clock ticks between set and read,
            // the minute, day and month have all moved on, which is a valid result too.
            if (c.rolled && now == c.rolled)
                continue;
            EXPECT_EQ(now, c.reads) << c.text;
        }
    }
    // A length of 0 counts as no text, whatever the pointer holds.
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_DATE_TIME, "2030", 0), 101);
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_DATE_TIME, nullptr, 16), 101);
}

TEST_F(TimeTest, NtpServerFormats)
{
    // Builds the 65-byte field: the format byte is put in front first, then the rest is padded
    // with zeros, so the address starts at offset 1.
    auto server = [](uint8_t format, bytes address) {
        address.insert(address.begin(), format);
        address.resize(65, 0);
        return address;
    };
    // Format 0 is a name and 1 an IPv4 address; 2 and 3 are refused, as are an empty name and an
    // address whose first byte is 0. The accepted IPv4 case must stay last, since the reads after
    // the loop expect it to be the stored one.
    struct Case {
        bytes data;
        int rc;
    } cases[] = {
        {server(2, {0x20, 0x01, 0x0d, 0xb8}), 105},
        {server(3, {'a'}), 105},
        {server(1, {0, 18, 0, 1}), 105},
        {server(0, {}), 105},
        {{}, 105},
        {server(0, {'n', 't', 'p', '.', 'l', 'a', 'b'}), 0},
        {server(1, {198, 18, 0, 123}), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(set(VELL_FIELD_NTP_SERVER, c.data), c.rc) << testing::PrintToString(c.data);
    const bytes want = server(1, {198, 18, 0, 123});
    EXPECT_EQ(get(VELL_FIELD_NTP_SERVER, 65), want);

    // Format and bytes come back from the saved configuration after a restart.
    fw_emul_reset();
    ASSERT_EQ(vell_platform_init(), 0);
    EXPECT_EQ(get(VELL_FIELD_NTP_SERVER, 65), want);
    EXPECT_EQ(get(VELL_FIELD_NTP_SUPPORT, 1), bytes{4});
}

TEST_F(TimeTest, NtpEnableUnchangedStillSaves)
{
    ASSERT_EQ(record().ntpEnable, 0u);
    clear_journal();
    ASSERT_EQ(set(VELL_FIELD_NTP_ENABLE, {0}), 0);
    // The whole journal is compared, so this also shows that an unchanged value does not write the
    // time record.
    EXPECT_EQ(journal(), "cmd_conf_startupConfig_save\n");
    ASSERT_EQ(set(VELL_FIELD_NTP_ENABLE, {7}), 0);
    EXPECT_EQ(record().ntpEnable, 1u) << "stored as 1";
    EXPECT_EQ(get(VELL_FIELD_NTP_ENABLE, 1), bytes{1});
    EXPECT_EQ(set(VELL_FIELD_NTP_ENABLE, {}), 104);
}

TEST_F(TimeTest, DstRecordIsKept)
{
    const bytes rec = {5, 0, 0xDD, 0x07, 3, 30, 2, 0, 0xDF, 0x07, 10, 26, 3, 0, 60, 0};
    // The two years travel in the byte order of the machine. 0xDD 0x07 is 2013 with the low byte
    // first, so the copies below put the same years in host order for a machine of either kind.
    bytes host = rec;
    const uint16_t start = 2013, end = 2015;
    std::memcpy(host.data() + 2, &start, 2);
    std::memcpy(host.data() + 8, &end, 2);
    ASSERT_EQ(set(VELL_FIELD_DST, host), 0);
    EXPECT_EQ(get(VELL_FIELD_DST, 16), host);
    EXPECT_EQ(record().dstEnable, 1u);

    // Byte 0 going from 5 to 4 switches dstEnable off, yet the record is still stored and read
    // back whole. Byte 14 is the offset, here 30 instead of 60.
    host[0] = 4;
    host[14] = 30;
    ASSERT_EQ(set(VELL_FIELD_DST, host), 0);
    EXPECT_EQ(get(VELL_FIELD_DST, 16), host);
    EXPECT_EQ(record().dstEnable, 0u);
    EXPECT_EQ(record().dstOffset, 30);

    host.resize(15);
    EXPECT_EQ(set(VELL_FIELD_DST, host), 103);
    // The daylight-saving flag follows the C library's rules: UTC here.
    EXPECT_EQ(get(VELL_FIELD_DAYLIGHT_SAVING, 1), bytes{0});
    EXPECT_EQ(set(VELL_FIELD_DAYLIGHT_SAVING, {1}), 0);
    EXPECT_EQ(set(VELL_FIELD_DAYLIGHT_SAVING, {}), 103);
}

// A failing firmware read or write changes nothing and answers its code.
TEST_F(TimeTest, FirmwareFailures)
{
    // Has to come before the first injected failure, because the helper both reads and writes the
    // record.
    set_tzdiff(60);
    DeviceRoot::fail("sal_sys_time_get");
    bytes b(16, 0);
    int len = 16;
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_DATE_TIME, b.data(), &len), -1);
    EXPECT_EQ(set(VELL_FIELD_GMT_TIME, {0, 8, 0}), -1);
    EXPECT_EQ(set(VELL_FIELD_TIME_ZONE_ID, {65, 0}), -1);
    // The DST setter answers 103 for a failed read and for a failed write, the same code as for a
    // wrong length, where the other setters here answer -1.
    EXPECT_EQ(set(VELL_FIELD_DST, bytes(16, 5)), 103);
    EXPECT_EQ(set_text(VELL_FIELD_DATE_TIME, "20300101000000"), -1);
    DeviceRoot::fail("sal_sys_time_set");
    EXPECT_EQ(set(VELL_FIELD_GMT_TIME, {0, 8, 0}), -1);
    EXPECT_EQ(set(VELL_FIELD_TIME_ZONE, {8, 0}), -1);
    EXPECT_EQ(set(VELL_FIELD_DST, bytes(16, 5)), 103);
    EXPECT_EQ(set(VELL_FIELD_NTP_ENABLE, {1}), -1);
    DeviceRoot::fail("sal_sys_clock_set");
    EXPECT_EQ(set_text(VELL_FIELD_DATE_TIME, "20300101000000"), -1);
    // The failures are lifted before the final check, since record() itself reads through
    // sal_sys_time_get.
    DeviceRoot::fail("");
    const sal_sys_time_t st = record();
    EXPECT_EQ(st.tzdiff, 60);
    EXPECT_EQ(st.ntpEnable, 0u);
    EXPECT_EQ(st.dstEnable, 0u);
}

} // namespace
