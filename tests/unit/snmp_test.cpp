// SNMP settings over the emulated agent: global state, community
// replacement, views, name lists, and the packing of get answers.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fw_fixture.h"
#include "fw_services.h"
#include "vell.h"
#include "vell_platform.h"
#include "vell_proto_basic.h"

namespace {

// The agent's tables as the firmware reports them.
struct AgentTables {
    // The records stay raw bytes, so the defaulted comparison below looks at each byte of each
    // slot, padding and free slots included. Two snapshots are equal only if no record changed or
    // moved.
    std::vector<std::vector<uint8_t>> com2sec, group, access;
    bool operator==(const AgentTables &) const = default;
};

// Takes a snapshot by reading each slot of the three tables through the agent's own getters. Lift
// any injected fault before calling it: a failed read is reported by EXPECT_EQ, but the
// zero-filled record is still pushed and the tables keep their size.
AgentTables agent_tables()
{
    AgentTables t;
    for (int i = 0; i < SAL_SNMP_COM2SEC_NUM; i++) {
        std::vector<uint8_t> r(SAL_SNMP_COM2SEC_RECORD_LEN);
        EXPECT_EQ(sal_snmp_com2sec_get(i, r.data()), 0);
        t.com2sec.push_back(r);
    }
    for (int i = 0; i < SAL_SNMP_GROUP_NUM; i++) {
        std::vector<uint8_t> r(SAL_SNMP_GROUP_RECORD_LEN);
        EXPECT_EQ(sal_snmp_group_get(i, r.data()), 0);
        t.group.push_back(r);
    }
    for (int i = 0; i < SAL_SNMP_ACCESS_NUM; i++) {
        std::vector<uint8_t> r(SAL_SNMP_ACCESS_RECORD_LEN);
        EXPECT_EQ(sal_snmp_access_get(i, r.data()), 0);
        t.access.push_back(r);
    }
    return t;
}

// Reads a fixed-width text field of a record. The length is bounded by the width because a name
// that fills its field has no NUL, and an unbounded read would run on into the next field.
std::string text(const std::vector<uint8_t> &rec, size_t off, size_t width)
{
    const char *p = reinterpret_cast<const char *>(rec.data() + off);
    return std::string(p, strnlen(p, width));
}

// A community record as the agent keeps it.
std::vector<uint8_t> community_record(const std::string &community, const std::string &view, int32_t access)
{
    // The record starts zeroed, which ends each copied text and leaves the fields at 54 and 92
    // empty. The community goes in twice, at 0 and at 33. The second copy has 21 bytes before the
    // field at 54, so names here must be at most 20 characters.
    std::vector<uint8_t> r(SAL_SNMP_COM2SEC_RECORD_LEN, 0);
    std::memcpy(r.data(), community.data(), community.size());
    std::memcpy(r.data() + 33, community.data(), community.size());
    std::memcpy(r.data() + 123, view.data(), view.size());
    // The access word is four bytes in the host's byte order. The tests pass 0, which makes the
    // entry read-only.
    std::memcpy(r.data() + 156, &access, 4);
    return r;
}

// Gives each test a device of its own: gtest builds a new fixture object per test, so root exists
// before SetUp starts the platform on it. The helpers go through the same set and get entry points
// that the tests check, and the journal shows which agent calls were made.
class SnmpTest : public ::testing::Test {
protected:
    DeviceRoot root;
    vell_if intf{};

    void SetUp() override
    {
        g_debugFlag = 0;
        intf.ifindex = 1;
        // ASSERT in SetUp keeps the test body from running on a platform that did not start.
        ASSERT_EQ(vell_platform_init(), 0);
    }
    void TearDown() override { g_debugFlag = 0; }

    // Passes the length without a terminating NUL, so an empty string arrives as length 0, which
    // is refused. Tests that need a leading NUL with a nonzero length call vell_platform_set_field
    // directly.
    int set(int field, const std::string &value)
    {
        return vell_platform_set_field(&intf, field, value.c_str(), static_cast<int>(value.size()));
    }
    // Sends one raw byte. Bit 0 switches the agent on or off, and bit 1 selects removal mode, in
    // which setting a view name deletes that view.
    int set_state(uint8_t state) { return vell_platform_set_field(&intf, VELL_FIELD_SNMP_GLOBAL_STATE, &state, 1); }

