// SNMP configure and get against a real daemon: exact bytes on the wire,
// the emulated agent's journal, and restarts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;

namespace {

// Drives the SNMP configure and get operations of a running daemon over UDP and compares whole
// reply bodies byte for byte. Two builders produce the configure request and the expected get
// answer, and the fixture sends requests from the client's network namespace and unpacks the
// replies. Most checks pair a configure with a get, so both the reply code and the resulting
// settings are seen. The daemon's output and the firmware journal show what the protocol does not,
// such as agent restarts and saves. The last test starts a separate daemon for each injected
// firmware failure.
constexpr uint16_t kOpSnmpCfg = 0xD4;
constexpr uint16_t kOpSnmpGet = 0xDA;

using Bytes = std::vector<uint8_t>;

TestLanOptions snmp_options()
{
    TestLanOptions o;
    // This account must match the one cfg_body sends by default; with a mismatch, configures meant
    // to succeed would be refused with ret 2.
    o.device_conf = "user = admin\npassword = Adm1n-pw\n";
    return o;
}

// A configure body: credentials, the state byte and four 32-byte names.
Bytes cfg_body(uint8_t state, const std::string &ro, const std::string &rw, const std::string &view_ro,
               const std::string &view_rw, const std::string &password = "Adm1n-pw")
{
    // Credentials take 128 bytes, so the state byte is at offset 128, the names start at 129, 161,
    // 193 and 225, and the whole body is 257 bytes.
    Bytes b = vc::credentials("admin", password);
    b.push_back(state);
    for (const std::string *name : {&ro, &rw, &view_ro, &view_rw}) {
        Bytes field(32, 0);
        // A 32-character name fills its field with no terminating NUL and a longer one is cut. The
        // 21-character community still fits, so its refusal comes from the daemon and not from
        // this copy.
        std::memcpy(field.data(), name->data(), std::min<size_t>(name->size(), 32));
        b.insert(b.end(), field.begin(), field.end());
    }
    return b;
}

// The body of a get answer with one datagram.
Bytes get_body(uint8_t state, const std::vector<std::pair<uint8_t, std::string>> &entries)
{
    // The layout is one state byte, 33 bytes per entry (kind, then name) and four zero bytes. Four
    // entries give 1 + 4 * 33 + 4 = 137 bytes.
    Bytes b{state};
    for (const auto &[kind, name] : entries) {
        b.push_back(kind);
        Bytes field(32, 0);
        std::memcpy(field.data(), name.data(), std::min<size_t>(name.size(), 32));
        b.insert(b.end(), field.begin(), field.end());
    }
    b.insert(b.end(), {0, 0, 0, 0});
    return b;
}

// Kinds 1 and 2 are the RO and RW communities, 3 and 4 the RO and RW views. Tests compare against
// this to prove that nothing changed.
const Bytes kFactory = get_body(1, {{1, "public"}, {2, "private"}, {3, "all"}, {4, "all"}});

// GoogleTest builds a new fixture for each test, so each one has its own TestLan with factory
// settings and counts sequence numbers from 1.
class SnmpE2E : public ::testing::Test {
protected:
    TestLan lan{snmp_options()};
    uint16_t seq = 0;

    // Requests must wait until the daemon's receive thread reports itself. A fatal failure here
    // keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output(); }

    std::optional<vc::message> ask(uint16_t opcode, const Bytes &body)
    {
        // A socket belongs to the namespace it was created in, so the guard has to come before the
        // endpoint. Both are released on return, which frees the reply port for the next call.
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.seq = ++seq;
        h.opcode = opcode;
        return vc::request(ep, TestLan::kDeviceIp, h, body);
    }

    // Configures; the reply's ret and error number.
    std::pair<int, int32_t> configure(const Bytes &body)
    {
        auto m = ask(kOpSnmpCfg, body);
        EXPECT_TRUE(m) << lan.output();
        // EXPECT_TRUE does not stop the function, so this return keeps the lines below from
        // reading an absent reply.
        if (!m)
            return {-1, -1};
        EXPECT_EQ(m->hdr.body_len, 16);
        // The 22-byte header plus a 16-byte body. The error number is the first four bytes, little
        // endian, and the other twelve must be zero.
        EXPECT_EQ(m->raw.size(), 38u);
        EXPECT_EQ(Bytes(m->body.begin() + 4, m->body.end()), Bytes(12, 0));
        // The signed cast turns the bytes FF FF FF FF into -1, the value the view error test
        // expects.
        return {m->hdr.ret, static_cast<int32_t>(vc::le32(m->body.data()))};
    }

