// Platform record, field access and the network and identity settings,
// over the emulated firmware in a temporary device root.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fw_fixture.h"
#include "fw_services.h"
#include "vell.h"
#include "vell_platform.h"
#include "vell_platform_netstate.h"

namespace {

// Drives the platform layer through its field getters and setters and checks the answers against
// the pf_ globals, the files under a temporary device root and the firmware's log. Files are
// written before vell_platform_init, which fills the pf_ record from them; later file changes
// reach the DNS getters only after vell_platform_refresh. The pf_ values, g_debugFlag and
// g_iSockfd are process-wide, so tests set them up or put them back themselves. DeviceRoot::fail
// makes a named firmware function fail, to exercise the error paths. The last test calls the
// firmware functions directly, without this fixture.
class PlatformTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this root exists before SetUp and
    // is destroyed only after TearDown.
    DeviceRoot root;
    // Value-initialised, so members that SetUp does not assign are zero or null.
    vell_if intf{};

    void SetUp() override
    {
        // Several tests compare captured stdout exactly, so tracing left on by an earlier test
        // would break them.
        g_debugFlag = 0;
        root.write("etc/velld/device.conf", "model = VS-8\nfirmware = 2.1.7\nhardware = B2\nserial = SN123\n"
                                            "system_name = Lab-Switch\nnetmask = 255.255.0.0\ngateway = 198.18.0.1\n");
        // The third server is there to be dropped: the record has room for a primary and a second
        // address only.
        root.write("etc/resolv.conf", "search lan\nnameserver 198.18.5.1\nnameserver 198.18.5.2\nnameserver 198.18.5.3\n");
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x11};
        std::memcpy(intf.mac, mac, 6);
        intf.ifindex = 3;
        // The cast is needed because the member is a plain char pointer; the text is a literal and
        // must not be written to or freed. The loopback name matters to Ipv4FromTheKernel, which
        // expects an address starting with 127.
        intf.name = const_cast<char *>("lo");
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-filled record.
        ASSERT_EQ(vell_platform_init(), 0);
    }
    void TearDown() override { g_debugFlag = 0; }

    // Reads a text field into a zeroed buffer, so a getter that writes nothing yields an empty
    // string. A bad status is recorded without stopping the test, and the return copies the text
    // out of the local buffer.
    std::string get_text(int id)
    {
        char buf[256] = {};
        int len = sizeof(buf);
        EXPECT_EQ(vell_platform_get_field(&intf, id, buf, &len), 0) << "field " << id;
        return buf;
    }
    // Tests look in this log for a saving call, or for its absence after removing the file.
    std::string journal() { return root.read("var/log/firmware.log"); }
};

TEST_F(PlatformTest, InitialisationFillsTheRecord)
{
    EXPECT_EQ(get_text(VELL_FIELD_MODEL_NAME), "VS-8");
    EXPECT_EQ(get_text(VELL_FIELD_VERSION), "2.1.7");
    EXPECT_EQ(get_text(VELL_FIELD_SYSTEM_NAME), "Lab-Switch");
    EXPECT_EQ(get_text(VELL_FIELD_HW_VERSION), "B2");
    EXPECT_EQ(get_text(VELL_FIELD_SERIAL_NUMBER), "SN123");
    EXPECT_EQ(get_text(VELL_FIELD_PROD_CATEGORY), "Switch");
    EXPECT_EQ(get_text(VELL_FIELD_BRAND_NAME), "");
    // Addresses are compared as four bytes in the order they are written, which avoids any
    // dependence on the host's byte order.
    const uint8_t mask[4] = {255, 255, 0, 0}, gw[4] = {198, 18, 0, 1}, ip[4] = {172, 17, 2, 138};
    EXPECT_EQ(0, std::memcmp(pf_subnetMask, mask, 4));
    EXPECT_EQ(0, std::memcmp(pf_defaultGateway, gw, 4));
    EXPECT_EQ(0, std::memcmp(pf_ip, ip, 4));
    EXPECT_EQ(pf_webPort, 80);
    EXPECT_EQ(pf_capableProcessReport, 1);

    char version[16] = {};
    int len = 16;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_SPEC_VER, version, &len), 0);
    EXPECT_STREQ(version, "0.26");
    char ifnum[8];
    // The room given is exactly the field's size. Since ifnum is not initialised, comparing all 8
    // bytes shows that the getter itself writes the four zero bytes after LAN1.
    len = 8;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_INTERFACE_NUMBER, ifnum, &len), 0);
    EXPECT_EQ(0, std::memcmp(ifnum, "LAN1\0\0\0\0", 8));

    // The web account comes from the firmware's local users.
    EXPECT_STREQ(pf_users[0].name, "admin");
    EXPECT_EQ(pf_users[0].level, 1);
    EXPECT_EQ(pf_users[0].digest, 1);
}

