// The date and time operations of both generations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vell_ops_test.h"

namespace {

// These tests pin the clock messages to literal bytes at fixed offsets. In the request bodies the
// fields start at offset 128, while the replies are handed to the decoders from their first field
// at offset 0. The GMT offset test runs each row both ways, so its encoder and decoder must agree
// on the same three bytes.
TEST(VellOpsTime, TimeBodies)
{
    vc::sys_time t;
    t.date_time = "20260102030405";
    t.zone = {8, 0};
    t.ntp_enable = 1;
    t.ntp = vc::ntp_server::from_text("198.18.0.123");
    t.dst.state = vc::kDstOn;
    t.dst.start_year = 2013;
    t.dst.start_month = 3, t.dst.start_day = 31, t.dst.start_hour = 2, t.dst.start_minute = 0;
    t.dst.end_year = 2013;
    t.dst.end_month = 10, t.dst.end_day = 27, t.dst.end_hour = 3, t.dst.end_minute = 0;
    t.dst.offset = 60;
    auto b = vc::body_set_sys_time(kCreds, t);
    EXPECT_EQ(vc::text(b, 128, 16), "20260102030405");
    EXPECT_EQ(at(b, 144, 4), (bytes{8, 0, 5, 1}));
    EXPECT_EQ(at(b, 148, 5), (bytes{198, 18, 0, 123, 0}));
    // Years go low byte first: 2013 is 0x07DD, so DD 07. Start and end are followed by the offset,
    // 60.
    EXPECT_EQ(at(b, 212, 13), (bytes{0xDD, 0x07, 3, 31, 2, 0, 0xDD, 0x07, 10, 27, 3, 0, 60}));
    EXPECT_EQ(at(b, 225, 3), (bytes{1, 0, 0}));

    auto c = vc::body_set_device_clock(kCreds, true, vc::ntp_server::from_text("pool.ntp.org"), "20260102030405",
                                       vc::kZoneGmt, -210, 0);
    EXPECT_EQ(at(c, 128, 7), (bytes{0, 1, 0, 'p', 'o', 'o', 'l'}));
    EXPECT_EQ(vc::text(c, 195, 16), "20260102030405");
    // Zone kind 0, then -210 minutes as sign 1, 3 hours and 30 minutes, then a two-byte zone id
    // left at 0.
    EXPECT_EQ(at(c, 211, 6), (bytes{0, 1, 3, 30, 0, 0}));
    c = vc::body_set_device_clock(kCreds, false, {}, "", vc::kZoneId, 0, 0x0141);
    EXPECT_EQ(at(c, 211, 6), (bytes{1, 1, 0, 0, 0x41, 0x01}));

    auto d = vc::body_set_device_dst(kCreds, t.dst);
    EXPECT_EQ(at(d, 128, 3), (bytes{1, 5, 0}));
    EXPECT_EQ(at(d, 131, 13), (bytes{0xDD, 0x07, 3, 31, 2, 0, 0xDD, 0x07, 10, 27, 3, 0, 60}));
    EXPECT_EQ(at(d, 144, 20), bytes(20, 0));
}

TEST(VellOpsTime, GmtOffsetBytes)
{
    // The sign byte is 0 only above zero, so an offset of 0 is written with sign 1. 345 minutes
    // gives 5 hours and 45 minutes.
    struct {
        int minutes;
        std::array<uint8_t, 3> wire;
    } rows[] = {{480, {0, 8, 0}}, {-210, {1, 3, 30}}, {0, {1, 0, 0}}, {345, {0, 5, 45}}, {-720, {1, 12, 0}}};
    for (const auto &r : rows) {
        EXPECT_EQ(vc::gmt_bytes(r.minutes), r.wire) << r.minutes;
        EXPECT_EQ(vc::gmt_minutes(r.wire.data()), r.minutes);
    }
}

TEST(VellOpsTime, TimeReplies)
{
    bytes s(100, 0);
    put_text_at(s, 0, "20260102030405");
    put_at(s, 16, {8, 0, 1, 1, 'n', 't', 'p'});
    put_at(s, 84, {0xDD, 0x07, 3, 31, 2, 0, 0xDD, 0x07, 10, 27, 3, 0, 60, 0, 4});
    auto t = vc::decode_sys_time(s);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->zone[0], 8);
    EXPECT_EQ(t->ntp.text(), "ntp");
    EXPECT_EQ(t->dst.start_year, 2013);
    EXPECT_EQ(t->dst.end_month, 10);
    EXPECT_EQ(t->dst.offset, 60);
    EXPECT_EQ(t->ntp_support, 4);

    bytes d(125, 0);
    put_text_at(d, 0, "20260102030405");
    put_at(d, 16, {0, 0, 1, 3, 30, 0, 0, 1, 1, 198, 18, 0, 9});
    d[89] = 4;
    d[90] = 0xFF;
    // The end year is 0x07DE, 2014, so a decoder that reused the start year would fail.
    put_at(d, 92, {0xDD, 0x07, 3, 31, 2, 0, 0xDE, 0x07, 10, 27, 3, 0, 60});
    auto u = vc::decode_device_time(d);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->gmt_minutes, -210);
    EXPECT_EQ(u->ntp_enable, 1);
    EXPECT_EQ(u->ntp.text(), "198.18.0.9");
    EXPECT_EQ(u->dst_in_force, 0xFF);
    EXPECT_EQ(u->dst.end_year, 2014);
    // One byte less than the 125 decoded above yields no value.
    EXPECT_FALSE(vc::decode_device_time(bytes(124, 0)));
}

} // namespace
