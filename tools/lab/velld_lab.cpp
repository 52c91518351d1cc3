// velld-lab: a lab of emulated switches. Each device runs a real velld in a
// network namespace of its own, with its own device root and profile; the
// devices of one subnet share a Linux bridge, and a management namespace has
// one address on every subnet. Everything the lab makes is written to its
// journal before it is made, so `down` removes it even after a crash.
// Each device also has a PID namespace of its own, whose PID 1 stays in the
// initial network namespace, and its IPv4 settings take effect
// (apply_network = 1); with --dhcp a dnsmasq in the management namespace
// leases addresses on the subnets the ranges name.
//
//   velld-lab up --devices N [--subnets K] [--profile FILE] [--topology FILE]
//                [--velld PATH] [--timer SECONDS] [--dhcp START,END]... [--tftp DIR]
//                [--name LAB]
//   velld-lab sweep|status [--timeout SECONDS] [--name LAB]
//   velld-lab inspect [--format table|json|csv] [--name LAB]
//   velld-lab exec [NODE] -- CMD...
//   velld-lab capture [NODE[:PORT]] [-w FILE] [--count N] [--duration S]
//   velld-lab graph [--format dot|svg|mermaid|html] [-o FILE] [--name LAB]
//   velld-lab impair LINK [--direction out|in|both] [--delay MS] [--jitter MS] [--loss PCT]
//                [--rate KBIT] [--corrupt PCT]
//   velld-lab impair show [--format table|json] | impair reset [LINK]   (lab_impair.cpp)
//   velld-lab down [--name LAB]
//
// A YAML topology file (switches, hosts and links) is brought up by
// lab_cmd_up_topology.cpp; the other lab_*.cpp files hold the commands and
// services beyond the flat lab's.
//
// Exit status: 0 success; 1 failure (or, for sweep and status, a device that
// does not answer); 2 bad usage.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fw_keyvals.h"
#include "lab_cmds.h"
#include "lab_container.h"
#include "lab_discover.h"
#include "lab_export.h"
#include "lab_net.h"
#include "lab_graph.h"
#include "lab_impair.h"
#include "testlan.h"
#include "testlan_pidns.h"
#include "vell_client.h"

namespace fs = std::filesystem;
namespace vc = vell_client;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// plan numbers the devices of a subnet from .1, so 250 is also the highest host part it hands out.
// This keeps devices clear of the management address, .254; raising it past 253 would make the two
// collide.
constexpr int kMaxPerSubnet = 250;
// With k at most 255, subnet_prefix stays inside 198.18.x. Both the command line and plan check
// this limit, because a JSON topology can set its own subnet count.
constexpr int kMaxSubnets = 256;

// One switch of a flat lab. plan fills the subnet, the addresses and the identity, cmd_up adds ns,
// root and pid, and load_lab restores the record from lab.json for the later commands.
struct device {
    int index = 0; // 0-based
    int subnet = 0;
    std::string ns;
    std::string ip;
    std::string mac;
    std::string root;
    std::string system_name;
    std::string model;
    std::string serial;
    // Written out as device.conf by cmd_up but not saved in lab.json, so it is empty in a lab that
    // came from load_lab.
    std::map<std::string, std::string> profile; // device.conf keys
    // Stays -1 until the device is started; alive() reports values of zero or less as not running.
    pid_t pid = -1;
};

// What the commands share about one lab. The paths derive from dir and the namespace names from
// name, so both must be set before the member functions are used.
struct lab {
    std::string name;
    fs::path dir;
    int subnets = 1;
    std::vector<device> devices;
    std::string mgmt; // a topology lab's management station
    std::vector<std::string> dhcp; // "START,END" ranges
    std::string runtime = "netns";

    std::string hub_ns() const { return "vlab-" + name + "-hub"; }
    // In a topology lab mgmt already holds the full namespace name and is returned unchanged. A
    // flat lab leaves it empty and gets a name built from the lab's own.
    std::string mgmt_ns() const { return mgmt.empty() ? "vlab-" + name + "-mgmt" : mgmt; }
    fs::path journal() const { return dir / "journal"; }
    fs::path state() const { return dir / "lab.json"; }
};

// Returns the first three octets with the dot that follows, so callers just append a host part: k
// = 5 gives "198.18.5." and k = 256 would give "198.19.0.". The closing dot also keeps prefix
// comparisons exact, as "198.18.1." does not match 198.18.10.7.
std::string subnet_prefix(int k)
{
    // 198.18.0.0/15 holds 512 /24 subnets.
    return "198." + std::to_string(18 + k / 256) + "." + std::to_string(k % 256) + ".";
}

// The host part 254 lies above the last device address (.250) and above the last address a DHCP
// range may hold (.253).
std::string mgmt_ip(int k)
{
    return subnet_prefix(k) + "254";
}

// The parent directory of the labs. A variable that is set but empty counts as unset, so the lab
// paths never become relative to the current directory by accident.
fs::path lab_base()
{
    const char *d = std::getenv("VELLD_LAB_DIR");
    return (d && *d) ? fs::path(d) : fs::path("/run/velld-lab");
}

// Runs a program (argv form, no shell); its exit status. Output is dropped
// unless verbose.
int run(const std::vector<std::string> &argv, bool quiet = true)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The redirection happens in the child, so the parent's own output is untouched.
        if (quiet) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // Reached past this call only when the program could not be started. _exit leaves without
        // flushing the stdio buffers copied from the parent, which would otherwise print pending
        // text twice; 127 is the shell's status for a command not found.
        lab_execvp(argv);
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait before the child ends. Without the retry, status would still
    // be 0 and the command would pass for a success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status and is reported as -1, which callers treat as
    // a failure like any other nonzero result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For setup steps the lab cannot do without. The exception leaves cmd_up half way, and main then
// runs cmd_down on whatever the journal lists.
void must(const std::vector<std::string> &argv)
{
    if (run(argv) != 0) {
        std::string cmd;
        for (const auto &a : argv)
            cmd += (cmd.empty() ? "" : " ") + a;
        throw std::runtime_error("failed: " + cmd);
    }
}

// The journal: one line per object, written before the object is made.
void record(const lab &l, const std::string &what)
{
    // The file is opened in append mode and closed again for each entry, so entries keep their
    // order and reach the kernel before the caller goes on; a crash of this process afterwards
    // does not lose them. The lab's directory must already exist.
    std::ofstream out(l.journal(), std::ios::app);
    out << what << "\n";
    out.flush();
}

// Uses the running binary's real location, so helpers built beside it are found whatever the
// current directory is. If the link cannot be read, the current directory stands in.
fs::path self_dir()
{
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : p.parent_path();
}

