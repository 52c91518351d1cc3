// velld-lab inspect [--format table|json|csv]: every node of a lab with its
// name, kind, MAC, address, firmware, state and the namespace to enter; the
// switches' firmware and state come from one discovery from the management
// station.
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "lab_cmds.h"
#include "lab_discover.h"
#include "lab_state.h"

using json = nlohmann::json;

namespace {

// Reports a lab's nodes as a table, JSON or CSV and tells by its exit status whether the switches
// answered. lab_cmd_inspect() loads the recorded view, runs one discovery in the management node's
// namespace and joins both by MAC into one row per node. The same rows feed the three formats,
// while links and services are taken straight from the view.
struct row {
    std::string name, kind, ns, mac, ip, firmware, state;
};

// Quotes a value only when it holds a comma, a quote or a line feed, and doubles inner quotes: a"b
// becomes "a""b".
std::string csv_field(const std::string &s)
{
    if (s.find_first_of(",\"\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Whether a switch is booting after a restart: its firmware marks the boot
// with the time it ends (var/run/booting under its root) until then.
bool booting(const std::string &root)
{
    std::ifstream in(std::filesystem::path(root) / "var/run/booting");
    long long until = 0;
    // A missing file or one without a number reads as not booting. The extra second keeps the mark
    // valid a little longer: with an end time of 100, the switch still counts as booting at 101
    // but not at 102.
    return in >> until && until + 1 >= static_cast<long long>(std::time(nullptr));
}

} // namespace

int lab_cmd_inspect(const std::string &name, const std::string &format, double timeout)
{
    const lab_view v = lab_load_view(name);
    // Stays empty when the view has no management node; then no switch can reach the state
    // "answers". The timeout is in seconds, so 1.5 becomes 1500 ms.
    std::map<std::string, lab_answer> got;
    if (const lab_node_view *m = v.find(v.management))
        got = lab_discover(m->ns, v.discover_from, v.switches(),
                           std::chrono::milliseconds(static_cast<long>(timeout * 1000)));
    std::vector<row> rows;
    for (const auto &n : v.nodes) {
        // The recorded address is a starting value; a switch that answers replaces it with the one
        // it reports.
        row r{n.name, n.kind, n.ns, n.mac.empty() ? "-" : n.mac, n.ip, "-", ""};
        struct stat st{};
        const bool ns_there = stat(("/run/netns/" + n.ns).c_str(), &st) == 0;
        if (n.kind == "switch") {
            // As status: the address it answers with, and "booting" while
            // its firmware marks a restart's boot.
            auto it = got.find(n.mac);
            if (it != got.end()) {
                r.firmware = it->second.firmware;
                r.ip = it->second.ip;
            }
            // Signal 0 delivers nothing and just tests whether the process can be signalled. The
            // pid must be positive, because 0 and negative values address process groups.
            const bool running = n.pid > 0 && kill(n.pid, 0) == 0;
            // The order decides: an answer outranks the process check, and the boot mark is read
            // only for a switch that runs but stays silent.
            r.state = it != got.end() ? "answers"
                      : !running        ? "stopped"
                      : booting(n.root) ? "booting"
                                        : "running, silent";
        } else {
            r.state = ns_there ? "up" : "gone";
        }
        // A missing namespace overrides every state set above, even "answers", and so also lowers
        // the count behind the exit status.
        if (!ns_there)
            r.state = "gone";
        rows.push_back(r);
    }
    if (format == "json") {
        json j;
        j["lab"] = v.name;
        j["management"] = v.management;
        j["nodes"] = json::array();
        for (const auto &r : rows)
            j["nodes"].push_back({{"name", r.name},
                                  {"kind", r.kind},
                                  {"mac", r.mac},
                                  {"ipv4", r.ip},
                                  {"firmware", r.firmware},
                                  {"state", r.state},
                                  {"namespace", r.ns},
                                  {"enter", "ip netns exec " + r.ns + " bash"}});
        j["links"] = json::array();
        // The JSON library makes an object of a brace list of name and value pairs and an array of
        // other lists, so "endpoints" becomes an array of two objects.
        for (const auto &l : v.links)
            j["links"].push_back({{"name", l.name},
                                  {"state", l.up ? "up" : "down"},
                                  {"endpoints",
                                   {{{"node", l.a.node}, {"port", l.a.port}, {"namespace", l.a.ns}, {"interface", l.a.iface}},
                                    {{"node", l.b.node}, {"port", l.b.port}, {"namespace", l.b.ns}, {"interface", l.b.iface}}}}});
        j["services"] = json::array();
        for (const auto &s : v.services)
            j["services"].push_back({{"kind", s.kind}, {"node", s.node}, {"ipv4", s.ip}, {"dir", s.dir}, {"pid", s.pid},
                                     {"state", s.pid > 0 && kill(s.pid, 0) == 0 ? "running" : "stopped"}});
        std::cout << j.dump(2) << "\n";
    } else if (format == "csv") {
        std::cout << "name,kind,mac,ipv4,firmware,state,namespace\n";
        // The state needs quoting too, as "running, silent" contains a comma.
        for (const auto &r : rows)
            std::cout << csv_field(r.name) << "," << r.kind << "," << r.mac << "," << r.ip << "," << csv_field(r.firmware)
                      << "," << csv_field(r.state) << "," << r.ns << "\n";
    } else {
        std::printf("%-16s  %-6s  %-17s  %-15s  %-10s  %-15s  %s\n", "NODE", "KIND", "MAC", "IPv4", "FIRMWARE", "STATE",
                    "NAMESPACE");
        for (const auto &r : rows)
            std::printf("%-16s  %-6s  %-17s  %-15s  %-10s  %-15s  %s\n", r.name.c_str(), r.kind.c_str(), r.mac.c_str(),
                        r.ip.c_str(), r.firmware.c_str(), r.state.c_str(), r.ns.c_str());
        for (const auto &s : v.services)
            std::printf("service %s on %s (%s), pid %d, %s\n", s.kind.c_str(), s.node.c_str(), s.ip.c_str(), s.pid,
                        s.pid > 0 && kill(s.pid, 0) == 0 ? "running" : "stopped");
    }
    size_t answering = 0;
    for (const auto &r : rows)
        answering += r.state == "answers";
    // One switch that does not answer is enough for status 1; a lab without switches compares 0
    // with 0 and gives status 0.
    return answering == v.switches() ? 0 : 1;
}
