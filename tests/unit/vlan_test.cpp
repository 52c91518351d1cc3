// VLANs, the surveillance VLAN, its MAC table and the port lists, over the
// emulated switch in a temporary device root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fw_fixture.h"
#include "vell.h"
#include "vell_platform.h"
#include "vell_platform_vlan.h"

namespace {

// The fixture drives the platform's field setters and getters over an emulated switch, and the
// tests check the result in reply bytes, in the sal_ getters and in the journal. Setting the VLAN
// id creates that VLAN on the switch and selects it for the VLAN setters that follow; a list's
// type has to be set before the list. The setters reach the switch at once, while
// vell_platform_set_if_vlan files the values that the getters report. The working values live in
// globals, so set-up runs vell_platform_init for every test.
class VlanTest : public ::testing::Test {
protected:
    DeviceRoot root;
    vell_if intf{};

    void SetUp() override
    {
        // The mask is a global that outlives a test. Clearing it here and in TearDown keeps one
        // test's debug output out of the next.
        g_debugFlag = 0;
        // This must be written before the platform starts below. Many expected values rest on it:
        // 36 ports are the logical ports 0 to 35, and authentication port 9 is logical port 8.
        root.write("etc/velld/device.conf", "ports = 36\nauth_ports = 9\n");
        intf.ifindex = 3;
        intf.name = const_cast<char *>("lo");
        ASSERT_EQ(vell_platform_init(), 0);
    }
    void TearDown() override { g_debugFlag = 0; }

    // The platform's code is passed on unchanged. In these tests 0 means applied, 1 means a value
    // that was not taken, a code in the 3000s names the field's error, and -1 marks an invalid
    // character.
    int set(int field, const void *data, int len) { return vell_platform_set_field(&intf, field, data, len); }
    int set_u8(int field, uint8_t v) { return set(field, &v, 1); }
    // Numbers are set high byte first, so VLAN 100 goes out as 0, 0, 0, 100. The VLAN getters
    // differ: they take the id in host order, as get_vlan does.
    int set_be32(int field, uint32_t v)
    {
        const uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        return set(field, be, 4);
    }
    int set_list(int field, const std::string &text)
    {
        // The list is sent as a full 64 bytes with zeros after the text, so the text must not be
        // longer than that.
        uint8_t list[64] = {};
        std::memcpy(list, text.data(), text.size());
        return set(field, list, 64);
    }

    // The logical ports that the switch holds as members of the kind in VLAN vid.
    static std::vector<int> members(uint32_t vid, int kind)
    {
        std::vector<int> out;
        for (int p = 0; p < sys_logic_port_num_ret(); p++) {
            sys_vlanmask_t m{};
            // An EXPECT is used because ASSERT can only return from a void function.
            EXPECT_EQ(sal_vlan_portAdminVlanmask_get(p, kind, &m), 0);
            // VLAN ids start at 1 and mask bits at 0. VLAN 100 is bit 99, which is word 3, bit 3;
            // VLAN 4096 is the top bit of word 127.
            if ((m.bits[(vid - 1) / 32] >> ((vid - 1) % 32)) & 1u)
                out.push_back(p);
        }
        return out;
    }

    // A VLAN field read: the value bytes after the id.
    std::vector<uint8_t> get_vlan(int field, uint32_t vid, int size, int *rc = nullptr)
    {
        // Room for the four id bytes and the largest value read here, a 64-byte list. The id goes
        // in at the front and the value comes back behind it.
        uint8_t buf[68] = {};
        std::memcpy(buf, &vid, 4);
        // The length counts the value only, without the id.
        int len = size;
        int r = vell_platform_get_field(&intf, field, buf, &len);
        if (rc)
            *rc = r;
        // The bytes are returned even when the read failed, so a caller that expects an error has
        // to look at rc.
        return std::vector<uint8_t>(buf + 4, buf + 4 + size);
    }

    // Builds the 29-byte command: the operation (0 adds, 1 deletes), the type, one more byte, six
    // MAC bytes and 20 bytes of name. The name must fit in those 20 bytes, as it is copied without
    // a check.
    static std::vector<uint8_t> mac_cmd(uint8_t op, std::vector<uint8_t> mac, const char *name = "Cam", uint8_t type = 1)
    {
        std::vector<uint8_t> c(29, 0);
        c[0] = op;
        c[1] = type;
        c[2] = 7;
        for (size_t i = 0; i < 6 && i < mac.size(); i++)
            c[3 + i] = mac[i];
        std::memcpy(c.data() + 9, name, std::strlen(name));
        return c;
    }
    int mac(const std::vector<uint8_t> &cmd) { return set(VELL_FIELD_ASV_USR_DEF_MAC, cmd.data(), 29); }
    std::vector<uint8_t> mac_table()
    {
        // 141 bytes is a full table: one count byte and five records of 28. The 0xEE filling makes
        // a byte that the getter left alone stand out from a zero it wrote.
        std::vector<uint8_t> buf(141, 0xEE);
        int len = 141;
        EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_ASV_USR_DEF_MAC, buf.data(), &len), 0);
        // The getter sets len to the bytes used, so the vector's size tells the number of records:
        // 1 for none, 29 for one, 113 for four.
        buf.resize(static_cast<size_t>(len));
        return buf;
    }
    // The emulated switch logs its setting calls here. An unchanged journal is how the tests show
    // that a refused request stopped before the switch.
    std::string journal() { return root.read("var/log/firmware.log"); }
};