// Only the first two "nameserver " lines count.
TEST_F(PlatformTest, DnsFromResolvConf)
{
    const uint8_t first[4] = {198, 18, 5, 1}, second[4] = {198, 18, 5, 2};
    EXPECT_EQ(0, std::memcmp(pf_primaryDns, first, 4));
    EXPECT_EQ(0, std::memcmp(pf_secondDns, second, 4));

    uint8_t out[4];
    int len = 4;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_SECOND_DNS, out, &len), 0);
    EXPECT_EQ(0, std::memcmp(out, second, 4));

    // No server listed: DNS is off, the getter answers 0.0.0.0 (once the
    // configuration poll has read the file again) and start-up keeps the
    // built-in addresses.
    root.write("etc/resolv.conf", "search lan\n");
    vell_platform_refresh();
    len = 4;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_PRIMARY_DNS, out, &len), 0);
    const uint8_t zero[4] = {};
    EXPECT_EQ(0, std::memcmp(out, zero, 4));
    ASSERT_EQ(vell_platform_init(), 0);
    const uint8_t builtin[4] = {172, 17, 5, 1};
    EXPECT_EQ(0, std::memcmp(pf_primaryDns, builtin, 4));
}

// The DNS getters answer what was read last (at start, by the configuration
// poll, after the device's own DNS changes), never reading the file for a
// request: a file changed behind the daemon's back shows after the next read.
TEST_F(PlatformTest, DnsAnswersWhatWasReadLast)
{
    // Each row is a file content with the status and addresses expected after the next refresh.
    // Having no server is not an error: the status stays 0 and the address is 0.0.0.0.
    const struct {
        const char *resolv;
        int rc;
        uint8_t primary[4], second[4];
    } rows[] = {
        {"nameserver 198.18.6.1\n", 0, {198, 18, 6, 1}, {0, 0, 0, 0}},
        {"nameserver 198.18.6.2\nnameserver 198.18.6.3\n", 0, {198, 18, 6, 2}, {198, 18, 6, 3}},
        {"search lan\n", 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {nullptr, 0, {0, 0, 0, 0}, {0, 0, 0, 0}}, // no file: DNS is off
    };
    uint8_t before[4], out[4];
    int len = 4;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_PRIMARY_DNS, before, &len), 0);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.resolv ? r.resolv : "(none)");
        if (r.resolv)
            root.write("etc/resolv.conf", r.resolv);
        else
            std::filesystem::remove(root.dir() / "etc/resolv.conf");
        // The length is both input and output, so it is set again before a call rather than
        // relying on what the last one left.
        len = 4;
        ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_PRIMARY_DNS, out, &len), 0);
        EXPECT_EQ(0, std::memcmp(out, before, 4)) << "a request does not read the file";
        vell_platform_refresh();
        len = 4;
        EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_PRIMARY_DNS, out, &len), r.rc);
        EXPECT_EQ(0, std::memcmp(out, r.primary, 4));
        len = 4;
        EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_SECOND_DNS, out, &len), r.rc);
        EXPECT_EQ(0, std::memcmp(out, r.second, 4));
        // Carries this row's answer over as the stale value that the next row must see before its
        // refresh.
        std::memcpy(before, r.primary, 4);
    }

    // The firmware's DNS state cannot be read: -1 from the next read on,
    // and the values again once it can.
    root.write("etc/resolv.conf", "nameserver 198.18.6.4\n");
    // The failure is noticed by the refresh, not by the request: the getter then reports the
    // failed read as -1 instead of giving the last good address.
    DeviceRoot::fail("sal_sys_dnsEnable_get");
    vell_platform_refresh();
    len = 4;
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_PRIMARY_DNS, out, &len), -1);
    DeviceRoot::fail("");
    vell_platform_refresh();
    len = 4;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_PRIMARY_DNS, out, &len), 0);
    const uint8_t fourth[4] = {198, 18, 6, 4};
    EXPECT_EQ(0, std::memcmp(out, fourth, 4));
}