// A path given by the user wins and is not checked here, so a wrong one shows up when it is run.
// Otherwise the order is beside this binary, ../sbin, then /usr/sbin, and finally the bare name.
std::string find_program(const std::string &name, const std::string &given)
{
    if (!given.empty())
        return given;
    for (const fs::path &p : {self_dir() / name, self_dir() / ".." / "sbin" / name, fs::path("/usr/sbin") / name})
        if (access(p.c_str(), X_OK) == 0)
            return fs::absolute(p).lexically_normal();
    return name;
}

// The device number is carried across the last three bytes: index 0 gives 02:00:c6:12:00:01 and
// index 255 gives 02:00:c6:12:01:00. Addresses must be unique over the whole lab, not just per
// subnet, because discovery results are keyed by MAC.
std::string mac_text(int index)
{
    // Locally administered, from the range 02:00:c6:12:00:01 upwards.
    const unsigned n = 0x120000u + static_cast<unsigned>(index) + 1;
    char buf[18];
    std::snprintf(buf, sizeof(buf), "02:00:c6:%02x:%02x:%02x", (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
    return buf;
}

// A device profile given to the lab, read as the emulated firmware reads
// device.conf.
std::map<std::string, std::string> read_profile(const std::string &path)
{
    // No path means no profile: plan then fills in its defaults.
    if (path.empty())
        return {};
    // Opened once just to test it, so that a mistyped path stops the command with a message naming
    // the file.
    if (!std::ifstream(path))
        throw std::runtime_error("cannot read profile " + path);
    return fw_read_keyvals(path);
}

// cmd_up writes each profile entry as one "key = value" line, so a newline inside a value would
// add a line of its own to device.conf. The loop variable is unsigned so that bytes from 0x80 up,
// as in UTF-8 names, pass; as negative chars they would fall below 0x20. An empty string passes.
bool valid_value(const std::string &v)
{
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F || c == '#')
            return false;
    return true;
}

// The state file that load_lab reads back; the two must agree on the key names. There is no
// mgmt_ns key here, and its absence is what makes load_lab treat the lab as a flat one.
json to_json(const lab &l)
{
    json j;
    j["name"] = l.name;
    j["subnets"] = l.subnets;
    j["dhcp"] = l.dhcp;
    j["runtime"] = l.runtime;
    for (const auto &d : l.devices)
        j["devices"].push_back({{"ns", d.ns},
                                {"subnet", d.subnet},
                                {"ip", d.ip},
                                {"mac", d.mac},
                                {"root", d.root},
                                {"system_name", d.system_name},
                                {"model", d.model},
                                {"serial", d.serial},
                                {"pid", d.pid}});
    return j;
}

lab load_lab(const std::string &name)
{
    lab l;
    l.name = name;
    l.dir = lab_base() / name;
    // cmd_up writes this file after its devices are started. A lab that stopped half way can
    // therefore have a journal, which cmd_down works from, and still count as not up here.
    std::ifstream in(l.state());
    if (!in)
        throw std::runtime_error("no lab named " + name + " is up (" + l.state().string() + ")");
    json j = json::parse(in);
    l.subnets = j.at("subnets").get<int>();
    // The key marks a lab with a management station of its own. An empty value has to be refused,
    // because mgmt_ns() would take it for a flat lab and return the name of a namespace that this
    // lab does not have.
    if (j.contains("mgmt_ns")) {
        l.mgmt = j.at("mgmt_ns").get<std::string>();
        if (l.mgmt.empty())
            throw std::runtime_error("lab " + name + " has no management station");
    }
    if (j.contains("dhcp"))
        l.dhcp = j.at("dhcp").get<std::vector<std::string>>();
    int i = 0;
    for (const auto &e : j.at("devices")) {
        device d;
        // The index is not stored. It follows from the position in the array, which to_json writes
        // in device order, so numbering matches the original lab.
        d.index = i++;
        d.ns = e.at("ns").get<std::string>();
        d.subnet = e.at("subnet").get<int>();
        d.ip = e.at("ip").get<std::string>();
        d.mac = e.at("mac").get<std::string>();
        d.root = e.at("root").get<std::string>();
        d.system_name = e.at("system_name").get<std::string>();
        d.model = e.at("model").get<std::string>();
        d.serial = e.at("serial").get<std::string>();
        d.pid = e.at("pid").get<int>();
        l.devices.push_back(d);
    }
    return l;
}

// Declared ahead of its definition because cmd_up polls it to learn when the devices are ready.
std::map<std::string, lab_answer> discover(const lab &l, std::chrono::milliseconds timeout, double *last_ms);

// ---------------------------------------------------------------------------
// up

struct up_options {
    // Zero means the option was not given, which main uses to tell a flat lab from a topology
    // file.
    int devices = 0;
    int subnets = 1;
    std::string profile;
    std::string topology;
    std::string velld;
    int timer = 30;
    std::string tftp;
    std::vector<std::string> dhcp; // address ranges, "START,END" or "START-END"
    std::string runtime = "netns";  // or podman, docker: each device a container
    std::string image;              // containers: the image (default velld:VERSION)
};

// The devices of a lab: from the topology file, or N alike devices.
std::vector<device> plan(const up_options &o, int &subnets)
{
    // Works in two passes: collect devices with a subnet and a raw profile, then check them and
    // derive addresses and defaults. Nothing is created on the system, so cmd_export can use the
    // same plan. subnets is both input and result, since a JSON topology may replace the count
    // from the command line.
    std::vector<device> devs;
    const auto base = read_profile(o.profile);
    if (!o.topology.empty()) {
        std::ifstream in(o.topology);
        if (!in)
            throw std::runtime_error("cannot read topology " + o.topology);
        json t = json::parse(in);
        subnets = t.value("subnets", subnets);
        for (const auto &e : t.at("devices")) {
            device d;
            // Devices without a subnet are dealt out in turn: with 3 subnets the first four
            // entries get 0, 1, 2, 0. The count from the file is not checked until below, so max
            // keeps a zero from becoming a division by zero.
            d.subnet = e.value("subnet", static_cast<int>(devs.size()) % std::max(subnets, 1));
            // A profile named by the entry replaces the common one as a whole; the two are not
            // merged. The single keys that follow then override either.
            d.profile = e.contains("profile") ? read_profile(e.at("profile").get<std::string>()) : base;
            // Profile values are text, so other JSON types are stored as their JSON spelling:
            // "ports": 24 becomes the string 24.
            for (const char *key : {"system_name", "model", "serial", "firmware", "hardware", "ports", "user",
                                    "password"})
                if (e.contains(key))
                    d.profile[key] = e.at(key).is_string() ? e.at(key).get<std::string>() : e.at(key).dump();
            devs.push_back(d);
        }
    } else {
        for (int i = 0; i < o.devices; i++) {
            device d;
            // Relies on subnets being at least 1, which the range check on the command-line option
            // ensures for labs made from a device count.
            d.subnet = i % subnets;
            d.profile = base;
            devs.push_back(d);
        }
    }
    if (subnets < 1 || subnets > kMaxSubnets)
        throw std::runtime_error("subnets must be 1 to " + std::to_string(kMaxSubnets));
    if (devs.empty())
        throw std::runtime_error("a lab needs at least one device (--devices N or --topology FILE)");
    std::vector<int> per(static_cast<size_t>(subnets), 0);
    for (size_t i = 0; i < devs.size(); i++) {
        device &d = devs[i];
        // Must come before the counter below, which uses the subnet as an index into per.
        if (d.subnet < 0 || d.subnet >= subnets)
            throw std::runtime_error("device " + std::to_string(i + 1) + ": subnet out of range");
        if (++per[static_cast<size_t>(d.subnet)] > kMaxPerSubnet)
            throw std::runtime_error("more than " + std::to_string(kMaxPerSubnet) + " devices in one subnet");
        d.index = static_cast<int>(i);
        d.ip = subnet_prefix(d.subnet) + std::to_string(per[static_cast<size_t>(d.subnet)]);
        d.mac = mac_text(d.index);
        char serial[24];
        std::snprintf(serial, sizeof(serial), "VL%06d", d.index + 1);
        // try_emplace leaves a value from the profile alone, so these are defaults. A system_name
        // or serial in the common profile is therefore shared by the devices that use it; without
        // one, the first device is sw-1 with serial VL000001.
        d.profile.try_emplace("system_name", "sw-" + std::to_string(d.index + 1));
        d.profile.try_emplace("serial", serial);
        // Assigned outright, unlike the defaults around it: the address must match the one cmd_up
        // puts on eth0 and the subnet the device is wired to, so a profile cannot choose it.
        d.profile["ip"] = d.ip;
        d.profile["netmask"] = "255.255.255.0";
        d.profile.try_emplace("apply_network", "1");
        d.profile.try_emplace("model", "VS-2010");
        // Each device runs its SNMP agent unless its profile says otherwise.
        d.profile.try_emplace("snmp_agent", "1");
        // Checked after the defaults and overrides are in, so the test covers exactly the entries
        // that end up in device.conf.
        for (const auto &[k, v] : d.profile)
            if (!valid_value(v) || !valid_value(k))
                throw std::runtime_error("device " + std::to_string(i + 1) + ": bad profile value for " + k);
        d.system_name = d.profile["system_name"];
        d.model = d.profile["model"];
        d.serial = d.profile["serial"];
    }
    return devs;
}

// Creates missing parent directories and replaces an existing file.
void write_file(const fs::path &p, const std::string &text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Starts a device's velld; records the starter and the daemon.
pid_t start_device(const lab &l, const device &d, const std::string &velld)
{
    // spawn_in_pidns reports two processes, the starter and the program. The program's pid is
    // preferred as the device's pid, and the starter stands in when no program pid is known.
    pidns_spawn sp;
    sp.netns = d.ns;
    sp.argv = {velld};
    sp.env = {"VELLD_ROOT=" + d.root};
    sp.output = d.root + "/velld.out";
    sp.new_session = true;
    const pidns_child c = spawn_in_pidns(sp);
    // A pid can be journaled only once it exists, unlike a namespace name. The starter is recorded
    // here and the returned pid by cmd_up; cmd_down copes with the same pid listed twice.
    record(l, "pid " + std::to_string(c.starter));
    return c.program > 0 ? c.program : c.starter;
}

// A range of one lab subnet ("START,END" or "START-END"): the subnet, and
// the range in dnsmasq's form. Throws on a range outside the lab.
std::pair<int, std::string> dhcp_range(const std::string &text, int subnets)
{
    const auto sep = text.find_first_of(",-");
    // Without a separator substr takes the whole text as the start and leaves the end empty. The
    // empty end matches no subnet, so the range is refused below.
    const std::string a = text.substr(0, sep), b = sep == std::string::npos ? "" : text.substr(sep + 1);
    // Finds the subnet by trying each prefix, then requires one to three digits and nothing else
    // after it. Returns the subnet and stores the host part in last, or returns -1 and leaves last
    // alone.
    auto subnet_of = [&](const std::string &ip, int &last) {
        for (int k = 0; k < subnets; k++) {
            const std::string p = subnet_prefix(k);
            if (ip.rfind(p, 0) == 0 && ip.size() > p.size() && ip.size() <= p.size() + 3 &&
                ip.find_first_not_of("0123456789", p.size()) == std::string::npos) {
                last = std::atoi(ip.c_str() + p.size());
                return k;
            }
        }
        return -1;
    };
    int first = 0, last = 0;
    const int k = subnet_of(a, first);
    if (k < 0 || subnet_of(b, last) != k || first < 1 || last > 253 || first > last)
        throw std::runtime_error("--dhcp " + text + ": give START,END in one lab subnet (" + subnet_prefix(0) +
                                 "1 to .253)");
    return {k, a + "," + b};
}

// The lab's DHCP server: one dnsmasq in the management namespace, in the
// foreground, serving the subnets of the ranges (router and DNS server: the
// management address of the subnet) on their interfaces m0, m1, ..., or on
// the one interface given (a topology lab's station, eth0).
void start_dhcp(const lab &l, const std::string &iface = "")
{
    // The host's dnsmasq configuration is kept out, DNS is turned off with port 0, and no pid file
    // is written. Staying in the foreground matters: ip netns exec turns into dnsmasq itself, so
    // the pid forked below remains the server's and is the right one to journal.
    std::vector<std::string> argv = {"ip", "netns", "exec", l.mgmt_ns(), "dnsmasq", "--keep-in-foreground",
                                     "--conf-file=/dev/null", "--port=0", "--bind-interfaces", "--user=root",
                                     "--pid-file", "--dhcp-leasefile=" + (l.dir / "dnsmasq.leases").string(),
                                     "--log-facility=" + (l.dir / "dnsmasq.log").string(), "--log-dhcp"};
    // Two ranges may lie on one subnet, and each adds its own range and options; the set makes
    // sure the interface is named once.
    std::set<int> served;
    for (const auto &r : l.dhcp) {
        const auto [k, range] = dhcp_range(r, l.subnets);
        argv.push_back("--dhcp-range=set:s" + std::to_string(k) + "," + range + ",255.255.255.0,1h");
        argv.push_back("--dhcp-option=tag:s" + std::to_string(k) + ",option:router," + mgmt_ip(k));
        argv.push_back("--dhcp-option=tag:s" + std::to_string(k) + ",option:dns-server," + mgmt_ip(k));
        if (served.insert(k).second)
            argv.push_back("--interface=" + (iface.empty() ? "m" + std::to_string(k) : iface));
    }
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot start dnsmasq");
    if (pid == 0) {
        // A session of its own detaches the server from the terminal, so it outlives this command
        // and a Ctrl-C typed there does not reach it.
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        lab_execvp(argv);
        _exit(127);
    }
    // Recorded before the wait for readiness, so a server that hangs or logs an error is still
    // stopped by cmd_down.
    record(l, "pid " + std::to_string(pid));
    // Ready when it logs its ranges; gone at once when it refused them.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(l.dir / "dnsmasq.log");
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (log.find("DHCP, IP range") != std::string::npos)
            return;
        // WNOHANG makes this a poll: it returns the pid once the child has ended, which before
        // readiness means dnsmasq gave up. The exception points at the log, where the reason is.
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            throw std::runtime_error("dnsmasq did not start (" + (l.dir / "dnsmasq.log").string() + ")");
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("dnsmasq did not start within 5 s");
}

int cmd_up(const std::string &name, const up_options &o)
{
    lab l;
    l.name = name;
    l.dir = lab_base() / name;
    l.subnets = o.subnets;
    l.dhcp = o.dhcp;
    l.runtime = o.runtime;
    // An existing journal means objects that still need removing. Starting over would mix the
    // entries of two labs in one file.
    if (fs::exists(l.journal()))
        throw std::runtime_error("lab " + name + " exists: velld-lab down --name " + name + " first");
    // Planning and the range checks come before the first object is made, so a bad topology,
    // profile or DHCP range leaves nothing to clean up. dhcp_range is called just for its
    // exceptions here; start_dhcp parses the ranges again.
    l.devices = plan(o, l.subnets);
    for (const auto &r : l.dhcp)
        dhcp_range(r, l.subnets);
    const std::string velld = find_program("velld", o.velld);
    const std::string tftp = find_program("velld-tftp", "");
    // The devices' SNMP agent: the snmpd unpacked into the build tree
    // (tools/snmp/fetch-snmpd.sh), else the host's.
    std::string snmpd;
    // The first executable found wins. If neither exists snmpd stays empty and the devices get no
    // link to one.
    for (const fs::path &p : {self_dir() / "snmpd/usr/sbin/snmpd", fs::path("/usr/sbin/snmpd")})
        if (snmpd.empty() && access(p.c_str(), X_OK) == 0)
            snmpd = fs::absolute(p).lexically_normal();
    const lab_runtime rt = lab_runtime_open(o.runtime, o.image);
    fs::create_directories(l.dir);
    record(l, "dir " + l.dir.string());

    // The hub holds one bridge per subnet; the management namespace has one
    // leg on each.
    record(l, "netns " + l.hub_ns());
    // The name is journaled one line earlier. If this command fails, cmd_down finds an entry for a
    // namespace that may not exist, and its check under /run/netns skips it.
    must({"ip", "netns", "add", l.hub_ns()});
    record(l, "netns " + l.mgmt_ns());
    must({"ip", "netns", "add", l.mgmt_ns()});
    must({"ip", "-n", l.mgmt_ns(), "link", "set", "lo", "up"});
    for (int k = 0; k < l.subnets; k++) {
        const std::string br = "br" + std::to_string(k);
        must({"ip", "-n", l.hub_ns(), "link", "add", br, "type", "bridge"});
        must({"ip", "-n", l.hub_ns(), "link", "set", br, "up"});
        const std::string up = "up" + std::to_string(k), m = "m" + std::to_string(k);
        // Each end of the veth pair is created directly in its namespace, so m0 or up0 never
        // appears in the host's own namespace, where the name might be taken. The up end joins the
        // bridge and the m end carries the management address.
        must({"ip", "link", "add", m, "netns", l.mgmt_ns(), "type", "veth", "peer", "name", up, "netns", l.hub_ns()});
        must({"ip", "-n", l.hub_ns(), "link", "set", up, "master", br, "up"});
        must({"ip", "-n", l.mgmt_ns(), "addr", "add", mgmt_ip(k) + "/24", "dev", m});
        must({"ip", "-n", l.mgmt_ns(), "link", "set", m, "up"});
    }
    // Has to follow the loop, since dnsmasq binds to the m interfaces and their addresses.
    if (!l.dhcp.empty())
        start_dhcp(l);

    auto write_root = [&](const device &d) {
        std::string conf;
        for (const auto &[k, v] : d.profile)
            conf += k + " = " + v + "\n";
        write_file(fs::path(d.root) / "etc/velld/device.conf", conf);
        write_file(fs::path(d.root) / "etc/velld/vell.conf",
                   "enable = 1\ntimer = " + std::to_string(o.timer) + "\ndebug = 0\n");
    };
    // Containers: each device's namespace is its container's, bound at the
    // same handle; the image's entry point starts velld once eth0 is up.
    std::vector<lab_container_req> reqs;
    // The names and roots are settled for all devices first, because containers are started as a
    // batch. Their configuration must be on disk and their namespaces journaled before that batch
    // starts.
    for (auto &d : l.devices) {
        d.ns = "vlab-" + name + "-d" + std::to_string(d.index + 1);
        d.root = (l.dir / ("dev" + std::to_string(d.index + 1))).string();
        if (rt.containers()) {
            write_root(d);
            record(l, "netns " + d.ns);
            reqs.push_back({d.ns, "d" + std::to_string(d.index + 1), d.root, "eth0"});
        }
    }
    if (rt.containers()) {
        // The requests were added in device order, so the pids are matched to the devices by
        // position.
        const auto pids = lab_containers_start(rt, l.dir, reqs);
        for (size_t i = 0; i < pids.size(); i++)
            l.devices[i].pid = pids[i];
    }

    for (auto &d : l.devices) {
        if (!rt.containers()) {
            record(l, "netns " + d.ns);
            must({"ip", "netns", "add", d.ns});
        }
        // The hub end is named after the device, d1 for the first, and is attached to the bridge
        // of the device's subnet. The other end is eth0 in each device, which works because each
        // has its own namespace.
        const std::string hub_if = "d" + std::to_string(d.index + 1);
        must({"ip", "link", "add", "eth0", "netns", d.ns, "type", "veth", "peer", "name", hub_if, "netns", l.hub_ns()});
        must({"ip", "-n", l.hub_ns(), "link", "set", hub_if, "master", "br" + std::to_string(d.subnet), "up"});
        // Set to the planned address because discovery results are looked up by it; with a random
        // veth address cmd_status would list the device as not answering.
        must({"ip", "-n", d.ns, "link", "set", "eth0", "address", d.mac});
        must({"ip", "-n", d.ns, "addr", "add", d.ip + "/24", "dev", "eth0"});
        must({"ip", "-n", d.ns, "link", "set", "lo", "up"});
        // Must stay the last network step: a container waits for eth0 to come up before it starts
        // velld, so the MAC and IP address have to be in place by then.
        must({"ip", "-n", d.ns, "link", "set", "eth0", "up"});
        if (rt.containers())
            continue;

        write_root(d);
        // The client is optional. find_program may have returned a bare name that is not an
        // executable path, and then no link is made; a failure to create the link is likewise
        // ignored, and the device starts without it.
        if (access(tftp.c_str(), X_OK) == 0) {
            fs::create_directories(fs::path(d.root) / "usr/bin");
            std::error_code ec;
            fs::create_symlink(tftp, fs::path(d.root) / "usr/bin/tftp", ec);
        }
        if (!snmpd.empty()) {
            fs::create_directories(fs::path(d.root) / "usr/sbin");
            std::error_code ec;
            fs::create_symlink(snmpd, fs::path(d.root) / "usr/sbin/snmpd", ec);
        }
        // The configuration and the links under the root are in place before the daemon starts.
        // The pid is stored in the device so that it reaches lab.json.
        d.pid = start_device(l, d, velld);
        record(l, "pid " + std::to_string(d.pid));
    }
    // Written after the loop because it holds the pids. From here on load_lab finds the lab.
    std::ofstream(l.state()) << to_json(l).dump(1) << "\n";
    if (!o.tftp.empty())
        lab_start_tftp(name, o.tftp);

    // Ready when every device answers a discovery (each daemon needs a moment
    // to open its sockets).
    size_t answering = 0;
    // The limit grows with the lab, as many daemons starting together take longer: 100 devices get
    // 10 s + 5 s = 15 s.
    const auto deadline = std::chrono::steady_clock::now() + 10s + 50ms * l.devices.size();
    while (std::chrono::steady_clock::now() < deadline) {
        double ms;
        // Each round asks afresh and replaces the count, so one round must hear all the devices
        // for the loop to end early.
        answering = discover(l, 500ms, &ms).size();
        if (answering == l.devices.size())
            break;
    }

    std::cout << "lab " << name << ": " << l.devices.size() << " devices on " << l.subnets << " subnet"
              << (l.subnets == 1 ? "" : "s") << "\n";
    for (int k = 0; k < l.subnets; k++)
        std::cout << "  subnet " << k << ": " << subnet_prefix(k) << "0/24, management " << mgmt_ip(k) << "\n";
    for (const auto &r : l.dhcp)
        std::cout << "  DHCP: " << r << "\n";
    std::cout << answering << " of " << l.devices.size() << " devices answer\n";
    lab_print_login(name);
    std::cout << "enter the management namespace with:\n  ip netns exec " << l.mgmt_ns() << " bash\n";
    // Devices that were still silent at the deadline show in the printed count but do not fail the
    // command, and the lab stays up.
    return 0;
}

// ---------------------------------------------------------------------------
// down

bool alive(pid_t pid)
{
    // Signal 0 delivers nothing and just tests that the process exists. The pid > 0 test is
    // essential, since kill treats 0 and negative numbers as process groups or as every process.
    // An ended child that has not been reaped still counts as alive.
    return pid > 0 && kill(pid, 0) == 0;
}

int cmd_down(const std::string &name)
{
    // Works from the journal alone, not from lab.json, so it can also remove a lab whose bring-up
    // failed before the state file was written.
    const fs::path dir = lab_base() / name;
    const fs::path journal = dir / "journal";
    std::ifstream in(journal);
    if (!in) {
        std::cerr << "velld-lab: no lab named " << name << "\n";
        return 1;
    }
    std::vector<std::pair<std::string, std::string>> items;
    std::string line;
    while (std::getline(in, line)) {
        // An entry is a kind and the rest of the line, split at the first space: "netns
        // vlab-lab-d1" gives netns and vlab-lab-d1. A line without a space, such as one cut short,
        // is skipped.
        auto sp = line.find(' ');
        if (sp != std::string::npos)
            items.emplace_back(line.substr(0, sp), line.substr(sp + 1));
    }
    // Containers first (their engine stops them), then the daemons (every
    // process left in a device namespace too), then the namespaces, then the
    // files.
    int failed = lab_containers_remove(items);
    if (failed)
        std::cerr << "velld-lab: " << failed << " containers could not be removed\n";
    std::vector<pid_t> pids;
    for (const auto &[kind, what] : items) {
        if (kind == "pid")
            pids.push_back(static_cast<pid_t>(std::atol(what.c_str())));
        // An entry may name a namespace that was never made or is already gone, so its handle is
        // checked first. Asking the namespace for its processes finds those that were never
        // journaled, such as shells opened in it.
        if (kind == "netns" && fs::exists("/run/netns/" + what)) {
            int fds[2];
            if (pipe(fds) == 0) {
                pid_t p = fork();
                if (p == 0) {
                    dup2(fds[1], 1);
                    close(fds[0]);
                    execlp("ip", "ip", "netns", "pids", what.c_str(), static_cast<char *>(nullptr));
                    _exit(127);
                }
                // The parent must close its copy of the write end; otherwise the read below would
                // never see the end of the output and would block.
                close(fds[1]);
                std::string out;
                char buf[512];
                ssize_t n;
                while ((n = read(fds[0], buf, sizeof(buf))) > 0)
                    out.append(buf, static_cast<size_t>(n));
                close(fds[0]);
                waitpid(p, nullptr, 0);
                std::istringstream ids(out);
                pid_t id;
                while (ids >> id)
                    pids.push_back(id);
            }
        }
    }
    // SIGTERM goes to the whole list before any waiting starts, so the processes shut down side by
    // side.
    for (pid_t p : pids)
        if (alive(p))
            kill(p, SIGTERM);
    // One deadline for the whole list: five seconds in total, not for each process. Once it has
    // passed, the remaining processes that are still alive get SIGKILL at once.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (pid_t p : pids) {
        while (alive(p) && std::chrono::steady_clock::now() < deadline) {
            // When cmd_down runs after a failed up, some processes are children of this one.
            // Without reaping they would remain as zombies, alive() would stay true and the wait
            // would run to the deadline. For a process that is not a child the call simply fails.
            waitpid(p, nullptr, WNOHANG);
            std::this_thread::sleep_for(20ms);
        }
        if (alive(p))
            kill(p, SIGKILL);
        waitpid(p, nullptr, WNOHANG);
    }
    // Newest first, so the device namespaces go before the management and hub namespaces that were
    // journaled at the start. This follows the killing because a namespace lives on while a
    // process is still inside it.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->first == "netns" && fs::exists("/run/netns/" + it->second) &&
            run({"ip", "netns", "del", it->second}) != 0)
            failed++;
    std::error_code ec;
    // Removed last, since the journal that drives this function lies in it. Errors are dropped
    // here; the exit status reflects containers and namespaces.
    fs::remove_all(dir, ec);
    if (failed) {
        std::cerr << "velld-lab: " << failed << " containers or namespaces could not be removed\n";
        return 1;
    }
    std::cout << "lab " << name << " is down\n";
    return 0;
}