    // The names a getter lists, in its order; the length it set in *len_out.
    std::vector<std::string> names(int field, int *len_out = nullptr)
    {
        vell_snmp_name_list list{};
        // The length is read as well as written: a getter refuses 0 on entry, and on return it
        // holds the size of the answer, 4 bytes plus 32 for each name. One name gives 36, three
        // give 100.
        int len = VELL_SNMP_NAME_LEN;
        EXPECT_EQ(vell_platform_get_field(&intf, field, &list, &len), 0);
        std::vector<std::string> out;
        // A name of the full 32 bytes has no NUL, so each copy is bounded by strnlen.
        for (uint32_t i = 0; i < list.count; i++)
            out.emplace_back(list.names[i], strnlen(list.names[i], VELL_SNMP_NAME_LEN));
        // The getter allocates the array and the caller frees it. By now the strings in out are
        // copies.
        std::free(list.names);
        if (len_out)
            *len_out = len;
        return out;
    }
    std::string journal() { return root.read("var/log/firmware.log"); }
    // Emptying the log lets a later search see only the calls made after this point.
    void clear_journal() { root.write("var/log/firmware.log", ""); }
};

using Names = std::vector<std::string>;

TEST_F(SnmpTest, FactoryAgent)
{
    // Starts from a value the getter would not return, so the check fails if the getter reports
    // success without writing the byte.
    uint8_t state = 0xEE;
    int len = 1;
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_SNMP_GLOBAL_STATE, &state, &len), 0);
    EXPECT_EQ(state, 1);
    int list_len = 0;
    EXPECT_EQ(names(VELL_FIELD_SNMP_COMMUNITY_NAME_RO, &list_len), Names{"public"});
    EXPECT_EQ(list_len, 36);
    EXPECT_EQ(names(VELL_FIELD_SNMP_COMMUNITY_NAME_RW), Names{"private"});
    EXPECT_EQ(names(VELL_FIELD_SNMP_VIEW_NAME_RO), Names{"all"});
    EXPECT_EQ(names(VELL_FIELD_SNMP_VIEW_NAME_RW), Names{"all"});
    // The community placeholders stay behind what the getter wrote; the
    // view tables hold what the agent has.
    EXPECT_STREQ(pf_snmpCommunityNameRO[0], "public");
    EXPECT_STREQ(pf_snmpCommunityNameRO[1], "COMMUNITY RO 1");
    EXPECT_STREQ(pf_snmpViewNameRW[0], "all");
    EXPECT_EQ(pf_snmpViewNameRW[1][0], '\0');

    vell_snmp_name_list list{};
    // A zero length and a null buffer are each refused, and the names pointer must still be null
    // afterwards, so a refused call leaves nothing to free.
    int zero = 0;
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_SNMP_VIEW_NAME_RO, &list, &zero), -1);
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_SNMP_VIEW_NAME_RO, nullptr, &len), -1);
    EXPECT_EQ(list.names, nullptr);
}

// Slots 0 to 2 hold read-only communities, slot 3 a view without a community, and slot 4 a
// community again. Slot 1 held "private" before, so the read-write list becomes empty.
TEST_F(SnmpTest, ThreeReadOnlyEntriesThenAnEmptyOne)
{
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(sal_snmp_com2sec_set(i, community_record("ro" + std::to_string(i), "all", 0).data()), 0);
    ASSERT_EQ(sal_snmp_com2sec_set(3, community_record("", "view3", 0).data()), 0);
    ASSERT_EQ(sal_snmp_com2sec_set(4, community_record("late", "all", 0).data()), 0);
    int len = 0;
    // The community list ends at the first empty name, so "late" in slot 4 is not reported. The
    // view list below does not stop there: it goes through all five records and repeats "all" for
    // each one that uses it.
    EXPECT_EQ(names(VELL_FIELD_SNMP_COMMUNITY_NAME_RO, &len), (Names{"ro0", "ro1", "ro2"}));
    EXPECT_EQ(len, 100);
    EXPECT_EQ(names(VELL_FIELD_SNMP_COMMUNITY_NAME_RW), Names{});
    EXPECT_EQ(names(VELL_FIELD_SNMP_VIEW_NAME_RO), (Names{"all", "all", "all", "view3", "all"}));

    // The first read already fails, so the list ends before its first entry. The getter still
    // returns 0, and a caller sees an empty list, not an error.
    DeviceRoot::fail("sal_snmp_com2sec_get");
    vell_snmp_name_list list{};
    len = VELL_SNMP_NAME_LEN;
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_SNMP_COMMUNITY_NAME_RO, &list, &len), 0)
        << "a failed read ends the list";
    EXPECT_EQ(list.count, 0u);
    std::free(list.names);
}

