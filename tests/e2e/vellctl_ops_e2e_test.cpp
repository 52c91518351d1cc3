// vellctl against real daemons: time, SNMP, VLANs, ports, the surveillance
// VLAN and its MAC table, restarts and transfers (the transfers against
// tftpd-hpa in the client namespace).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testlan_tftpd.h"
#include "vellctl_lan.h"

using json = nlohmann::json;

namespace {

const std::vector<std::string> kCreds = {"VELLCTL_USER=admin", "VELLCTL_PASSWORD=Adm1n-pw"};

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

class VellctlOps : public ::testing::Test {
protected:
    // The transfer test upgrades with arbitrary bytes: no image check.
    DeviceLan lan{{"system_name = Ops-1\nip = 198.18.1.1\nuser = admin\npassword = Adm1n-pw\nimage_check = 0\n"}};
    const std::string who = "02:00:c6:12:01:01 (198.18.1.1)";

    vellctl_result run(std::vector<std::string> a, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        a.insert(a.begin(), {"--device", "198.18.1.1"});
        return lan.vellctl(a, kCreds, limit);
    }

    json ok_json(std::vector<std::string> a)
    {
        a.push_back("--json");
        auto r = run(a);
        EXPECT_EQ(r.status, 0) << a[0] << ": " << r.err;
        auto j = json::parse(r.out.empty() ? "[{}]" : r.out);
        EXPECT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0]["ok"], true) << r.out;
        EXPECT_EQ(j[0]["mac"], "02:00:c6:12:01:01");
        return j[0]["result"];
    }
};