// ---------------------------------------------------------------------------
// sweep and status

using answer = lab_answer;

// One discovery broadcast per subnet from the management namespace; the
// replies that arrive within the timeout, by MAC.
std::map<std::string, answer> discover(const lab &l, std::chrono::milliseconds timeout, double *last_ms)
{
    std::vector<std::pair<std::string, std::string>> from;
    for (int k = 0; k < l.subnets; k++)
        from.emplace_back(mgmt_ip(k), subnet_prefix(k) + "255");
    auto got = lab_discover(l.mgmt_ns(), from, l.devices.size(), timeout);
    *last_ms = 0;
    // The slowest answer's time is the time until the sweep was complete; it stays 0 when nothing
    // answered.
    for (const auto &[mac, a] : got)
        *last_ms = std::max(*last_ms, a.ms);
    return got;
}

std::vector<int> ip_key(const std::string &ip)
{
    std::vector<int> k;
    std::istringstream s(ip);
    std::string part;
    while (std::getline(s, part, '.'))
        k.push_back(std::atoi(part.c_str()));
    return k;
}

int cmd_sweep(const std::string &name, double timeout_s)
{
    lab l = load_lab(name);
    double last_ms = 0;
    // Fractions of a second are kept down to the millisecond, so 0.5 becomes 500 ms.
    auto got = discover(l, std::chrono::milliseconds(static_cast<long>(timeout_s * 1000)), &last_ms);
    std::vector<answer> rows;
    for (auto &[mac, a] : got)
        rows.push_back(a);
    std::sort(rows.begin(), rows.end(), [](const answer &a, const answer &b) { return ip_key(a.ip) < ip_key(b.ip); });
    std::printf("%-17s  %-15s  %-20s  %-12s  %-10s  %s\n", "MAC", "IPv4", "SYSTEM NAME", "MODEL", "FIRMWARE",
                "SERIAL");
    for (const auto &a : rows)
        std::printf("%-17s  %-15s  %-20s  %-12s  %-10s  %s\n", a.mac.c_str(), a.ip.c_str(), a.system_name.c_str(),
                    a.model.c_str(), a.firmware.c_str(), a.serial.c_str());
    std::printf("%zu of %zu answered in %.0f ms\n", rows.size(), l.devices.size(), last_ms);
    // A partial result is still printed in full; the exit status lets a script tell it from a
    // complete one.
    return rows.size() == l.devices.size() ? 0 : 1;
}

