// The neighbor table, driven directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util.h"
#include "vell.h"
#include "vell_platform.h"
#include "vell_proto_switch.h"

namespace {

// An entry buffer (byte 0 unused) for a device whose MAC ends in id.
std::vector<uint8_t> entry_for(uint8_t id, const char *name = "dev")
{
    // Offsets inside an entry are counted from byte 1, hence the "1 +" throughout: the MAC is at
    // 128 and the 64-byte system name at 134. Zero filling leaves the other fields empty.
    std::vector<uint8_t> e(1 + VELL_NEIGHB_ENTRY_LEN, 0);
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, id};
    std::memcpy(e.data() + 1 + 128, mac, 6);
    std::snprintf(reinterpret_cast<char *>(e.data() + 1 + 134), 64, "%s-%u", name, id);
    return e;
}

class NeighbTest : public ::testing::Test {
protected:
    // The ifindex of a port selects its list. Valid indexes end at 12, so the fourteenth port,
    // index 13, is there to be refused.
    vell_if port[14]{};

    void SetUp() override
    {
        // Tests leave nodes behind and reuse list numbers, so each one depends on this call
        // starting it with empty lists.
        ASSERT_EQ(i4fnVELL_proto_switch_NeighbDB_Init(), 0);
        for (uint32_t i = 0; i < 14; i++)
            port[i].ifindex = i;
    }

    int insert(int list, uint8_t id, const char *name = "dev")
    {
        // The buffer dies when this function returns, while tests read the stored entry later, so
        // the table has to keep its own copy of the bytes.
        auto e = entry_for(id, name);
        return i4fnVELL_proto_switch_NeighbDB_Insert(&port[list], e.data());
    }

    // MAC ids of a list, first to tail.
    std::vector<int> ids(int list)
    {
        // Every call also checks the list itself: back links, the list number in each node, the
        // tail and the count. For an empty list prev stays null, so the tail must be null too.
        std::vector<int> out;
        const vell_neighb_list &l = gpastVELL_NeighbDB[list];
        const vell_neighb_node *prev = nullptr;
        for (const vell_neighb_node *n = l.first; n; prev = n, n = n->next) {
            EXPECT_EQ(n->prev, prev) << "back links";
            EXPECT_EQ(n->list_index, list);
            // The last MAC byte is the id that entry_for put there.
            out.push_back(n->entry[1 + 128 + 5]);
        }
        EXPECT_EQ(l.tail, prev);
        EXPECT_EQ(l.count, out.size());
        return out;
    }

    std::vector<uint8_t> fill(int list, uint16_t &length)
    {
        // Eight spare bytes and the 0xEE fill make a write past the given length visible. The
        // length goes in as the room available and comes back as the bytes used.
        std::vector<uint8_t> out(VELL_NEIGHB_REPLY_LEN + 8, 0xEE);
        EXPECT_EQ(i4fnVELL_proto_switch_Fill_QueryNeighb_Pkt(&port[list], out.data(), &length), 0);
        return out;
    }
};