TEST(PortList, BitmapBytesToLogicalPorts)
{
    // Each group of four bytes is a 32-bit word with the high byte first, and port 0 is the lowest
    // byte's top bit. Byte 2 with 0x80 is port 8, byte 7 with 0x80 opens the second word at port
    // 32, and byte 4 with 0x01 is port 63.
    struct Case {
        int byte;
        uint8_t value;
        int port;
    } cases[] = {{3, 0x80, 0}, {3, 0x01, 7}, {2, 0x80, 8}, {0, 0x01, 31}, {7, 0x80, 32}, {4, 0x01, 63}};
    for (auto &c : cases) {
        uint8_t bitmap[64] = {};
        bitmap[c.byte] = c.value;
        bitmap[40] = 0xFF; // beyond the first 8 bytes: ignored
        sys_logic_portmask_t m{};
        ASSERT_EQ(orv_vell_portList2Portmask(bitmap, &m), 0);
        sys_logic_portmask_t want{};
        want.bits[c.port / 32] = 1u << (c.port % 32);
        // Both words are compared, so a port that lands in the wrong word fails as well as a
        // missing one.
        EXPECT_EQ(m.bits[0], want.bits[0]) << c.byte << "/" << int(c.value);
        EXPECT_EQ(m.bits[1], want.bits[1]) << c.byte << "/" << int(c.value);
    }
}

TEST(PortList, TextForms)
{
    // The forms are 0 for all ports, 1 for plain numbers, 2 for names with slashes and 3 for
    // anything else, the empty text included. A slash decides before the word All does, so Allx/
    // is form 2.
    struct Case {
        const char *text;
        int form;
    } cases[] = {{"0/1/1-0/1/4", 2}, {"All", 0}, {"1-4,7", 1}, {"3,5", 1}, {"5", 1}, {"", 3}, {"abc", 3},
                 {"Allx/", 2},       {"x5", 3}};
    for (auto &c : cases)
        EXPECT_EQ(orv_vell_list_type_format_get(c.text), c.form) << c.text;

    char out[65] = {};
    // Only the last part of each three-part name is kept, so 0/1/1-0/1/4 becomes 1-4.
    orv_vell_get_portList(out, "0/1/1-0/1/4,0/1/9");
    EXPECT_STREQ(out, "1-4,9");
    // A name of two parts gives no port. The buffer still holds the previous result, so the call
    // has to empty it.
    orv_vell_get_portList(out, "1/2");
    EXPECT_STREQ(out, "");
}

// Each text list applied to a VLAN of its own as untagged members: the
// ports the switch then holds.
TEST_F(VlanTest, TextListsReachTheSwitchAsLogicalPorts)
{
    // A list naming a port beyond the switch's 36 is refused with 3013.
    struct Case {
        const char *text;
        std::vector<int> ports;
        int rc = 0;
    } cases[] = {
        {"1-3,5", {0, 1, 2, 4}}, {"5", {4}},  {"0/1/2-0/1/3", {1, 2}}, {"0/1/7", {6}},
        {"abc", {}},             {"1-x", {}}, {"37", {}, 3013},         {"36", {35}},
        {"1-37", {}, 3013},      {"0/1/99", {}, 3013},
    };
    // Every case gets a fresh VLAN, so ports set by one list cannot show up in the next. Text
    // counts ports from 1 and the switch from 0: 1-3,5 becomes 0, 1, 2 and 4. Unreadable text is
    // accepted with no ports, while 1-37 is refused whole, without keeping ports 1 to 36.
    uint32_t vid = 100;
    for (auto &c : cases) {
        ASSERT_EQ(set_be32(VELL_FIELD_VLAN_ID, ++vid), 0);
        // Type 0 announces text; type 1, used further down, announces a bitmap.
        ASSERT_EQ(set_u8(VELL_FIELD_VLAN_UNTAG_LIST_TYPE, 0), 0);
        EXPECT_EQ(set_list(VELL_FIELD_VLAN_UNTAG_LIST, c.text), c.rc) << c.text;
        EXPECT_EQ(members(vid, 3), c.ports) << c.text;
        EXPECT_TRUE(members(vid, 2).empty()) << c.text;
    }
    ASSERT_EQ(set_u8(VELL_FIELD_VLAN_TAG_LIST_TYPE, 0), 0);
    ASSERT_EQ(set_list(VELL_FIELD_VLAN_TAG_LIST, "All"), 0);
    EXPECT_EQ(members(vid, 2).size(), 36u);
    EXPECT_TRUE(members(vid, 3).empty()) << "a port is a tagged or an untagged member";
}

