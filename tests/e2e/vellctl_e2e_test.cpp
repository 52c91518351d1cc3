// vellctl against real daemons: discovery of several devices, addressing by
// address, MAC and --all, the identity, addressing and account operations,
// the queries, credentials and exit statuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "vell_client.h"
#include "vellctl_lan.h"

using json = nlohmann::json;

namespace {

std::string profile(const std::string &name, const std::string &model, const std::string &fw, const std::string &serial,
                    int n)
{
    return "system_name = " + name + "\nmodel = " + model + "\nfirmware = " + fw + "\nserial = " + serial +
           "\nnetmask = 255.255.255.0\ngateway = 198.18." +
           std::to_string(n) + ".254\nuser = admin\npassword = Adm1n-pw\n";
}

// The place in this list decides the address a device is expected at, so reordering it breaks the
// expected tables. Core comes last on purpose of the checks: sorted by name it would be first, so
// a table in name order is told apart from one in address order.
const std::vector<std::string> kThree = {profile("Rack-A", "VS-2010", "1.0.0", "SN-0001", 1),
                                         profile("Rack-B", "VS-24", "3.0.2", "SN-0002", 2),
                                         profile("Core", "VS-8", "2.1.0", "SN-0003", 3)};

// The same account that profile() writes into every device.
const std::vector<std::string> kCreds = {"VELLCTL_USER=admin", "VELLCTL_PASSWORD=Adm1n-pw"};

// Taking an initializer_list makes each string in the braces one argument, with no other vector
// constructor in question.
std::vector<std::string> args(std::initializer_list<std::string> a)
{
    return a;
}

// The devices answer in any order; the table is sorted by address.
TEST(VellctlE2E, DiscoverListsEveryDeviceSortedByAddress)
{
    DeviceLan lan(kThree);
    auto r = lan.vellctl(args({"discover", "--timeout", "1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole table is compared, so column widths and the spaces between columns count as well
    // as the values.
    EXPECT_EQ(r.out, "MAC                IPV4        SYSTEM NAME  MODEL    FIRMWARE  SERIAL\n"
                     "02:00:c6:12:01:01  198.18.1.1  Rack-A       VS-2010  1.0.0     SN-0001\n"
                     "02:00:c6:12:02:01  198.18.2.1  Rack-B       VS-24    3.0.2     SN-0002\n"
                     "02:00:c6:12:03:01  198.18.3.1  Core         VS-8     2.1.0     SN-0003\n");
    EXPECT_EQ(r.err, "");

    r = lan.vellctl(args({"discover", "--timeout", "1", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = json::parse(r.out);
    // The JSON entries are in address order too, which is why fixed indexes can be used below.
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["mac"], "02:00:c6:12:01:01");
    EXPECT_EQ(j[0]["ipv4"], "198.18.1.1");
    EXPECT_EQ(j[0]["system_name"], "Rack-A");
    EXPECT_EQ(j[0]["model"], "VS-2010");
    EXPECT_EQ(j[0]["firmware"], "1.0.0");
    EXPECT_EQ(j[0]["hardware"], "A1");
    EXPECT_EQ(j[0]["serial"], "SN-0001");
    EXPECT_EQ(j[0]["gateway"], "198.18.1.254");
    EXPECT_EQ(j[0]["reply_from"], "198.18.1.1");
    EXPECT_EQ(j[2]["serial"], "SN-0003");

    // One interface only.
    r = lan.vellctl(args({"discover", "--timeout", "1", "--iface", "vc2", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    j = json::parse(r.out);
    // vc2 leads to the second device of kThree, so interface names count from 1 while the indexes
    // given to lan count from 0.
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["system_name"], "Rack-B");

    // A silenced device (enable 0) does not answer.
    lan.write(0, "etc/velld/vell.conf", "enable = 0\ntimer = 0\ndebug = 1\n");
    // Leaves the running device time to take up the rewritten settings. Without the pause, the
    // discovery could still get an answer from Rack-A.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    r = lan.vellctl(args({"discover", "--timeout", "1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    // Three newlines are the heading and the two devices that still answer.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_EQ(r.out.find("Rack-A"), std::string::npos);

    for (size_t i = 1; i < lan.size(); i++)
        lan.stop(i);
    lan.stop(0);
    r = lan.vellctl(args({"discover", "--timeout", "1", "--json"}));
    // Silence has an exit status of its own, 3. The JSON output stays parseable as an empty array,
    // while the message goes to stderr and shows the timeout with two decimals: 1 becomes 1.00 s.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_EQ(r.err, "vellctl: no device answered within 1.00 s\n");
}

TEST(VellctlE2E, InfoAddressesOneDeviceOrAll)
{
    DeviceLan lan(kThree);
    auto r = lan.vellctl(args({"info", "--device", "198.18.2.1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The clock moves: its line is checked for its form only.
    const std::regex date_line("\n  date and time       (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)?\n");
    // The date group is optional, so a line without a date passes as well.
    EXPECT_TRUE(std::regex_search(r.out, date_line)) << r.out;
    // With the date replaced by a dash, the rest of the report can be compared as one exact text,
    // line order and empty fields included.
    EXPECT_EQ(std::regex_replace(r.out, date_line, "\n  date and time       -\n"),
              "02:00:c6:12:02:01 (198.18.2.1):\n"
              "  system name         Rack-B\n"
              "  brand               \n"
              "  product             \n"
              "  model               VS-24\n"
              "  category            Switch\n"
              "  firmware            3.0.2\n"
              "  hardware            A1\n"
              "  serial              SN-0002\n"
              "  MAC                 02:00:c6:12:02:01\n"
              "  IPv4                198.18.2.1 mask 255.255.255.0 gateway 198.18.2.254\n"
              "  DHCP                off\n"
              "  DNS                 198.18.0.53, 0.0.0.0\n"
              "  web port            80\n"
              "  date and time       -\n"
              "  interface           LAN1\n"
              "  IPv6                ::/0\n"
              "  alert               no\n");

    // By MAC, out of every interface: only that device answers.
    r = lan.vellctl(args({"info", "--device", "02:00:C6:12:02:01", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = json::parse(r.out);
    // The MAC was typed with a capital C and is reported in lower case, so the match must not
    // depend on case.
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["result"]["system_name"], "Rack-B");
    // The fields every command's entry has, ret (of the discovery reply) among them.
    j[0].erase("result");
    // Comparing the whole object also catches a key too many, which checks of single fields would
    // miss. The result was erased first because its content belongs to the command.
    EXPECT_EQ(j[0], (json{{"mac", "02:00:c6:12:02:01"}, {"ipv4", "198.18.2.1"}, {"ret", 0}, {"ok", true},
                          {"error", nullptr}}));

    r = lan.vellctl(args({"info", "--all", "--json", "--timeout", "1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    j = json::parse(r.out);
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["result"]["system_name"], "Rack-A");
    EXPECT_EQ(j[2]["result"]["system_name"], "Core");

    // One MAC and one IPv4 address that no device has. Both forms must end alike, with status 3
    // and the target repeated in the message as it was typed.
    for (const auto &target : {"02:00:c6:12:09:01", "198.18.1.77"}) {
        r = lan.vellctl(args({"info", "--device", target, "--timeout", "0.5", "--json"}));
        EXPECT_EQ(r.status, 3) << target;
        EXPECT_EQ(r.out, "[]\n");
        EXPECT_EQ(r.err, std::string("vellctl: no reply from ") + target + " within 0.50 s\n");
    }
}

// googletest builds a new fixture for each test, and with it a new DeviceLan. A name, address or
// password changed in one test therefore never reaches the next.
class VellctlOne : public ::testing::Test {
protected:
    DeviceLan lan{{profile("Lab-1", "VS-2010", "1.4.2", "LAB0001", 1)}};
    // Where the only device of this LAN is found. who is the same device as vellctl writes it in
    // front of its messages, so the two have to change together.
    const std::string dev = "198.18.1.1";
    const std::string who = "02:00:c6:12:01:01 (198.18.1.1)";

    // Puts --device in front of the command, so tests write only the command itself. Passing {}
    // for env runs vellctl without the default credentials, which the tests of the other password
    // sources need.
    vellctl_result run(std::vector<std::string> a, std::vector<std::string> env = kCreds)
    {
        a.insert(a.begin(), {"--device", dev});
        return lan.vellctl(a, env);
    }

    // Asks the device again on each call, so it shows what the device now holds and not what a set
    // command claimed. The status is checked with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    json info()
    {
        auto r = run({"info", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out)[0]["result"];
    }
};

TEST_F(VellctlOne, IdentityAndAddressingChanges)
{
    auto r = run({"set", "name", "Lab-2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, who + ": system name set to Lab-2\n");
    EXPECT_EQ(info()["system_name"], "Lab-2");

    // Each row is a command, the key of info() that it should change, and the value expected
    // there. The rows run in order on one device: DHCP is switched on before off, so the off row
    // has something to undo.
    struct {
        std::vector<std::string> cmd;
        const char *key;
        json value;
    } rows[] = {
        {{"set", "port", "8080"}, "web_port", 8080},
        {{"set", "dns", "198.18.0.54", "198.18.0.55"}, "dns", json::array({"198.18.0.54", "198.18.0.55"})},
        {{"set", "ip", "198.18.1.9", "--mask", "255.255.0.0", "--gateway", "198.18.1.1"}, "mask", "255.255.0.0"},
        {{"set", "dhcp", "on"}, "dhcp", true},
        {{"set", "dhcp", "off"}, "dhcp", false},
    };
    for (const auto &row : rows) {
        // The rows are const, so --json is added to a copy.
        auto cmd = row.cmd;
        cmd.push_back("--json");
        r = run(cmd);
        ASSERT_EQ(r.status, 0) << cmd[1] << ": " << r.err;
        auto j = json::parse(r.out);
        ASSERT_EQ(j.size(), 1u);
        // A set command returns an empty result, so only the info() call below proves the change.
        // ipv4 is expected to stay dev even in the rows after the ip command, and run() goes on
        // using that address.
        EXPECT_EQ(j[0], (json{{"mac", "02:00:c6:12:01:01"},
                              {"ipv4", dev},
                              {"ret", 0},
                              {"ok", true},
                              {"error", nullptr},
                              {"result", json::object()}}))
            << cmd[1];
        EXPECT_EQ(info()[row.key], row.value) << cmd[1];
    }
    EXPECT_EQ(info()["gateway"], "198.18.1.1");

    // Refused by the device: a name with characters it does not take.
    r = run({"set", "name", "bad\"name"});
    // Status 1 is a refusal by the device, as opposed to 2 for bad usage, 3 for no reply and 4 for
    // refused credentials.
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 finds the text only at the very start. The error number behind it is
    // left open.
    EXPECT_EQ(r.err.rfind("vellctl: " + who + ": set device info: Set device name fail (error ", 0), 0u) << r.err;
}

TEST_F(VellctlOne, CredentialsRefusedAndNeverShown)
{
    const std::string secret = "Wr0ng-S3cret";
    // The hex dump is requested because it prints the message that carries the credentials, the
    // likeliest place for them to show.
    auto r = run({"set", "name", "X", "--hex"}, {"VELLCTL_USER=admin", "VELLCTL_PASSWORD=" + secret});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("vellctl: " + who + ": set device info: authentication failed for user admin (code 2)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("** ** **"), std::string::npos) << "the hex dump hides the credentials";
    // The password is looked for as typed and in base64, since an encoded copy would give it away
    // just as well.
    for (const std::string &text : {secret, vell_client::base64(secret)}) {
        EXPECT_EQ(r.out.find(text), std::string::npos);
        EXPECT_EQ(r.err.find(text), std::string::npos);
    }

    // A password on the command line is hidden from the process list.
    std::string cmdline;
    // No device has this address, so vellctl is still waiting out its 2 s timeout when the
    // callback reads its command line after 0.7 s. An address that answered would let the process
    // end before the read.
    r = lan.vellctl(args({"--device", "198.18.1.77", "--timeout", "2", "--user", "admin", "--insecure-password", secret,
                          "verify"}),
                    {}, std::chrono::seconds(10), [&](pid_t pid) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(700));
                        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
                        // The arguments in cmdline are separated by NUL bytes. A delimiter that
                        // does not occur in them makes getline read them all into one string.
                        std::getline(in, cmdline, '\x01');
                    });
    EXPECT_EQ(r.status, 3);
    // Guards the next check: an empty cmdline, from a process already gone, would not contain the
    // secret either.
    EXPECT_NE(cmdline.find("verify"), std::string::npos) << "read while vellctl ran";
    EXPECT_EQ(cmdline.find(secret), std::string::npos);

    // The password given on the command line still reaches the device.
    r = lan.vellctl(args({"-d", dev, "verify", "--user", "admin", "--insecure-password", "Adm1n-pw"}));
    EXPECT_EQ(r.status, 0) << r.err;

    // A password file, and the right password.
    const auto file = std::filesystem::temp_directory_path() / ("vellctl-pw-" + std::to_string(getpid()));
    std::ofstream(file) << "Adm1n-pw\n";
    // With an empty env the password can come only from the file. The file ends in a newline that
    // is not part of the password, so acceptance shows that vellctl drops it.
    r = run({"verify", "--user", "admin", "--password-file", file.string()}, {});
    std::filesystem::remove(file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, who + ": user admin accepted, administrator (level 1)\n");

    // No password and no terminal to ask on.
    r = run({"verify", "--user", "admin"}, {});
    // A missing password counts as bad usage, status 2, and not as a refused login, status 4.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vellctl: no password: give --password-file or set VELLCTL_PASSWORD\n");
}

TEST_F(VellctlOne, AccountChange)
{
    // The old account logs in and the new password comes from its own variable, so it is not on
    // the command line. The check below makes sure the output does not repeat it.
    auto r = run({"passwd", "--new-user", "ops", "--json"}, {"VELLCTL_USER=admin", "VELLCTL_PASSWORD=Adm1n-pw",
                                                             "VELLCTL_NEW_PASSWORD=N3w-secret"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = json::parse(r.out);
    EXPECT_EQ(j[0]["ok"], true);
    EXPECT_EQ(j[0]["result"], (json{{"user", "ops"}}));
    EXPECT_EQ(r.out.find("N3w-secret"), std::string::npos);

    // The change is proved from both sides: the new account is accepted, and then the old one,
    // which run() uses by default, is refused with status 4.
    r = run({"verify", "--json"}, {"VELLCTL_USER=ops", "VELLCTL_PASSWORD=N3w-secret"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)[0]["result"], (json{{"user", "ops"}, {"level", 1}, {"level_text", "administrator"}}));
    r = run({"verify", "--json"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(json::parse(r.out)[0]["error"],
              (json{{"code", 2}, {"text", "authentication failed for user admin (code 2)"}}));
}

TEST_F(VellctlOne, QueriesDecoded)
{
    auto r = run({"version"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The operations by name, one a line, in the order the device lists them.
    EXPECT_EQ(r.out, who + ":\n  protocol version    0.26\n"
                           "  operations          general report (0x00A0)\n"
                           "                      device alert info (0x0200)\n"
                           "                      SNMP configure (0x00D4)\n"
                           "                      SNMP get (0x00DA)\n"
                           "                      firmware upgrade (0x0100)\n"
                           "                      configuration backup (0x0101)\n"
                           "                      configuration restore (0x0102)\n"
                           "                      reboot (0x0103)\n"
                           "                      get system date and time (0x00AC)\n"
                           "                      set system date and time (0x00AD)\n"
                           "                      query neighbor info (0x00D0)\n"
                           "                      VLAN configure (0x00D2)\n"
                           "                      VLAN get (0x00DC)\n"
                           "                      surveillance VLAN configure (0x00D3)\n"
                           "                      surveillance VLAN get (0x00DB)\n"
                           "                      surveillance VLAN user MAC configure (0x00D5)\n"
                           "                      surveillance VLAN user MAC get (0x00D6)\n"
                           "                      get port number (0x00D7)\n"
                           "                      reset (0x00AA)\n"
                           "                      factory reset (0x00AB)\n"
                           "                      protocol info (0x00E0)\n"
                           "                      set IPv4 address (0x00E1)\n"
                           "                      set device info (0x00E3)\n"
                           "                      get device date and time (0x00E4)\n"
                           "                      set device date and time (0x00E5)\n");
    r = run({"version", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = json::parse(r.out)[0]["result"];
    EXPECT_EQ(j["protocol_version"], "0.26");
    // The same 25 operations as in the text above. JSON gives the opcode as a decimal number, so
    // 0x00A0 appears as 160.
    ASSERT_EQ(j["operations"].size(), 25u);
    EXPECT_EQ(j["operations"][0], (json{{"opcode", 160}, {"name", "general report"}}));

    r = run({"alert", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the type is checked, so the wording of the alert is left open.
    EXPECT_TRUE(json::parse(r.out)[0]["result"]["alert"].is_string());

    r = run({"neighbors"});
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty table is a success: the text says none, and the JSON below has an empty array
    // instead of leaving the key out.
    EXPECT_EQ(r.out, who + ":\n  neighbours          none\n");
    r = run({"neighbors", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)[0]["result"], (json{{"neighbors", json::array()}}));
}

TEST(VellctlE2E, ListenPrintsReports)
{
    // The second argument gives the daemon settings for this LAN. Both enable and timer are 1
    // here, where the silenced device in the discovery test had them at 0.
    DeviceLan lan({profile("Rep-1", "VS-8", "2.0.0", "R1", 1)}, "enable = 1\ntimer = 1\ndebug = 1\n");
    auto r = lan.vellctl(args({"listen", "--count", "1", "--timeout", "5", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = json::parse(r.out);
    // listen prints a bare object for a report, not an array as the other commands do. With
    // --count 1 there is just one, so the output parses as a single JSON value.
    EXPECT_EQ(j["mac"], "02:00:c6:12:01:01");
    EXPECT_EQ(j["ipv4"], "198.18.1.1");
    EXPECT_EQ(j["system_name"], "Rep-1");
    EXPECT_EQ(j["from"], "198.18.1.1");
}

TEST(VellctlE2E, BadUsage)
{
    DeviceLan lan({profile("U-1", "VS-8", "2.0.0", "U1", 1)});
    struct {
        std::vector<std::string> a;
        // The exact stderr text, or null where only the status and the empty stdout are checked.
        const char *err;
    } rows[] = {
        {{"info"}, "vellctl: name a device with --device MAC|IP, or all devices with --all\n"},
        {{"info", "--device", "foo"},
         "vellctl: --device takes a MAC address (02:00:c6:12:00:01) or an IPv4 address, not foo\n"},
        {{"set", "port", "0", "-d", "198.18.1.1"}, "vellctl: a web port is a number from 1 to 65535\n"},
        {{"vlan", "set", "5000", "-d", "198.18.1.1"}, "vellctl: a VLAN ID is 1 to 4094\n"},
        {{"time", "set", "--zone", "+25:00", "-d", "198.18.1.1"},
         "vellctl: a time zone is +HH:MM, -HH:MM, UTC or id:N, not +25:00\n"},
        {{"upgrade", "--server", "198.18.1.2", "--file", "x", "--all"},
         "vellctl: a transfer goes to one device: name it with --device\n"},
        {{"discover", "--iface", "nope"}, "vellctl: no interface nope with an IPv4 broadcast address that is up\n"},
        {{"reboot", "--wait", "--delay", "10", "-d", "198.18.1.1"},
         "vellctl: --wait goes with a restart now, not with --delay\n"},
        {{"frobnicate"}, nullptr},
    };
    for (const auto &row : rows) {
        auto r = lan.vellctl(row.a, kCreds);
        // Every usage error gives status 2 and leaves stdout empty, so a script reading the output
        // never takes an error message for data.
        EXPECT_EQ(r.status, 2) << row.a[0] << ": " << r.err;
        if (row.err) {
            EXPECT_EQ(r.err, row.err);
        }
        EXPECT_EQ(r.out, "");
    }
    // Help that was asked for is a success and goes to stdout, unlike the usage errors above.
    auto r = lan.vellctl(args({"help", "vlan", "set"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--tagged"), std::string::npos);
    // The limits the manuals state are in the help too.
    struct {
        std::vector<std::string> topic;
        // Searched for as a part of the help text, so the wording around it may change, but a
        // changed limit has to be changed here too.
        const char *says;
    } helps[] = {
        {{"help", "neighbors"}, "A table holds at most five devices"},
        {{"help", "vlan"}, "two more than 'vellctl ports' counts"},
        {{"help", "vlan", "set"}, "VLAN ports run from 1 to 10"},
        {{"help", "reboot"}, "--wait"},
    };
    for (const auto &h : helps) {
        r = lan.vellctl(h.topic);
        EXPECT_EQ(r.status, 0) << h.topic[1];
        EXPECT_NE(r.out.find(h.says), std::string::npos) << r.out;
    }
}

} // namespace
