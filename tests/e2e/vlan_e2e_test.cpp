// VLAN, surveillance-VLAN, MAC-table and port-count operations against a
// real daemon over a veth pair, exact bytes on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;

namespace {

using bytes = std::vector<uint8_t>;

// The port count matters to the tests: with 36 ports the logical ports run from 0 to 35, so
// PortListsBeyondTheSwitch takes 36 as the first refused bit and 35 as the last accepted one. The
// user and password must match what creds() sends.
TestLanOptions vlan_options()
{
    TestLanOptions o;
    o.device_conf = "ports = 36\nuser = admin\npassword = Adm1n-pw\n";
    return o;
}

// Takes the first operand by value, so the caller's buffer is left as it was and calls can be
// nested to build a body front to back.
bytes cat(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A fixed-width text field, zero-filled after the text. Text of exactly the width gets no
// terminating zero, and longer text is cut without an error.
bytes field(const std::string &text, size_t width)
{
    bytes f(width, 0);
    std::memcpy(f.data(), text.data(), std::min(text.size(), width));
    return f;
}

// Numbers inside the request and reply bodies tested here are big-endian, unlike the header and
// the error number, which reply_header() and status() write low byte first.
bytes be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A bitmap port list with the given logical ports.
bytes bitmap(std::initializer_list<int> ports)
{
    // Each group of four bytes is filled from its last byte down, and within a byte the lowest
    // port is the highest bit. Port 0 is 0x80 in byte 3, port 8 is 0x80 in byte 2, and port 36 is
    // 0x08 in byte 7 (4 * 1 + 3 - 0, then 0x80 >> 4). The 64 bytes have room for ports 0 to 511; a
    // larger number would write past the end.
    bytes b(64, 0);
    for (int p : ports)
        b[4 * (p / 32) + 3 - (p % 32) / 8] |= uint8_t(0x80 >> (p % 8));
    return b;
}

// The 166 bytes of a VLAN configuration after the credentials.
bytes vlan_fields(const std::string &name, uint32_t id, uint8_t ttype, const bytes &tlist, uint8_t utype,
                  const bytes &ulist)
{
    // The sizes are 32 + 4 + 1 + 64 + 1 + 64 = 166. A type byte of 1 goes with a bitmap() list and
    // 0 with a text list. Text lists count ports from 1 and bitmaps from 0, so text "5" is the
    // same port as bit 4. Both lists must be 64 bytes long, since nothing here pads them.
    bytes b = cat(field(name, 32), be32(id));
    b.push_back(ttype);
    b = cat(b, tlist);
    b.push_back(utype);
    return cat(b, ulist);
}

// The 74 bytes after the credentials: two numbers, the state, the list type and a 64-byte list.
// The type comes last in the parameters because most callers send a bitmap, but it precedes the
// list on the wire.
bytes asv_fields(uint32_t id, uint32_t pri, uint8_t state, const bytes &list, uint8_t type = 1)
{
    bytes b = cat(be32(id), be32(pri));
    b.push_back(state);
    b.push_back(type);
    return cat(b, list);
}

// 29 bytes after the credentials: the operation (0 adds, 1 deletes), the type 1 and sub-type 2
// used for each entry, six MAC bytes and a 20-byte name. A table read returns the same entry
// without the operation byte, so 28 bytes.
bytes mac_fields(uint8_t op, const bytes &mac, const std::string &name)
{
    bytes b = {op, 1, 2};
    b = cat(b, mac);
    return cat(b, field(name, 20));
}

// The 22 header bytes of a reply of the device.
bytes reply_header(uint16_t seq, uint16_t opcode, uint16_t ret, uint16_t body_len)
{
    // The sequence number, opcode, return code and body length go low byte first. The MAC and IP
    // address are those of the test device, so a change of its addresses in the test network must
    // be repeated here.
    return {0xEE, 0xFE, uint8_t(seq), uint8_t(seq >> 8), uint8_t(opcode), uint8_t(opcode >> 8),
            0x02, 0x00, 0xC6, 0x12, 0x00, 0x01, 198, 18, 0, 1, uint8_t(ret), uint8_t(ret >> 8),
            0x02, 0x00, uint8_t(body_len), uint8_t(body_len >> 8)};
}

// The execution status of a configuration reply with the error number.
bytes status(uint32_t error_no)
{
    // Only the low 16 bits of the error number are written, which is enough for the codes used
    // here: 3201 is 0x0C81 and becomes 81 0C. The other 14 bytes are expected to be zero.
    bytes s(16, 0);
    s[0] = uint8_t(error_no);
    s[1] = uint8_t(error_no >> 8);
    return s;
}

// Runs one daemon for each test. Tests send with ask() and compare the raw reply with bytes built
// by the helpers above; journal() then shows which switch calls the request led to.
class VlanE2E : public ::testing::Test {
protected:
    TestLan lan;
    // The number of the latest request. Expected headers are built from it, so a reply has to be
    // checked before the next request is sent.
    uint16_t seq = 0;

    explicit VlanE2E(TestLanOptions o = vlan_options()) : lan(o) {}

    // No request may go out before the daemon reports that its receive thread runs.
    void SetUp() override { ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output(); }

    std::optional<vc::message> ask(uint16_t opcode, const bytes &body, uint16_t ident = vc::kIdentRequest)
    {
        // The guard comes first so that the endpoint is created inside the client namespace.
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.ident = ident;
        if (h.v6())
            h.ip.fill(0);
        // Raised before sending, so after the call seq is the number that the reply must carry.
        // expect_cfg_reply() relies on this: its ask() argument has run by the time its body reads
        // seq.
        h.seq = ++seq;
        h.opcode = opcode;
        return vc::request(ep, TestLan::kDeviceIp, h, body);
    }

    // The credentials block takes 128 bytes; RefusedRequests cuts a request at that offset to swap
    // it.
    static bytes creds(const std::string &p = "Adm1n-pw") { return vc::credentials("admin", p); }

    // The configuration reply must be exactly the header and the status.
    void expect_cfg_reply(const std::optional<vc::message> &m, uint16_t opcode, uint16_t ret, uint32_t error_no)
    {
        ASSERT_TRUE(m) << lan.output();
        EXPECT_EQ(m->raw, cat(reply_header(seq, opcode, ret, 16), status(error_no)));
    }

    // Mode 1 reads one VLAN. The 168-byte reply body holds a leading 1, the exists flag at 1, the
    // name at 2, the id at 34, the tagged type at 38 and list at 39, then the untagged type at 103
    // and list at 104.
    std::optional<vc::message> read_vlan(uint32_t id) { return ask(0xDC, cat({1}, be32(id))); }
    std::string journal() const { return lan.read_file("var/log/firmware.log"); }
};

TEST_F(VlanE2E, CreateReadAndListAVlan)
{
    // One list of each kind: bits 0 and 1 are tagged, while the text "5-6" counts from 1 and so
    // must reach the switch as lports 4 and 5.
    const bytes tlist = bitmap({0, 1});
    const bytes ulist = field("5-6", 64);
    expect_cfg_reply(ask(0xD2, cat(creds(), vlan_fields("Cams", 100, 1, tlist, 0, ulist))), 0xD2, 0, 0);
    const std::string j = journal();
    for (const char *line : {"sal_vlan_adminEntry_create vlan 100 name VLAN0100\n", "sal_vlan_name_set vlan 100 name Cams\n",
                             "sal_vlan_portAdminVlanmask_add lport 0 kind 2 vlans 100\n",
                             "sal_vlan_portAdminVlanmask_add lport 1 kind 2 vlans 100\n",
                             "sal_vlan_portAdminVlanmask_add lport 4 kind 3 vlans 100\n",
                             "sal_vlan_portAdminVlanmask_add lport 5 kind 3 vlans 100\n",
                             "sal_vlan_portAdminMode_set lport 5 mode 0\n"})
        EXPECT_NE(j.find(line), std::string::npos) << line << j;
    // Port 2 is in neither list, so no mask call may name it.
    EXPECT_EQ(j.find("lport 2 kind"), std::string::npos) << j;

    auto m = read_vlan(100);
    ASSERT_TRUE(m) << lan.output();
    bytes body = {1, 1};
    body = cat(body, field("Cams", 32));
    body = cat(body, be32(100));
    body.push_back(1);
    body = cat(body, tlist);
    body.push_back(0);
    // The untagged list comes back as the text that was sent, with type 0, not turned into a
    // bitmap.
    body = cat(body, ulist);
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xDC, 0, 168), body));

    // A name whose first byte is NUL keeps the name.
    expect_cfg_reply(ask(0xD2, cat(creds(), vlan_fields("", 100, 1, bitmap({2}), 1, bitmap({})))), 0xD2, 0, 0);
    m = read_vlan(100);
    ASSERT_TRUE(m);
    EXPECT_EQ(vc::text(m->body, 2, 32), "Cams");
    // The new tagged list replaces the old one: bits 0 and 1 are gone and only bit 2 is left.
    EXPECT_EQ(bytes(m->body.begin() + 39, m->body.begin() + 103), bitmap({2}));

    m = ask(0xDC, {0});
    ASSERT_TRUE(m);
    // Mode 0 lists the VLANs: the mode byte, then 512 bytes with one bit for each id, highest bit
    // first. VLAN 100 is in byte 100 / 8 = 12, at 0x80 >> (100 % 8) = 0x08.
    bytes list(513, 0);
    list[1] = 0x40;       // VLAN 1
    list[1 + 12] = 0x08;  // VLAN 100
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xDC, 0, 513), list));

    // Refused reads: 513 zero bytes and ret 1.
    for (const bytes &req : {bytes{2}, bytes{}, bytes{1, 0, 0}}) {
        m = ask(0xDC, req);
        ASSERT_TRUE(m) << req.size();
        EXPECT_EQ(m->raw, cat(reply_header(seq, 0xDC, 1, 513), bytes(513, 0))) << req.size();
    }

    // The IPv6 form is answered in the IPv6 form.
    m = ask(0xDC, cat({1}, be32(100)), vc::kIdentRequest6);
    ASSERT_TRUE(m);
    // The header is 12 bytes longer than the 22 of the IPv4 form, as a 16-byte address takes the
    // place of the 4-byte one.
    ASSERT_EQ(m->raw.size(), 34u + 168);
    EXPECT_EQ(m->raw[0], 0xEE);
    EXPECT_EQ(m->raw[1], 0x0E);
    EXPECT_EQ(vc::text(m->body, 2, 32), "Cams");

    // Every diagnostic is on, and none shows the credentials.
    const std::string out = lan.output();
    EXPECT_NE(out.find("VLAN name:  -> Cams\n"), std::string::npos);
    EXPECT_EQ(out.find("Adm1n-pw"), std::string::npos);
    // The password must not show up in its base64 form either.
    EXPECT_EQ(out.find(vc::base64("Adm1n-pw")), std::string::npos);
}

