// The glue members whose records the driver relies on field by field, and
// the members that make several requests or do more than one request.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "glue.h"
#include "glue_double.h"
#include "glue_local.h"

// Declared with C linkage so that the name matches the unmangled one; CallableFromC runs it.
extern "C" int glue_c_user_run(void);

namespace {

using glue_test::driver;
using Bytes = std::vector<unsigned char>;

// The index must stay below 128 or it runs into the next module's numbers. cmd(2, 9) is 265.
constexpr unsigned cmd(int mod, int idx)
{
    return static_cast<unsigned>(mod * 128 + idx);
}

// Counts in words, not bytes: word 44 begins at byte 176. The caller has to keep the word inside
// the record.
void put_word(Bytes &rec, std::size_t word, std::uint32_t v)
{
    std::memcpy(rec.data() + 4 * word, &v, 4);
}

std::uint32_t word(const Bytes &rec, std::size_t w)
{
    std::uint32_t v;
    std::memcpy(&v, rec.data() + 4 * w, 4);
    return v;
}

// Every word not listed is zero, so comparing a whole record also shows that the function set
// nothing else.
Bytes record(std::size_t bytes, std::vector<std::pair<std::size_t, std::uint32_t>> words)
{
    Bytes rec(bytes, 0);
    for (auto [w, v] : words)
        put_word(rec, w, v);
    return rec;
}

// Answers every request by writing `words` into the record and returning rc.
void answer_with(std::vector<std::pair<std::size_t, std::uint32_t>> words, int rc = 0)
{
    // Captures by value, since the driver keeps the function after answer_with has returned. The
    // words are written even when rc reports a failure, which lets a test check that outputs are
    // then left alone.
    driver().answer = [words, rc](unsigned, unsigned char *rec, std::size_t) {
        for (auto [w, v] : words)
            std::memcpy(rec + 4 * w, &v, 4);
        return rc;
    };
}

class GlueMembers : public ::testing::Test {
protected:
    // Resets the port count and the log, but not the driver: each test calls driver().reset()
    // itself with the record size of the module it uses.
    void SetUp() override
    {
        glue_test::g_port_count = 10;
        glue_test::debug_lines().clear();
    }
    // The count is shared by the whole program, and the catalogue walks count on 10 ports.
    // Restoring it here also works after a fatal assertion.
    void TearDown() override { glue_test::g_port_count = 10; }
};

// ---- Ports -----------------------------------------------------------------

TEST_F(GlueMembers, PortEnableRecordAndRead)
{
    // 264 is the record size of module 27. The double copies this many bytes from the caller's
    // record, so a larger number would read past its end.
    driver().reset(264);
    ASSERT_EQ(tmx_port_enable_set(9, 1), 0);
    ASSERT_EQ(driver().requests.size(), 1u);
    EXPECT_EQ(driver().requests[0].command, cmd(27, 1));
    EXPECT_EQ(driver().requests[0].record, record(264, {{0, 9}, {1, 1}}));

    EXPECT_EQ(tmx_port_enable_set(3, 2), GLUE_RC_VALUE);

    // Drops the earlier request, so that requests[0] below is the read.
    driver().reset(264);
    answer_with({{1, 1}});
    // Starts at a value that the driver does not return, so the 1 must have come from the reply.
    std::uint32_t enable = 7;
    ASSERT_EQ(tmx_port_enable_get(4, &enable), 0);
    EXPECT_EQ(enable, 1u);
    EXPECT_EQ(driver().requests[0].command, cmd(27, 65));
    EXPECT_EQ(word(driver().requests[0].record, 0), 4u);
}

TEST_F(GlueMembers, PortEqualToThePortCountIsRefused)
{
    driver().reset(264);
    EXPECT_EQ(tmx_port_enable_set(10, 1), GLUE_RC_PORT);
    // The limit follows the firmware's count at each call: port 11 is accepted once the count is
    // 12, and 12 itself is refused.
    glue_test::g_port_count = 12;
    EXPECT_EQ(tmx_port_enable_set(11, 1), 0);
    EXPECT_EQ(tmx_port_enable_set(12, 1), GLUE_RC_PORT);
    glue_test::g_port_count = 0; // no ports at all
    EXPECT_EQ(tmx_port_enable_set(0, 1), GLUE_RC_PORT);
    // Of the four calls only the one for port 11 reached the driver.
    EXPECT_EQ(driver().requests.size(), 1u);
}

TEST_F(GlueMembers, ReadWithNullOutputIsRefused)
{
    driver().reset(264);
    EXPECT_EQ(tmx_port_linkStatus_get(1, nullptr), GLUE_RC_NULL);
    EXPECT_EQ(tmx_port_speedDuplex_get(1, nullptr, nullptr), GLUE_RC_NULL);
    std::uint32_t speed = 0;
    // One missing output is enough to refuse the read, even though the other is given.
    EXPECT_EQ(tmx_port_speedDuplex_get(1, &speed, nullptr), GLUE_RC_NULL);
    // The port is checked first.
    EXPECT_EQ(tmx_port_linkStatus_get(10, nullptr), GLUE_RC_PORT);
    EXPECT_TRUE(driver().requests.empty());
}

TEST_F(GlueMembers, PortDescriptionIsATerminatedStringOfAtMost32)
{
    driver().reset(264);
    ASSERT_EQ(tmx_port_descp_set(2, "uplink"), 0);
    // The port is word 0, and the text starts right behind it at byte 4.
    Bytes expect = record(264, {{0, 2}});
    std::memcpy(expect.data() + 4, "uplink", 6);
    EXPECT_EQ(driver().requests[0].record, expect);

    const std::string longest(32, 'd');
    ASSERT_EQ(tmx_port_descp_set(2, longest.c_str()), 0);
    // Constructing the string stops at the first zero byte, so equality means 32 characters
    // followed by a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(driver().requests[1].record.data() + 4)), longest);
    EXPECT_EQ(driver().requests[1].record[4 + 32], 0);

    // One character over the limit is refused, not cut, and the request count below stays at 2.
    EXPECT_EQ(tmx_port_descp_set(2, std::string(33, 'd').c_str()), GLUE_RC_VALUE);
    EXPECT_EQ(tmx_port_descp_set(2, nullptr), GLUE_RC_NULL);
    EXPECT_EQ(driver().requests.size(), 2u);
}

TEST_F(GlueMembers, PortDescriptionReadIsAlwaysTerminated)
{
    char descp[GLUE_NAME_LEN + 1];
    driver().reset(264);
    driver().answer = [](unsigned, unsigned char *rec, std::size_t) {
        // Nine bytes with a zero in the middle: the text behind the terminator must not show up in
        // the result.
        std::memcpy(rec + 4, "core\0junk", 9);
        return 0;
    };
    ASSERT_EQ(tmx_port_descp_get(5, descp), 0);
    EXPECT_STREQ(descp, "core");
    EXPECT_EQ(driver().requests[0].command, cmd(27, 79));

    driver().answer = [](unsigned, unsigned char *rec, std::size_t n) {
        // The read has to stop after 32 characters and add the terminator itself, which is why
        // descp has GLUE_NAME_LEN + 1 bytes.
        std::memset(rec, 'z', n); // no terminator anywhere
        return 0;
    };
    ASSERT_EQ(tmx_port_descp_get(5, descp), 0);
    EXPECT_EQ(std::string(descp), std::string(32, 'z'));
}

// ---- VLANs -----------------------------------------------------------------

TEST_F(GlueMembers, PvidAcceptsOneTo4095)
{
    // Tries both ends of the range and the first value beyond each; only the two accepted ones
    // make a request.
    driver().reset(1544);
    EXPECT_EQ(tmx_vlan_portAdminPvid_set(1, 0), GLUE_RC_VLAN);
    EXPECT_EQ(tmx_vlan_portAdminPvid_set(1, 4096), GLUE_RC_VLAN);
    EXPECT_TRUE(driver().requests.empty());
    EXPECT_EQ(tmx_vlan_portAdminPvid_set(1, 4095), 0);
    EXPECT_EQ(tmx_vlan_portAdminPvid_set(1, 1), 0);
    ASSERT_EQ(driver().requests.size(), 2u);
    EXPECT_EQ(driver().requests[0].command, cmd(36, 10));
    EXPECT_EQ(driver().requests[0].record, record(1544, {{0, 1}, {1, 4095}}));
    // Elsewhere a VLAN ID stops at 4094.
    EXPECT_EQ(tmx_vlan_defaultVid_set(4095), GLUE_RC_VLAN);
}

TEST_F(GlueMembers, VlanMaskTravelsInBytes8To519)
{
    glue_vlanmask_t mask{};
    // VLAN v is bit v % 32 of word v / 32. For 4094 that is word 127, bit 30, or 0x40000000.
    mask.bits[0] = 0x2u;        // VLAN 1
    mask.bits[127] = 0x40000000u; // VLAN 4094
    driver().reset(1544);
    ASSERT_EQ(tmx_vlan_portAdminVlanmask_add(3, 2, &mask), 0);
    ASSERT_EQ(tmx_vlan_portAdminVlanmask_del(3, 1, &mask), 0);
    // Word 0 is the port and word 1 the mask type; the 512 mask bytes follow from byte 8.
    Bytes expect = record(1544, {{0, 3}, {1, 2}});
    std::memcpy(expect.data() + 8, &mask, 512);
    EXPECT_EQ(driver().requests[0].command, cmd(36, 11));
    EXPECT_EQ(driver().requests[0].record, expect);
    EXPECT_EQ(driver().requests[1].command, cmd(36, 12));
    EXPECT_EQ(word(driver().requests[1].record, 1), 1u);

    // Types 0, 1 and 2 are accepted in this test, while 4 gives a code of its own. The null mask
    // is tried with an accepted type, so that its own code is the one returned.
    EXPECT_EQ(tmx_vlan_portAdminVlanmask_add(3, 4, &mask), GLUE_RC_VLAN_MASK_TYPE);
    EXPECT_EQ(tmx_vlan_portAdminVlanmask_add(3, 0, nullptr), GLUE_RC_NULL);

    glue_vlanmask_t got{};
    driver().reset(1544);
    driver().answer = [&mask](unsigned, unsigned char *rec, std::size_t) {
        std::memcpy(rec + 8, &mask, sizeof mask);
        return 0;
    };
    ASSERT_EQ(tmx_vlan_portAdminVlanmask_get(3, 0, &got), 0);
    EXPECT_EQ(driver().requests[0].command, cmd(36, 78));
    EXPECT_EQ(std::memcmp(&got, &mask, sizeof mask), 0);
}

TEST_F(GlueMembers, ArpInspectionWords)
{
    driver().reset(64);
    ASSERT_EQ(dai_vlan_enable_set(100, 1), 0);
    ASSERT_EQ(dai_enable_set(1), 0);
    ASSERT_EQ(dai_port_trust_set(7, 1), 0);
    EXPECT_EQ(driver().requests[0].command, cmd(5, 2));
    // Word 2 is the VLAN and word 3 the value. The global switch uses word 3 alone, and a port
    // goes in word 1.
    EXPECT_EQ(driver().requests[0].record, record(64, {{2, 100}, {3, 1}}));
    EXPECT_EQ(driver().requests[1].command, cmd(5, 1));
    EXPECT_EQ(driver().requests[1].record, record(64, {{3, 1}}));
    EXPECT_EQ(driver().requests[2].record, record(64, {{1, 7}, {3, 1}}));

    // Set without a reset, so the three earlier requests remain and the read is the last one.
    answer_with({{3, 1}});
    std::uint32_t enable = 0;
    ASSERT_EQ(dai_vlan_enable_get(100, &enable), 0);
    EXPECT_EQ(enable, 1u);
    EXPECT_EQ(driver().requests.back().command, cmd(5, 66));
}

TEST_F(GlueMembers, PortSecurityWords)
{
    driver().reset(24);
    ASSERT_EQ(tmx_port_securityEnable_set(6, 1), 0);
    // The port is in word 2 here, not in word 0 as in the port module; the value and the count
    // read back share word 3.
    EXPECT_EQ(driver().requests[0].record, record(24, {{2, 6}, {3, 1}}));
    answer_with({{3, 42}});
    std::uint32_t count = 0;
    ASSERT_EQ(tmx_port_security_learningCnt_get(6, &count), 0);
    EXPECT_EQ(count, 42u);
}

// ---- ACLs and management lists ---------------------------------------------

TEST_F(GlueMembers, AclNameWithoutTerminatorAndTypeAtWord44)
{
    driver().reset(352);
    ASSERT_EQ(tmx_acl_entry_create("web", 2), 0);
    // The name field is bytes 0 to 175 and the type follows at byte 176, which is word 44.
    Bytes expect = record(352, {{44, 2}});
    std::memcpy(expect.data(), "web", 3);
    EXPECT_EQ(driver().requests[0].command, cmd(2, 1));
    EXPECT_EQ(driver().requests[0].record, expect);

    // At this length no terminator fits: a zero written behind the name would land in the type
    // word.
    const std::string full(176, 'n'); // fills the field up to the type
    ASSERT_EQ(tmx_acl_entry_del(full.c_str(), 1), 0);
    expect = record(352, {{44, 1}});
    std::memcpy(expect.data(), full.data(), 176);
    EXPECT_EQ(driver().requests[1].command, cmd(2, 2));
    EXPECT_EQ(driver().requests[1].record, expect);

    EXPECT_EQ(tmx_acl_entry_create(std::string(177, 'n').c_str(), 1), GLUE_RC_VALUE);
    EXPECT_EQ(tmx_acl_entry_create(nullptr, 1), GLUE_RC_NULL);
    EXPECT_EQ(driver().requests.size(), 2u);
}

TEST_F(GlueMembers, ManagementListNameIsAString)
{
    driver().reset(160);
    ASSERT_EQ(tmx_acl_mgmt_list_add("mgmt"), 0);
    ASSERT_EQ(tmx_acl_mgmt_list_del("mgmt"), 0);
    Bytes expect(160, 0);
    std::memcpy(expect.data(), "mgmt", 5);
    EXPECT_EQ(driver().requests[0].command, cmd(22, 1));
    EXPECT_EQ(driver().requests[0].record, expect);
    EXPECT_EQ(driver().requests[1].command, cmd(22, 2));
    EXPECT_EQ(driver().requests[1].record, expect);
}

// ---- System MAC ------------------------------------------------------------

TEST_F(GlueMembers, SystemMacAtBytes4To9OfUnit0)
{
    const glue_mac_t mac = {{0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}};
    driver().reset(1416);
    // Only unit 0 is accepted; the read at the end refuses unit 2 in the same way.
    EXPECT_EQ(tmx_sys_macAddr_set(1, &mac), GLUE_RC_UNIT);
    EXPECT_TRUE(driver().requests.empty());
    ASSERT_EQ(tmx_sys_macAddr_set(0, &mac), 0);
    // Unit 0 is a zero word, so the record differs from all zeros only in the six address bytes
    // from byte 4.
    Bytes expect(1416, 0);
    std::memcpy(expect.data() + 4, mac.octet, 6);
    EXPECT_EQ(driver().requests[0].command, cmd(0, 1));
    EXPECT_EQ(driver().requests[0].record, expect);

    glue_mac_t got{};
    driver().answer = [&mac](unsigned, unsigned char *rec, std::size_t) {
        std::memcpy(rec + 4, mac.octet, 6);
        return 0;
    };
    ASSERT_EQ(tmx_sys_macAddr_get(0, &got), 0);
    EXPECT_EQ(std::memcmp(got.octet, mac.octet, 6), 0);
    EXPECT_EQ(driver().requests[1].command, cmd(0, 65));
    EXPECT_EQ(word(driver().requests[1].record, 0), 0u);
    EXPECT_EQ(tmx_sys_macAddr_get(2, &got), GLUE_RC_UNIT);
}

// ---- Multicast table walks -------------------------------------------------

TEST_F(GlueMembers, MulticastWalkPassesThePreviousEntry)
{
    driver().reset(32);
    std::uint32_t next = 100;
    // next is raised before it is compared. The calls write 100, 101 and 102; the first two return
    // 0, and the third returns 99 because next is then 103. The walk therefore sees two entries.
    driver().answer = [&next](unsigned, unsigned char *rec, std::size_t) {
        std::memcpy(rec, &next, 4); // the driver's cursor: the entry's first word
        ++next;
        return next > 102 ? 99 : 0; // three entries, then the end of the table
    };
    glue_l2_mcast_entry_t entry{};
    // The answer changes word 0 only, so this marker has to survive both earlier calls to appear
    // in the third request. It shows that the whole entry travels, not just its first word.
    entry.w[1] = 0xABCD;
    std::vector<std::uint32_t> seen;
    for (int rc = tmx_l2McastEntry_getFirst(&entry); rc == 0; rc = tmx_l2McastEntry_getNext(&entry))
        seen.push_back(entry.w[0]);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{100, 101}));
    ASSERT_EQ(driver().requests.size(), 3u);
    EXPECT_EQ(driver().requests[0].command, cmd(14, 65));
    EXPECT_EQ(driver().requests[1].command, cmd(14, 66));
    EXPECT_EQ(word(driver().requests[1].record, 0), 100u); // the previous entry
    EXPECT_EQ(word(driver().requests[2].record, 0), 101u);
    EXPECT_EQ(word(driver().requests[2].record, 1), 0xABCDu);
    // The failing call had already written 102 into the record, so 101 here means that nothing was
    // copied back.
    EXPECT_EQ(entry.w[0], 101u); // the failed step left the entry alone

    // With the answer cleared every request succeeds, which is enough to check the two command
    // numbers.
    driver().reset(32);
    glue_ip_mcast_entry_t ip{};
    EXPECT_EQ(tmx_ipMcastEntry_getFirst(&ip), 0);
    EXPECT_EQ(tmx_ipMcastEntry_getNext(&ip), 0);
    EXPECT_EQ(driver().requests[0].command, cmd(14, 67));
    EXPECT_EQ(driver().requests[1].command, cmd(14, 68));
}