// Only bit 0 decides what happens to the agent: a change from 0 to 1 restarts it, a change from 1
// to 0 stops it, and no change does neither. For 0 to 3, 3 & 1 is 1, so it restarts; for 1 to 2, 2
// & 1 is 0, so it stops.
TEST_F(SnmpTest, GlobalStateTransitions)
{
    struct Case {
        uint8_t from, to;
        bool restart, stop;
        uint8_t reads;
    } cases[] = {
        {1, 1, false, false, 1}, {1, 0, false, true, 0}, {0, 1, true, false, 1},
        {0, 0, false, false, 0}, {0, 3, true, false, 1}, {1, 2, false, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        // Brings the agent to the starting state first, then empties the journal, so that the
        // calls of this preparation are not counted as part of the transition under test.
        ASSERT_EQ(set_state(c.from), 0);
        clear_journal();
        EXPECT_EQ(set_state(c.to), 0);
        EXPECT_EQ(pf_snmpGlobalState, c.to) << "the whole byte is kept";
        const std::string j = journal();
        // The enable call is expected even when the state does not change, and its argument is the
        // masked bit: a request of 3 logs 1.
        EXPECT_NE(j.find("sal_snmp_enable_set " + std::to_string(c.to & 1) + "\n"), std::string::npos) << j;
        EXPECT_EQ(j.find("sal_snmp_restart") != std::string::npos, c.restart) << j;
        EXPECT_EQ(j.find("sal_snmp_stop") != std::string::npos, c.stop) << j;
        EXPECT_NE(j.find("cmd_conf_startupConfig_save"), std::string::npos) << "saved whatever the change";
        uint8_t state = 0xEE;
        int len = 1;
        EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_SNMP_GLOBAL_STATE, &state, &len), 0);
        EXPECT_EQ(state, c.reads);
        // Reading has a side effect: the stored byte is replaced by the plain 0 or 1. A request of
        // 3 is kept as 3 until this read and is 1 afterwards, so reading the state also leaves
        // removal mode.
        EXPECT_EQ(pf_snmpGlobalState, c.reads) << "the getter clears the removal bit";
    }
}

// Breaks one agent call at a time while the state changes. The stop case needs the two cases
// before it to leave the agent enabled, since stop is only called on a change from 1 to 0.
TEST_F(SnmpTest, GlobalStateFailures)
{
    ASSERT_EQ(set_state(1), 0);
    clear_journal();
    struct Case {
        const char *fail;
        uint8_t to;
    } cases[] = {
        {"sal_snmp_enable_get", 0}, {"sal_snmp_enable_set", 0}, {"sal_snmp_stop", 0}, {"sal_snmp_enable_get", 3},
    };
    for (const auto &c : cases) {
        DeviceRoot::fail(c.fail);
        EXPECT_EQ(set_state(c.to), -1) << c.fail;
        uint8_t state = 0xEE;
        int len = 1;
        // The fault is still active here, so the getter fails only where it needs the broken call
        // itself. With a broken set or stop it can still read the state.
        EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_SNMP_GLOBAL_STATE, &state, &len),
                  std::string(c.fail) == "sal_snmp_enable_get" ? -1 : 0);
        DeviceRoot::fail("");
    }
    // The journal was emptied once before the loop, so this covers all four refusals: a failed
    // change must not reach the startup configuration.
    EXPECT_EQ(journal().find("cmd_conf_startupConfig_save"), std::string::npos) << journal();
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SNMP_GLOBAL_STATE, nullptr, 1), -1);
    uint8_t zero = 0;
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SNMP_GLOBAL_STATE, &zero, 0), -1);
    // The last case asked for 3. Had that byte been kept, bit 1 would be set and the next view
    // name would be deleted instead of added.
    EXPECT_EQ(pf_snmpGlobalState & 2, 0) << "a refused state byte is not kept";
}

