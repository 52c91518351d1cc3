// Log-in, account changes, identity and addressing changes, and the
// capability queries, against a real daemon.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;

namespace {

// Runs account, identity, addressing and capability requests against a daemon in a test network
// and checks the replies byte by byte. A test sends an opcode and a body from the client's
// namespace, then confirms the effect through a second path: a user verify, a discovery reply, the
// saved configuration or the daemon's output. Requests that change something carry the current
// credentials in their first 128 bytes, so a test that changes the account must use the new one
// afterwards. The daemon has to report its receive thread before the first request is sent.
TestLanOptions account_options()
{
    TestLanOptions o;
    o.device_conf = "system_name = Lab-Sw\nuser = admin\npassword = Adm1n-pw\n";
    o.resolv_conf = "nameserver 198.18.0.53\n";
    return o;
}

// GoogleTest builds a new fixture for each test, so an account changed in one test does not reach
// the next.
class AccountE2E : public ::testing::Test {
protected:
    TestLan lan{account_options()};
    uint16_t seq = 0;

    // A request sent before the receive thread runs could be lost, and the test would then fail
    // for want of a reply.
    void SetUp() override { ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output(); }

    std::optional<vc::message> ask(uint16_t opcode, const std::vector<uint8_t> &body, uint16_t proto_ver = 2)
    {
        // The guard must come before the endpoint: a socket belongs to the network namespace in
        // which it is created.
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        // Counts up before use, so the first request of a test carries 1 and no two share a
        // number.
        h.seq = ++seq;
        h.opcode = opcode;
        h.proto_ver = proto_ver;
        return vc::request(ep, TestLan::kDeviceIp, h, body);
    }

    static std::vector<uint8_t> creds(const std::string &u = "admin", const std::string &p = "Adm1n-pw")
    {
        return vc::credentials(u, p);
    }

    static std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // The level a user-verify answers, or -ret on failure.
    int verify(const std::string &u, const std::string &p)
    {
        auto m = ask(0xA3, creds(u, p));
        EXPECT_TRUE(m);
        if (!m)
            return -100;
        // A 22-byte header and the 4-byte level.
        EXPECT_EQ(m->raw.size(), 26u);
        // A refusal with ret 2 comes back as -2 and a level of 1 as 1, so one number tells both
        // apart; -100 above stands for no reply.
        return m->hdr.ret ? -static_cast<int>(m->hdr.ret) : static_cast<int>(vc::le32(m->body.data()));
    }

    static std::vector<uint8_t> new_account(const std::string &user_b64, const std::string &pass_b64)
    {
        // The name may run past its 64 bytes on purpose: 65 characters give 88 of Base64, 24 of
        // which land in the password half. A password is copied afterwards and would overwrite
        // them, so that case passes an empty one.
        std::vector<uint8_t> f(128, 0);
        std::memcpy(f.data(), user_b64.data(), std::min<size_t>(user_b64.size(), 128));
        if (!pass_b64.empty())
            std::memcpy(f.data() + 64, pass_b64.data(), std::min<size_t>(pass_b64.size(), 64));
        return f;
    }

    // The 16-byte status has the error number in bytes 0 to 3 and the extension in bytes 12 to 15,
    // both little-endian and signed.
    static int32_t error_no(const vc::message &m) { return static_cast<int32_t>(vc::le32(m.body.data())); }
    static int32_t extension(const vc::message &m) { return static_cast<int32_t>(vc::le32(m.body.data() + 12)); }