TEST_F(VlanTest, ListTypeTwoIsStoredButAppliesNothing)
{
    ASSERT_EQ(set_be32(VELL_FIELD_VLAN_ID, 100), 0);
    ASSERT_EQ(set_u8(VELL_FIELD_VLAN_TAG_LIST_TYPE, 2), 0);
    // Taken after the id and type setters, so that only the list call is judged.
    const std::string before = journal();
    EXPECT_EQ(set_list(VELL_FIELD_VLAN_TAG_LIST, "All"), 1);
    EXPECT_EQ(journal(), before) << "no port touched";
    // Four bytes take in the zero after All. The text stays in the working record although the
    // call returned 1.
    EXPECT_EQ(std::memcmp(gstVELL_PF_VLAN.tag_list, "All", 4), 0);
}

TEST_F(VlanTest, SetterLengthsAndCodes)
{
    const uint8_t data[80] = {'a'};
    // For a given field, a length that is too short and one that is too long have codes of their
    // own: an id of 0 or 2 bytes gives 3004 and one of 5 bytes gives 3005.
    struct Case {
        int field;
        int len;
        int code;
    } cases[] = {
        {VELL_FIELD_VLAN_NAME, 0, 3002},          {VELL_FIELD_VLAN_NAME, 33, 3003},
        {VELL_FIELD_VLAN_ID, 0, 3004},            {VELL_FIELD_VLAN_ID, 5, 3005},
        {VELL_FIELD_VLAN_ID, 2, 3004},            {VELL_FIELD_VLAN_TAG_LIST_TYPE, 2, 3007},
        {VELL_FIELD_VLAN_TAG_LIST, 65, 3009},     {VELL_FIELD_VLAN_UNTAG_LIST_TYPE, 0, 3010},
        {VELL_FIELD_VLAN_UNTAG_LIST, 0, 3012},    {VELL_FIELD_VLAN_UNTAG_LIST, 65, 3013},
        {VELL_FIELD_ASV_ID, 5, 3103},             {VELL_FIELD_ASV_PRIORITY, 0, 3104},
        {VELL_FIELD_ASV_STATE, 2, 3107},          {VELL_FIELD_ASV_TAG_LIST_TYPE, 2, 3109},
        {VELL_FIELD_ASV_TAG_LIST, 65, 3111},      {VELL_FIELD_ASV_USR_DEF_MAC, 28, 3201},
    };
    for (auto &c : cases)
        EXPECT_EQ(set(c.field, data, c.len), c.code) << c.field << "/" << c.len;
    // A null pointer gets the code for a short value, even though the length is right.
    EXPECT_EQ(set(VELL_FIELD_VLAN_ID, nullptr, 4), 3004);
    EXPECT_EQ(set(VELL_FIELD_VLAN_NAME, "a b", 3), -1) << "an invalid character";
}

// A VLAN request starts from that VLAN's own values; ids outside 1..4096
// never reach the switch.
TEST_F(VlanTest, EachVlanStartsFromItsOwnValues)
{
    ASSERT_EQ(set_be32(VELL_FIELD_VLAN_ID, 100), 0);
    ASSERT_EQ(set(VELL_FIELD_VLAN_NAME, "Cams", 4), 0);
    ASSERT_EQ(vell_platform_set_if_vlan(&intf), 0);
    ASSERT_EQ(set_be32(VELL_FIELD_VLAN_ID, 200), 0);
    ASSERT_EQ(vell_platform_set_if_vlan(&intf), 0);
    // VLAN 200 was filed without a name. The name Cams, set just before for VLAN 100, must not
    // carry over from the working record.
    EXPECT_EQ(get_vlan(VELL_FIELD_VLAN_NAME, 200, 32), std::vector<uint8_t>(32, 0));
    std::vector<uint8_t> cams(32, 0);
    std::memcpy(cams.data(), "Cams", 4);
    EXPECT_EQ(get_vlan(VELL_FIELD_VLAN_NAME, 100, 32), cams);
    ASSERT_EQ(set_be32(VELL_FIELD_VLAN_ID, 100), 0);
    // Selecting VLAN 100 again loads its filed values back into the working record.
    EXPECT_EQ(std::string(gstVELL_PF_VLAN.name), "Cams");

    // A 32-character name is kept whole.
    const std::string longname(32, 'n');
    ASSERT_EQ(set(VELL_FIELD_VLAN_NAME, longname.data(), 32), 0);
    // 32 characters and the closing zero.
    char sw[33] = {};
    ASSERT_EQ(sal_vlan_name_get(100, sw), 0);
    EXPECT_EQ(std::string(sw), longname);

    const std::string before = journal();
    // The ids just outside the range at both ends. After a refused id the name, the list and the
    // final call are refused too, so nothing is applied to the VLAN selected before.
    for (uint32_t bad : {0u, 4097u}) {
        EXPECT_EQ(set_be32(VELL_FIELD_VLAN_ID, bad), 1) << bad;
        EXPECT_EQ(set(VELL_FIELD_VLAN_NAME, "x", 1), 1) << bad;
        EXPECT_EQ(set_list(VELL_FIELD_VLAN_TAG_LIST, "All"), 1) << bad;
        EXPECT_EQ(vell_platform_set_if_vlan(&intf), 1) << bad;
    }
    EXPECT_EQ(journal(), before) << "nothing reached the switch";

    // A refused creation files nothing.
    DeviceRoot::fail("sal_vlan_adminEntry_create");
    EXPECT_EQ(set_be32(VELL_FIELD_VLAN_ID, 300), 1);
    // The closing call still succeeds after the refused creation; only the state read below, 0,
    // shows that VLAN 300 was not filed.
    EXPECT_EQ(vell_platform_set_if_vlan(&intf), 0);
    int rc = 0;
    EXPECT_EQ(get_vlan(VELL_FIELD_VLAN_STATE, 300, 1, &rc), std::vector<uint8_t>{0});
    EXPECT_EQ(rc, 0);
}