// ---- Asymmetric VLAN MAC entries -------------------------------------------

Bytes asym_record(std::uint32_t port, const glue_asym_mac_entry_t &e)
{
    // Word 2 holds the port, and the 44 bytes of the entry lie at bytes 24 to 67. The rest of the
    // 72 bytes is zero.
    Bytes rec(72, 0);
    put_word(rec, 2, port);
    std::memcpy(rec.data() + 24, &e, 44);
    return rec;
}

TEST_F(GlueMembers, AsymAllPortsSendsOneRequestPerBitmapPort)
{
    glue_asym_mac_entry_t e{};
    // Bits 0, 3 and 12 are set. With ten ports, bit 12 is passed over without an error, so two
    // requests are expected, for ports 0 and 3 in that order.
    e.portbits[0] = (1u << 0) | (1u << 3) | (1u << 12); // port 12 is beyond the 10 ports
    e.data[0] = 0x11223344;
    driver().reset(72);
    ASSERT_EQ(asym_l2_macEntry_add(GLUE_ASYM_ALL_PORTS, &e), 0);
    ASSERT_EQ(driver().requests.size(), 2u);
    EXPECT_EQ(driver().requests[0].command, cmd(42, 2));
    // Each request carries the complete entry with its bitmap unchanged; only the port word
    // differs.
    EXPECT_EQ(driver().requests[0].record, asym_record(0, e));
    EXPECT_EQ(driver().requests[1].record, asym_record(3, e));
}

