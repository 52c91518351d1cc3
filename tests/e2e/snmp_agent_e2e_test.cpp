// The emulated switch's SNMP agent (net-snmp's snmpd, run by velld in the
// device's namespace) from the management side: snmpget, snmpwalk and
// snmpset in the client namespace, vellctl to change the device.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testlan_snmpd.h"
#include "vellctl_lan.h"

namespace {

const std::vector<std::string> kCreds = {"VELLCTL_USER=admin", "VELLCTL_PASSWORD=Adm1n-pw"};
const char *const kDevice = "198.18.1.1";

constexpr const char *kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char *kSysObjectId = ".1.3.6.1.2.1.1.2.0";
constexpr const char *kSysUpTime = ".1.3.6.1.2.1.1.3.0";
constexpr const char *kSysContact = ".1.3.6.1.2.1.1.4.0";
constexpr const char *kSysName = ".1.3.6.1.2.1.1.5.0";
constexpr const char *kSysLocation = ".1.3.6.1.2.1.1.6.0";

const std::string kProfile = "system_name = Agent-1\nmodel = VS-2420\nfirmware = 2.1.0\nhardware = B2\n"
                             "ip = 198.18.1.1\nuser = admin\npassword = Adm1n-pw\nsnmp_agent = 1\n";

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string proc_field(pid_t pid, const std::string &key)
{
    std::istringstream lines(slurp("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + ":", 0) == 0) {
            const auto v = line.find_first_not_of(" \t", key.size() + 1);
            return v == std::string::npos ? "" : line.substr(v);
        }
    return "";
}

std::string comm_of(pid_t pid)
{
    std::string c = slurp("/proc/" + std::to_string(pid) + "/comm");
    if (!c.empty() && c.back() == '\n')
        c.pop_back();
    return c;
}

bool gone(pid_t pid)
{
    return kill(pid, 0) != 0 || proc_field(pid, "State").rfind("Z", 0) == 0;
}

class SnmpAgent : public ::testing::Test {
protected:
    explicit SnmpAgent(const std::string &profile = kProfile) : lan({profile}) {}

    void TearDown() override
    {
        // Nothing of the device may outlive it: whatever is still in its
        // namespace once velld is stopped is a fault, and is ended here.
        lan.stop(0);
        for (pid_t pid : netns_pids(lan.dev(0).ns)) {
            ADD_FAILURE() << "left in the device namespace: " << pid << " " << comm_of(pid);
            kill(pid, SIGKILL);
        }
    }

    vellctl_result vellctl(std::vector<std::string> a)
    {
        a.insert(a.begin(), {"--device", kDevice});
        return lan.vellctl(a, kCreds);
    }

    void ok(const std::vector<std::string> &a)
    {
        auto r = vellctl(a);
        ASSERT_EQ(r.status, 0) << a[0] << ": " << r.out << r.err;
    }

    // One request, one second to answer, no retry: "OID = TYPE: value" or
    // the tool's complaint.
    std::string get(const std::string &community, const char *oid, const char *version = "2c")
    {
        auto r = snmp_tool(lan.client_ns(), {"snmpget", std::string("-v") + version, "-c", community, "-On", "-t",
                                             "1", "-r", "0", kDevice, oid});
        return trim(r.out);
    }

    std::string set(const std::string &community, const char *oid, const std::string &value)
    {
        auto r = snmp_tool(lan.client_ns(), {"snmpset", "-v2c", "-c", community, "-On", "-t", "1", "-r", "0",
                                             kDevice, oid, "s", value});
        return trim(r.out);
    }

    // Asks until the answer is the one wanted, for at most ten seconds; the
    // last answer.
    std::string await(const std::string &community, const char *oid, const std::string &want)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            got = get(community, oid);
            if (got == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return got;
    }

    static std::string name_is(const char *oid, const std::string &text)
    {
        return std::string(oid) + " = STRING: \"" + text + "\"";
    }

    static std::string trim(std::string s)
    {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        return s;
    }

    // The processes of the device's namespace other than velld.
    std::vector<pid_t> agents()
    {
        std::vector<pid_t> out;
        for (pid_t pid : netns_pids(lan.dev(0).ns))
            if (pid != lan.dev(0).pid && !gone(pid))
                out.push_back(pid);
        return out;
    }

    // Whether anything in the device's namespace has UDP port 161 open.
    bool port_open()
    {
        const std::string udp = slurp("/proc/" + std::to_string(lan.dev(0).pid) + "/net/udp");
        return udp.find(":00A1 ") != std::string::npos;
    }

    std::string journal() { return lan.read(0, "var/log/firmware.log"); }

    // Starts velld again and waits until its receive thread runs.
    void restart()
    {
        const auto starts = [&] {
            const std::string out = lan.output(0);
            size_t n = 0;
            for (auto at = out.find("Recv thread runs\n"); at != std::string::npos; at = out.find("Recv thread runs\n", at + 1))
                n++;
            return n;
        };
        const size_t before = starts();
        lan.start(0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (starts() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GT(starts(), before) << lan.output(0);
    }

    DeviceLan lan;
};

// What snmpget and snmpset say when nothing answers.
const std::string kTimeout = "Timeout: No Response from 198.18.1.1.";
const std::string kSetTimeout = "Timeout: No Response from 198.18.1.1";

TEST_F(SnmpAgent, FactoryCommunityReadsTheSystemGroup)
{
    ASSERT_EQ(await("public", kSysName, name_is(kSysName, "Agent-1")), name_is(kSysName, "Agent-1")) << lan.read(0, "var/log/snmpd.log");
    EXPECT_EQ(get("public", kSysDescr), name_is(kSysDescr, "VS-2420 managed switch, firmware 2.1.0, hardware B2"));
    EXPECT_EQ(get("public", kSysObjectId), std::string(kSysObjectId) + " = OID: .1.3.6.1.4.1.8072.3.2.10");
    EXPECT_EQ(get("public", kSysUpTime).rfind(std::string(kSysUpTime) + " = Timeticks: (", 0), 0u);
    EXPECT_EQ(get("private", kSysName, "1"), name_is(kSysName, "Agent-1")); // SNMPv1 too

    // A walk of the system group with the factory read-only community.
    auto walk = snmp_tool(lan.client_ns(), {"snmpwalk", "-v2c", "-c", "public", "-On", "-t", "1", "-r", "0", kDevice,
                                            ".1.3.6.1.2.1.1"});
    EXPECT_EQ(walk.status, 0) << walk.out;
    EXPECT_NE(walk.out.find(name_is(kSysName, "Agent-1") + "\n"), std::string::npos) << walk.out;
    EXPECT_NE(walk.out.find(".1.3.6.1.2.1.1.7.0 = INTEGER: 2\n"), std::string::npos) << walk.out;

    // One agent, velld's child, on UDP 161, its communities in a 0600 file
    // and none on its command line.
    auto pids = agents();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(comm_of(pids[0]), "snmpd");
    EXPECT_EQ(proc_field(pids[0], "PPid"), std::to_string(lan.dev(0).pid));
    EXPECT_TRUE(port_open());
    std::string cmdline = slurp("/proc/" + std::to_string(pids[0]) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_EQ(cmdline.find("public"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("private"), std::string::npos) << cmdline;
    struct stat conf{}, dir{};
    ASSERT_EQ(stat((lan.dev(0).root / "etc/snmp/snmpd.conf").c_str(), &conf), 0);
    ASSERT_EQ(stat((lan.dev(0).root / "etc/snmp").c_str(), &dir), 0);
    EXPECT_EQ(conf.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    EXPECT_NE(lan.read(0, "etc/snmp/snmpd.conf").find("com2sec private default private\n"), std::string::npos);
    EXPECT_NE(journal().find("fw_snmpd_start pid " + std::to_string(pids[0]) + "\n"), std::string::npos) << journal();
}

// Communities set with vellctl: the new ones answer with their access, the
// replaced ones no longer answer at all.
TEST_F(SnmpAgent, CommunitiesFollowTheDevice)
{
    ASSERT_EQ(await("public", kSysName, name_is(kSysName, "Agent-1")), name_is(kSysName, "Agent-1"));
    const std::string no_access = "Error in packet.\nReason: noAccess\nFailed object: " + std::string(kSysContact);
    EXPECT_EQ(set("public", kSysContact, "ops"), no_access);
    EXPECT_EQ(set("private", kSysContact, "ops"), name_is(kSysContact, "ops"));

    ok({"snmp", "set", "--ro-community", "ro-Ab3", "--rw-community", "rw-Xy9"});
    ASSERT_EQ(await("ro-Ab3", kSysName, name_is(kSysName, "Agent-1")), name_is(kSysName, "Agent-1")) << lan.read(0, "etc/snmp/snmpd.conf");
    struct Case {
        const char *community;
        bool reads, sets;
    } cases[] = {
        {"ro-Ab3", true, false},
        {"rw-Xy9", true, true},
        {"public", false, false},
        {"private", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(get(c.community, kSysName), c.reads ? name_is(kSysName, "Agent-1") : kTimeout) << c.community;
        const std::string value = std::string("by-") + c.community;
        const std::string refused = "Error in packet.\nReason: noAccess\nFailed object: " + std::string(kSysLocation);
        EXPECT_EQ(set(c.community, kSysLocation, value),
                  c.sets ? name_is(kSysLocation, value) : c.reads ? refused : kSetTimeout)
            << c.community;
    }
    EXPECT_EQ(get("ro-Ab3", kSysLocation), name_is(kSysLocation, "by-rw-Xy9"));
    EXPECT_NE(journal().find("fw_snmpd_reload pid "), std::string::npos) << journal();

    // The system name is the device's: the agent refuses to change it, and
    // the device keeps its own.
    EXPECT_EQ(set("rw-Xy9", kSysName, "Rogue"),
              "Error in packet.\nReason: notWritable (That object does not support modification)\nFailed object: " +
                  std::string(kSysName));
    EXPECT_EQ(get("rw-Xy9", kSysName), name_is(kSysName, "Agent-1"));

    // A device view becomes an agent view of the subtree its name stands for.
    ok({"snmp", "set", "--ro-view", "system", "--rw-view", "1.3.6.1.2.1.2"});
    const std::string conf = lan.read(0, "etc/snmp/snmpd.conf");
    EXPECT_NE(conf.find("view system included .1.3.6.1.2.1.1\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("view 1.3.6.1.2.1.2 included .1.3.6.1.2.1.2\n"), std::string::npos) << conf;
    EXPECT_EQ(get("ro-Ab3", kSysName), name_is(kSysName, "Agent-1"));
}

TEST_F(SnmpAgent, RenamedDeviceShowsItsNewSysName)
{
    ASSERT_EQ(await("public", kSysName, name_is(kSysName, "Agent-1")), name_is(kSysName, "Agent-1"));
    const pid_t agent = agents().at(0);
    ok({"set", "name", "Core-7"});
    EXPECT_EQ(await("public", kSysName, name_is(kSysName, "Core-7")), name_is(kSysName, "Core-7"));
    EXPECT_EQ(agents(), std::vector<pid_t>{agent}); // reloaded, not restarted
}

TEST_F(SnmpAgent, OffClosesThePort)
{
    ASSERT_EQ(await("public", kSysName, name_is(kSysName, "Agent-1")), name_is(kSysName, "Agent-1"));
    ok({"snmp", "set", "--disable"});
    EXPECT_TRUE(agents().empty());
    EXPECT_FALSE(port_open());
    EXPECT_EQ(get("public", kSysName), kTimeout);
    EXPECT_NE(journal().find("fw_snmpd_stop pid "), std::string::npos);

    // Off stays off across a restart of velld; on brings the agent back.
    lan.stop(0);
    restart();
    EXPECT_TRUE(agents().empty());
    ok({"snmp", "set", "--enable"});
    EXPECT_EQ(await("public", kSysName, name_is(kSysName, "Agent-1")), name_is(kSysName, "Agent-1"));
    EXPECT_EQ(agents().size(), 1u);
}

// A reboot (velld re-executes itself), SIGKILL of velld, a start with an
// agent left over: each time one agent with the device's settings.
TEST_F(SnmpAgent, RestartsKeepItAll)
{
    ASSERT_EQ(await("public", kSysName, name_is(kSysName, "Agent-1")), name_is(kSysName, "Agent-1"));
    ok({"snmp", "set", "--rw-community", "rw-Keep"});
    ok({"set", "name", "Kept-2"});
    ASSERT_EQ(await("rw-Keep", kSysName, name_is(kSysName, "Kept-2")), name_is(kSysName, "Kept-2"));
    // What the agent keeps of its own: sysLocation, set through it.
    ASSERT_EQ(set("rw-Keep", kSysLocation, "rack-4"), name_is(kSysLocation, "rack-4"));
    const auto check_settings = [&](const char *when) {
        EXPECT_EQ(await("rw-Keep", kSysName, name_is(kSysName, "Kept-2")), name_is(kSysName, "Kept-2")) << when;
        EXPECT_EQ(get("public", kSysName), name_is(kSysName, "Kept-2")) << when;
        EXPECT_EQ(get("private", kSysName), kTimeout) << when;
        EXPECT_EQ(agents().size(), 1u) << when;
        EXPECT_EQ(get("public", kSysLocation), name_is(kSysLocation, "rack-4")) << when;
    };

    const pid_t before = agents().at(0);
    ok({"reboot", "--wait"});
    // The old agent went with the old image, a new one came with the new.
    EXPECT_TRUE(gone(before));
    check_settings("after a reboot");

    // SIGKILL: velld cannot stop its agent, the kernel does.
    const pid_t orphan = agents().at(0);
    kill(lan.dev(0).pid, SIGKILL);
    for (int i = 0; i < 100 && !gone(orphan); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(gone(orphan));
    lan.stop(0); // reaps the killed velld
    EXPECT_TRUE(netns_pids(lan.dev(0).ns).empty());
    restart();
    check_settings("after SIGKILL");

    // The agent as velld runs it, to leave one over below.
    std::vector<std::string> agent_argv = {"setsid", "-f", "ip", "netns", "exec", lan.dev(0).ns, "env", "-i"};
    for (const char *what : {"environ", "cmdline"}) {
        const std::string all = slurp("/proc/" + std::to_string(agents().at(0)) + "/" + what);
        for (size_t at = 0; at < all.size();) {
            const size_t end = all.find('\0', at);
            agent_argv.push_back(all.substr(at, end - at));
            at = end == std::string::npos ? all.size() : end + 1;
        }
    }
    // The agent cut its last argument, the list of modules, at its commas.
    const auto modules = std::find(agent_argv.begin(), agent_argv.end(), "-I");
    ASSERT_NE(modules, agent_argv.end());
    std::string list;
    for (auto it = modules + 1; it != agent_argv.end(); ++it)
        list += (list.empty() ? "" : ",") + *it;
    agent_argv.erase(modules + 1, agent_argv.end());
    agent_argv.push_back(list);

    // SIGTERM stops the agent before velld is gone.
    lan.stop(0);
    EXPECT_TRUE(netns_pids(lan.dev(0).ns).empty());

    // An agent left over (as one that outlived a velld would be): the next
    // start stops it and runs its own.
    const pid_t spawner = fork();
    if (spawner == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> av;
        for (auto &a : agent_argv)
            av.push_back(a.data());
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    int spawned = 0;
    ASSERT_EQ(waitpid(spawner, &spawned, 0), spawner);
    ASSERT_TRUE(WIFEXITED(spawned) && WEXITSTATUS(spawned) == 0);
    pid_t leftover = -1;
    for (int i = 0; i < 100 && leftover < 0; i++) {
        for (pid_t pid : netns_pids(lan.dev(0).ns))
            if (comm_of(pid) == "snmpd")
                leftover = pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(leftover, 0) << testing::PrintToString(agent_argv) << lan.read(0, "var/log/snmpd.log");
    ASSERT_EQ(await("rw-Keep", kSysName, name_is(kSysName, "Kept-2")), name_is(kSysName, "Kept-2"));
    lan.write(0, "var/run/snmpd.pid", std::to_string(leftover) + "\n");
    restart();
    for (int i = 0; i < 100 && !gone(leftover); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(gone(leftover));
    EXPECT_NE(journal().find("fw_snmpd_stop leftover pid " + std::to_string(leftover) + "\n"), std::string::npos)
        << journal() << lan.output(0);
    check_settings("after a start with an agent left over");
    EXPECT_EQ(proc_field(agents().at(0), "PPid"), std::to_string(lan.dev(0).pid));
}

// Without the profile key the device runs no agent, as before.
class SnmpAgentOff : public SnmpAgent {
protected:
    SnmpAgentOff() : SnmpAgent("ip = 198.18.1.1\nuser = admin\npassword = Adm1n-pw\n") {}
};

TEST_F(SnmpAgentOff, ProfileWithoutTheKeyRunsNone)
{
    ok({"snmp", "set", "--enable", "--ro-community", "ro-None"});
    ok({"set", "name", "Quiet-1"});
    EXPECT_TRUE(agents().empty());
    EXPECT_FALSE(port_open());
    EXPECT_EQ(get("ro-None", kSysName), kTimeout);
    EXPECT_FALSE(std::filesystem::exists(lan.dev(0).root / "etc/snmp"));
    EXPECT_EQ(journal().find("fw_snmpd"), std::string::npos);
}

} // namespace