// Setting a read-only name replaces the existing read-only community in its slot and rebuilds the
// group and access entries that depend on it. The read-write community must stay as it was.
TEST_F(SnmpTest, ReplacingACommunity)
{
    clear_journal();
    ASSERT_EQ(set(VELL_FIELD_SNMP_COMMUNITY_NAME_RO, "N3w-ro"), 0);
    EXPECT_EQ(names(VELL_FIELD_SNMP_COMMUNITY_NAME_RO), Names{"N3w-ro"});
    EXPECT_EQ(names(VELL_FIELD_SNMP_COMMUNITY_NAME_RW), Names{"private"});

    AgentTables t = agent_tables();
    const auto &c = t.com2sec[0];
    EXPECT_EQ(text(c, 0, 33), "N3w-ro");
    EXPECT_EQ(text(c, 54, 38), "default");
    // The group name is derived from the community: "NS_group_" and then the name, so "N3w-ro"
    // gives "NS_group_N3w-ro". The same text links the three tables.
    EXPECT_EQ(text(c, 92, 31), "NS_group_N3w-ro");
    EXPECT_EQ(text(c, 123, 33), "all");
    // Both security models: the group of the new name, and its access entry
    // with a read view and no write view.
    int groups = 0, accesses = 0;
    for (const auto &g : t.group) {
        if (text(g, 32, 33) == "N3w-ro") {
            EXPECT_EQ(text(g, 0, 31), "NS_group_N3w-ro");
            // The counter serves as the expected model number too: the first matching row must
            // hold 0 at byte 31 and the second 1. The access rows below are checked the same way
            // at byte 48.
            EXPECT_EQ(g[31], groups++);
        }
        // No row may still name the old community, or it would keep a group after being replaced.
        EXPECT_NE(text(g, 32, 33), "public");
    }
    for (const auto &a : t.access) {
        if (text(a, 0, 31) == "NS_group_N3w-ro") {
            EXPECT_EQ(a[48], accesses++);
            EXPECT_EQ(text(a, 51, 31), "all");
            EXPECT_EQ(text(a, 82, 31), "");
            EXPECT_EQ(a[144], 1);
        }
        EXPECT_NE(text(a, 0, 31), "NS_group_public");
    }
    EXPECT_EQ(groups, 2);
    EXPECT_EQ(accesses, 2);

    const std::string j = journal();
    // Checks only that each call was made, not in which order.
    for (const char *call : {"sal_snmp_com2sec_set 0", "_sal_snmp_comSort_update", "sal_snmp_access_set",
                             "_sal_snmp_accessSort_update", "sal_snmp_group_set", "cmd_snmp_demo_restart",
                             "cmd_conf_startupConfig_save"})
        EXPECT_NE(j.find(call), std::string::npos) << call << "\n" << j;
    EXPECT_EQ(j.find("N3w-ro"), std::string::npos) << "the journal names calls, not communities";
    EXPECT_EQ(j.find("private"), std::string::npos);
}

// Each case must leave all three tables as they were. The later faults matter most: when
// cmd_snmp_demo_restart fails, the records have already been written, so the setter has to put the
// old ones back. Names that are too long give 38, names with a refused character give 296, and a
// failing agent call gives -1.
TEST_F(SnmpTest, RefusedCommunitiesChangeNothing)
{
    const AgentTables before = agent_tables();
    struct Case {
        int field;
        std::string name;
        const char *fail;
        int result;
    } cases[] = {
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RO, std::string(21, 'c'), "", 38},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RW, "two words", "", 296},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RW, "quo\"te", "", 296},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RW, "back\\slash", "", 296},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RO, "fine", "sal_util_string_chk", 296},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RO, "fine", "sal_snmp_groupIndex_get", -1},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RO, "fine", "sal_snmp_com2sec_spget", -1},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RO, "fine", "sal_snmp_com2sec_set", -1},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RO, "fine", "_sal_snmp_comSort_update", -1},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RW, "fine", "sal_snmp_access_set", -1},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RW, "fine", "_sal_snmp_accessSort_update", -1},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RW, "fine", "sal_snmp_group_set", -1},
        {VELL_FIELD_SNMP_COMMUNITY_NAME_RW, "fine", "cmd_snmp_demo_restart", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " / " + c.fail);
        DeviceRoot::fail(c.fail);
        EXPECT_EQ(set(c.field, c.name), c.result);
        // The fault is lifted before the snapshot, because agent_tables reads through calls that
        // may be the broken one.
        DeviceRoot::fail("");
        EXPECT_TRUE(agent_tables() == before);
    }
    // The accepted side of the limit: 20 characters pass where 21 gave 38 above.
    EXPECT_EQ(set(VELL_FIELD_SNMP_COMMUNITY_NAME_RO, std::string(20, 'c')), 0) << "20 characters fit";
    EXPECT_EQ(names(VELL_FIELD_SNMP_COMMUNITY_NAME_RO), Names{std::string(20, 'c')});
}