    // A get answered by one datagram: its body; ret in *ret.
    Bytes get(int *ret = nullptr)
    {
        auto m = ask(kOpSnmpGet, {});
        EXPECT_TRUE(m) << lan.output();
        if (!m)
            return {};
        EXPECT_EQ(m->hdr.body_len, m->body.size());
        EXPECT_EQ(m->raw.size(), 22 + m->body.size());
        // A caller that passes no pointer asserts success implicitly; one that passes a pointer
        // must check ret itself.
        if (ret)
            *ret = m->hdr.ret;
        else
            EXPECT_EQ(m->hdr.ret, 0);
        return m->body;
    }

    std::string journal() const { return lan.read_file("var/log/firmware.log"); }
};

TEST_F(SnmpE2E, FactoryGet)
{
    EXPECT_EQ(get(), kFactory);
    // A body is ignored; the answer is a single datagram.
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    vc::header h;
    h.seq = 77;
    h.opcode = kOpSnmpGet;
    ASSERT_TRUE(ep.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(h, Bytes(40, 0x33))));
    // Collecting for a fixed time, instead of taking one reply, is what would reveal a second
    // datagram.
    auto replies = ep.collect(std::chrono::milliseconds(700));
    ASSERT_EQ(replies.size(), 1u) << lan.output();
    EXPECT_EQ(replies[0].hdr.seq, 77);
    EXPECT_EQ(replies[0].hdr.opcode, kOpSnmpGet);
    EXPECT_EQ(replies[0].hdr.ident, vc::kIdentReply);
    EXPECT_EQ(replies[0].body, kFactory);
}