// Identifiers without a field are answered with 0, like a success, but the buffer and length stay
// as they were. A caller cannot tell the two apart by the status alone.
TEST_F(PlatformTest, IdentifiersWithoutFieldOrSetter)
{
    for (int id : {10, 36, 45, 53, 66, 70, 75, 80}) {
        // Filled with a known letter so that any write by the getter shows.
        char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
        int len = 8;
        EXPECT_EQ(vell_platform_get_field(&intf, id, buf, &len), 0) << id;
        EXPECT_EQ(len, 8) << id;
        EXPECT_EQ(buf[0], 'x') << id;
    }

    // With tracing on, the two VLAN setters still print nothing, while the product category setter
    // reports that it is not implemented. All three return 0.
    g_debugFlag = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_VLAN_STATE, "x", 1), 0);
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_VLAN_LIST, "x", 1), 0);
    std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet, "");

    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_PROD_CATEGORY, "AP", 2), 0);
    // Null pointers are accepted here because the identifier has no field; for a real field they
    // give -1, as SizeConventions checks.
    EXPECT_EQ(vell_platform_get_field(&intf, 80, nullptr, nullptr), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "set field (id 23) is not implemented\nget field (id 80) is not implemented\n");
    EXPECT_EQ(get_text(VELL_FIELD_PROD_CATEGORY), "Switch");
}

// A buffer that is too small gives -2, the needed size in the length and no data. "Switch" needs 7
// bytes, six letters and the NUL, so 6 is refused and 7 is enough.
TEST_F(PlatformTest, SizeConventions)
{
    char buf[16] = {};
    int len = 6;
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_PROD_CATEGORY, buf, &len), -2);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(buf[0], 0) << "nothing written";
    len = 7;
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_PROD_CATEGORY, buf, &len), 0);
    EXPECT_STREQ(buf, "Switch");

    struct Case {
        int id;
        int needs;
    } cases[] = {{VELL_FIELD_SUBNET_MASK, 4},  {VELL_FIELD_DEFAULT_GATEWAY, 4}, {VELL_FIELD_PROD_HW_SPEC, 4},
                 {VELL_FIELD_PROD_TYPE, 2},    {VELL_FIELD_WEB_SERVICE_PORT, 2}, {VELL_FIELD_MAC, 6},
                 {VELL_FIELD_IPV6, 16},        {VELL_FIELD_SPEC_VER, 16},       {VELL_FIELD_INTERFACE_NUMBER, 8},
                 {VELL_FIELD_PRIMARY_DNS, 4},  {VELL_FIELD_DHCP_IPV6, 1}};
    // Offers one byte less than needed, so a 4-byte mask gets 3 and must report 4. The failed call
    // leaves the needed size in room, so the next call has enough room and its -1 can only come
    // from the null buffer.
    for (auto &c : cases) {
        uint8_t small[16];
        int room = c.needs - 1;
        EXPECT_EQ(vell_platform_get_field(&intf, c.id, small, &room), -2) << c.id;
        EXPECT_EQ(room, c.needs) << c.id;
        EXPECT_EQ(vell_platform_get_field(&intf, c.id, nullptr, &room), -1) << c.id;
        EXPECT_EQ(vell_platform_get_field(&intf, c.id, small, nullptr), -1) << c.id;
    }
}