TEST_F(GlueMembers, AsymAllPortsStopsAtTheFirstFailure)
{
    glue_asym_mac_entry_t e{};
    e.portbits[0] = 0x3FF; // every port
    driver().reset(72);
    int calls = 0;
    // Ports 0 and 1 succeed and port 2 returns 8. The total of three requests shows that ports 3
    // to 9 are not tried and that no request is sent to undo the first two.
    driver().answer = [&calls](unsigned, unsigned char *, std::size_t) { return ++calls == 3 ? 8 : 0; };
    EXPECT_EQ(asym_l2_macEntry_add(GLUE_ASYM_ALL_PORTS, &e), 8);
    EXPECT_EQ(driver().requests.size(), 3u);
}

TEST_F(GlueMembers, AsymAllPortsEdges)
{
    glue_asym_mac_entry_t e{};
    driver().reset(72);
    // An empty bitmap counts as success, although nothing is sent.
    EXPECT_EQ(asym_l2_macEntry_add(GLUE_ASYM_ALL_PORTS, &e), 0); // no port set
    EXPECT_EQ(asym_l2_macEntry_add(GLUE_ASYM_ALL_PORTS, nullptr), GLUE_RC_NULL);
    EXPECT_EQ(asym_l2_macEntry_add(10, &e), GLUE_RC_PORT);
    EXPECT_TRUE(driver().requests.empty());

    // A single port is one request; ports from 32 on are in the second word.
    glue_test::g_port_count = 40;
    // Port 35 is bit 3 of the second word. The count was raised to 40 first, because with ten
    // ports this bit would be passed over.
    e.portbits[1] = 1u << (35 - 32);
    ASSERT_EQ(asym_l2_macEntry_add(GLUE_ASYM_ALL_PORTS, &e), 0);
    // A given port takes no notice of the bitmap: the entry names port 35, yet the request goes
    // out for port 5.
    ASSERT_EQ(asym_l2_macEntry_add(5, &e), 0);
    ASSERT_EQ(driver().requests.size(), 2u);
    EXPECT_EQ(driver().requests[0].record, asym_record(35, e));
    EXPECT_EQ(driver().requests[1].record, asym_record(5, e));
}