TEST_F(VlanE2E, RefusedRequests)
{
    // A complete request of 128 + 166 = 294 bytes, the base for the wrong lengths below.
    const bytes good = cat(creds(), vlan_fields("Lab", 300, 1, bitmap({0}), 1, bitmap({})));
    {
    // The guard and endpoint live only in this block, because read_vlan() below opens its own
    // endpoint on the same reply port.
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    struct Case {
        uint16_t opcode;
        bytes body;
        // The datagram size to cut to, header included; 0 sends the request whole.
        size_t truncate;
    } dropped[] = {
        {0xD2, bytes(good.begin(), good.end() - 1), 0},  // 293 bytes
        {0xD2, cat(good, {0}), 0},                        // 295 bytes
        {0xD2, good, 22 + 200},                           // body_len 294, 200 bytes sent
        {0xD3, bytes(201, 0), 0},
        {0xD5, bytes(158, 0), 0},
        {0xD6, bytes(1, 0), 0},
        {0xD7, bytes(3, 0), 0},
    };
    for (auto &c : dropped) {
        vc::header h;
        h.seq = ++seq;
        h.opcode = c.opcode;
        auto wire = vc::encode(h, c.body);
        // Cutting after encoding leaves the header announcing the full body length, which is the
        // mismatch being tested.
        if (c.truncate)
            wire.resize(c.truncate);
        ASSERT_TRUE(ep.send(TestLan::kDeviceIp, vc::kPortRequest, wire));
    }
    // Requests are handled in order: the first reply is that of the last one.
    vc::header h;
    h.seq = ++seq;
    h.opcode = 0xD2;
    // Well formed apart from the password, so it must be answered. Its sequence number in the
    // reply proves that none of the requests before it got one.
    ASSERT_TRUE(ep.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(h, cat(creds("wrong"), bytes(good.begin() + 128, good.end())))));
    auto m = ep.receive(std::chrono::seconds(3));
    ASSERT_TRUE(m) << lan.output();
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xD2, 2, 16), status(0))) << "wrong credentials";
    // Nothing may follow that single reply either.
    EXPECT_FALSE(ep.receive(std::chrono::milliseconds(300)));
    }

    EXPECT_EQ(journal().find("vlan 300"), std::string::npos) << "nothing changed";
    auto m = read_vlan(300);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body[1], 0) << "VLAN 300 does not exist";

    // VLAN ids outside 1..4096 reach nothing.
    expect_cfg_reply(ask(0xD2, cat(creds(), vlan_fields("X", 4097, 1, bitmap({0}), 1, bitmap({})))), 0xD2, 1, 3014);
    EXPECT_EQ(journal().find("4097"), std::string::npos);
}