    std::optional<vc::message> discovery()
    {
        return ask(0xA1, {});
    }
};

TEST_F(AccountE2E, UserVerify)
{
    auto m = ask(0xA3, creds());
    ASSERT_TRUE(m) << lan.output();
    EXPECT_EQ(m->hdr.ret, 0);
    EXPECT_EQ(m->body, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(verify("admin", "wrong"), -2);
    EXPECT_EQ(verify("nobody", "Adm1n-pw"), -2);
    // One byte short and one too long, both with the right account: the length must be exactly
    // 128, and a wrong one is answered like a wrong password.
    for (size_t len : {127u, 129u}) {
        auto body = creds();
        body.resize(len, 0);
        auto r = ask(0xA3, body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->hdr.ret, 2) << len;
        EXPECT_EQ(r->body, std::vector<uint8_t>(4, 0));
    }
}

TEST_F(AccountE2E, ChangeIdAndPasswordSurvivesARestart)
{
    auto m = ask(0xA4, cat(creds(), new_account(vc::base64("ops"), vc::base64("N3w-secret"))));
    ASSERT_TRUE(m) << lan.output();
    // 22 bytes of header and the 16-byte status.
    EXPECT_EQ(m->raw.size(), 38u);
    EXPECT_EQ(m->hdr.ret, 0);
    EXPECT_EQ(m->body, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(verify("ops", "N3w-secret"), 1);
    // The new account replaces the old one instead of joining it.
    EXPECT_EQ(verify("admin", "Adm1n-pw"), -2);

    // The restart proves that the account reached the startup configuration and was not just held
    // in memory.
    ASSERT_EQ(lan.stop_daemon(), 0);
    lan.start_daemon();
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    EXPECT_EQ(verify("ops", "N3w-secret"), 1);
    EXPECT_EQ(verify("admin", "Adm1n-pw"), -2);
    EXPECT_EQ(lan.read_file("mnt/startup-config").find("N3w-secret"), std::string::npos);

    // Wrong current credentials change nothing.
    m = ask(0xA4, cat(creds("ops", "bad"), new_account(vc::base64("x"), vc::base64("y"))));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr.ret, 2);
    EXPECT_EQ(verify("ops", "N3w-secret"), 1);
}

// The startup configuration holds the account's digest: readable by the
// daemon's user only, from the first start on, and a file of an older
// device, readable by all, is replaced by such a one at the next save.
TEST_F(AccountE2E, SavedAccountIsPrivate)
{
    const std::filesystem::path config = lan.root() / "mnt/startup-config";
    auto mode = [&] {
        // The mask drops the file type bits and keeps the permission bits; -1 for a missing file
        // can never equal 0600.
        struct stat st {};
        return stat(config.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    EXPECT_EQ(mode(), 0600) << "the configuration a fresh device writes";
    std::filesystem::permissions(config, std::filesystem::perms(0644));
    auto m = ask(0xA4, cat(creds(), new_account(vc::base64("ops"), vc::base64("N3w-secret"))));
    ASSERT_TRUE(m) << lan.output();
    ASSERT_EQ(m->hdr.ret, 0);
    EXPECT_NE(lan.read_file("mnt/startup-config").find("username ops secret "), std::string::npos);
    EXPECT_EQ(mode(), 0600) << "the saved account";
    // A temporary file left behind would be a second copy of the digest.
    EXPECT_FALSE(std::filesystem::exists(config.string() + ".tmp"));
}

TEST_F(AccountE2E, RefusedNewAccounts)
{
    // A 65-character name: its Base64 fills the name field and runs on into
    // the password field.
    auto m = ask(0xA4, cat(creds(), new_account(vc::base64(std::string(65, 'n')), "")));
    ASSERT_TRUE(m) << lan.output();
    EXPECT_EQ(m->hdr.ret, 1);
    EXPECT_EQ(error_no(*m), 1002);
    EXPECT_EQ(extension(*m), 64);

    m = ask(0xA4, cat(creds(), new_account(vc::base64("ops"), "")));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr.ret, 1);
    EXPECT_EQ(error_no(*m), 1013) << "an all-NUL new password";
    EXPECT_EQ(extension(*m), 0);

    m = ask(0xA4, cat(creds(), new_account("", vc::base64("pw"))));
    ASSERT_TRUE(m);
    EXPECT_EQ(error_no(*m), 1003);

    // 40 characters make 56 of Base64, which fits the 64-byte field, so this refusal is not about
    // the field's width.
    m = ask(0xA4, cat(creds(), new_account(vc::base64(std::string(40, 'n')), vc::base64("pw"))));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr.ret, 1) << "a name longer than the device's account record";
    EXPECT_EQ(error_no(*m), 65533);

    auto body = cat(creds(), new_account(vc::base64("ops"), vc::base64("pw")));
    // One byte less than the 256 of both accounts together. This is answered with ret 2, as failed
    // credentials are, not with the ret 1 of a refused new account.
    body.resize(255);
    m = ask(0xA4, body);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr.ret, 2);
    EXPECT_EQ(verify("admin", "Adm1n-pw"), 1) << "nothing changed";
}

// The type lands at offset 128 and its data from 129. It stands outside the fixture because the
// test with a failing firmware call uses it too.
std::vector<uint8_t> typed(uint8_t type, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> b = vc::credentials("admin", "Adm1n-pw");
    b.push_back(type);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Byte 0 is the result flag and the text takes the 128 bytes after it, 129 in total.
std::string result_text(const vc::message &m)
{
    return vc::text(m.body, 1, 128);
}

TEST_F(AccountE2E, SetDeviceInfo)
{
    std::vector<uint8_t> name(64, 0);
    std::memcpy(name.data(), "Edge-42", 7);
    auto m = ask(0xE3, typed(0, name));
    ASSERT_TRUE(m) << lan.output();
    EXPECT_EQ(m->raw.size(), 22u + 129);
    EXPECT_EQ(m->hdr.ret, 0);
    EXPECT_EQ(m->body[0], 0);
    EXPECT_EQ(result_text(*m), "");

    // The port is little-endian: BB 01 is 0x01BB, 443. Discovery returns the two bytes in the same
    // order.
    m = ask(0xE3, typed(1, {0xBB, 0x01}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr.ret, 0);
    auto d = discovery();
    ASSERT_TRUE(d);
    EXPECT_EQ(vc::text(d->body, 204, 64), "Edge-42");
    EXPECT_EQ(d->body[272], 0xBB);
    EXPECT_EQ(d->body[273], 0x01);

    // The fourth byte copied is the NUL, so the field reads "a b" although "-42" of the earlier
    // name still follows it. The blank is what gets the name refused.
    std::memcpy(name.data(), "a b", 4);
    // The last row has wrong credentials and no type byte, yet gets the authentication text: the
    // account is judged before the missing type. The empty body is reported as such, with ret 1.
    struct Case {
        std::vector<uint8_t> body;
        uint16_t ret;
        const char *text;
    } cases[] = {
        {typed(0, name), 1, "Set device name fail (error -1)"},
        {typed(2, {}), 1, "Type (2) is not supported"},
        {{}, 1, "Input message without body"},
        {typed(1, {0x50}), 1, "Input message without body"}, // ends before the port
        {vc::credentials("admin", "nope"), 2, "Authentication fail"},
    };
    for (auto &c : cases) {
        m = ask(0xE3, c.body);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->hdr.ret, c.ret) << c.text;
        EXPECT_EQ(m->body[0], 1) << c.text;
        EXPECT_EQ(result_text(*m), c.text);
    }
    // The refused requests must leave the name set at the start.
    d = discovery();
    ASSERT_TRUE(d);
    EXPECT_EQ(vc::text(d->body, 204, 64), "Edge-42");
}

TEST_F(AccountE2E, SetIpv4Address)
{
    // DHCP on: only the flag is written.
    auto m = ask(0xE1, typed(0, {1, 198, 18, 7, 7, 255, 255, 0, 0, 198, 18, 7, 1}));
    ASSERT_TRUE(m) << lan.output();
    EXPECT_EQ(m->hdr.ret, 0);
    EXPECT_EQ(m->body[0], 0);
    auto d = discovery();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->body[292], 1) << "DHCP";
    EXPECT_EQ(std::vector<uint8_t>(d->body.begin() + 276, d->body.begin() + 284),
              (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 0, 0}))
        << "mask and gateway untouched";