// Two ways of being empty are told apart: length 0 is an error for each field tried, while a
// nonzero length with a leading NUL gets a result that depends on the field. The second half
// checks removal mode.
TEST_F(SnmpTest, EmptyNamesAndRemovalMode)
{
    clear_journal();
    // An empty name: its first byte is NUL.
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SNMP_COMMUNITY_NAME_RO, "\0x", 2), 0);
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SNMP_COMMUNITY_NAME_RW, "\0x", 2), -1);
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SNMP_VIEW_NAME_RO, "\0x", 2), 2001);
    EXPECT_EQ(set(VELL_FIELD_SNMP_COMMUNITY_NAME_RO, ""), -1) << "length 0";
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SNMP_VIEW_NAME_RO, "x", 0), -1);
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SNMP_COMMUNITY_NAME_RO, nullptr, 4), -1);
    EXPECT_EQ(journal(), "") << "nothing written, nothing saved";

    // A view goes into the table all views share, but is listed only under the access it was set
    // with.
    ASSERT_EQ(set(VELL_FIELD_SNMP_VIEW_NAME_RO, "mib-2"), 0);
    ASSERT_EQ(set(VELL_FIELD_SNMP_VIEW_NAME_RW, "system"), 0);
    EXPECT_EQ(names(VELL_FIELD_SNMP_VIEW_NAME_RO), (Names{"all", "mib-2"}));
    EXPECT_STREQ(pf_snmpViewNameRO[1], "mib-2");

    // 3 keeps the agent enabled and turns removal mode on. Communities can only be replaced, so in
    // this mode both setters refuse.
    ASSERT_EQ(set_state(0x03), 0);
    EXPECT_EQ(set(VELL_FIELD_SNMP_COMMUNITY_NAME_RO, "other"), -1);
    EXPECT_EQ(set(VELL_FIELD_SNMP_COMMUNITY_NAME_RW, "other"), -1);
    EXPECT_EQ(names(VELL_FIELD_SNMP_COMMUNITY_NAME_RO), Names{"public"});

    ASSERT_EQ(set_state(0x03), 0);
    // In removal mode the name says which view to delete. The mode outlasts this removal and the
    // list read after it: the next call fails because the view is gone, where outside the mode it
    // would add "mib-2" again.
    EXPECT_EQ(set(VELL_FIELD_SNMP_VIEW_NAME_RO, "mib-2"), 0);
    EXPECT_EQ(names(VELL_FIELD_SNMP_VIEW_NAME_RO), Names{"all"});
    EXPECT_EQ(pf_snmpViewNameRO[1][0], '\0') << "the removal freed its slot";
    EXPECT_EQ(set(VELL_FIELD_SNMP_VIEW_NAME_RO, "mib-2"), -1) << "no such view any more";
    EXPECT_EQ(set(VELL_FIELD_SNMP_VIEW_NAME_RW, "all"), -1) << "a community's view is not removed";
    EXPECT_EQ(names(VELL_FIELD_SNMP_VIEW_NAME_RW), (Names{"all", "system"}));
    EXPECT_EQ(names(VELL_FIELD_SNMP_COMMUNITY_NAME_RW), Names{"private"});
}