TEST_F(NeighbTest, InsertionOrderAndRefresh)
{
    for (uint8_t id : {1, 2, 3})
        ASSERT_EQ(insert(2, id), 0);
    EXPECT_EQ(ids(2), (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(insert(2, 1, "renamed"), 0);
    EXPECT_EQ(ids(2), (std::vector<int>{2, 3, 1})) << "a refresh moves the device to the tail";
    // A refresh replaces the stored entry, not just its position, and sets the TTL to 2 again.
    EXPECT_STREQ(reinterpret_cast<const char *>(gpastVELL_NeighbDB[2].tail->entry + 1 + 134), "renamed-1");
    EXPECT_EQ(gpastVELL_NeighbDB[2].tail->ttl, 2);
}

TEST_F(NeighbTest, FivePerListTheSixthRefused)
{
    for (uint8_t id = 1; id <= 5; id++)
        ASSERT_EQ(insert(3, id), 0);
    EXPECT_EQ(insert(3, 6), 9);
    EXPECT_EQ(ids(3), (std::vector<int>{1, 2, 3, 4, 5}));
    // The limit of five applies to new devices. A known one gives up its old place first, so a
    // full list can still take its refresh.
    EXPECT_EQ(insert(3, 2), 0) << "a stored device still refreshes";
    EXPECT_EQ(ids(3), (std::vector<int>{1, 3, 4, 5, 2}));
}

TEST_F(NeighbTest, DeviceMovesBetweenLists)
{
    ASSERT_EQ(insert(1, 7), 0);
    // A MAC is listed once across the whole table, so hearing it on another port takes it off the
    // first.
    ASSERT_EQ(insert(4, 7), 0);
    EXPECT_TRUE(ids(1).empty());
    EXPECT_EQ(ids(4), (std::vector<int>{7}));

    // Into a full list: dropped from both.
    for (uint8_t id = 1; id <= 5; id++)
        ASSERT_EQ(insert(5, id), 0);
    // The old node is gone even though the insert fails with 9, so a failed insert can still
    // change the table.
    EXPECT_EQ(insert(5, 7), 9);
    EXPECT_TRUE(ids(4).empty());
    EXPECT_EQ(ids(5).size(), 5u);
}

TEST_F(NeighbTest, AgingRemovesAtTheThirdTick)
{
    ASSERT_EQ(insert(2, 1), 0);
    ASSERT_EQ(insert(2, 2), 0);
    ASSERT_EQ(i4fnVELL_proto_switch_NeighbDB_Update_AllNode_TTL(), 0);
    ASSERT_EQ(insert(2, 2), 0); // heard again: TTL back to 2
    // Device 1 was last heard before the first tick and device 2 after it. Both survive this
    // second tick, the next one removes device 1, and device 2 follows one tick later.
    ASSERT_EQ(i4fnVELL_proto_switch_NeighbDB_Update_AllNode_TTL(), 0);
    EXPECT_EQ(ids(2), (std::vector<int>{1, 2})) << "listed after one and two ticks";
    ASSERT_EQ(i4fnVELL_proto_switch_NeighbDB_Update_AllNode_TTL(), 0);
    EXPECT_EQ(ids(2), (std::vector<int>{2})) << "gone after the third";
    ASSERT_EQ(i4fnVELL_proto_switch_NeighbDB_Update_AllNode_TTL(), 0);
    EXPECT_TRUE(ids(2).empty());
}

TEST_F(NeighbTest, PurgeRemovesEveryMatch)
{
    ASSERT_EQ(insert(1, 9), 0);
    ASSERT_EQ(insert(2, 3), 0);
    // A second node with the same MAC, linked by hand onto list 2.
    auto *copy = static_cast<vell_neighb_node *>(std::calloc(1, sizeof(vell_neighb_node)));
    // Insert would move the device instead of duplicating it, so the node is cloned. The clone
    // brings the links and list number of list 1, which must be overwritten before it is hooked
    // in, and the count raised to match.
    std::memcpy(copy, gpastVELL_NeighbDB[1].first, sizeof(*copy));
    copy->list_index = 2;
    copy->prev = gpastVELL_NeighbDB[2].tail;
    copy->next = nullptr;
    gpastVELL_NeighbDB[2].tail->next = copy;
    gpastVELL_NeighbDB[2].tail = copy;
    gpastVELL_NeighbDB[2].count++;

    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 9};
    // The matches are the only node of list 1 and the tail of list 2, so the purge has to go on
    // after its first hit and repair both ends.
    ASSERT_EQ(i4fnVELL_proto_switch_NeighbDB_Purge_FromDB(mac), 0);
    EXPECT_TRUE(ids(1).empty());
    EXPECT_EQ(ids(2), (std::vector<int>{3}));
    EXPECT_EQ(i4fnVELL_proto_switch_NeighbDB_Purge_FromDB(nullptr), 1);
    const uint8_t none[6] = {1, 2, 3, 4, 5, 6};
    // A MAC that is not listed is no error; only a null pointer is.
    EXPECT_EQ(i4fnVELL_proto_switch_NeighbDB_Purge_FromDB(none), 0);
}

TEST_F(NeighbTest, IndexAboveTwelve)
{
    EXPECT_EQ(insert(13, 1), 6);
    uint16_t length = VELL_NEIGHB_REPLY_LEN;
    uint8_t out[VELL_NEIGHB_REPLY_LEN];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(i4fnVELL_proto_switch_Fill_QueryNeighb_Pkt(&port[13], out, &length), 2);
    // On refusal the length keeps its input value, so it cannot be read as the size of a reply.
    // The return code has to be checked first.
    EXPECT_EQ(length, VELL_NEIGHB_REPLY_LEN);
    EXPECT_EQ(out[0], 0xEE) << "buffer untouched";
}

TEST_F(NeighbTest, FillWholeEntries)
{
    uint16_t length = VELL_NEIGHB_REPLY_LEN;
    auto out = fill(6, length);
    // An empty list still produces a reply of one byte, the count 0.
    EXPECT_EQ(length, 1);
    EXPECT_EQ(out[0], 0);

    for (uint8_t id = 1; id <= 5; id++)
        ASSERT_EQ(insert(6, id), 0);
    // Each round removes the oldest device, so n entries hold the ids 6 - n to 5. With n = 3 these
    // are 3, 4 and 5, and the length is 1 + 230 * 3 = 691.
    for (int n = 5; n >= 1; n--) {
        length = VELL_NEIGHB_REPLY_LEN;
        out = fill(6, length);
        EXPECT_EQ(length, 1 + 230 * n);
        EXPECT_EQ(out[0], n);
        // Entry k: MAC at 1 + 230k + 128, system name at + 134.
        for (int k = 0; k < n; k++)
            EXPECT_EQ(out[1 + 230 * k + 128 + 5], 6 - n + k) << n << " " << k;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data() + 1 + 134)), "dev-" + std::to_string(6 - n));
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(6 - n)};
        i4fnVELL_proto_switch_NeighbDB_Purge_FromDB(mac);
    }

    // One byte more than the largest reply is refused with 2, even though the buffer really has
    // that size.
    length = VELL_NEIGHB_REPLY_LEN + 1;
    std::vector<uint8_t> big(length);
    EXPECT_EQ(i4fnVELL_proto_switch_Fill_QueryNeighb_Pkt(&port[6], big.data(), &length), 2);
    EXPECT_EQ(i4fnVELL_proto_switch_Fill_QueryNeighb_Pkt(nullptr, big.data(), &length), 1);
}