// Whether a device is booting after a restart: its firmware marks the boot
// with the time it ends (var/run/booting under its root) until then.
bool booting(const device &d)
{
    std::ifstream in(fs::path(d.root) / "var/run/booting");
    long long until = 0;
    // A missing or unreadable mark makes the extraction fail and counts as not booting. The extra
    // second covers the clock's whole-second steps: with a mark of 100 the device still counts as
    // booting at 101 and no longer at 102.
    return in >> until && until + 1 >= static_cast<long long>(std::time(nullptr));
}

int cmd_status(const std::string &name, double timeout_s)
{
    lab l = load_lab(name);
    double last_ms = 0;
    auto got = discover(l, std::chrono::milliseconds(static_cast<long>(timeout_s * 1000)), &last_ms);
    int answering = 0;
    std::printf("%-4s  %-22s  %-15s  %-17s  %-8s  %s\n", "#", "NAMESPACE", "IPv4", "MAC", "PID", "STATE");
    for (const auto &d : l.devices) {
        const bool running = alive(d.pid);
        // Answers are matched by MAC and not by IP, because a device may have changed its address
        // since it was started, for instance through DHCP.
        const bool answered = got.count(d.mac) != 0;
        answering += answered;
        // The address the device answers with, else the one it was given.
        const std::string ip = answered ? got.at(d.mac).ip : d.ip;
        // The order of the tests decides the word shown: an answer beats everything, then a dead
        // process is stopped, and a live but silent one is booting or just silent.
        std::printf("%-4d  %-22s  %-15s  %-17s  %-8d  %s\n", d.index + 1, d.ns.c_str(), ip.c_str(), d.mac.c_str(),
                    d.pid, answered ? "answers" : !running ? "stopped" : booting(d) ? "booting" : "running, silent");
    }
    std::printf("%d of %zu answer\n", answering, l.devices.size());
    return answering == static_cast<int>(l.devices.size()) ? 0 : 1;
}