// Two separate limits are reached in turn: the agent's own table, which gives -1, and the daemon's
// list of 10 names, which gives -5.
TEST_F(SnmpTest, ViewTableLimits)
{
    // The agent has room for 6 views beside its two communities.
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(set(i % 2 ? VELL_FIELD_SNMP_VIEW_NAME_RW : VELL_FIELD_SNMP_VIEW_NAME_RO, "v" + std::to_string(i)), 0);
    const AgentTables full = agent_tables();
    EXPECT_EQ(set(VELL_FIELD_SNMP_VIEW_NAME_RO, "v6"), -1) << "the agent is full";
    // "all" is in slot 0 and v0, v2 and v4 follow in slots 1 to 3, so slot 4 is the one a new
    // read-only view would have taken.
    EXPECT_EQ(pf_snmpViewNameRO[4][0], '\0') << "a refused add takes no slot";
    EXPECT_TRUE(agent_tables() == full);

    // A view table of the daemon with all 10 entries in use.
    for (int i = 0; i < VELL_SNMP_NAME_ENTRIES; i++)
        std::snprintf(pf_snmpViewNameRW[i], VELL_SNMP_NAME_LEN, "busy %d", i);
    ASSERT_EQ(set_state(0x03), 0);
    EXPECT_EQ(set(VELL_FIELD_SNMP_VIEW_NAME_RO, "v0"), 0) << "removal needs no free slot";
    ASSERT_EQ(set_state(0x01), 0);
    // Filled again so that the table is certainly full, whatever the calls in between did to it.
    for (int i = 0; i < VELL_SNMP_NAME_ENTRIES; i++)
        std::snprintf(pf_snmpViewNameRW[i], VELL_SNMP_NAME_LEN, "busy %d", i);
    const AgentTables before = agent_tables();
    // Removing v0 left the agent room for one more view, so this refusal can only come from the
    // daemon's full table. The agent must not be touched before that check.
    EXPECT_EQ(set(VELL_FIELD_SNMP_VIEW_NAME_RW, "new"), -5);
    EXPECT_TRUE(agent_tables() == before);

    // A 40-byte name is cut to 32.
    EXPECT_EQ(set(VELL_FIELD_SNMP_VIEW_NAME_RO, std::string(40, 'w')), 0);
    // The new view is expected last, after v2 and v4. Its 32 bytes fill the entry with no NUL.
    EXPECT_EQ(names(VELL_FIELD_SNMP_VIEW_NAME_RO).back(), std::string(32, 'w'));
}

// Other tests rely on DeviceRoot::fail, so this one checks that each agent call obeys it: the call
// returns nonzero, changes no table and writes nothing to the journal.
TEST_F(SnmpTest, EveryAgentCallHonoursFaultInjection)
{
    clear_journal();
    const AgentTables before = agent_tables();
    // One buffer serves all three kinds of record. As a community record it has only a view name,
    // at offset 123.
    uint8_t rec[SAL_SNMP_ACCESS_RECORD_LEN] = {};
    std::memcpy(rec + 123, "v", 1);
    int index = 0, enable = 0;
    struct Case {
        const char *name;
        std::function<int()> call;
    } cases[] = {
        {"sal_snmp_enable_get", [&] { return sal_snmp_enable_get(&enable); }},
        {"sal_snmp_enable_set", [&] { return sal_snmp_enable_set(0); }},
        {"sal_snmp_restart", [&] { return sal_snmp_restart(); }},
        {"sal_snmp_stop", [&] { return sal_snmp_stop(); }},
        {"sal_snmp_com2sec_get", [&] { return sal_snmp_com2sec_get(0, rec); }},
        {"sal_snmp_com2sec_set", [&] { return sal_snmp_com2sec_set(5, rec); }},
        {"sal_snmp_com2sec_add", [&] { return sal_snmp_com2sec_add(rec); }},
        {"sal_snmp_com2sec_del", [&] { return sal_snmp_com2sec_del("all"); }},
        {"sal_snmp_com2sec_spget", [&] { return sal_snmp_com2sec_spget(0, &index); }},
        {"sal_snmp_groupIndex_get", [&] { return sal_snmp_groupIndex_get("x", 0, &index); }},
        {"sal_snmp_group_get", [&] { return sal_snmp_group_get(0, rec); }},
        {"sal_snmp_group_set", [&] { return sal_snmp_group_set(9, rec); }},
        {"sal_snmp_accessIndex_get", [&] { return sal_snmp_accessIndex_get("x", "", 0, 0, &index); }},
        {"sal_snmp_access_get", [&] { return sal_snmp_access_get(0, rec); }},
        {"sal_snmp_access_set", [&] { return sal_snmp_access_set(9, rec); }},
        {"_sal_snmp_comSort_update", [&] { return _sal_snmp_comSort_update(); }},
        {"_sal_snmp_accessSort_update", [&] { return _sal_snmp_accessSort_update(); }},
        {"cmd_snmp_demo_restart", [&] { return cmd_snmp_demo_restart(); }},
        {"sal_util_string_chk", [&] { return sal_util_string_chk("ok", 0, 1, 0); }},
    };
    for (const auto &c : cases) {
        DeviceRoot::fail(c.name);
        EXPECT_NE(c.call(), 0) << c.name;
        DeviceRoot::fail("");
    }
    EXPECT_TRUE(agent_tables() == before);
    EXPECT_EQ(sal_snmp_enable_get(&enable), 0);
    // The table also tried to switch the agent off. The value is still 1, so the failing call had
    // no effect.
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(journal(), "");
}

