// vellctl on a LAN where other hosts lie: a fake host on a device's link
// (tests/e2e/vellctl_lan.h, its lies in hostile_fakes.h) answers with forged replies, and vellctl must
// neither wait for it forever, nor take its word for another device, nor
// act on the devices it makes up; its dumps show no SNMP community.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vell_client.h"
#include "vell_ops.h"
#include "hostile_fakes.h"
#include "vellctl_lan.h"

namespace vc = vell_client;
using namespace hostile_fakes;

namespace {

// vellctl() clears both variables in the child before it applies these, so a run without kCreds
// has no user or password at all, as in the --help and snmp get runs below.
const std::vector<std::string> kCreds = {"VELLCTL_USER=admin", "VELLCTL_PASSWORD=Adm1n-pw"};

struct hostile_case {
    const char *what;
    // When true, velld must be gone before the FakeHost is built, because the fake then binds the
    // device's own address and request port.
    bool replace_device; // velld stops; the fake answers in its place
    std::vector<std::string> addrs;
    FakeHost::responder respond;
    std::vector<std::string> args;
    // In these rows, 1 goes with an SNMP answer that runs on or breaks off, 3 with a run that ends
    // without an answer it accepts, and 0 with a run that succeeds despite the lies.
    int status;
    // Each text is looked for as a substring, so a row can leave out the parts that vary. An empty
    // list checks nothing.
    std::vector<std::string> out_has, err_has, out_lacks;
    // What the fake heard, checked afterwards.
    std::function<void(const std::vector<vc::message> &)> check;
};

TEST(VellctlHostile, FakeHostsOnTheLan)
{
    // The first two rows differ in the gap between datagrams and so in what ends the run. At 900
    // ms, four gaps take 3.6 s, well past the 2 s of -t, so the timeout comes before the limit of
    // 4 datagrams and the error text is another one.
    const hostile_case cases[] = {
        {"an answer that never ends, one datagram every 0.5 s",
         false,
         {kFakeIp},
         endless(std::chrono::milliseconds(500)),
         {"--device", kFakeIp, "-t", "2", "snmp", "get"},
         1,
         {},
         {"vellctl: 02:00:5e:10:00:01 (198.18.1.3): SNMP get: the answer goes on past 4 datagrams, the most an SNMP "
          "answer can take\n"},
         {},
         {}},
        {"an answer that never ends, slower: the timeout ends it",
         false,
         {kFakeIp},
         endless(std::chrono::milliseconds(900)),
         {"--device", kFakeIp, "-t", "2", "snmp", "get"},
         1,
         {},
         {"vellctl: 02:00:5e:10:00:01 (198.18.1.3): SNMP get: the answer stopped before its last datagram\n"},
         {},
         {}},
        {"an answer that goes on past the most the protocol can send",
         false,
         {kFakeIp},
         past_most(),
         {"--device", kFakeIp, "-t", "2", "snmp", "get"},
         1,
         {},
         {"SNMP get: the answer goes on past 4 datagrams, the most an SNMP answer can take\n"},
         {},
         {}},
        {"a reboot answered from another address than the device's",
         true,
         {kDevIp, kFakeIp},
         reboot_from_other(),
         {"--device", "02:00:c6:12:01:01", "-t", "1", "--hex", "reboot"},
         3,
         {},
         {"  ignored: from 198.18.1.3, not 198.18.1.1\n",
          "vellctl: " + kDev + ": reboot: ignored 1 datagram that did not answer the request (from 198.18.1.3, not "
                               "198.18.1.1)\n",
          "vellctl: " + kDev + ": reboot: no reply\n"},
         {"done", "reboot now"},
         {}},
        {"a restart waited for, its comeback claimed from another address",
         true,
         {kDevIp, kFakeIp},
         comeback_from_other(),
         {"--device", "02:00:c6:12:01:01", "-t", "1", "reboot", "--wait"},
         3,
         {kDev + ": reboot now"},
         {"vellctl: " + kDev + ": reboot: no answer within 3 s of the restart\n"},
         {"back after"},
         {}},
        {"a verify sent to the device's address and answered from another",
         true,
         {kDevIp, kFakeIp},
         verify_from_other(),
         {"--device", kDevIp, "-t", "1", "verify"},
         3,
         {},
         {"vellctl: " + kDev + ": user verify: ignored 1 datagram that did not answer the request (from "
                               "198.18.1.3, not 198.18.1.1)\n"},
         {"accepted"},
         {}},
        {"a reply in the header form of the other address family",
         true,
         {kDevIp},
         verify_other_form(),
         {"--device", kDevIp, "-t", "1", "verify"},
         3,
         {},
         {"user verify: ignored 1 datagram that did not answer the request (ident 0EEE, not a reply (FEEE))\n"},
         {"accepted"},
         {}},
        {"a reply whose body_len runs past the datagram",
         true,
         {kDevIp},
         verify_long_body_len(),
         {"--device", kDevIp, "-t", "1", "verify"},
         3,
         {},
         {"(body_len 200 beyond the 4 body bytes)\n"},
         {"accepted"},
         {}},
        {"one host answering one discovery for 300 MACs, with --all",
         false,
         {kFakeIp},
         many_macs(),
         {"--all", "-t", "1", "verify"},
         0,
         {kDev + ": user admin accepted, administrator (level 1)\n"},
         {"vellctl: 198.18.1.3 answered for ", " MACs: one host posing as several devices; --all leaves them alone"},
         {"02:00:5e:20"},
         [](const std::vector<vc::message> &heard) {
             // Counts by adding the result of is_request, one for each discovery heard.
             int discoveries = 0;
             for (const auto &m : heard) {
                 discoveries += is_request(m, vc::op::kDiscovery);
                 // Looks at every datagram heard, broadcasts included, so a request to an invented
                 // MAC shows up whether it was broadcast or sent to the fake's address.
                 EXPECT_FALSE(made_up(m.hdr.mac)) << "a request went to a made-up MAC: opcode " << m.hdr.opcode;
             }
             // The 300 answers must all come from one question; a second discovery would mean that
             // vellctl asked again because of them.
             EXPECT_EQ(discoveries, 1);
         }},
        {"a MAC that answers from two addresses, with --all",
         false,
         {kFakeIp},
         mac_two_addresses(),
         {"--all", "-t", "1", "verify"},
         3,
         {},
         {"vellctl: 02:00:c6:12:01:01 answered from 198.18.1.1 and 198.18.1.3: --all leaves it alone",
          "vellctl: no device left to act on: every answer is distrusted\n"},
         {"accepted"},
         [](const std::vector<vc::message> &heard) {
             for (const auto &m : heard)
                 EXPECT_TRUE(is_request(m, vc::op::kDiscovery)) << "opcode " << m.hdr.opcode;
         }},
    };
    for (const auto &c : cases) {
        // Adds the row's description to each failure below, since all rows share the same
        // assertions.
        SCOPED_TRACE(c.what);
        // A new LAN for each row, so a stopped velld or an added address cannot affect the next
        // one.
        DeviceLan lan({profile(1)});
        if (c.replace_device)
            lan.stop(0);
        vellctl_result r;
        std::vector<vc::message> heard;
        {
            // The constructor returns with its sockets bound, so the fake can hear the first
            // discovery. The inner block ends it before the checks, while r and heard live on
            // outside.
            FakeHost fake(lan, 0, c.addrs, c.respond);
            // Ends by itself within its timeout and a margin, or is killed.
            r = lan.vellctl(c.args, kCreds, std::chrono::seconds(8));
            heard = fake.heard();
        }
        // A run killed at the 8 s limit has status -1, which no row expects, so waiting forever
        // fails here.
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const auto &t : c.out_has)
            EXPECT_NE(r.out.find(t), std::string::npos) << t << "\n" << r.out;
        // The output is cut to 4000 characters in the failure message, because a run against a
        // lying host may print a great deal.
        for (const auto &t : c.err_has)
            EXPECT_NE(r.err.find(t), std::string::npos) << t << "\n" << r.err.substr(0, 4000);
        for (const auto &t : c.out_lacks)
            EXPECT_EQ(r.out.find(t), std::string::npos) << t << "\n" << r.out;
        // Rows without a check hold an empty function, which tests as false.
        if (c.check)
            c.check(heard);
    }
}