TEST_F(VlanTest, VlanListBits)
{
    // VLAN v sits in byte v / 8 at bit 0x80 >> (v % 8). VLAN 8 is the top bit of byte 1 and 4095
    // the last bit of byte 511; 4096 would need byte 512, which the list does not have.
    for (uint32_t v : {8u, 4095u, 4096u}) {
        ASSERT_EQ(set_be32(VELL_FIELD_VLAN_ID, v), 0);
        ASSERT_EQ(vell_platform_set_if_vlan(&intf), 0);
    }
    // Eight bytes more than the list, filled with 0xEE, to catch a write past its end.
    std::vector<uint8_t> list(520, 0xEE);
    int len = 512;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_VLAN_LIST, list.data(), &len), 0);
    std::vector<uint8_t> want(512, 0);
    want[0] = 0x40;   // VLAN 1
    want[1] = 0x80;   // VLAN 8
    want[511] = 0x01; // VLAN 4095; VLAN 4096 has no bit
    EXPECT_EQ(std::vector<uint8_t>(list.begin(), list.begin() + 512), want);
    EXPECT_EQ(list[512], 0xEE) << "nothing written past the list";
}

TEST_F(VlanTest, GetterEdges)
{
    // An id out of range is an error whose code depends on the field. A valid id without a VLAN
    // reads as zeros with code 0 instead.
    for (uint32_t v : {0u, 4097u}) {
        int rc = 0;
        get_vlan(VELL_FIELD_VLAN_NAME, v, 32, &rc);
        EXPECT_EQ(rc, 3015) << v;
        get_vlan(VELL_FIELD_VLAN_STATE, v, 1, &rc);
        EXPECT_EQ(rc, -3) << v;
    }
    int rc = 0;
    std::vector<uint8_t> name(32, 0);
    std::memcpy(name.data(), "Default VLAN", 12);
    EXPECT_EQ(get_vlan(VELL_FIELD_VLAN_NAME, 1, 32, &rc), name);
    // At start VLAN 1 holds every port untagged, as the switch has it.
    std::vector<uint8_t> untag = get_vlan(VELL_FIELD_VLAN_UNTAG_LIST, 1, 64);
    // 36 ports fill the first word, bytes 0 to 3, and the top four bits of the second word's
    // lowest byte, byte 7.
    EXPECT_EQ(std::vector<uint8_t>(untag.begin(), untag.begin() + 8),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xF0}));
    EXPECT_EQ(get_vlan(VELL_FIELD_VLAN_UNTAG_LIST_TYPE, 1, 1), std::vector<uint8_t>{1});

    uint8_t ports[896];
    // The length goes in as the room offered and comes back as the bytes used. 896 is accepted for
    // a three-byte answer, while 895 is refused below.
    int len = 896;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_PORT_NUMBER, ports, &len), 0);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(std::vector<uint8_t>(ports, ports + 3), (std::vector<uint8_t>{1, 0xFF, 34}));
    len = 895;
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_PORT_NUMBER, ports, &len), 3302);

    uint8_t small[64];
    // The refusal depends on the room offered, not on the contents: the table is empty here and
    // would take one byte.
    len = 139;
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_ASV_USR_DEF_MAC, small, &len), 3302);
}