// A smaller buffer ends at the last whole field that fits.
TEST_F(NeighbTest, FillStopsAtAFieldBoundary)
{
    ASSERT_EQ(insert(2, 1), 0);
    ASSERT_EQ(insert(2, 2), 0);
    // Room for one entry and the first three fields of the second
    // (64 + 32 + 32 = 128 bytes) plus 3 bytes of the MAC.
    uint16_t length = 1 + 230 + 128 + 3;
    // The room is 362 bytes and 359 are used, because the six-byte MAC does not fit into the
    // remaining 3.
    auto out = fill(2, length);
    EXPECT_EQ(length, 1 + 230 + 128);
    EXPECT_EQ(out[0], 2) << "the count is the list's, not what fitted";
    // The byte reads 0 and not 0xEE, so the given room is cleared before it is filled. A written
    // MAC would begin with 0x02.
    EXPECT_EQ(out[1 + 230 + 128], 0) << "the MAC that did not fit is not written";
    EXPECT_EQ(out[1 + 230 + 128 + 3], 0xEE) << "nothing past the length";
}

TEST_F(NeighbTest, WithoutTable)
{
    // The pointer is the only handle on the table, so it is kept and put back. The checks between
    // use EXPECT, which does not leave the test early and skip the restore.
    vell_neighb_list *saved = gpastVELL_NeighbDB;
    gpastVELL_NeighbDB = nullptr;
    EXPECT_EQ(insert(1, 1), 5);
    EXPECT_EQ(i4fnVELL_proto_switch_NeighbDB_Update_AllNode_TTL(), 8);
    const uint8_t mac[6] = {};
    EXPECT_EQ(i4fnVELL_proto_switch_NeighbDB_Purge_FromDB(mac), 5);
    uint16_t length = 10;
    uint8_t out[10];
    EXPECT_EQ(i4fnVELL_proto_switch_Fill_QueryNeighb_Pkt(&port[1], out, &length), 1);
    gpastVELL_NeighbDB = saved;
    EXPECT_EQ(i4fnVELL_proto_switch_NeighbDB_delete_all(nullptr), 4000);
}

// A report is taken byte for byte from its body; one that holds fewer
// bytes than the entry is taken from is refused.
TEST_F(NeighbTest, ReportsFromTheWire)
{
    vell_detect_endian();
    std::vector<uint8_t> body(295, 0);
    // Each byte holds its own offset modulo 256, so a value in the entry tells where it came from:
    // 262 gives 6 and 278 gives 22. The entry's order differs from the body's, with the interface
    // number behind the IPv6 address.
    for (size_t i = 0; i < body.size(); i++)
        body[i] = static_cast<uint8_t>(i);
    vell_header h{};
    h.family = 4;
    h.ident = VELL_IDENT_REPORT;
    h.opcode = 160;
    h.proto_ver = 2;
    h.body_len = 295;
    std::vector<uint8_t> dgram(22 + body.size());
    pack_header(dgram.data(), &h);
    std::memcpy(dgram.data() + 22, body.data(), body.size());
    vell_msg msg{};
    msg.payload = dgram.data();
    msg.length = static_cast<int>(dgram.size());

    ASSERT_EQ(i4fnVELL_proto_switch_NeighbDB_Proc_Pkt(&port[3], &h, &msg), 0);
    const uint8_t *e = gpastVELL_NeighbDB[3].first->entry + 1;
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[128], 128) << "MAC";
    EXPECT_EQ(e[134], 198) << "system name";
    EXPECT_EQ(e[198], 6) << "IPv4 (262)";
    EXPECT_EQ(e[202], 10) << "mask (266)";
    EXPECT_EQ(e[206], 22) << "IPv6 (278)";
    EXPECT_EQ(e[222], 14) << "interface number (270)";

    // The IPv6 address occupies body bytes 278 to 293, so 294 bytes are needed and 293 are one too
    // few. The header still says 295; the received length is what was shortened.
    msg.length = 22 + 293;
    EXPECT_EQ(i4fnVELL_proto_switch_NeighbDB_Proc_Pkt(&port[4], &h, &msg), 1);
    EXPECT_TRUE(ids(4).empty());
    EXPECT_EQ(i4fnVELL_proto_switch_NeighbDB_Proc_Pkt(nullptr, &h, &msg), 1);
}

} // namespace