// export: the lab as up would make it, handed to another engine.
int cmd_export(const std::string &name, const up_options &o, const std::string &format, const std::string &out)
{
    lab_export x;
    // A YAML topology goes through its own converter. A device count or a JSON device list is
    // planned just as cmd_up would plan it, so names, addresses and defaults come out the same.
    if (!o.topology.empty() && !topology_is_device_list(o.topology)) {
        x = lab_export_of_topology(name, load_topology(o.topology), read_profile(o.profile));
    } else {
        // A local copy, because plan may replace the count with the one from the JSON file;
        // x.subnets below must get the value after planning.
        int subnets = o.subnets;
        for (const auto &d : plan(o, subnets))
            x.switches.push_back({"d" + std::to_string(d.index + 1), d.ip, d.subnet, d.profile, {}});
        x.flat = true;
        x.subnets = subnets;
        x.management = "mgmt";
        x.hosts.push_back({"mgmt", mgmt_ip(0)});
    }
    x.name = name;
    x.image = o.image.empty() ? lab_default_image() : o.image;
    x.timer = o.timer;
    return lab_cmd_export(x, format, out);
}

// One to sixteen characters, starting with a letter or digit. The name becomes a directory that
// cmd_down deletes recursively and a part of namespace names, so slashes and dots must stay out;
// regex_match requires the whole text to fit.
bool valid_name(const std::string &n)
{
    return std::regex_match(n, std::regex("[a-z0-9][a-z0-9_-]{0,15}"));
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"velld-lab: a lab of emulated switches, each a real velld in a network namespace of its own"};
    app.require_subcommand(1);
    // One variable serves the --name of each subcommand. Sharing works because exactly one
    // subcommand is required per run; timeout below is shared in the same way.
    std::string name = "lab";
    auto add_name = [&](CLI::App *sub) {
        sub->add_option("--name", name, "lab name (lower-case letters, digits, - and _)")->capture_default_str();
    };

    up_options uo;
    auto *up = app.add_subcommand("up", "bring a lab up");
    add_name(up);
    up->add_option("--devices", uo.devices, "number of devices")->check(CLI::PositiveNumber);
    up->add_option("--subnets", uo.subnets, "number of subnets, each a bridge")
        ->check(CLI::Range(1, kMaxSubnets))
        ->capture_default_str();
    up->add_option("--profile", uo.profile, "device profile (device.conf) for every device");
    up->add_option("--topology", uo.topology,
                   "topology: YAML nodes and links, or JSON devices with their profiles and subnets");
    up->add_option("--velld", uo.velld, "the velld to run (default: next to velld-lab)");
    up->add_option("--timer", uo.timer, "report interval of every device, seconds (0: no reports)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    up->add_option("--tftp", uo.tftp, "run a TFTP server on the management station, serving this directory");
    up->add_option("--runtime", uo.runtime,
                   "netns: each switch a velld in a namespace; podman or docker: each switch a container of the "
                   "image")
        ->check(CLI::IsMember({"netns", "podman", "docker"}))
        ->capture_default_str();
    up->add_option("--image", uo.image, "the image of a switch (--runtime podman or docker; default " +
                                            lab_default_image() + ")");
    up->add_option("--dhcp", uo.dhcp,
                   "a DHCP server (dnsmasq) in the management namespace leases START,END on that range's subnet");

    auto *down = app.add_subcommand("down", "remove everything a lab made");
    add_name(down);
    double timeout = 3.0;
    auto *sweep = app.add_subcommand("sweep", "one discovery from the management namespace; a row per answer");
    add_name(sweep);
    sweep->add_option("--timeout", timeout, "seconds to wait for replies")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    auto *status = app.add_subcommand("status", "list the devices and whether each answers");
    add_name(status);
    status->add_option("--timeout", timeout, "seconds to wait for replies")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();

    std::string format = "table";
    auto *inspect = app.add_subcommand("inspect", "every node: name, MAC, addresses, firmware, state, namespace");
    add_name(inspect);
    inspect->add_option("--format", format, "table, json or csv")
        ->check(CLI::IsMember({"table", "json", "csv"}))
        ->capture_default_str();
    inspect->add_option("--timeout", timeout, "seconds to wait for the switches' replies")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    std::string node;
    std::vector<std::string> command;
    auto *exec = app.add_subcommand("exec", "run a command in a node's namespace (default: the management station)");
    add_name(exec);
    exec->add_option("node", node, "the node (default: the management station); the command follows --");
    std::string target, capfile;
    int count = 0;
    double duration = 0;
    auto *capture = app.add_subcommand("capture", "record a node's traffic with dumpcap (pcapng)");
    add_name(capture);
    capture->add_option("target", target, "NODE (a switch's bridge, a host's eth0) or SWITCH:PORT");
    capture->add_option("-w", capfile, "the file (default: LAB-NODE[-PORT].pcapng)");
    capture->add_option("--count", count, "stop after this many packets")->check(CLI::NonNegativeNumber);
    capture->add_option("--duration", duration, "stop after this many seconds")->check(CLI::NonNegativeNumber);

    std::string graph_format = "dot", graph_out;
    auto *graph = app.add_subcommand("graph", "a picture: the topology as configured beside what the switches report");
    add_name(graph);
    graph->add_option("--format", graph_format, "dot, svg, mermaid or html")
        ->check(CLI::IsMember({"dot", "svg", "mermaid", "html"}))
        ->capture_default_str();
    graph->add_option("-o", graph_out, "the file (default: standard output)");
    graph->add_option("--timeout", timeout, "seconds to wait for the switches' replies")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();

    // The words are collected without a fixed meaning, since the first may be a link, show or
    // reset; they are sorted out after parsing.
    std::vector<std::string> impair_args;
    std::string impair_format = "table";
    lab_impair_options io;
    auto *impair = app.add_subcommand("impair", "delay, jitter, loss, rate or corruption on a link; impair show; "
                                                "impair reset [LINK]");
    add_name(impair);
    impair->add_option("link", impair_args, "LINK (either endpoint, e.g. sw1:1), or show, or reset [LINK]");
    std::string impair_direction = "both";
    impair->add_option("--direction", impair_direction,
                       "the frames a setting applies to: out (leaving the named endpoint), in (arriving at it) or "
                       "both")
        ->capture_default_str();
    impair->add_option("--delay", io.delay, "delay, ms")->check(CLI::Range(0.0, 60000.0));
    impair->add_option("--jitter", io.jitter, "delay variation, ms (at most the delay)")
        ->check(CLI::Range(0.0, 60000.0));
    impair->add_option("--loss", io.loss, "frames lost, percent")->check(CLI::Range(0.0, 100.0));
    impair->add_option("--rate", io.rate, "rate, kbit/s")->check(CLI::Range(0L, 100000000L));
    impair->add_option("--corrupt", io.corrupt, "frames corrupted, percent")->check(CLI::Range(0.0, 100.0));
    impair->add_option("--format", impair_format, "impair show: table or json")
        ->check(CLI::IsMember({"table", "json"}))
        ->capture_default_str();

    // export has its own copy of the options, so its --devices, --topology and the rest stay apart
    // from those of up.
    up_options xo;
    std::string export_format, export_out;
    auto *exp = app.add_subcommand("export", "write the lab as a containerlab topology or Kubernetes manifests, "
                                             "each switch a container of the image");
    add_name(exp);
    exp->add_option("--format", export_format, "containerlab or kubernetes")
        ->required()
        ->check(CLI::IsMember({"containerlab", "kubernetes"}));
    exp->add_option("--devices", xo.devices, "number of devices (a flat lab)")->check(CLI::PositiveNumber);
    exp->add_option("--subnets", xo.subnets, "number of subnets")
        ->check(CLI::Range(1, kMaxSubnets))
        ->capture_default_str();
    exp->add_option("--topology", xo.topology, "topology file (YAML nodes and links, or JSON devices)");
    exp->add_option("--profile", xo.profile, "device profile (device.conf) for every device");
    exp->add_option("--image", xo.image, "the image of a switch (default " + lab_default_image() + ")");
    exp->add_option("--timer", xo.timer, "report interval of every device, seconds")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    exp->add_option("-o", export_out, "the file (default: standard output)");

    // exec: everything after "--" is the command, whatever it looks like.
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]) != "--")
            continue;
        // Applies when exec stands before the first --. Shortening argc hides the command from the
        // parser: in "exec sw1 -- ip -br addr" the parser sees exec sw1, and -br is not taken for
        // an option of this program. A later -- belongs to the command, hence the break after the
        // first.
        if (std::find_if(argv + 1, argv + i, [](const char *a) { return std::string(a) == "exec"; }) != argv + i) {
            command.assign(argv + i + 1, argv + argc);
            argc = i;
        }
        break;
    }

    // Bad usage is exit status 2, whatever CLI11's own code for the error;
    // --help prints the help and succeeds.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        // Success derives from ParseError in CLI11, so its handler has to stand first; otherwise
        // --help would end with status 2.
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return 2;
    }
    // A topology file may name its lab; --name wins.
    if (*up && !uo.topology.empty() && up->count("--name") == 0 && !topology_is_device_list(uo.topology)) {
        // The file is read early just for its name, because the name decides the lab's directory
        // and must pass valid_name below. An explicit --name, even one equal to the default, shows
        // in count() and skips this.
        try {
            const std::string named = load_topology(uo.topology).name;
            if (!named.empty())
                name = named;
        } catch (const std::exception &) {
            // up reports the error below
        }
    }
    if (*exp && !xo.topology.empty() && exp->count("--name") == 0 && !topology_is_device_list(xo.topology)) {
        try {
            const std::string named = load_topology(xo.topology).name;
            if (!named.empty())
                name = named;
        } catch (const std::exception &) {
            // export reports the error below
        }
    }
    if (*exec && command.empty()) {
        std::cerr << "velld-lab: exec needs a command after --: velld-lab exec [NODE] -- CMD...\n";
        return 2;
    }
    if (*impair) {
        // Whether a setting was given is kept apart from its value, so an explicit --delay 0
        // differs from no --delay.
        io.has_delay = impair->count("--delay") > 0;
        io.has_jitter = impair->count("--jitter") > 0;
        io.has_loss = impair->count("--loss") > 0;
        io.has_rate = impair->count("--rate") > 0;
        io.has_corrupt = impair->count("--corrupt") > 0;
        const bool any = io.has_delay || io.has_jitter || io.has_loss || io.has_rate || io.has_corrupt;
        const bool has_direction = impair->count("--direction") > 0;
        const std::string first = impair_args.empty() ? "" : impair_args[0];
        // Exactly one word that is not a keyword names a link. Anything else falls through to the
        // usage check below.
        const bool on_link = !first.empty() && first != "show" && first != "reset" && impair_args.size() == 1;
        if (on_link && has_direction && !lab_impair_parse_direction(impair_direction, &io.direction)) {
            std::cerr << "velld-lab: impair: --direction is out, in or both, not '" << impair_direction << "'\n";
            return 2;
        }
        if (on_link && has_direction && !any) {
            std::cerr << "velld-lab: impair: --direction needs a setting (--delay, --jitter, --loss, --rate or "
                         "--corrupt)\n";
            return 2;
        }
        // show takes no further word and reset at most one, neither with settings; any other form
        // needs one link and at least one setting. With no words first is empty and on_link false,
        // so past this check impair_args[0] exists, which the dispatch below depends on.
        const bool ok = first == "show"    ? impair_args.size() == 1 && !any && !has_direction
                        : first == "reset" ? impair_args.size() <= 2 && !any && !has_direction
                                           : on_link && any;
        if (!ok) {
            std::cerr << "velld-lab: usage: impair LINK [--direction out|in|both] [--delay MS] [--jitter MS] "
                         "[--loss PCT] [--rate KBIT] [--corrupt PCT] | impair show [--format json] | "
                         "impair reset [LINK]\n";
            return 2;
        }
    }
    // Comes after the names from topology files have been taken over, so those are held to the
    // same rule as --name.
    if (!valid_name(name)) {
        std::cerr << "velld-lab: bad lab name '" << name << "'\n";
        return 2;
    }
    // export writes files only: no root needed.
    if (*exp) {
        // Comparing the two conditions refuses both wrong cases: neither source given (true ==
        // true) and both given (false == false). Exactly one passes.
        if (xo.topology.empty() == (xo.devices <= 0)) {
            std::cerr << "velld-lab: export needs --devices N or --topology FILE\n";
            return 2;
        }
        try {
            return cmd_export(name, xo, export_format, export_out);
        } catch (const std::exception &e) {
            std::cerr << "velld-lab: " << e.what() << "\n";
            return 1;
        }
    }
    if (geteuid() != 0) {
        std::cerr << "velld-lab: network namespaces need root\n";
        return 2;
    }
    try {
        if (*up) {
            if (uo.topology.empty() && uo.devices <= 0) {
                std::cerr << "velld-lab: up needs --devices N or --topology FILE\n";
                return 2;
            }
            // This must stay outside the inner try. cmd_up would also refuse an existing lab, but
            // by throwing, and the handler below would then take down the lab that is already
            // running.
            if (fs::exists(lab_base() / name / "journal")) {
                std::cerr << "velld-lab: lab " << name << " exists: velld-lab down --name " << name << " first\n";
                return 1;
            }
            std::optional<topology> topo;
            if (!uo.topology.empty() && !topology_is_device_list(uo.topology)) {
                if (uo.devices > 0) {
                    std::cerr << "velld-lab: up takes --devices N or a topology file of nodes and links, not both\n";
                    return 2;
                }
                // Loaded before the inner try, so an error in the file is reported while nothing
                // has been made yet.
                topo = load_topology(uo.topology);
                if (!uo.dhcp.empty() && topo->management.empty()) {
                    std::cerr << "velld-lab: --dhcp needs a management station (name a host mgmt or set "
                                 "management:)\n";
                    return 2;
                }
                for (const auto &r : uo.dhcp)
                    dhcp_range(r, 1);
            }
            try {
                if (topo) {
                    lab_topology_up_options to;
                    to.profile = read_profile(uo.profile);
                    to.velld = find_program("velld", uo.velld);
                    to.tftp_client = find_program("velld-tftp", "");
                    to.timer = uo.timer;
                    to.tftp_dir = uo.tftp;
                    to.dhcp = uo.dhcp;
                    to.runtime = uo.runtime;
                    to.image = uo.image;
                    // start_dhcp belongs to this file, so it is handed over as a callback that
                    // receives the station's namespace. The small lab built here holds just what
                    // start_dhcp reads; subnets keeps its default of 1, and the station has the
                    // one interface eth0. The references captured stay valid because the callback
                    // is run within the call below.
                    to.start_dhcp = [&](const std::string &station_ns) {
                        lab l;
                        l.name = name;
                        l.dir = lab_base() / name;
                        l.mgmt = station_ns;
                        l.dhcp = uo.dhcp;
                        start_dhcp(l, "eth0");
                    };
                    return lab_cmd_up_topology(name, *topo, to);
                }
                return cmd_up(name, uo);
            } catch (...) {
                // Whatever was made so far is in the journal.
                if (fs::exists(lab_base() / name / "journal"))
                    cmd_down(name);
                // Rethrown after the clean-up, so the outer handler prints the original error and
                // the exit status is 1.
                throw;
            }
        }
        if (*down)
            return cmd_down(name);
        if (*sweep)
            return cmd_sweep(name, timeout);
        if (*status)
            return cmd_status(name, timeout);
        if (*inspect)
            return lab_cmd_inspect(name, format, timeout);
        if (*exec)
            return lab_cmd_exec(name, node, command);
        if (*capture)
            return lab_cmd_capture(name, target, capfile, count, duration);
        if (*impair) {
            // Indexing is in bounds because the usage check above refuses an impair without words.
            if (impair_args[0] == "show")
                return lab_cmd_impair_show(name, impair_format);
            if (impair_args[0] == "reset")
                return lab_cmd_impair_reset(name, impair_args.size() > 1 ? impair_args[1] : "");
            return lab_cmd_impair(name, impair_args[0], io);
        }
        if (*graph)
            return lab_cmd_graph(name, graph_format, graph_out, timeout);
    } catch (const std::exception &e) {
        std::cerr << "velld-lab: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