// The kernel's answer for the interface's name, through a socket of ours
// (no datagram is sent).
TEST_F(PlatformTest, Ipv4FromTheKernel)
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    // Must be above 0, not merely valid, because a g_iSockfd of 0 means that the daemon has no
    // socket open.
    ASSERT_GT(sock, 0);
    g_iSockfd = sock;
    // The getter answers the kernel's answer as last read: read again, as
    // the configuration poll does, after each change of the socket.
    vell_platform_refresh();
    uint8_t ip[4];
    int len = 3;
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_IPV4, ip, &len), -2);
    EXPECT_EQ(len, 4);
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_IPV4, ip, &len), 0);
    // Only the first byte is checked, which is enough to recognise a loopback address.
    EXPECT_EQ(ip[0], 127);
    vell_if none{};
    none.name = const_cast<char *>("no-such-if0");
    // The length is already 4 here, so this -2 stands for an interface without an address and not
    // for a short buffer.
    EXPECT_EQ(vell_platform_get_field(&none, VELL_FIELD_IPV4, ip, &len), -2);
    g_iSockfd = 0;
    vell_platform_refresh();

    // With no socket of the daemon open, descriptor 0 is not asked, even
    // when it happens to be a socket.
    const int saved_stdin = dup(0);
    // Standard input is duplicated first because the next step replaces descriptor 0 with a
    // working socket. If the code asked descriptor 0, it would now get a real answer and the
    // checks below would fail.
    ASSERT_GE(saved_stdin, 0);
    ASSERT_EQ(dup2(sock, 0), 0);
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_IPV4, ip, &len), -2);
    vell_if *head = nullptr;
    // Starts at -1 so that the 0 expected below proves the count is written even when the call
    // fails.
    int count = -1;
    EXPECT_EQ(vell_platform_get_if_list(&head, &count), -4);
    EXPECT_EQ(count, 0);
    vell_platform_free_if_list(head);
    // Puts standard input back before the copies are closed, so later tests find descriptor 0 as
    // it was.
    dup2(saved_stdin, 0);
    close(saved_stdin);
    close(sock);
}

// Shows which characters a name may hold and that only the given length is examined: "abc def"
// passes with length 3, because the space at index 3 is never reached. An empty text or a length
// of 0 is refused, as are dots and the non-ASCII bytes.
TEST_F(PlatformTest, NameCheck)
{
    struct Case {
        const char *text;
        int len;
        int result;
    } cases[] = {
        {"Switch-01_a+b=c", 63, 0}, {"with space", 63, -1}, {"", 63, -1},    {"abc", 0, -1},
        {"ab\xc3\xa9", 63, -1},     {"dot.name", 63, -1},   {"abc def", 3, 0}, {"A", 1, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(_vell_platform_invstr_check(c.text, c.len), c.result) << '"' << c.text << '"';
}

TEST(PlatformConversions, AddressTexts)
{
    struct Case {
        const char *text;
        uint32_t value;
    } cases[] = {
        {"192.168.0.10\n", 0xC0A8000A}, {"198.18.0.1", 0xC6120001}, {"10.1", 0},
        {"1.2.3", 0},                   {"255.255.255.255", 0xFFFFFFFF}, {"", 0},
    };
    for (auto &c : cases) {
        // Starts at 1 so that an expected 0 must have been written by the conversion.
        uint32_t v = 1;
        EXPECT_EQ(orv_vell_util_str2Ip(c.text, &v), 0);
        EXPECT_EQ(v, c.value) << c.text;
    }
    // Sixteen bytes hold the longest dotted address, 15 characters, and its NUL.
    char out[16];
    EXPECT_EQ(orv_vell_util_ip2Str(0xC0A8000A, out), 0);
    EXPECT_STREQ(out, "192.168.0.10");
    EXPECT_EQ(orv_vell_util_ip2Str(0, nullptr), -1);
}

TEST_F(PlatformTest, SettersSaveOrNot)
{
    // The length of 7 counts the NUL after the six characters; ShortWritesAreRefused covers a name
    // given without one.
    ASSERT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SYSTEM_NAME, "Core-1", 7), 0);
    EXPECT_EQ(get_text(VELL_FIELD_SYSTEM_NAME), "Core-1");
    EXPECT_NE(root.read("mnt/startup-config").find("hostname Core-1\n"), std::string::npos);
    EXPECT_NE(journal().find("cmd_conf_startupConfig_save\n"), std::string::npos);

    // The web port is kept by the daemon alone: no save.
    std::filesystem::remove(root.dir() / "var/log/firmware.log");
    // The port travels as a 16-bit number in the host's order, unlike the addresses, which are
    // byte arrays.
    const uint16_t port = 443;
    ASSERT_EQ(vell_platform_set_field(&intf, VELL_FIELD_WEB_SERVICE_PORT, &port, 2), 0);
    EXPECT_EQ(pf_webPort, 443);
    EXPECT_EQ(journal(), "");

    // A name that fails the check changes nothing.
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SYSTEM_NAME, "bad name", 9), -1);
    EXPECT_EQ(get_text(VELL_FIELD_SYSTEM_NAME), "Core-1");
    EXPECT_EQ(vell_platform_set_field(nullptr, VELL_FIELD_SYSTEM_NAME, "x", 2), -1);
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_DHCP, nullptr, 1), -1);

    // A failed save makes the IPv4 setters fail.
    DeviceRoot::fail("cmd_conf_startupConfig_save");
    // The mask is an ordinary contiguous one, so the refusal comes from the save that was made to
    // fail.
    const uint8_t mask[4] = {255, 255, 255, 128};
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SUBNET_MASK, mask, 4), -1);
}