TEST_F(VlanTest, MacTable)
{
    EXPECT_EQ(mac_table(), std::vector<uint8_t>{0});
    // Five entries fill the table. Their first three bytes all differ, because the switch keeps
    // one entry per OUI.
    const std::vector<std::vector<uint8_t>> macs = {
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, // leading zeros, not all zero
        {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
        {0x02, 0x11, 0x22, 0x00, 0x00, 0x00},
        {0x03, 0x11, 0x22, 0x00, 0x00, 0x00},
        {0x04, 0x11, 0x22, 0x00, 0x00, 0x00},
    };
    for (auto &m : macs)
        ASSERT_EQ(mac(mac_cmd(0, m)), 0);
    // The table is already full at this point, so the code shows that a duplicate is looked for
    // before free room.
    EXPECT_EQ(mac(mac_cmd(0, macs[1])), 3205) << "duplicate";
    EXPECT_EQ(mac(mac_cmd(0, {0x05, 1, 2, 3, 4, 5})), 3203) << "full";
    EXPECT_EQ(mac(mac_cmd(1, {0x06, 1, 2, 3, 4, 5})), 3204) << "unknown";
    EXPECT_EQ(mac(mac_cmd(1, {0, 0, 0, 0, 0, 0})), 3204) << "the empty MAC is unknown";
    EXPECT_EQ(mac(mac_cmd(2, macs[0])), 3201) << "unknown operation";

    auto table = mac_table();
    ASSERT_EQ(table.size(), 141u);
    EXPECT_EQ(table[0], 5);
    // A record is the command without its operation byte: the type, the byte 7 and the MAC.
    EXPECT_EQ(std::vector<uint8_t>(table.begin() + 1, table.begin() + 9),
              (std::vector<uint8_t>{1, 7, 0, 0, 0, 0, 0, 1}));
    // The name follows the count byte and the record's first eight bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(table.data()) + 9), "Cam");

    ASSERT_EQ(mac(mac_cmd(1, macs[0])), 0);
    table = mac_table();
    ASSERT_EQ(table.size(), 113u);
    EXPECT_EQ(table[0], 4);
    // The entries behind a deleted one move up: the second MAC added is now in the first record,
    // after the count, the type and one byte.
    EXPECT_EQ(std::vector<uint8_t>(table.begin() + 3, table.begin() + 9), macs[1]);
    // The switch is told only the first three bytes of the MAC, here 00:00:00.
    EXPECT_NE(journal().find("sal_surveillance_vlanOui_del oui 00:00:00\n"), std::string::npos);

    // The all-zero MAC and types other than 1 add nothing.
    EXPECT_EQ(mac(mac_cmd(0, {0, 0, 0, 0, 0, 0})), 3201);
    EXPECT_EQ(mac(mac_cmd(0, {0x07, 1, 2, 3, 4, 5}, "x", 0)), 3201);
    EXPECT_EQ(mac(mac_cmd(0, {0x07, 1, 2, 3, 4, 5}, "x", 2)), 3201);
    EXPECT_EQ(mac_table()[0], 4);
}

TEST_F(VlanTest, RefusedOuiCallsLeaveTheTableAsTheSwitchHasIt)
{
    const std::vector<uint8_t> m = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // An add can fail at the switch call or at copying the name. Either way the table has to stay
    // empty, or it would list a MAC that the switch does not hold.
    for (const char *refused : {"sal_surveillance_vlanOui_add", "sys_util_namestrcpy"}) {
        DeviceRoot::fail(refused);
        EXPECT_EQ(mac(mac_cmd(0, m)), 3201) << refused;
        EXPECT_EQ(mac_table(), std::vector<uint8_t>{0}) << refused;
    }
    DeviceRoot::fail("sal_surveillance_vlanOui_del");
    ASSERT_EQ(mac(mac_cmd(0, m)), 0);
    // The switch kept the entry, so the table must keep it too and the caller gets an error.
    EXPECT_EQ(mac(mac_cmd(1, m)), 3201);
    EXPECT_EQ(mac_table()[0], 1);
    // A second MAC of the same OUI: the switch keeps one name per OUI.
    EXPECT_EQ(mac(mac_cmd(0, {0x00, 0x11, 0x22, 0, 0, 9})), 3201);
    // The second MAC is not a duplicate, so it gets 3201 and not 3205, and the first entry stays.
    EXPECT_EQ(mac_table()[0], 1);
}

TEST_F(VlanTest, SurveillanceSetters)
{
    // Creates VLAN 100 on the switch; the surveillance VLAN id is only accepted for a VLAN that
    // exists.
    ASSERT_EQ(set_be32(VELL_FIELD_VLAN_ID, 100), 0);
    EXPECT_EQ(set_be32(VELL_FIELD_ASV_ID, 100), 0);
    EXPECT_EQ(set_be32(VELL_FIELD_ASV_ID, 101), 1) << "not a VLAN of the switch";
    EXPECT_EQ(set_be32(VELL_FIELD_ASV_PRIORITY, 8), 1);
    EXPECT_EQ(set_be32(VELL_FIELD_ASV_PRIORITY, 5), 0);
    EXPECT_EQ(set_u8(VELL_FIELD_ASV_STATE, 2), 0);
    ASSERT_EQ(set_u8(VELL_FIELD_ASV_TAG_LIST_TYPE, 1), 0);
    uint8_t bitmap[64] = {};
    bitmap[3] = 0xC0; // ports 0 and 1
    EXPECT_EQ(set(VELL_FIELD_ASV_TAG_LIST, bitmap, 64), 0);

    uint8_t out[4];
    int len = 4;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_ASV_ID, out, &len), 0);
    // The id comes back high byte first and with no VLAN id in front, which is why get_vlan is not
    // used for this field.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 0, 0, 100}));
    len = 1;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_ASV_STATE, out, &len), 0);
    EXPECT_EQ(out[0], 2) << "the stored state";
    int enable = 0;
    // Ports 1 and 2 lie on either side of the bitmap's edge: 0xC0 covers ports 0 and 1 only.
    ASSERT_EQ(sal_surveillance_vlan_portEnable_get(1, &enable), 0);
    EXPECT_EQ(enable, 1);
    ASSERT_EQ(sal_surveillance_vlan_portEnable_get(2, &enable), 0);
    EXPECT_EQ(enable, 0);

    DeviceRoot::fail("sal_surveillance_vlanState_set");
    EXPECT_EQ(set_u8(VELL_FIELD_ASV_STATE, 0), 1);
    len = 1;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_ASV_STATE, out, &len), 0);
    // The value 2 from the earlier setter must survive, so the state may be stored only after the
    // switch has taken it.
    EXPECT_EQ(out[0], 2) << "a refused state is not reported";
    DeviceRoot::fail("sal_surveillance_vlan_portEnable_set");
    EXPECT_EQ(set(VELL_FIELD_ASV_TAG_LIST, bitmap, 64), 1);
}

