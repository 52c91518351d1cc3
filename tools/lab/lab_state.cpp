// velld-lab: what a running lab is made of (see lab_state.h).
#include "lab_state.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string prefix_of(int k)
{
    return "198." + std::to_string(18 + k / 256) + "." + std::to_string(k % 256) + ".";
}

// A state file that cannot be opened counts as a lab that is not up, and the message takes the
// lab's name from the directory's last component. A file that opens but is not valid JSON throws
// the parser's own exception instead.
json read_state(const fs::path &dir)
{
    std::ifstream in(dir / "lab.json");
    if (!in)
        throw std::runtime_error("no lab named " + dir.filename().string() + " is up (" + (dir / "lab.json").string() +
                                 ")");
    return json::parse(in);
}

lab_link_end end_of(const json &e)
{
    lab_link_end x;
    x.node = e.value("node", "");
    x.port = e.value("port", 0);
    x.ns = e.value("ns", "");
    x.iface = e.value("interface", "");
    return x;
}

} // namespace

// The pointer leads into nodes, so it is valid only while the view lives and nodes is not changed.
const lab_node_view *lab_view::find(const std::string &node) const
{
    for (const auto &n : nodes)
        if (n.name == node)
            return &n;
    return nullptr;
}

size_t lab_view::switches() const
{
    size_t n = 0;
    for (const auto &x : nodes)
        n += x.kind == "switch";
    return n;
}

fs::path lab_dir_of(const std::string &name)
{
    // An empty VELLD_LAB_DIR counts as unset: lab "t1" is then /run/velld-lab/t1.
    const char *d = std::getenv("VELLD_LAB_DIR");
    return ((d && *d) ? fs::path(d) : fs::path("/run/velld-lab")) / name;
}

lab_view lab_load_view(const std::string &name)
{
    lab_view v;
    v.name = name;
    v.dir = lab_dir_of(name);
    const json j = read_state(v.dir);
    // The presence of "nodes" tells the two layouts of the state file apart. Both branches fill
    // the same view, so callers need not know which kind of lab they have.
    if (j.contains("nodes")) {
        v.management = j.value("management", "");
        for (const auto &e : j.at("nodes")) {
            lab_node_view n;
            // Keys read with at() are required and throw when missing; those read with value()
            // fall back to the default given.
            n.name = e.at("name").get<std::string>();
            n.kind = e.at("kind").get<std::string>();
            n.ns = e.at("ns").get<std::string>();
            n.iface = e.value("interface", "");
            n.ip = e.value("ip", "");
            n.mac = e.value("mac", "");
            n.root = e.value("root", "");
            n.pid = e.value("pid", -1);
            n.ports = e.value("ports", 0);
            v.nodes.push_back(n);
        }
        for (const auto &e : j.value("links", json::array())) {
            lab_link_view l;
            l.name = e.at("name").get<std::string>();
            // A link without a state counts as up; a state other than "up" counts as down.
            l.up = e.value("state", "up") == "up";
            l.a = end_of(e.at("endpoints").at(0));
            l.b = end_of(e.at("endpoints").at(1));
            v.links.push_back(l);
        }
        // Looked up only after the nodes are filled in. Without a management station,
        // discover_from stays empty.
        if (const lab_node_view *m = v.find(v.management))
            v.discover_from.emplace_back(m->ip, j.value("broadcast", "198.18.0.255"));
    } else {
        // A flat lab: the devices, and the management namespace on every subnet.
        const int subnets = j.at("subnets").get<int>();
        int i = 0;
        for (const auto &e : j.at("devices")) {
            lab_node_view n;
            // Names follow the order of the devices array, counted from 1, so the first device is
            // d1.
            n.name = "d" + std::to_string(++i);
            n.kind = "switch";
            n.ns = e.at("ns").get<std::string>();
            n.iface = "eth0";
            n.ip = e.at("ip").get<std::string>();
            n.mac = e.at("mac").get<std::string>();
            n.root = e.at("root").get<std::string>();
            n.pid = e.at("pid").get<int>();
            v.nodes.push_back(n);
        }
        lab_node_view m;
        m.name = v.management = "mgmt";
        m.kind = "host";
        m.ns = "vlab-" + name + "-mgmt";
        m.iface = "m0";
        m.ip = prefix_of(0) + "254";
        v.nodes.push_back(m);
        for (int k = 0; k < subnets; k++)
            v.discover_from.emplace_back(prefix_of(k) + "254", prefix_of(k) + "255");
    }
    for (const auto &e : j.value("services", json::array())) {
        lab_service_view s;
        s.kind = e.at("kind").get<std::string>();
        s.node = e.value("node", "");
        s.ns = e.value("ns", "");
        s.ip = e.value("ip", "");
        s.dir = e.value("dir", "");
        s.pid = e.value("pid", -1);
        v.services.push_back(s);
    }
    return v;
}

void lab_state_append(const fs::path &dir, const std::string &key, const json &item)
{
    json j = read_state(dir);
    // A missing key starts out as null, which push_back turns into an array, so the first item
    // needs no special case.
    j[key].push_back(item);
    const fs::path tmp = dir / "lab.json.tmp";
    // The stream is a temporary, closed at the end of this statement and so before the rename. The
    // rename replaces lab.json in one step, so a reader never meets a half-written file; the
    // temporary file sits in the same directory because a rename cannot cross file systems.
    std::ofstream(tmp) << j.dump(1) << "\n";
    fs::rename(tmp, dir / "lab.json");
}

std::pair<std::string, std::string> lab_switch_login(const lab_node_view &sw)
{
    // These defaults stand when the file cannot be opened or does not name the key. A key with
    // nothing after the = does replace its default, with an empty string, and the last of several
    // equal keys wins.
    std::string user = "admin", password = "admin";
    std::ifstream in(fs::path(sw.root) / "etc/velld/device.conf");
    std::string line;
    auto trim = [](const std::string &s) {
        const auto b = s.find_first_not_of(" \t\r");
        const auto e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    while (std::getline(in, line)) {
        // The comment goes before the = is looked for, so "password = a#b" yields "a" and a
        // setting that is commented out is ignored.
        if (auto h = line.find('#'); h != std::string::npos)
            line.erase(h);
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string k = trim(line.substr(0, eq)), val = trim(line.substr(eq + 1));
        if (k == "user")
            user = val;
        else if (k == "password")
            password = val;
    }
    return {user, password};
}