// ---- CPU protection --------------------------------------------------------

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Lists words 0 and 1 of each captured record in the order sent, so comparing the result checks
// the order of the requests as well as their contents.
Pairs sent_pairs()
{
    Pairs out;
    for (const auto &r : driver().requests)
        out.emplace_back(word(r.record, 0), word(r.record, 1));
    return out;
}

TEST_F(GlueMembers, CpuProtectionClassesOfPacketKinds)
{
    struct Assignment {
        int (*fn)(void);
        Pairs expect;
    };
    // Each pair is words 0 and 1 of one request. Reordering the rows changes the expectation,
    // since the vectors are compared element by element.
    const Assignment cases[] = {
        {tmx_acl_cpp_set_route_class, {{3, 0}}},
        {tmx_acl_cpp_set_protocol_class,
         {{5, 1}, {77, 1}, {57, 1}, {58, 1}, {34, 2}, {41, 2}, {60, 2}, {61, 2}, {62, 3}, {63, 3}, {64, 3}, {65, 3},
          {66, 4}, {67, 4}, {68, 4}, {71, 4}, {50, 4}}},
        {tmx_acl_cpp_set_manage_class, {{48, 5}, {46, 5}, {47, 6}, {59, 6}, {74, 7}, {75, 7}, {76, 7}, {2, 7}}},
    };
    for (const Assignment &a : cases) {
        driver().reset(352);
        ASSERT_EQ(a.fn(), 0);
        EXPECT_EQ(sent_pairs(), a.expect);
        for (const auto &r : driver().requests)
            EXPECT_EQ(r.command, cmd(2, 9));

        // A failure stops the run and is returned.
        driver().reset(352);
        int calls = 0;
        // Picks a request about halfway through: the lists have 1, 17 and 8 pairs, so the failure
        // comes at request 1, 9 and 4.
        const int fail_at = static_cast<int>(a.expect.size() + 1) / 2;
        driver().answer = [&](unsigned, unsigned char *, std::size_t) { return ++calls == fail_at ? 77 : 0; };
        EXPECT_EQ(a.fn(), 77);
        EXPECT_EQ(driver().requests.size(), static_cast<std::size_t>(fail_at));
    }
}