TEST_F(VlanE2E, PortCountAndTheMacTable)
{
    auto m = ask(0xD7, {});
    ASSERT_TRUE(m) << lan.output();
    // The unit byte is 255 and the count byte is 34, not the 36 of vlan_options(); the two numbers
    // are not interchangeable in this test.
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xD7, 0, 3), {1, 0xFF, 34}));

    m = ask(0xD6, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xD6, 0, 1), {0}));

    // Builds the expected table while filling it: a count byte, then 28 bytes for each entry in
    // the order added, so 1 + 5 * 28 = 141.
    bytes entries = {5};
    for (uint8_t i = 1; i <= 5; i++) {
        // The second byte differs in each address, so each entry also has its own first three
        // bytes, the part the switch call is logged with.
        const bytes mac = {0x00, i, 0x22, 0x33, 0x44, 0x55};
        expect_cfg_reply(ask(0xD5, cat(creds(), mac_fields(0, mac, "Cam" + std::to_string(i)))), 0xD5, 0, 0);
        entries = cat(entries, cat(bytes{1, 2}, cat(mac, field("Cam" + std::to_string(i), 20))));
    }
    m = ask(0xD6, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xD6, 0, 141), entries));

    // Full, duplicate, unknown: ret 1 and 3201.
    for (const bytes &cmd : {mac_fields(0, {0x00, 9, 0, 0, 0, 1}, "x"), mac_fields(0, {0x00, 1, 0x22, 0x33, 0x44, 0x55}, "x"),
                             mac_fields(1, {0x00, 9, 0, 0, 0, 1}, "x")})
        expect_cfg_reply(ask(0xD5, cat(creds(), cmd)), 0xD5, 1, 3201);
    // The entry exists, so only the wrong password can stop this delete. The same delete with the
    // right password succeeds next, which shows that the entry was still there.
    expect_cfg_reply(ask(0xD5, cat(creds("bad"), mac_fields(1, {0x00, 1, 0x22, 0x33, 0x44, 0x55}, ""))), 0xD5, 2, 0);

    expect_cfg_reply(ask(0xD5, cat(creds(), mac_fields(1, {0x00, 1, 0x22, 0x33, 0x44, 0x55}, ""))), 0xD5, 0, 0);
    m = ask(0xD6, {});
    ASSERT_TRUE(m);
    // 1 + 4 * 28 = 113. The expected rest starts at offset 29, past the count and the deleted
    // first entry, so the other four must keep their order.
    EXPECT_EQ(m->hdr.body_len, 113);
    EXPECT_EQ(m->body[0], 4);
    EXPECT_EQ(bytes(m->body.begin() + 1, m->body.end()), bytes(entries.begin() + 29, entries.end()));
    EXPECT_NE(journal().find("sal_surveillance_vlanOui_del oui 00:01:22\n"), std::string::npos);
}