TEST(VellctlHostile, AllIsCapped)
{
    // Three devices on three links, so one discovery gets three answers: one more than the first
    // cap used below and exactly the second.
    DeviceLan lan({profile(1), profile(2), profile(3)});
    std::vector<vc::message> heard;
    vellctl_result r;
    {
        // With no addresses and no responder it binds just the broadcast endpoint and stays
        // silent, so it records the first link without adding a fourth answer.
        FakeHost listener(lan, 0, {}, {});
        r = lan.vellctl({"--all", "-t", "1", "--max-devices", "2", "verify", "--json"}, kCreds);
        heard = listener.heard();
    }
    EXPECT_EQ(r.status, 1) << r.err;
    // Even when vellctl refuses to act, --json prints an empty array, so a program reading stdout
    // still gets valid JSON.
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_EQ(r.err, "vellctl: 3 devices answered, more than --max-devices allows (2): nothing was sent to them\n");
    // ASSERT rather than EXPECT, as the next line reads heard[0].
    ASSERT_EQ(heard.size(), 1u) << "the discovery request, and nothing after it";
    EXPECT_TRUE(is_request(heard[0], vc::op::kDiscovery));

    // A cap equal to the number of devices lets them through: 3 answers are not more than 3.
    r = lan.vellctl({"--all", "-t", "1", "--max-devices", "3", "verify"}, kCreds);
    EXPECT_EQ(r.status, 0) << r.err;
    for (int n = 1; n <= 3; n++)
        EXPECT_NE(r.out.find("02:00:c6:12:0" + std::to_string(n) + ":01 (198.18." + std::to_string(n) +
                             ".1): user admin accepted"),
                  std::string::npos)
            << r.out;

    r = lan.vellctl({"--all", "--max-devices", "0", "verify"}, kCreds);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vellctl: --max-devices is at least 1\n");

    // The default cap, as the help says.
    r = lan.vellctl({"--help"});
    const auto at = r.out.find("--max-devices");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Searches from the option's name to the end of that line, so a 64 elsewhere in the help does
    // not count.
    EXPECT_NE(r.out.substr(at, r.out.find('\n', at) - at).find("64"), std::string::npos) << r.out;
}