TEST_F(VellctlOps, TimeBothGenerations)
{
    ok_json({"time", "set", "--date", "2027-03-04 05:06:07", "--zone", "+08:00"});
    auto t = ok_json({"time", "get"});
    EXPECT_EQ(t["date_time"].get<std::string>().substr(0, 15), "2027-03-04 05:0");
    EXPECT_EQ(t["zone"]["gmt_offset"], "+08:00");
    EXPECT_EQ(t["zone"]["gmt_minutes"], 480);
    EXPECT_EQ(t["ntp"]["enabled"], false);

    ok_json({"time", "set", "--zone", "-03:30"});
    EXPECT_EQ(ok_json({"time", "get"})["zone"]["gmt_offset"], "-03:30");

    ok_json({"time", "set", "--ntp", "198.18.1.2"});
    t = ok_json({"time", "get"});
    EXPECT_EQ(t["ntp"], (json{{"enabled", true}, {"format", 1}, {"server", "198.18.1.2"}}));
    EXPECT_EQ(t["ntp_support"], 4);

    ok_json({"time", "set", "--dst", "on", "--dst-start", "2027-03-28 02:00", "--dst-end", "2027-10-31 03:00",
             "--dst-offset", "60"});

    // The older operation writes the DST state: without --dst it is a usage error.
    EXPECT_EQ(run({"time", "set", "--legacy", "--no-ntp", "--date", "2028-01-02 03:04:05"}).status, 2);
    ok_json({"time", "set", "--legacy", "--no-ntp", "--date", "2028-01-02 03:04:05", "--zone", "+05:00", "--dst", "off"});
    t = ok_json({"time", "get", "--legacy"});
    EXPECT_EQ(t["date_time"].get<std::string>().substr(0, 15), "2028-01-02 03:0");
    EXPECT_EQ(t["zone"]["hours"], 5);
    EXPECT_EQ(t["ntp"]["enabled"], false);

    auto r = run({"time", "get"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string who_re = std::regex_replace(who, std::regex(R"([.()])"), R"(\$&)");
    EXPECT_TRUE(std::regex_match(r.out, std::regex(who_re + ":\n"
                                                         "  date and time       2028-01-02 03:0\\d:\\d\\d\n"
                                                         "  time zone           UTC\\+05:00\n"
                                                         "  NTP                 off, server 198.18.1.2\n"
                                                         "  DST in force        (yes|no|unknown)\n"
                                                         "  DST                 (on|off), .*\n")))
        << r.out;

    r = run({"time", "set", "--ntp", "bad", "--date", "2027-01-01 00:00:00"});
    EXPECT_EQ(r.status, 2);
}

// A date, then a change of another clock setting alone: the device keeps
// its clock (the local time it shows moves with a new zone), in both
// generations, and the saved clock offset stays that of the date.
TEST_F(VellctlOps, OneClockSettingKeepsTheDate)
{
    struct Case {
        std::vector<std::string> change;
        const char *shows; // the device's local time after the change, to the minute
        const char *offset;
    } cases[] = {
        {{"--zone", "+02:00"}, "2030-01-02 05:04", "+02:00"},
        {{"--zone", "-03:30"}, "2030-01-01 23:34", "-03:30"},
        {{"--zone", "id:65"}, "2030-01-02 11:04", "+08:00"},
        {{"--no-ntp"}, "2030-01-02 03:04", "+00:00"},
        {{"--dst", "on"}, "2030-01-02 03:04", "+00:00"},
        {{"--legacy", "--zone", "+05:00", "--dst", "off"}, "2030-01-02 08:04", "+05:00"},
        {{"--legacy", "--dst", "off"}, "2030-01-02 03:04", "+00:00"},
    };
    for (const auto &c : cases) {
        const std::string what = c.change[0] + " " + (c.change.size() > 1 ? c.change[1] : "");
        ok_json({"time", "set", "--date", "2030-01-02 03:04:05", "--zone", "UTC"});
        std::vector<std::string> args = {"time", "set"};
        args.insert(args.end(), c.change.begin(), c.change.end());
        ok_json(args);
        auto t = ok_json({"time", "get"});
        EXPECT_EQ(t["date_time"].get<std::string>().substr(0, 16), c.shows) << what;
        EXPECT_EQ(t["zone"]["gmt_offset"], c.offset) << what;
        // The clock offset the device saved is still about that of the date
        // (2030-01-02 03:04:05 UTC less the host's time now): within a minute.
        const std::string config = lan.read(0, "mnt/startup-config");
        const auto at = config.find("clock offset ");
        ASSERT_NE(at, std::string::npos) << config;
        const long long saved = std::stoll(config.substr(at + 13));
        const long long want = 1893553445LL - static_cast<long long>(std::time(nullptr));
        EXPECT_LE(std::llabs(saved - want), 60) << what << ": " << config.substr(at, 40);
    }
}

TEST_F(VellctlOps, Snmp)
{
    ok_json({"snmp", "set", "--enable", "--ro-community", "public2"});
    auto s = ok_json({"snmp", "get"});
    EXPECT_EQ(s["enabled"], true);
    EXPECT_NE(std::find(s["ro_communities"].begin(), s["ro_communities"].end(), "public2"), s["ro_communities"].end())
        << s;
    ok_json({"snmp", "set", "--rw-view", "ops-view"});
    s = ok_json({"snmp", "get"});
    EXPECT_EQ(s["enabled"], true) << "the agent state stays when not given";
    ok_json({"snmp", "set", "--disable"});
    EXPECT_EQ(ok_json({"snmp", "get"})["enabled"], false);
}

TEST_F(VellctlOps, VlansPortsAndSurveillanceVlan)
{
    auto p = ok_json({"ports"});
    ASSERT_EQ(p["units"].size(), 1u);
    EXPECT_EQ(p["units"][0]["unit"], 255);
    EXPECT_GT(p["units"][0]["ports"].get<int>(), 0);

    ok_json({"vlan", "set", "100", "--name", "voice", "--tagged", "1-2", "--untagged", "3"});
    auto v = ok_json({"vlan", "get", "100"});
    EXPECT_EQ(v, (json{{"id", 100},
                       {"exists", true},
                       {"name", "voice"},
                       {"tagged", {{"type", "bitmap"}, {"ports", {1, 2}}}},
                       {"untagged", {{"type", "bitmap"}, {"ports", {3}}}}}));
    auto ids = ok_json({"vlan", "list"})["vlans"];
    EXPECT_NE(std::find(ids.begin(), ids.end(), 1), ids.end()) << ids;
    EXPECT_NE(std::find(ids.begin(), ids.end(), 100), ids.end()) << ids;
    auto r = run({"vlan", "get", "100"});
    EXPECT_EQ(r.out, who + ":\n  VLAN                100\n  name                voice\n  tagged ports        1-2\n"
                           "  untagged ports      3\n");

    ok_json({"asv", "set", "--vlan", "100", "--priority", "6", "--enable", "--ports", "1-2"});
    auto a = ok_json({"asv", "get"});
    EXPECT_EQ(a, (json{{"valid", true},
                       {"vlan", 100},
                       {"priority", 6},
                       {"enabled", true},
                       {"ports", {{"type", "bitmap"}, {"ports", {1, 2}}}}}));

    ok_json({"asv-mac", "add", "00:1a:2b:3c:4d:5e", "--name", "camera", "--sub-type", "2"});
    auto m = ok_json({"asv-mac", "list"});
    EXPECT_EQ(m["entries"], json::array({{{"mac", "00:1a:2b:3c:4d:5e"}, {"type", 1}, {"sub_type", 2}, {"name", "camera"}}}));
    r = run({"asv-mac", "add", "00:1a:2b:3c:4d:5e"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the MAC table refused the command"), std::string::npos) << r.err;
    ok_json({"asv-mac", "del", "00:1a:2b:3c:4d:5e"});
    EXPECT_EQ(ok_json({"asv-mac", "list"})["entries"], json::array());
}

TEST_F(VellctlOps, Restarts)
{
    auto j = ok_json({"reset", "--delay", "30"});
    EXPECT_EQ(j, (json{{"delay", 30}}));
    j = ok_json({"factory-reset", "--delay", "30"});
    EXPECT_EQ(j, (json{{"delay", 30}}));
    // The message says what the device's wait timer says, and promises
    // nothing of its own.
    auto r = run({"reboot"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, who + ": reboot now (the device's wait timer: 90 s)\n");
}

// How many times the device's daemon has come up.
size_t starts(const DeviceLan &lan)
{
    const std::string out = lan.output(0);
    size_t n = 0;
    for (size_t at = out.find("Recv thread runs\n"); at != std::string::npos; at = out.find("Recv thread runs\n", at + 1))
        n++;
    return n;
}

// --wait waits until the device answers again (the emulated restart is a
// re-exec of the daemon) and says how long that took.
TEST_F(VellctlOps, RestartWaitsUntilTheDeviceAnswersAgain)
{
    const std::string who_re = std::regex_replace(who, std::regex(R"([.()])"), R"(\$&)");
    struct {
        const char *cmd, *name, *said;
    } rows[] = {
        {"reboot", "reboot", " now \\(the device's wait timer: 90 s\\)"},
        {"reset", "reset", " now"},
        {"factory-reset", "factory reset", " now"},
    };
    for (const auto &row : rows) {
        const size_t before = starts(lan);
        auto r = run({row.cmd, "--wait"}, std::chrono::seconds(100));
        ASSERT_EQ(r.status, 0) << row.cmd << ": " << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(who_re + ": " + row.name + row.said + "\n" + who_re + ": " +
                                                           row.name + ": back after \\d+(\\.\\d+)? s\n")))
            << r.out;
        EXPECT_EQ(starts(lan), before + 1) << row.cmd << ": the daemon restarted once";
    }

    const size_t before = starts(lan);
    auto r = run({"reboot", "--wait", "--json"}, std::chrono::seconds(100));
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = json::parse(r.out);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["ok"], true);
    EXPECT_EQ(j[0]["result"]["delay"], 0);
    EXPECT_EQ(j[0]["result"]["wait_ms"], 90000);
    ASSERT_TRUE(j[0]["result"]["back_after_ms"].is_number_integer()) << j;
    EXPECT_GE(j[0]["result"]["back_after_ms"].get<int>(), 0);
    EXPECT_LE(j[0]["result"]["back_after_ms"].get<int>(), 90000);
    EXPECT_EQ(starts(lan), before + 1);
    // And the device it came back to takes requests as before.
    EXPECT_EQ(ok_json({"info"})["system_name"], "Ops-1");
}

// A refusal names its reason and its number, on every path.
TEST_F(VellctlOps, RefusedCommunityNamesTheReason)
{
    // The agent takes community names of at most 20 characters.
    const std::string name(25, 'c');
    auto r = run({"snmp", "set", "--ro-community", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vellctl: " + who + ": SNMP configure: the device refused the agent state or a community name "
                                         "(error 0)\n");
    r = run({"snmp", "set", "--ro-community", name, "--json"});
    EXPECT_EQ(r.status, 1);
    auto j = json::parse(r.out);
    EXPECT_EQ(j[0]["ret"], 1);
    EXPECT_EQ(j[0]["error"],
              (json{{"code", 0}, {"text", "the device refused the agent state or a community name (error 0)"}}));
}

// The same with parts of the emulated firmware failing: a read the device
// cannot do, and a restart it cannot carry out (it answers at once, then
// again with the failure).
class VellctlFailingFirmware : public ::testing::Test {
protected:
    struct failing {
        failing() { setenv("VELLD_FW_FAIL", "sal_snmp_enable_get,sal_sys_reboot", 1); }
    } fail_;
    DeviceLan lan{{"system_name = Ops-1\nip = 198.18.1.1\nuser = admin\npassword = Adm1n-pw\n"}};
    const std::string who = "02:00:c6:12:01:01 (198.18.1.1)";

    void SetUp() override { unsetenv("VELLD_FW_FAIL"); }
};

TEST_F(VellctlFailingFirmware, RefusalsNameTheirReason)
{
    struct {
        std::vector<std::string> cmd;
        int status;
        std::string err;
    } rows[] = {
        {{"snmp", "get"}, 1, "SNMP get: the SNMP settings cannot be read (code 1)"},
        {{"reboot", "--wait"}, 1, "reboot: the device could not schedule or start the restart (error 0)"},
    };
    for (const auto &row : rows) {
        auto a = row.cmd;
        a.insert(a.begin(), {"--device", "198.18.1.1"});
        auto r = lan.vellctl(a, kCreds, std::chrono::seconds(100));
        EXPECT_EQ(r.status, row.status) << row.cmd[0] << ": " << r.out << r.err;
        EXPECT_EQ(r.err, "vellctl: " + who + ": " + row.err + "\n") << row.cmd[0];
    }
}

// A TFTP server (in.tftpd) in the client namespace, serving and taking files
// in dir; gone with the object, its directory too.
class Tftpd {
public:
    Tftpd(const std::string &ns, const std::filesystem::path &dir) : dir_(dir)
    {
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::all);
        pid_ = start_tftpd(ns, "198.18.1.2", dir.string(), dir.string() + ".log");
    }
    ~Tftpd()
    {
        stop_tftpd(pid_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        std::filesystem::remove(dir_.string() + ".log", ec);
    }
    bool running() const { return pid_ > 0; }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

TEST_F(VellctlOps, TransfersShowTheirProgress)
{
    const auto dir = std::filesystem::temp_directory_path() / ("vellctl-tftp-" + std::to_string(getpid()));
    Tftpd server(lan.client_ns(), dir);
    ASSERT_TRUE(server.running()) << "in.tftpd could not be unpacked or started";

    auto r = run({"backup", "--server", "198.18.1.2", "--file", "backup.cfg", "--interval", "0.2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "backup.cfg"));
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), who + ": configuration backup done\n");

    // A firmware image of 2 MB: long enough to be seen downloading.
    {
        std::ofstream img(dir / "image.bin", std::ios::binary);
        for (int i = 0; i < 2 * 1024 * 1024; i++)
            img.put(static_cast<char>(i * 7));
    }
    r = run({"upgrade", "--server", "198.18.1.2", "--file", "image.bin", "--interval", "0.2"}, std::chrono::seconds(60));
    ASSERT_EQ(r.status, 0) << r.err;
    // One line per state, in order, ending with done, then the result.
    std::vector<std::string> states;
    const std::regex state_line(R"(\[\d+:\d\d\] (\w+)\n)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), state_line);
         it != std::sregex_iterator(); ++it)
        states.push_back((*it)[1]);
    const std::vector<std::string> order = {"starting", "downloading", "installing", "done"};
    ASSERT_FALSE(states.empty()) << r.out;
    EXPECT_EQ(states.back(), "done") << r.out;
    size_t at = 0;
    for (const auto &s : states) {
        while (at < order.size() && order[at] != s)
            at++;
        EXPECT_LT(at, order.size()) << "state out of order: " << s << "\n" << r.out;
    }
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), who + ": firmware upgrade done; the device restarts\n");
    // The restore goes to the device once it is back (a slower processor
    // takes longer to come up again than the reply time-out).
    for (int i = 0; i < 500 && count_of(lan.output(0), "Recv thread runs\n") < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(count_of(lan.output(0), "Recv thread runs\n"), 2u) << lan.output(0);

    r = run({"restore", "--server", "198.18.1.2", "--file", "missing.cfg", "--interval", "0.2", "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto j = json::parse(r.out);
    EXPECT_EQ(j[0]["error"]["text"], "transfer failed: tftp transmit failed (code 1)");
    EXPECT_EQ(j[0]["result"]["states"].back(), "failed");
}

// Credentials that stop passing while a transfer runs (the password changed
// meanwhile) end the wait with the reason, not with a time-out.
TEST_F(VellctlOps, TransferStatusRefusedMidwayNamesTheReason)
{
    // No server at that address: the device's client keeps trying for a while.
    bool changed = false;
    auto r = lan.vellctl({"--device", "198.18.1.1", "upgrade", "--server", "198.18.1.77", "--file", "image.bin",
                          "--interval", "0.5", "--transfer-timeout", "60"},
                         kCreds, std::chrono::seconds(70), [&](pid_t) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(300));
                             auto p = lan.vellctl({"--device", "198.18.1.1", "passwd"},
                                                  {"VELLCTL_USER=admin", "VELLCTL_PASSWORD=Adm1n-pw",
                                                   "VELLCTL_NEW_PASSWORD=N3w-secret"});
                             changed = p.status == 0;
                         });
    ASSERT_TRUE(changed) << "the password change did not go through";
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.err.find("vellctl: " + who + ": firmware upgrade: authentication failed for user admin (code 2)\n"),
              std::string::npos)
        << r.err;
}

} // namespace
