// SNMP settings: the answer across datagrams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vell_ops_test.h"

namespace {

// Each datagram adds its names to the settings passed in, in the order received, and sets the flag
// that tells whether another one follows.
TEST(VellOpsSnmp, SnmpAnswerAcrossDatagrams)
{
    // Two read-only communities, B then A as the device sends them.
    bytes one(71, 0);
    one[0] = 1;
    one[1] = 1;
    put_text_at(one, 2, "B");
    one[34] = 1;
    put_text_at(one, 35, "A");
    vc::snmp_settings st;
    // Starts as true so that the decoder has to clear it.
    bool more = true;
    ASSERT_TRUE(vc::decode_snmp_part(one, st, more));
    EXPECT_FALSE(more);
    EXPECT_EQ(st.ro_communities, (std::vector<std::string>{"B", "A"}));

    bytes first(5 + 33, 0), last(5 + 33, 0);
    first[1] = 3;
    put_text_at(first, 2, "view-a");
    // Nonzero trailing bytes announce a further datagram; in the last one they are zero.
    put_at(first, 34, {0, 0, 0xFF, 0xFF});
    last[1] = 4;
    put_text_at(last, 2, std::string(32, 'w'));
    vc::snmp_settings two;
    ASSERT_TRUE(vc::decode_snmp_part(first, two, more));
    EXPECT_TRUE(more);
    ASSERT_TRUE(vc::decode_snmp_part(last, two, more));
    EXPECT_FALSE(more);
    EXPECT_EQ(two.ro_views, std::vector<std::string>{"view-a"});
    EXPECT_EQ(two.rw_views, std::vector<std::string>{std::string(32, 'w')});

    // No entries is a valid answer of 5 bytes. Six bytes are not 5 + 33 * n and are refused.
    EXPECT_TRUE(vc::decode_snmp_part({1, 0, 0, 0, 0}, st, more));
    EXPECT_FALSE(vc::decode_snmp_part(bytes(6, 0), st, more));
    bytes bad_kind(38, 0);
    // Kinds run from 1 to 4.
    bad_kind[1] = 5;
    EXPECT_FALSE(vc::decode_snmp_part(bad_kind, st, more));
    // The first entry is good and the second is not, so a decoder that stored names as it went
    // would leave "C" behind.
    bytes second_bad(5 + 33 * 2, 0);
    second_bad[1] = 1;
    put_text_at(second_bad, 2, "C");
    second_bad[34] = 7;
    vc::snmp_settings untouched;
    EXPECT_FALSE(vc::decode_snmp_part(second_bad, untouched, more));
    EXPECT_TRUE(untouched.ro_communities.empty()) << "nothing taken from a datagram that does not decode";

    // 32 names a datagram at most.
    for (size_t n : {32, 33}) {
        // Both sizes are well formed, 1061 and 1094 bytes, so only the count can refuse the
        // second.
        bytes many(5 + 33 * n, 0);
        for (size_t j = 0; j < n; j++)
            many[1 + 33 * j] = 3;
        vc::snmp_settings views;
        EXPECT_EQ(vc::decode_snmp_part(many, views, more), n == 32) << n;
    }
}

} // namespace