// A port with authentication on is not switched to VLAN admin mode 0.
TEST_F(VlanTest, PreparingAPortWithAuthentication)
{
    g_debugFlag = 0x1000000;
    testing::internal::CaptureStdout();
    // Logical port 8 is port 9 in the configuration and in the message, which count from 1. Port 7
    // has no authentication and goes through.
    EXPECT_EQ(orv_vell_vlan_set(8), -1);
    EXPECT_EQ(orv_vell_vlan_set(7), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Port 9: 802.1x/Mac-auth/Web-auth must be disabled before changing port mode.\n");
    // The whole journal is compared, so it also shows that port 8 caused no switch call.
    EXPECT_EQ(journal(), "sal_vlan_portAdminMode_set lport 7 mode 0\n");
}

// The switch's configuration persists; at start the platform reads it back.
TEST_F(VlanTest, StartReadsWhatTheSwitchHolds)
{
    // The highest VLAN sits in the last word of the membership masks.
    struct {
        // Lists are given as text, which counts from 1: 1-2 is logical ports 0 and 1, and 33 is
        // logical port 32, the first in the second word.
        uint32_t id;
        std::string name;
        const char *tagged, *untagged;
    } vlans[] = {{100, "Cams", "1-2", "33"}, {VELL_VLAN_MAX, "Top", "2", "33"}};
    for (const auto &v : vlans) {
        ASSERT_EQ(set_be32(VELL_FIELD_VLAN_ID, v.id), 0);
        ASSERT_EQ(set(VELL_FIELD_VLAN_NAME, v.name.data(), static_cast<int>(v.name.size())), 0);
        ASSERT_EQ(set_u8(VELL_FIELD_VLAN_TAG_LIST_TYPE, 0), 0);
        ASSERT_EQ(set_list(VELL_FIELD_VLAN_TAG_LIST, v.tagged), 0);
        ASSERT_EQ(set_u8(VELL_FIELD_VLAN_UNTAG_LIST_TYPE, 0), 0);
        ASSERT_EQ(set_list(VELL_FIELD_VLAN_UNTAG_LIST, v.untagged), 0);
        ASSERT_EQ(vell_platform_set_if_vlan(&intf), 0);
    }
    ASSERT_EQ(set_be32(VELL_FIELD_ASV_ID, 100), 0);
    ASSERT_EQ(set_u8(VELL_FIELD_ASV_STATE, 1), 0);
    ASSERT_EQ(mac(mac_cmd(0, {0xAC, 0xCC, 0x8E, 1, 2, 3}, "Axis")), 0);
    // The save has to come before the reset, since the saved file is what carries the
    // configuration over to the next start.
    ASSERT_EQ(cmd_conf_startupConfig_save(), 0);
    EXPECT_NE(root.read("mnt/startup-config").find("vlan 100 tagged 1-2 untagged 33 name Cams\n"), std::string::npos);

    // The reset and the new vell_platform_init stand for a restart of the device.
    fw_emul_reset();
    ASSERT_EQ(vell_platform_init(), 0);
    std::vector<uint8_t> tag = get_vlan(VELL_FIELD_VLAN_TAG_LIST, 100, 64);
    std::vector<uint8_t> untag = get_vlan(VELL_FIELD_VLAN_UNTAG_LIST, 100, 64);
    // Ports 0 and 1 are the top two bits of byte 3, 0xC0. Port 32 is the top bit of byte 7, 0x80.
    EXPECT_EQ(std::vector<uint8_t>(tag.begin(), tag.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 0xC0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(untag.begin(), untag.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x80}));
    // The lists were set as text, type 0, but come back as bitmaps: the switch holds member ports,
    // not the form in which they were given.
    EXPECT_EQ(get_vlan(VELL_FIELD_VLAN_TAG_LIST_TYPE, 100, 1), std::vector<uint8_t>{1});
    tag = get_vlan(VELL_FIELD_VLAN_TAG_LIST, VELL_VLAN_MAX, 64);
    untag = get_vlan(VELL_FIELD_VLAN_UNTAG_LIST, VELL_VLAN_MAX, 64);
    EXPECT_EQ(std::vector<uint8_t>(tag.begin(), tag.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 0x40, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(untag.begin(), untag.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(get_vlan(VELL_FIELD_VLAN_NAME, 100, 32).data())), "Cams");
    EXPECT_EQ(gstVELL_PF_ASV.vlan_id, 100u);
    EXPECT_EQ(gstVELL_PF_ASV.state, 1);
    auto table = mac_table();
    ASSERT_EQ(table.size(), 29u);
    // The switch stores only the OUI, so the last three MAC bytes 1, 2, 3 read back as zeros and
    // the byte that was 7 is now 1.
    EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + 9),
              (std::vector<uint8_t>{1, 1, 1, 0xAC, 0xCC, 0x8E, 0, 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(table.data()) + 9), "Axis");
    EXPECT_EQ(mac(mac_cmd(1, {0xAC, 0xCC, 0x8E, 0, 0, 0})), 0) << "a delete by that MAC finds it";
}

// A VLAN that was filed and is then gone from the switch reads, after a
// start, exactly as one that never was.
TEST_F(VlanTest, VlansGoneFromTheSwitchReadAsAbsentAfterAStart)
{
    // The ids cover the slot right after VLAN 1, two in between and the table's last slot.
    const uint32_t ids[] = {2, 100, 2048, VELL_VLAN_MAX};
    for (uint32_t id : ids) {
        ASSERT_EQ(set_be32(VELL_FIELD_VLAN_ID, id), 0);
        ASSERT_EQ(set(VELL_FIELD_VLAN_NAME, "Gone", 4), 0);
        ASSERT_EQ(set_list(VELL_FIELD_VLAN_TAG_LIST, std::string("\x80", 1)), 0);
        ASSERT_EQ(vell_platform_set_if_vlan(&intf), 0);
        // Shows that the VLANs really were filed; without this the zeros expected after the start
        // would prove nothing.
        EXPECT_EQ(get_vlan(VELL_FIELD_VLAN_STATE, id, 1), std::vector<uint8_t>{1}) << id;
    }
    fw_emul_reset(); // a switch that never held them
    ASSERT_EQ(vell_platform_init(), 0);
    uint8_t list[VELL_VLAN_LIST_LEN];
    int len = sizeof(list);
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_VLAN_LIST, list, &len), 0);
    uint8_t only_vlan1[VELL_VLAN_LIST_LEN] = {0x40};
    EXPECT_EQ(std::memcmp(list, only_vlan1, sizeof(list)), 0) << "only VLAN 1 is listed";
    struct {
        int field;
        int size;
    } const reads[] = {
        {VELL_FIELD_VLAN_STATE, 1},
        {VELL_FIELD_VLAN_NAME, VELL_VLAN_NAME_LEN},
        {VELL_FIELD_VLAN_TAG_LIST_TYPE, 1},
        {VELL_FIELD_VLAN_TAG_LIST, VELL_PORT_LIST_LEN},
        {VELL_FIELD_VLAN_UNTAG_LIST_TYPE, 1},
        {VELL_FIELD_VLAN_UNTAG_LIST, VELL_PORT_LIST_LEN},
    };
    for (uint32_t id : ids) {
        for (const auto &r : reads) {
            int rc = -1;
            // An absent VLAN is not an error: each field reads as zeros with code 0, so no name,
            // list or list type may be left from before the start.
            EXPECT_EQ(get_vlan(r.field, id, r.size, &rc), std::vector<uint8_t>(static_cast<size_t>(r.size), 0))
                << "VLAN " << id << " field " << r.field;
            EXPECT_EQ(rc, 0);
        }
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(get_vlan(VELL_FIELD_VLAN_NAME, 1, 32).data())), "Default VLAN");
}