    m = ask(0xE1, typed(1, {1, 198, 18, 9, 1, 198, 18, 9, 2}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr.ret, 0);
    d = discovery();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->body[275], 1) << "customized DNS";
    // The primary server is in bytes 284 to 287 and the secondary in 288 to 291, in the order
    // sent.
    EXPECT_EQ(std::vector<uint8_t>(d->body.begin() + 284, d->body.begin() + 292),
              (std::vector<uint8_t>{198, 18, 9, 1, 198, 18, 9, 2}));

    m = ask(0xE1, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr.ret, 1);
    // The text gives the opcode in decimal: 0xE1 is 225.
    EXPECT_EQ(result_text(*m), "Set IPv4 address (op=225) : input message without body");
    m = ask(0xE1, typed(2, {}));
    ASSERT_TRUE(m);
    EXPECT_EQ(result_text(*m), "Type (2) is not supported");
}

// A write the firmware refuses is answered with its text and ends the request.
TEST(AccountFaultE2E, RefusedWriteStopsAtThatField)
{
    TestLanOptions o = account_options();
    // The failing call is named in the daemon's environment, which must be set before it starts;
    // the fixture starts its daemon without it.
    o.env = {"VELLD_FW_FAIL=sal_sys_ip_set"};
    TestLan lan(o);
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    // Held to the end of the test, since both requests go through the one endpoint made below.
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    vc::header h;
    h.opcode = 0xE1;
    auto m = vc::request(ep, TestLan::kDeviceIp, h, typed(0, {0, 198, 18, 7, 7, 255, 255, 0, 0, 198, 18, 7, 1}));
    ASSERT_TRUE(m) << lan.output();
    EXPECT_EQ(m->hdr.ret, 1);
    EXPECT_EQ(m->body[0], 1);
    EXPECT_EQ(vc::text(m->body, 1, 128), "Set ip fail (error -1)");
    // The header is reused here without the fixture's counter, so the second request gets its own
    // number by hand.
    h.seq = 2;
    h.opcode = 0xA1;
    auto d = vc::request(ep, TestLan::kDeviceIp, h, {});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->body[292], 0) << "the DHCP flag before it was written";
    EXPECT_EQ(std::vector<uint8_t>(d->body.begin() + 280, d->body.begin() + 284), (std::vector<uint8_t>{0, 0, 0, 0}))
        << "the gateway after it was not";
    EXPECT_NE(lan.output().find(" : set ip fail (error -1)\n"), std::string::npos);
}