TEST_F(GlueMembers, CpuProtectionRatesPerType)
{
    // The type selects which numbers are sent in word 0, each with the same rate in word 1: type 0
    // sends 5 to 7, type 1 sends 0, and type 2 sends 1 to 4.
    const std::pair<std::uint32_t, Pairs> cases[] = {
        {0, {{5, 640}, {6, 640}, {7, 640}}},
        {1, {{0, 640}}},
        {2, {{1, 640}, {2, 640}, {3, 640}, {4, 640}}},
    };
    for (const auto &[type, expect] : cases) {
        driver().reset(8);
        ASSERT_EQ(tmx_cpp_set_rate(type, 640), 0);
        EXPECT_EQ(sent_pairs(), expect) << "type " << type;
        for (const auto &r : driver().requests)
            EXPECT_EQ(r.command, cmd(0, 7));
    }

    driver().reset(8);
    // Type 3 takes another command, with a single request that has the rate in word 0 and no
    // class.
    ASSERT_EQ(tmx_cpp_set_rate(3, 900), 0);
    ASSERT_EQ(driver().requests.size(), 1u);
    EXPECT_EQ(driver().requests[0].command, cmd(0, 8));
    EXPECT_EQ(driver().requests[0].record, record(8, {{0, 900}}));

    driver().reset(8);
    // An unknown type returns 0 without a request, so a caller cannot tell it from success by the
    // result.
    EXPECT_EQ(tmx_cpp_set_rate(4, 900), 0);
    EXPECT_TRUE(driver().requests.empty());
}