TEST_F(SnmpE2E, ConfigureThenGetAndRestart)
{
    // Communities are replaced by the new names, while views are added in front of the existing
    // "all".
    EXPECT_EQ(configure(cfg_body(1, "R3ad-only", "Wr1te-c", "v-ro", "v-rw")), std::make_pair(0, 0));
    const Bytes expect =
        get_body(1, {{1, "R3ad-only"}, {2, "Wr1te-c"}, {3, "v-ro"}, {3, "all"}, {4, "v-rw"}, {4, "all"}});
    EXPECT_EQ(get(), expect);

    // Views listed last first; a 32-character view is kept whole; an RW
    // community field starting with NUL leaves that community alone.
    const std::string long_view(32, 'V');
    EXPECT_EQ(configure(cfg_body(1, "R3ad-2", "", long_view, "v-rw2")), std::make_pair(0, 0));
    const Bytes expect2 = get_body(1, {{1, "R3ad-2"},
                                       {2, "Wr1te-c"},
                                       {3, long_view},
                                       {3, "v-ro"},
                                       {3, "all"},
                                       {4, "v-rw2"},
                                       {4, "v-rw"},
                                       {4, "all"}});
    EXPECT_EQ(get(), expect2);

    ASSERT_EQ(lan.stop_daemon(), 0);
    lan.start_daemon();
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    EXPECT_EQ(get(), expect2) << "settings survive a restart";

    // Removal mode: the views go, the communities stay.
    EXPECT_EQ(configure(cfg_body(3, "", "", "v-ro", "v-rw")), std::make_pair(0, 0));
    // State byte 3 selects removal and is not stored: the get still reports state 1.
    EXPECT_EQ(get(), get_body(1, {{1, "R3ad-2"}, {2, "Wr1te-c"}, {3, long_view}, {3, "all"}, {4, "v-rw2"}, {4, "all"}}));
    EXPECT_EQ(configure(cfg_body(3, "Other", "", "", "")), std::make_pair(1, 0)) << "communities refuse";

    // Communities never show in the daemon's output or the journal.
    const std::string out = lan.output() + journal();
    for (const char *secret : {"R3ad-only", "Wr1te-c", "R3ad-2", "public", "private"})
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

TEST_F(SnmpE2E, RefusedRequestsChangeNothing)
{
    // The expected ret values also fix the order of checks. Credentials alone with a wrong
    // password give 1, not 2, so the length is judged first. The bodies with a wrong password or a
    // length off by one carry state 0, so applying them by mistake would show in the get.
    struct Case {
        const char *what;
        Bytes body;
        int ret;
        int32_t error;
    } cases[] = {
        {"21-character community", cfg_body(1, std::string(21, 'c'), "x", "v1", "v2"), 1, 0},
        {"community with a blank", cfg_body(1, "two words", "", "", ""), 1, 0},
        {"wrong password", cfg_body(0, "ro", "rw", "v1", "v2", "wrong"), 2, 0},
        {"256 bytes", [] { Bytes b = cfg_body(0, "ro", "rw", "v1", "v2"); b.pop_back(); return b; }(), 1, 0},
        {"258 bytes", [] { Bytes b = cfg_body(0, "ro", "rw", "v1", "v2"); b.push_back(0); return b; }(), 1, 0},
        {"no body", {}, 1, 0},
        {"wrong password, short", vc::credentials("admin", "wrong"), 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(configure(c.body), std::make_pair(c.ret, c.error)) << c.what;
        EXPECT_EQ(get(), kFactory) << c.what;
    }
    // Only the state byte of the two refused communities was written.
    EXPECT_EQ(journal(), "sal_snmp_enable_set 1\ncmd_conf_startupConfig_save\n"
                         "sal_snmp_enable_set 1\ncmd_conf_startupConfig_save\n");
}

TEST_F(SnmpE2E, StateStopsAndRestartsTheAgent)
{
    // Empty names leave communities and views alone, so this request changes only the state.
    EXPECT_EQ(configure(cfg_body(0, "", "", "", "")), std::make_pair(0, 0));
    EXPECT_EQ(get(), get_body(0, {{1, "public"}, {2, "private"}, {3, "all"}, {4, "all"}}));
    std::string j = journal();
    EXPECT_NE(j.find("sal_snmp_enable_set 0\nsal_snmp_stop\ncmd_conf_startupConfig_save\n"), std::string::npos) << j;

    EXPECT_EQ(configure(cfg_body(1, "", "", "", "")), std::make_pair(0, 0));
    EXPECT_EQ(get(), kFactory);
    j = journal();
    EXPECT_NE(j.find("sal_snmp_enable_set 1\nsal_snmp_restart running\ncmd_conf_startupConfig_save\n"), std::string::npos)
        << j;

    // The same value again: saved, neither restarted nor stopped.
    lan.write_file("var/log/firmware.log", "");
    // The journal was emptied just before, so the next check can compare it whole and catch an
    // extra stop or restart line.
    EXPECT_EQ(configure(cfg_body(1, "", "", "", "")), std::make_pair(0, 0));
    EXPECT_EQ(journal(), "sal_snmp_enable_set 1\ncmd_conf_startupConfig_save\n");
}

TEST_F(SnmpE2E, ViewErrorsCarryTheSettersResult)
{
    // The agent has room for six views beside its two communities; a
    // seventh is refused and later fields of that request are not written.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(configure(cfg_body(1, "", "", "ro" + std::to_string(i), "rw" + std::to_string(i))),
                  std::make_pair(0, 0));
    // The three rounds above used up the six places, so "ro3" fails and -1 comes back as the error
    // number. "rw3" comes after it and is never tried.
    EXPECT_EQ(configure(cfg_body(1, "", "", "ro3", "rw3")), std::make_pair(1, -1));
    // Starting at -1 makes the check below fail if no reply arrives, since get leaves the value
    // untouched then.
    int ret = -1;
    Bytes body = get(&ret);
    EXPECT_EQ(ret, 0);
    // Ten entries: two communities, the two factory "all" views and the six added ones. With the
    // state byte and four closing zeros that is 335 bytes.
    EXPECT_EQ(body.size(), 33u * 10 + 5);
    EXPECT_NE(lan.output().find(" : set snmp view name RO fail (error -1)\n"), std::string::npos);
}

// Faults of the firmware, each on a daemon of its own.
TEST(SnmpFaultE2E, FailingReadsAndWrites)
{
    // A failed state read answers ret 1 and zeros, but a failed community read still answers ret
    // 0, with the state and no entries. The failed configure reports ret 1 with error number 0.
    struct Case {
        const char *fail;
        uint16_t opcode;
        uint16_t ret;
        Bytes body;
    } cases[] = {
        {"sal_snmp_enable_get", kOpSnmpGet, 1, Bytes(5, 0)},
        {"sal_snmp_com2sec_get", kOpSnmpGet, 0, Bytes{1, 0, 0, 0, 0}},
        {"cmd_snmp_demo_restart", kOpSnmpCfg, 1, Bytes(16, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fail);
        TestLanOptions o = snmp_options();
        // Names the one firmware call that is to fail in this daemon.
        o.env = {std::string("VELLD_FW_FAIL=") + c.fail};
        TestLan lan(o);
        ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.opcode = c.opcode;
        auto m = vc::request(ep, TestLan::kDeviceIp, h,
                             c.opcode == kOpSnmpCfg ? cfg_body(0, "N3w-ro", "", "", "v-rw") : Bytes{});
        ASSERT_TRUE(m) << lan.output();
        EXPECT_EQ(m->hdr.ret, c.ret);
        EXPECT_EQ(m->body, c.body);
        if (c.opcode == kOpSnmpCfg) {
            // The state byte before the refused community stays applied;
            // the community and the view after it are not written.
            lan.set_env({});
            // A running process keeps the environment it was started with, so clearing the fault
            // takes a restart. The get afterwards therefore also shows that state 0 was saved,
            // although the configure answered ret 1.
            ASSERT_EQ(lan.stop_daemon(), 0);
            lan.start_daemon();
            ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
            h.seq = 2;
            h.opcode = kOpSnmpGet;
            auto g = vc::request(ep, TestLan::kDeviceIp, h, {});
            ASSERT_TRUE(g);
            EXPECT_EQ(g->body, get_body(0, {{1, "public"}, {2, "private"}, {3, "all"}, {4, "all"}}));
        }
    }
}

} // namespace