// The bytes of every datagram in a --hex dump, a masked byte as NUL.
std::string dumped_bytes(const std::string &err)
{
    // Rows of hex are joined with nothing between them, so a string split over two rows is still
    // found. "43 6D" followed by "52 6F" gives "CmRo".
    std::string out;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream tokens(line);
        std::string t, bytes;
        // A line counts as dump bytes if each token is ** or two hex digits. The first other token
        // ends the scan and the bytes gathered from that line are dropped.
        bool hex = !line.empty();
        while (hex && tokens >> t) {
            if (t == "**")
                bytes += '\0';
            else if (t.size() == 2 && std::isxdigit(static_cast<unsigned char>(t[0])) &&
                     std::isxdigit(static_cast<unsigned char>(t[1])))
                bytes += static_cast<char>(std::stoi(t, nullptr, 16));
            else
                hex = false;
        }
        // Any other line, an empty one too, becomes a newline, which keeps the bytes of separate
        // datagrams from running together when text stands between them.
        out += hex ? bytes : "\n";
    }
    return out;
}

TEST(VellctlHostile, HexDumpsShowNoCommunity)
{
    DeviceLan lan({profile(1)});
    // The set runs first so that the get further down has known communities and a known view to
    // read back.
    auto r = lan.vellctl({"--device", kDevIp, "--hex", "snmp", "set", "--enable", "--ro-community", "CmRo1x",
                          "--rw-community", "CmRw2y", "--ro-view", "View9z"},
                         kCreds);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string dump = dumped_bytes(r.err);
    // Finding the view shows that the dump was decoded at all; without this, the searches for
    // secrets below would also pass on an empty dump.
    EXPECT_NE(dump.find("View9z"), std::string::npos) << "views are no secret\n" << r.err;
    // The password is sought both as text and in base64, so a dump showing either form fails.
    for (const std::string &secret : std::vector<std::string>{"CmRo1x", "CmRw2y", "Adm1n-pw", vc::base64("Adm1n-pw")})
        EXPECT_EQ(dump.find(secret), std::string::npos) << secret << "\n" << r.err;

    r = lan.vellctl({"--device", kDevIp, "--hex", "snmp", "get"});
    ASSERT_EQ(r.status, 0) << r.err;
    // stdout shows the communities, so they were in the reply, and their absence from the dump on
    // stderr comes from masking.
    EXPECT_NE(r.out.find("CmRo1x"), std::string::npos) << "the answer carries it\n" << r.out;
    EXPECT_NE(r.out.find("CmRw2y"), std::string::npos) << r.out;
    dump = dumped_bytes(r.err);
    EXPECT_NE(dump.find("View9z"), std::string::npos) << r.err;
    for (const std::string &secret : std::vector<std::string>{"CmRo1x", "CmRw2y"})
        EXPECT_EQ(dump.find(secret), std::string::npos) << secret << "\n" << r.err;
}

} // namespace