TEST_F(GlueMembers, CpuProtectionRateStopsAtTheFirstFailure)
{
    // Type 2 makes four requests, so the loop puts the failure at each of them in turn, the first
    // and the last included.
    for (int fail_at = 1; fail_at <= 4; ++fail_at) {
        driver().reset(8);
        int calls = 0;
        driver().answer = [&](unsigned, unsigned char *, std::size_t) { return ++calls == fail_at ? 5 : 0; };
        EXPECT_EQ(tmx_cpp_set_rate(2, 100), 5);
        EXPECT_EQ(driver().requests.size(), static_cast<std::size_t>(fail_at));
    }
}

TEST_F(GlueMembers, CpuProtectionRateRead)
{
    // Setting covers several classes for types 0 and 2, but reading asks for one only: the first
    // that setting would send, such as 5 for type 0.
    const std::pair<std::uint32_t, std::uint32_t> classes[] = {{0, 5}, {1, 0}, {2, 1}};
    for (auto [type, cls] : classes) {
        driver().reset(8);
        answer_with({{1, 1500}});
        std::uint32_t rate = 0;
        ASSERT_EQ(tmx_cpp_get_rate(type, &rate), 0);
        EXPECT_EQ(rate, 1500u);
        ASSERT_EQ(driver().requests.size(), 1u);
        EXPECT_EQ(driver().requests[0].command, cmd(0, 73));
        EXPECT_EQ(driver().requests[0].record, record(8, {{0, cls}}));
    }

    driver().reset(8);
    // Type 3 returns its rate in word 0, matching where setting puts it; the other types return it
    // in word 1.
    answer_with({{0, 2500}});
    std::uint32_t rate = 0;
    ASSERT_EQ(tmx_cpp_get_rate(3, &rate), 0);
    EXPECT_EQ(rate, 2500u);
    EXPECT_EQ(driver().requests[0].command, cmd(0, 74));

    driver().reset(8);
    // The reply contains a rate of 1 as well as the failure, so the 33 that remains shows that the
    // result is checked before the output is written.
    answer_with({{1, 1}}, 6);
    rate = 33;
    EXPECT_EQ(tmx_cpp_get_rate(0, &rate), 6);
    EXPECT_EQ(rate, 33u);

    driver().reset(8);
    rate = 33;
    // An unknown type succeeds here too, but it overwrites the output with 0 instead of leaving it
    // as it was.
    EXPECT_EQ(tmx_cpp_get_rate(9, &rate), 0);
    EXPECT_EQ(rate, 0u);
    EXPECT_EQ(tmx_cpp_get_rate(0, nullptr), GLUE_RC_NULL);
    EXPECT_TRUE(driver().requests.empty());
}