// Every setter reads no more than it was given: a write shorter than the
// field's size (here from a heap block of exactly that length, so that a
// setter reading further is an overflow under the address sanitizer) is
// refused and changes nothing.
TEST_F(PlatformTest, ShortWritesAreRefused)
{
    // Walks the size table itself, so a new row is tested without changes here. Rows of size 0 are
    // skipped, since no length from 0 up is too short for them.
    for (int row = 0; row < g_fieldSizeRows; row++) {
        const vell_field_size *f = &g_fieldSizes[row];
        if (f->size == 0)
            continue;
        // The startup configuration, port and address are captured for each row, to show that a
        // refused write neither saves nor alters the record.
        const std::string before = root.read("mnt/startup-config");
        const uint16_t port = pf_webPort;
        uint8_t ip[4];
        std::memcpy(ip, pf_ip, 4);
        for (int len : {f->size - 1, -1}) {
            // For a length of 0 or -1 one byte is still allocated and filled, since a negative
            // size cannot be allocated. The setter is given the real length, not the size of the
            // block.
            auto *data = new uint8_t[len > 0 ? len : 1];
            // The letter A passes the name check, so a refusal of a name is due to its length and
            // not its content.
            std::memset(data, 'A', len > 0 ? static_cast<size_t>(len) : 1);
            EXPECT_EQ(vell_platform_set_field(&intf, f->id, data, len), -1) << "field " << f->id << " length " << len;
            delete[] data;
        }
        EXPECT_EQ(root.read("mnt/startup-config"), before) << f->id;
        EXPECT_EQ(pf_webPort, port) << f->id;
        EXPECT_EQ(0, std::memcmp(pf_ip, ip, 4)) << f->id;
    }
    // A row count, to be changed together with the table when a writable field is added or
    // removed.
    EXPECT_EQ(g_fieldSizeRows, 15) << "one row per writable field";

    // A text name is read to the length given, not to a NUL past it.
    auto *name = new char[4];
    // Copies four letters and no NUL into a block of exactly four bytes, so reading on for a
    // terminator would leave the block.
    std::memcpy(name, "Edge", 4);
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SYSTEM_NAME, name, 4), 0);
    delete[] name;
    EXPECT_EQ(get_text(VELL_FIELD_SYSTEM_NAME), "Edge");
    // Customized DNS accepts a length of 0, which writes 0.
    const uint8_t on = 1;
    // Set to 1 first, so that the 0 afterwards is a real change. The second call still points at a
    // 1, which shows that a length of 0 does not take its value from the data.
    ASSERT_EQ(vell_platform_set_field(&intf, VELL_FIELD_CUSTOMIZED_DNS, &on, 1), 0);
    EXPECT_EQ(vell_platform_set_field(&intf, VELL_FIELD_CUSTOMIZED_DNS, &on, 0), 0);
    EXPECT_EQ(pf_customizedDns, 0);
}