// Port lists of the 36-port switch: a list that names a port beyond them is
// refused with the list's code and changes neither the stored lists nor
// the switch; the last port is taken.
TEST_F(VlanE2E, PortListsBeyondTheSwitch)
{
    // Gives all three lists known contents, so that a refused request which stored something would
    // show.
    expect_cfg_reply(ask(0xD2, cat(creds(), vlan_fields("Cams", 100, 1, bitmap({0}), 1, bitmap({1})))), 0xD2, 0, 0);
    expect_cfg_reply(ask(0xD3, cat(creds(), asv_fields(100, 5, 1, bitmap({2})))), 0xD3, 0, 0);
    // The stored lists: tagged and untagged of VLAN 100, the surveillance list.
    auto lists = [&] {
        auto v = read_vlan(100);
        auto a = ask(0xDB, {});
        // ASSERT macros cannot be used in a lambda that returns a value, so a failed read is
        // reported here and the empty result keeps the offsets below from being applied to a
        // missing or short body.
        EXPECT_TRUE(v && a && v->body.size() == 168 && a->body.size() == 75) << lan.output();
        if (!v || !a || v->body.size() != 168 || a->body.size() != 75)
            return bytes{};
        // Joins the three 64-byte lists. The type bytes at 38 and 103 of the VLAN body and at 10
        // of the surveillance body are left out of the comparison.
        return cat(bytes(v->body.begin() + 39, v->body.begin() + 103),
                   cat(bytes(v->body.begin() + 104, v->body.end()), bytes(a->body.begin() + 11, a->body.end())));
    };
    // The tagged list VLAN 100 already has. It is valid, so in the cases that use it only the
    // untagged list can cause a refusal. Those cases look for "kind 3" in the journal because
    // calls of kind 2 for this list are allowed.
    const bytes keep = bitmap({0});
    struct Case {
        uint16_t opcode;
        bytes fields; // after the credentials
        // 0 marks a request that must be taken; any other value is the expected error number and
        // makes the expected return code 1.
        uint32_t error_no;
        const char *journal; // refused: no new journal line has it; taken: one has
    } cases[] = {
        {0xD2, vlan_fields("", 100, 1, bitmap({36}), 1, bitmap({})), 3008, "lport"},
        {0xD2, vlan_fields("", 100, 1, bitmap({3, 63}), 1, bitmap({})), 3008, "lport"},
        {0xD2, vlan_fields("", 100, 0, field("37", 64), 1, bitmap({})), 3008, "lport"},
        {0xD2, vlan_fields("", 100, 0, field("0/1/3-0/1/40", 64), 1, bitmap({})), 3008, "lport"},
        {0xD2, vlan_fields("", 100, 1, keep, 1, bitmap({5, 36})), 3012, "kind 3"},
        {0xD2, vlan_fields("", 100, 1, keep, 0, field("1-37", 64)), 3012, "kind 3"},
        {0xD3, asv_fields(100, 5, 1, bitmap({36})), 3110, "portEnable_set"},
        {0xD3, asv_fields(100, 5, 1, field("12,37", 64), 0), 3110, "portEnable_set"},
        {0xD2, vlan_fields("", 100, 1, bitmap({35}), 1, bitmap({1})), 0, "lport 35 kind 2 vlans 100\n"},
        {0xD2, vlan_fields("", 100, 1, keep, 0, field("36", 64)), 0, "lport 35 kind 3 vlans 100\n"},
        {0xD3, asv_fields(100, 5, 1, bitmap({35})), 0, "portEnable_set lport 35 enable 1\n"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE("case " + std::to_string(++n));
        // lists() sends two requests of its own and so moves seq on. It is called before the
        // request and after its reply has been checked, never between the two.
        const bytes before = lists();
        // The journal only grows within the test and already has lines from the setup and the
        // earlier cases, so only what this request adds is searched.
        const size_t from = journal().size();
        expect_cfg_reply(ask(c.opcode, cat(creds(), c.fields)), c.opcode, c.error_no ? 1 : 0, c.error_no);
        const std::string added = journal().substr(from);
        if (c.error_no) {
            EXPECT_EQ(lists(), before);
            EXPECT_EQ(added.find(c.journal), std::string::npos) << added;
        } else {
            EXPECT_NE(added.find(c.journal), std::string::npos) << added;
        }
    }
}

// Surveillance VLAN round trip, then a save and a restart: the switch and
// the reads still hold every setting.
TEST_F(VlanE2E, SurveillanceVlanAndARestart)
{
    expect_cfg_reply(ask(0xD2, cat(creds(), vlan_fields("Cams", 100, 1, bitmap({0, 1}), 0, field("33", 64)))), 0xD2,
                     0, 0);
    const bytes ports = bitmap({2, 3});
    expect_cfg_reply(ask(0xD3, cat(creds(), asv_fields(100, 5, 1, ports))), 0xD3, 0, 0);
    auto m = ask(0xDB, {});
    ASSERT_TRUE(m) << lan.output();
    // 1 + 4 + 4 + 1 + 1 + 64 = 75 bytes: the valid flag, the id, the priority, the state, the list
    // type and the list.
    bytes want = {1};
    want = cat(want, cat(be32(100), be32(5)));
    want.push_back(1);
    want.push_back(1);
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xDB, 0, 75), cat(want, ports)));
    EXPECT_NE(journal().find("sal_surveillance_vlan_portEnable_set lport 3 enable 1\n"), std::string::npos);

    // A refused priority keeps the new id and applies nothing after it.
    expect_cfg_reply(ask(0xD3, cat(creds(), asv_fields(1, 8, 0, bitmap({9})))), 0xD3, 1, 3104);
    m = ask(0xDB, {});
    ASSERT_TRUE(m);
    // The id is the new 1, while the priority is still 5 and the state still 1, although the
    // request sent 8 and 0.
    EXPECT_EQ(bytes(m->body.begin(), m->body.begin() + 10), (bytes{1, 0, 0, 0, 1, 0, 0, 0, 5, 1}));
    EXPECT_EQ(journal().find("lport 9 enable"), std::string::npos);

    expect_cfg_reply(ask(0xD5, cat(creds(), mac_fields(0, {0xAC, 0xCC, 0x8E, 1, 2, 3}, "Axis"))), 0xD5, 0, 0);
    // Puts the id back to 100 after the refused request changed it, and sets priority 6, which the
    // read after the restart must return.
    expect_cfg_reply(ask(0xD3, cat(creds(), asv_fields(100, 6, 1, ports))), 0xD3, 0, 0);

    // A save (the device name), then a restart.
    auto name = ask(0xE3, cat(creds(), cat({0}, field("Edge", 64))));
    ASSERT_TRUE(name);
    ASSERT_EQ(name->hdr.ret, 0);
    const std::string config = lan.read_file("mnt/startup-config");
    EXPECT_NE(config.find("vlan 100 tagged 1-2 untagged 33 name Cams\n"), std::string::npos) << config;
    EXPECT_NE(config.find("surveillance-vlan oui ac:cc:8e name Axis\n"), std::string::npos) << config;
    ASSERT_EQ(lan.stop_daemon(), 0);
    lan.start_daemon();
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();

    m = read_vlan(100);
    ASSERT_TRUE(m);
    bytes body = {1, 1};
    body = cat(body, field("Cams", 32));
    body = cat(body, be32(100));
    body.push_back(1);
    body = cat(body, bitmap({0, 1}));
    // The untagged list was sent as the text "33" but is read back as a bitmap with bit 32: the
    // saved configuration brings back the ports, not the form they were sent in.
    body.push_back(1);
    body = cat(body, bitmap({32}));
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xDC, 0, 168), body));
    m = ask(0xDB, {});
    ASSERT_TRUE(m);
    want = {1};
    want = cat(want, cat(be32(100), be32(6)));
    want.push_back(1);
    want.push_back(1);
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xDB, 0, 75), cat(want, ports)));
    m = ask(0xD6, {});
    ASSERT_TRUE(m);
    // The saved line holds only the first three MAC bytes and the name. After the restart the last
    // three bytes are therefore zero, and the sub-type reads 1 where 2 was sent.
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xD6, 0, 29), cat(bytes{1, 1, 1, 0xAC, 0xCC, 0x8E, 0, 0, 0}, field("Axis", 20))));

    // A stored state 2: valid flag 0 and body_len 1.
    expect_cfg_reply(ask(0xD3, cat(creds(), asv_fields(100, 6, 2, ports))), 0xD3, 0, 0);
    m = ask(0xDB, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xDB, 0, 1), {0}));
}