// The view name contains a line break followed by text that looks like a configuration line. If it
// were saved as plain text, it could be read back as a command; the agent must come back disabled
// and the name whole.
TEST_F(SnmpTest, AgentSurvivesARestartOfTheDevice)
{
    ASSERT_EQ(set(VELL_FIELD_SNMP_COMMUNITY_NAME_RW, "Wr1te"), 0);
    ASSERT_EQ(set(VELL_FIELD_SNMP_VIEW_NAME_RO, std::string("odd\nsnmp agent enable #")), 0);
    ASSERT_EQ(set_state(0), 0);
    const AgentTables before = agent_tables();
    const std::string config = root.read("mnt/startup-config");
    EXPECT_EQ(config.find("Wr1te"), std::string::npos) << "records are stored encoded";
    EXPECT_NE(config.find("\nsnmp agent disable\n"), std::string::npos) << config;

    // The reset discards the running state while the files under root stay, so what is read next
    // must come from the saved configuration.
    fw_emul_reset();
    ASSERT_EQ(vell_platform_init(), 0);
    EXPECT_TRUE(agent_tables() == before);
    EXPECT_EQ(names(VELL_FIELD_SNMP_COMMUNITY_NAME_RW), Names{"Wr1te"});
    EXPECT_EQ(names(VELL_FIELD_SNMP_VIEW_NAME_RO), (Names{"all", "odd\nsnmp agent enable #"}));
    EXPECT_STREQ(pf_snmpViewNameRO[1], "odd\nsnmp agent enable #") << "view tables filled from the agent";
    // Starts at 1 so that only a real read can turn it into 0.
    int enable = 1;
    EXPECT_EQ(sal_snmp_enable_get(&enable), 0);
    EXPECT_EQ(enable, 0);
}