// ---- Spanning-tree traps ---------------------------------------------------

TEST_F(GlueMembers, StpTrapSettersLogWhatTheySet)
{
    struct Setter {
        int (*fn)(std::uint32_t);
        const char *name;
        int idx;
    };
    // The name has to match the func that each setter passes to the log, and the last number is
    // its command index in module 31.
    const Setter setters[] = {{stp_toplogy_change_trap_set, "stp_toplogy_change_trap_set", 20},
                              {stp_new_root_trap_set, "stp_new_root_trap_set", 21}};
    for (const Setter &s : setters) {
        SCOPED_TRACE(s.name);
        glue_test::debug_lines().clear();
        driver().reset(616);
        // 2 is beyond the accepted 0 and 1. The refusal comes before both the request and the log
        // line.
        EXPECT_EQ(s.fn(2), GLUE_RC_GROUP);
        EXPECT_TRUE(driver().requests.empty());
        EXPECT_TRUE(glue_test::debug_lines().empty());

        ASSERT_EQ(s.fn(1), 0);
        ASSERT_EQ(driver().requests.size(), 1u);
        EXPECT_EQ(driver().requests[0].command, cmd(31, s.idx));
        EXPECT_EQ(driver().requests[0].record, record(616, {{0, 1}}));
        ASSERT_EQ(glue_test::debug_lines().size(), 1u);
        const auto &line = glue_test::debug_lines()[0];
        EXPECT_EQ(line.level, 16);
        EXPECT_EQ(line.func, s.name);
        // Only checked to be positive, so that edits to the glue source do not break the test.
        EXPECT_GT(line.line, 0);
        EXPECT_EQ(line.text, "set to: 1");

        // An empty word list leaves the record as it was sent and only makes the request fail.
        // Neither the driver nor the log is reset, so the count below still includes the line from
        // the successful call.
        answer_with({}, 3);
        EXPECT_EQ(s.fn(0), 3);
        EXPECT_EQ(glue_test::debug_lines().size(), 1u); // nothing set, nothing logged
    }
}

// ---- The header from C -----------------------------------------------------

TEST_F(GlueMembers, CallableFromC)
{
    driver().reset(264);
    // The same answer serves both requests: word 1 is set to 1 each time, and the run is expected
    // to return 1.
    answer_with({{1, 1}});
    EXPECT_EQ(glue_c_user_run(), 1);
    ASSERT_EQ(driver().requests.size(), 2u);
    EXPECT_EQ(driver().requests[0].command, cmd(27, 1));
    EXPECT_EQ(driver().requests[1].command, cmd(27, 66));
}

} // namespace