TEST_F(PlatformTest, RefusedWritesKeepTheRequestedValue)
{
    struct Case {
        const char *function;
        int id;
    } cases[] = {
        {"sal_sys_gateway_set", VELL_FIELD_DEFAULT_GATEWAY},
        {"sal_sys_ip_set", VELL_FIELD_IPV4},
        {"sal_sys_ip_get", VELL_FIELD_SUBNET_MASK},
        {"sal_sys_dnsNameServer_set", VELL_FIELD_PRIMARY_DNS},
    };
    const uint8_t value[4] = {198, 18, 9, 9};
    for (auto &c : cases) {
        DeviceRoot::fail(c.function);
        EXPECT_EQ(vell_platform_set_field(&intf, c.id, value, 4), -1) << c.function;
    }
    EXPECT_EQ(0, std::memcmp(pf_defaultGateway, value, 4));
    EXPECT_EQ(0, std::memcmp(pf_ip, value, 4));
    DeviceRoot::fail("");
    uint8_t gw[4];
    int len = 4;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_DEFAULT_GATEWAY, gw, &len), 0);
    const uint8_t device_gw[4] = {198, 18, 0, 1};
    EXPECT_EQ(0, std::memcmp(gw, device_gw, 4)) << "the device kept its gateway";

    // The name getter passes the firmware's failure on as -1 instead of falling back to the copy
    // in the record.
    DeviceRoot::fail("sal_sys_systemName_get");
    char name[64];
    len = 64;
    EXPECT_EQ(vell_platform_get_field(&intf, VELL_FIELD_SYSTEM_NAME, name, &len), -1);
}

TEST_F(PlatformTest, DnsAndDhcpWritesReadBack)
{
    const uint8_t dns[4] = {198, 19, 0, 53};
    ASSERT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SECOND_DNS, dns, 4), 0);
    EXPECT_NE(root.read("etc/resolv.conf").find("nameserver 198.19.0.53\n"), std::string::npos);
    uint8_t out[4];
    int len = 4;
    // No refresh is needed before this read, because a change made through the setter is read back
    // at once, unlike an outside edit of the file.
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_SECOND_DNS, out, &len), 0);
    EXPECT_EQ(0, std::memcmp(out, dns, 4));

    const uint8_t on = 1;
    ASSERT_EQ(vell_platform_set_field(&intf, VELL_FIELD_DHCP, &on, 1), 0);
    uint8_t dhcp = 0;
    len = 1;
    ASSERT_EQ(vell_platform_get_field(&intf, VELL_FIELD_DHCP, &dhcp, &len), 0);
    EXPECT_EQ(dhcp, 1);
}

// The name comes back from the startup configuration after a restart.
TEST_F(PlatformTest, SystemNameSurvivesARestart)
{
    ASSERT_EQ(vell_platform_set_field(&intf, VELL_FIELD_SYSTEM_NAME, "Edge-7", 7), 0);
    // Resets the emulation and clears the daemon's copy, so the name can only come from the files.
    // device.conf still says Lab-Switch, so finding Edge-7 also shows that the startup
    // configuration takes precedence.
    fw_emul_reset();
    std::memset(pf_sysName, 0, sizeof(pf_sysName));
    ASSERT_EQ(vell_platform_init(), 0);
    EXPECT_STREQ(pf_sysName, "Edge-7");
    // A reverse search limited to position 0 tests that the file begins with the header.
    EXPECT_EQ(root.read("mnt/startup-config").rfind(FW_CONFIG_HEADER, 0), 0u);
}