// A port the switch refuses: the request answers 3008 and the record is
// still filed with what was stored before.
class VlanFaultE2E : public VlanE2E {
protected:
    // Static because it is called to build the argument of the base constructor, before this
    // object's own part exists.
    static TestLanOptions options()
    {
        TestLanOptions o = vlan_options();
        // Makes this one call of the emulated firmware fail; the other calls work as usual.
        o.env = {"VELLD_FW_FAIL=sal_vlan_portAdminVlanmask_add"};
        return o;
    }
    VlanFaultE2E() : VlanE2E(options()) {}
};

TEST_F(VlanFaultE2E, RefusedMaskCallAnswers3008)
{
    const bytes tlist = bitmap({0, 1});
    expect_cfg_reply(ask(0xD2, cat(creds(), vlan_fields("Cams", 100, 1, tlist, 0, field("5", 64)))), 0xD2, 1, 3008);
    // The failing call leaves no journal line, so its absence shows that no port was added to the
    // VLAN.
    EXPECT_EQ(journal().find("sal_vlan_portAdminVlanmask_add"), std::string::npos);
    auto m = read_vlan(100);
    ASSERT_TRUE(m) << lan.output();
    bytes body = {1, 1};
    body = cat(body, field("Cams", 32));
    body = cat(body, be32(100));
    body.push_back(1);
    body = cat(body, tlist);
    // The name and the tagged list are stored as sent, but the untagged list is still an empty
    // bitmap of type 1 instead of the text "5": the request stopped at the tagged ports, before
    // that list was filed.
    body.push_back(1);
    body = cat(body, bytes(64, 0));
    EXPECT_EQ(m->raw, cat(reply_header(seq, 0xDC, 0, 168), body));
}

} // namespace