// Builds its own device rather than using the fixture. With each trace bit on, neither an accepted
// nor a refused community may appear in the output or the log.
TEST(SnmpDiagnostics, NoCommunityInTheTrace)
{
    DeviceRoot root;
    vell_if intf{};
    ASSERT_EQ(vell_platform_init(), 0);
    // -1 sets all bits. This comes after the start of the platform, so the start itself is not
    // traced.
    g_debugFlag = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SNMP_COMMUNITY_NAME_RO, "S3cret-ro", 9), 0);
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SNMP_COMMUNITY_NAME_RW, std::string(21, 'L').c_str(), 21), 38);
    const std::string out = testing::internal::GetCapturedStdout();
    g_debugFlag = 0;
    EXPECT_NE(out.find("Set SNMP community name RO: **\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("S3cret-ro"), std::string::npos) << out;
    // Five letters are enough to match, so a shortened copy of the refused name is caught too.
    EXPECT_EQ(out.find("LLLLL"), std::string::npos) << out;
    EXPECT_EQ(root.read("var/log/firmware.log").find("S3cret"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Packing of get answers

struct NameLists {
    // Owns the names that lists points into. The object must outlive the packing calls, and the
    // vectors must not be resized once the pointers are set.
    std::vector<std::vector<std::array<char, VELL_SNMP_NAME_LEN>>> store{4};
    vell_snmp_name_list lists[4] = {};

    explicit NameLists(const int counts[4])
    {
        for (int k = 0; k < 4; k++) {
            // One spare entry, so that store[k][0] exists even for an empty list and its address
            // can be taken.
            store[k].resize(static_cast<size_t>(counts[k]) + 1);
            for (int i = 0; i < counts[k]; i++)
                std::snprintf(store[k][i].data(), VELL_SNMP_NAME_LEN, "k%d-%d", k, i);
            lists[k].count = static_cast<uint32_t>(counts[k]);
            // The arrays lie one after another without gaps, so they can be read as rows of
            // VELL_SNMP_NAME_LEN characters.
            lists[k].names = reinterpret_cast<char(*)[VELL_SNMP_NAME_LEN]>(store[k][0].data());
        }
    }
};

TEST(SnmpGetBody, MoreThan32NamesSpanSeveralDatagrams)
{
    const int counts[4] = {3, 20, 0, 17}; // 40 names
    NameLists n(counts);
    // Counts what has been sent from each list. The packer advances it, and passing it again makes
    // the next call continue where the last one ended.
    uint32_t taken[4] = {};
    // Eight extra bytes with a known pattern show whether the packer writes past the largest body.
    std::vector<uint8_t> body(VELL_SNMP_GET_BODY_MAX + 8, 0xA5);

    int len = vell_proto_snmp_get_body(body.data(), 7, n.lists, taken);
    // One leading byte, 32 entries of 33 bytes (a type byte and a 32-byte name) and 4 closing
    // bytes make 1061.
    ASSERT_EQ(len, VELL_SNMP_GET_BODY_MAX);
    EXPECT_EQ(body[0], 7);
    // Read-only communities last first, then the read-write ones, then the
    // read-write views (no read-only ones).
    std::vector<std::pair<int, std::string>> expect;
    for (int i = 2; i >= 0; i--)
        expect.push_back({1, "k0-" + std::to_string(i)});
    for (int i = 19; i >= 0; i--)
        expect.push_back({2, "k1-" + std::to_string(i)});
    for (int i = 16; i >= 0; i--)
        expect.push_back({4, "k3-" + std::to_string(i)});
    for (int j = 0; j < 32; j++) {
        EXPECT_EQ(body[1 + 33 * j], expect[j].first) << j;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&body[2 + 33 * j])), expect[j].second) << j;
    }
    // The entries end at 1 + 32 * 33 = 1057. The last two bytes are 0xFF when more names follow
    // and 0 in the final datagram.
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 1057, body.begin() + 1061), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(body[1061], 0xA5) << "nothing past the body";

    len = vell_proto_snmp_get_body(body.data(), 7, n.lists, taken);
    // The first body took 3 + 20 + 9 names, which leaves k3-7 down to k3-0: 8 entries, 269 bytes.
    ASSERT_EQ(len, 33 * 8 + 5);
    for (int j = 0; j < 8; j++) {
        EXPECT_EQ(body[1 + 33 * j], 4);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&body[2 + 33 * j])), expect[32 + j].second) << j;
    }
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 265, body.begin() + 269), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Each datagram is 5 + 33 * n bytes long. No names still give one body of 5. Exactly 32 names fill
// one body with no empty one after it, while 33 need a second of 38. 70 names split into 32, 32
// and 6, the last being 203 bytes.
TEST(SnmpGetBody, ExactCounts)
{
    struct Case {
        int counts[4];
        std::vector<int> lengths; // body lengths of the datagrams
    } cases[] = {
        {{0, 0, 0, 0}, {5}},
        {{2, 0, 0, 0}, {71}},
        {{8, 8, 8, 8}, {1061}},
        {{8, 8, 8, 9}, {1061, 38}},
        {{30, 30, 10, 0}, {1061, 1061, 203}},
    };
    for (const auto &c : cases) {
        NameLists n(c.counts);
        uint32_t taken[4] = {};
        std::vector<uint8_t> body(VELL_SNMP_GET_BODY_MAX);
        std::vector<int> lengths;
        // The limit keeps a packer that never marks its last datagram from looping forever; the
        // lengths would then not match.
        for (int guard = 0; guard < 10; guard++) {
            const int len = vell_proto_snmp_get_body(body.data(), 1, n.lists, taken);
            lengths.push_back(len);
            if (body[len - 1] == 0)
                break;
            EXPECT_EQ(body[len - 2], 0xFF);
        }
        EXPECT_EQ(lengths, c.lengths);
    }
}

} // namespace