// The answer depends on the product category for some codes: a switch supports 0x00D0 but not
// 0x00D1, and an access point the reverse. The two lists probe both sides of the limits, such as
// 0x00A5 supported and 0x00A6 not.
TEST_F(PlatformTest, OpSupportByCategory)
{
    EXPECT_EQ(vell_platform_op_support(&intf, 0x00D0), 1);
    EXPECT_EQ(vell_platform_op_support(&intf, 0x00D1), 0);
    EXPECT_EQ(vell_platform_op_support(&intf, 0x0104), 0);
    for (uint16_t op : {0x00A0, 0x00A5, 0x00AA, 0x00AD, 0x00D4, 0x00DA, 0x00E0, 0x00E5, 0x0100, 0x0103, 0x0200})
        EXPECT_EQ(vell_platform_op_support(&intf, op), 1) << op;
    for (uint16_t op : {0x009F, 0x00A6, 0x00A9, 0x00AE, 0x00D9, 0x00DD, 0x00E6, 0x00FF, 0x0201})
        EXPECT_EQ(vell_platform_op_support(&intf, op), 0) << op;

    // Written directly into the record because setting this field through the platform call has no
    // effect. The category is global, so it is put back at the end.
    std::strcpy(pf_prodCat, prodcat_str_ap);
    EXPECT_EQ(vell_platform_op_support(&intf, 0x00D1), 1);
    EXPECT_EQ(vell_platform_op_support(&intf, 0x00D8), 1);
    EXPECT_EQ(vell_platform_op_support(&intf, 0x00D0), 0);
    std::strcpy(pf_prodCat, prodcat_str_switch);
}

TEST_F(PlatformTest, CapableBeforeInitialisation)
{
    // The value -1 stands for not yet set. The query then stores and returns 0 and prints a line,
    // whereas initialisation sets 1.
    pf_capableProcessReport = -1;
    g_debugFlag = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_platform_capable_process_report(&intf), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" : set capable process report default value\n"), std::string::npos);
    EXPECT_EQ(pf_capableProcessReport, 0);
}

// The setters print the old value before the new one, so the old one must be taken before the
// write. The whole output is compared, so an extra line from either setter would fail the test.
TEST_F(PlatformTest, TracesOldThenNewValue)
{
    g_debugFlag = 0x1000000;
    testing::internal::CaptureStdout();
    const uint8_t gw[4] = {198, 18, 0, 254};
    vell_platform_set_field(&intf, VELL_FIELD_DEFAULT_GATEWAY, gw, 4);
    const uint16_t port = 8080;
    vell_platform_set_field(&intf, VELL_FIELD_WEB_SERVICE_PORT, &port, 2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Default gateway 198.18.0.1 -> 198.18.0.254\nWeb service port 80 -> 8080\n");
}

} // namespace

// Identity texts longer than the firmware's 64-byte records come back cut to
// 63 bytes and ended; shorter ones whole.
TEST(FirmwareTextTest, IdentityTextsAreCutToTheirRecord)
{
    // The 63-character text is the longest that fits a 64-byte record with its NUL; the
    // 80-character one must lose its last 17.
    const std::string long80(80, 'S'), exact63(63, 'E');
    const struct {
        std::string serial, expected;
    } cases[] = {{"", ""}, {"SN-1", "SN-1"}, {exact63, exact63}, {long80, long80.substr(0, 63)}};
    for (const auto &c : cases) {
        // A new root for each case, with the reset after the file is written, so no text from the
        // previous case is carried over.
        DeviceRoot root;
        root.write("etc/velld/device.conf", "serial = " + c.serial + "\nsystem_name = " + c.serial + "\n");
        fw_emul_reset();
        char out[80];
        // The filler makes a missing terminator visible: for the 63-character text, byte 63 must
        // have become NUL or the result would run on into the letters x.
        std::memset(out, 'x', sizeof(out));
        ASSERT_EQ(sal_sys_sysinfoVar_get("sn", out), 0);
        EXPECT_EQ(std::string(out), c.expected) << "serial of " << c.serial.size();
        std::memset(out, 'x', sizeof(out));
        ASSERT_EQ(sal_sys_systemName_get(out), 0);
        EXPECT_EQ(std::string(out), c.expected) << "system name of " << c.serial.size();
    }
}