// Pages of the calling process that it wrote itself (present and mapped
// only here), by /proc/self/pagemap; -1 when that cannot be read.
int written_page(const void *addr)
{
    const long page = sysconf(_SC_PAGESIZE);
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    uint64_t entry = 0;
    // The page map has one 8-byte entry per virtual page. With 4096-byte pages, address 0x3000 is
    // page 3 and its entry is at offset 24.
    const off_t off = static_cast<off_t>(reinterpret_cast<uintptr_t>(addr) / static_cast<uintptr_t>(page) * 8);
    const bool ok = pread(fd, &entry, sizeof(entry), off) == static_cast<ssize_t>(sizeof(entry));
    close(fd);
    if (!ok)
        return -1;
    // Bit 63 says that the page is present and bit 56 that it is mapped only here. A page that was
    // merely read maps the shared zero page, so it is present but not exclusive and counts as
    // unwritten.
    const bool present = (entry >> 63) & 1, exclusive = (entry >> 56) & 1;
    return present && exclusive ? 1 : 0;
}

// The 64 KiB alignment and spacing keep the written and the read probe on different pages for page
// sizes up to 64 KiB. Being volatile, the plain read is not optimised away.
alignas(65536) volatile uint8_t probe_pages[3 * 65536];

// A start writes the VLAN table only where the switch has a VLAN: the pages
// of the other slots stay the zero page every process shares.
TEST_F(VlanTest, StartWritesOnlyTheSlotsOfExistingVlans)
{
    const long page = sysconf(_SC_PAGESIZE);
    // Whether the page map tells written pages from read ones here (not
    // under an emulator that maps the program elsewhere, for one).
    probe_pages[0] = 1;
    (void)probe_pages[2 * 65536];
    // One page was written and the other only read. If the two cannot be told apart, the test is
    // skipped, as its result would mean nothing.
    if (written_page(const_cast<uint8_t *>(&probe_pages[0])) != 1 ||
        written_page(const_cast<uint8_t *>(&probe_pages[2 * 65536])) != 0)
        GTEST_SKIP() << "the page map does not show which pages were written";

    const uint32_t ids[] = {100, 2047, VELL_VLAN_MAX};
    for (uint32_t id : ids) {
        ASSERT_EQ(set_be32(VELL_FIELD_VLAN_ID, id), 0);
        ASSERT_EQ(vell_platform_set_if_vlan(&intf), 0);
    }
    ASSERT_EQ(cmd_conf_startupConfig_save(), 0);
    fw_emul_reset();

    // The table's whole pages back to untouched, then a start.
    const auto base = reinterpret_cast<uintptr_t>(pf_vlan_arr);
    const auto end = base + sizeof(pf_vlan_arr);
    // The start is rounded up and the end down, so that only pages wholly inside the table are
    // dropped. A shared page at either edge also holds other globals, which would be wiped with
    // it. With 4096-byte pages a base of 0x5010 gives 0x6000.
    const uintptr_t first = (base + page - 1) / page * page, last = end / page * page;
    ASSERT_GT(last, first);
    // Dropped private pages read as zeros and lose their written mark, so a mark found later comes
    // from the start below.
    ASSERT_EQ(madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED), 0);
    ASSERT_EQ(vell_platform_init(), 0);

    std::set<uintptr_t> allowed;
    // VLAN 1 is added to the ids because the switch has it without being asked.
    for (uint32_t id : {1u, 100u, 2047u, static_cast<uint32_t>(VELL_VLAN_MAX)}) {
        const auto slot = reinterpret_cast<uintptr_t>(&pf_vlan_arr[id - 1]);
        // A slot may cross a page border, so each page it touches is allowed, beginning with the
        // one that holds its first byte.
        for (uintptr_t p = slot / page * page; p < slot + sizeof(vell_vlan_record); p += page)
            allowed.insert(p);
    }
    int written = 0;
    for (uintptr_t p = first; p < last; p += page) {
        const int w = written_page(reinterpret_cast<void *>(p));
        // A result of -1 means that the page map could not be read, which must not pass for an
        // untouched page.
        ASSERT_GE(w, 0);
        if (w) {
            written++;
            EXPECT_TRUE(allowed.count(p)) << "page " << (p - base) / page << " of the table was written";
        }
    }
    // This is an upper limit, not an exact count, because an allowed page at the table's edge lies
    // outside the pages scanned.
    EXPECT_LE(written, static_cast<int>(allowed.size()));
    // The page check alone would also pass if the start had written nothing; these reads show that
    // the existing VLANs were loaded.
    for (uint32_t id : ids)
        EXPECT_EQ(get_vlan(VELL_FIELD_VLAN_STATE, id, 1), std::vector<uint8_t>{1}) << id;
    EXPECT_EQ(get_vlan(VELL_FIELD_VLAN_STATE, 101, 1), std::vector<uint8_t>{0});
}

} // namespace