TEST_F(AccountE2E, SupportedOperations)
{
    auto m = ask(0xA5, {});
    ASSERT_TRUE(m) << lan.output();
    EXPECT_EQ(m->hdr.ret, 0);
    // 26 opcodes of two bytes.
    ASSERT_EQ(m->hdr.body_len, 52);
    // Little-endian pairs: 0x00A0, 0x0200 and 0x00D4. The tail is 0x00E5 and a zero entry.
    const std::vector<uint8_t> head = {0xA0, 0x00, 0x00, 0x02, 0xD4, 0x00};
    const std::vector<uint8_t> tail = {0xE5, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(m->body.begin(), m->body.begin() + 6), head);
    EXPECT_EQ(std::vector<uint8_t>(m->body.end() - 4, m->body.end()), tail);
    for (size_t i = 0; i + 1 < m->body.size(); i += 2) {
        uint16_t op = vc::le16(m->body.data() + i);
        // The list leaves out operations the device does answer, among them discovery (161) and
        // this query itself (165).
        EXPECT_FALSE((op >= 161 && op <= 165) || op == 209 || op == 216) << op;
    }

    struct Case {
        uint16_t ver;
        size_t body;
        uint16_t ret;
        uint16_t body_len;
    } cases[] = {{1, 128, 0, 52}, {2, 128, 1, 0}, {1, 0, 1, 0}, {3, 7, 0, 52}};
    for (auto &c : cases) {
        std::vector<uint8_t> body(c.body, 0x5A);
        auto r = ask(0xA5, body, c.ver);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->hdr.ret, c.ret) << c.ver << "/" << c.body;
        EXPECT_EQ(r->hdr.body_len, c.body_len) << c.ver << "/" << c.body;
        EXPECT_EQ(r->body.size(), c.body_len);
    }
}

TEST_F(AccountE2E, ProtocolInfoAndAlert)
{
    auto m = ask(0xE0, {});
    ASSERT_TRUE(m) << lan.output();
    // Four characters, padded with NULs to the 16 bytes of the reply.
    std::vector<uint8_t> ver = {'0', '.', '2', '6'};
    ver.resize(16, 0);
    EXPECT_EQ(m->body, ver);
    m = ask(0x200, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr.body_len, 128);
    EXPECT_EQ(vc::text(m->body, 0, 128), "Test device got a critical event");
}

// Every form in which a secret could show in the diagnostics: the text, its
// Base64 (the wire form of credentials), and the hexadecimal dumps of both.
std::vector<std::string> secret_forms(const std::string &secret)
{
    auto hex = [](const std::string &t) {
        std::string h;
        char b[3];
        // Unsigned, so that a byte from 0x80 up prints as two digits and fits the buffer with its
        // NUL. "admin" gives 61646D696E.
        for (unsigned char c : t) {
            std::snprintf(b, sizeof(b), "%02X", c);
            h += b;
        }
        return h;
    };
    return {secret, vc::base64(secret), hex(secret), hex(vc::base64(secret))};
}

// The daemon's output with the blanks and line breaks of its hex dumps
// removed, so that a dumped secret reads as one run of digits.
std::string squeezed(const std::string &out)
{
    std::string s;
    for (char c : out)
        if (c != ' ' && c != '\n')
            s += c;
    return s;
}

// With every diagnostic on, no password, community, Base64 form, hex dump
// or digest of one shows.
TEST_F(AccountE2E, DiagnosticsShowNoSecret)
{
    // A right password, a wrong one and a new one, so that a secret could show on the accepting,
    // the refusing and the changing path.
    ASSERT_TRUE(ask(0xA3, creds()));
    ASSERT_TRUE(ask(0xA3, creds("admin", "Wr0ng-guess")));
    ASSERT_TRUE(ask(0xA4, cat(creds(), new_account(vc::base64("admin"), vc::base64("Fr3sh-pw")))));
    // An SNMP configure request carries the two communities in clear.
    std::vector<uint8_t> snmp = creds("admin", "Fr3sh-pw");
    // 128 bytes of credentials, the state and four names of 32: 128 + 1 + 4 * 32 = 257. The
    // communities start at 129 and 161 and the views at 193 and 225; the last stays empty.
    snmp.resize(257, 0);
    snmp[128] = 1;
    std::memcpy(snmp.data() + 129, "R0-c0mmunity", 12);
    std::memcpy(snmp.data() + 161, "Rw-c0mmunity", 12);
    std::memcpy(snmp.data() + 193, "view-ro", 7);
    // The reply is not looked at, because only what the daemon prints about the request matters.
    ask(0xD4, snmp);
    ASSERT_TRUE(ask(0xA1, {})) << "the daemon answers after all of it";
    const std::string out = lan.output();
    const std::string flat = squeezed(out);
    // These three checks keep the search below from passing on empty output: the user name, a
    // masked dump and a dumped view name must all be there.
    EXPECT_NE(out.find("admin"), std::string::npos);
    EXPECT_NE(out.find("** ** **"), std::string::npos) << "the dumps ran";
    EXPECT_NE(flat.find(secret_forms("view-ro")[2]), std::string::npos) << "a view name is no secret";
    // The secrets contain no blanks, so squeezing the output cannot hide one from the search.
    for (const char *secret : {"Adm1n-pw", "Wr0ng-guess", "Fr3sh-pw", "R0-c0mmunity", "Rw-c0mmunity"})
        for (const std::string &form : secret_forms(secret))
            EXPECT_EQ(flat.find(form), std::string::npos) << secret << " as " << form;
    std::string config = lan.read_file("mnt/startup-config");
    auto pos = config.find(" secret ");
    ASSERT_NE(pos, std::string::npos);
    // " secret " is 8 characters long, so the digest starts at pos + 8 and runs to the end of its
    // line.
    std::string stored = config.substr(pos + 8, config.find('\n', pos) - pos - 8);
    for (const std::string &form : secret_forms(stored))
        EXPECT_EQ(flat.find(form), std::string::npos) << "the stored digest as " << form;
}

} // namespace
