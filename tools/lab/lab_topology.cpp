// velld-lab topology files: reading and checking (see lab_topology.h).
#include "lab_topology.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The checks parse_topology applies to each YAML node. They throw topology_error at the first
// problem, with file and line in front, so code after a check can rely on what it checked.
struct reader {
    std::string file;

    [[noreturn]] void fail(const YAML::Node &at, const std::string &what) const
    {
        const int line = at.Mark().line >= 0 ? at.Mark().line + 1 : 0;
        throw topology_error(file + ":" + std::to_string(line) + ": " + what);
    }

    // Refusing unknown keys turns a misspelt one into an error instead of a setting silently left
    // out. The set is sorted, so the known keys are listed alphabetically.
    void only_keys(const YAML::Node &map, const std::set<std::string> &allowed, const std::string &where) const
    {
        for (const auto &kv : map) {
            const std::string key = kv.first.Scalar();
            if (!allowed.count(key)) {
                std::string list;
                for (const auto &k : allowed)
                    list += (list.empty() ? "" : ", ") + k;
                fail(kv.first, "unknown key '" + key + "' in " + where + " (known: " + list + ")");
            }
        }
    }

    void want_map(const YAML::Node &n, const std::string &what) const
    {
        if (!n.IsMap())
            fail(n, what + " must be a mapping");
    }

    std::string scalar(const YAML::Node &n, const std::string &what) const
    {
        // A key with nothing after it is null, not a scalar, so "name:" alone is refused here.
        if (!n.IsScalar())
            fail(n, what + " must be a single value");
        return n.Scalar();
    }

    int number(const YAML::Node &n, const std::string &what, int lo, int hi) const
    {
        const std::string s = scalar(n, what);
        // The pattern is tested first so that stoi sees only one to six digits and can neither
        // throw nor overflow. Signs are refused, and leading zeros are read as decimal: "08" is 8.
        if (!std::regex_match(s, std::regex("[0-9]{1,6}")) || std::stoi(s) < lo || std::stoi(s) > hi)
            fail(n, what + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
        return std::stoi(s);
    }
};

bool storable(const std::string &v)
{
    // A # would start a comment in a device.conf file, and a line break would end the setting. The
    // unsigned type lets bytes from 0x80 up, as in UTF-8 text, pass instead of comparing as
    // negative.
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F || c == '#')
            return false;
    return true;
}

std::string trim(const std::string &s)
{
    // Dropping \r as well lets profile files with Windows line ends read the same.
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Profile keys the lab sets itself on every switch.
const std::set<std::string> kLabKeys = {"ip", "netmask", "bridge", "mgmt_interface", "ports"};

} // namespace

// The pointer leads into nodes and is lost when another node is added. While nodes are still being
// read, parse_topology only tests it for null.
const topo_node *topology::find(const std::string &node) const
{
    for (const auto &n : nodes)
        if (n.name == node)
            return &n;
    return nullptr;
}

bool topology_is_device_list(const std::string &path)
{
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A guess from the text, without parsing: it must open with a brace and mention "devices" in
    // quotes. A topology written in YAML's brace style lacks that word and is not taken for a
    // list; an unreadable file gives empty text and false.
    const auto b = text.find_first_not_of(" \t\r\n");
    return b != std::string::npos && text[b] == '{' && text.find("\"devices\"") != std::string::npos;
}

topology load_topology(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw topology_error("cannot read topology " + path);
    std::stringstream text;
    text << in.rdbuf();
    // The path goes along because messages quote it and relative profile paths start from its
    // directory.
    return parse_topology(text.str(), path);
}

// The order matters: nodes are read first, since management and link endpoints are checked against
// them, and the loop check needs the finished links.
topology parse_topology(const std::string &text, const std::string &file)
{
    const reader r{file};
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception &e) {
        throw topology_error(file + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg);
    }
    // An empty file loads as null rather than as an error, and is caught here.
    if (!root.IsMap())
        throw topology_error(file + ":1: a topology is a mapping with the keys name, management and topology");
    r.only_keys(root, {"name", "management", "topology"}, "the file");
    topology t;
    t.file = file;
    if (root["name"]) {
        t.name = r.scalar(root["name"], "name");
        if (!std::regex_match(t.name, std::regex("[a-z0-9][a-z0-9_-]{0,15}")))
            r.fail(root["name"], "name '" + t.name + "' is not a lab name (1 to 16 of a-z, 0-9, - and _)");
    }
    const YAML::Node topo = root["topology"];
    if (!topo)
        throw topology_error(file + ":1: no topology: key");
    r.want_map(topo, "topology");
    r.only_keys(topo, {"nodes", "links"}, "topology");
    const YAML::Node nodes = topo["nodes"];
    if (!nodes)
        r.fail(topo, "topology has no nodes");
    r.want_map(nodes, "nodes");

    for (const auto &kv : nodes) {
        topo_node n;
        n.name = r.scalar(kv.first, "a node's name");
        n.line = kv.first.Mark().line + 1;
        if (!std::regex_match(n.name, std::regex("[A-Za-z0-9][A-Za-z0-9_-]{0,31}")))
            r.fail(kv.first, "node name '" + n.name + "' (1 to 32 of A-Z, a-z, 0-9, - and _)");
        // The new node is stored only at the end of this round, so it cannot match itself.
        if (t.find(n.name))
            r.fail(kv.first, "node " + n.name + " is named twice");
        const YAML::Node &entry = kv.second;
        r.want_map(entry, "node " + n.name);
        // The kind is not known yet, so this allows what either kind may have; the host branch
        // below narrows it to kind alone.
        r.only_keys(entry, {"kind", "ports", "profile"}, "node " + n.name);
        if (!entry["kind"])
            r.fail(kv.first, "node " + n.name + " has no kind (switch or host)");
        const std::string kind = r.scalar(entry["kind"], "kind");
        if (kind == "switch") {
            n.is_switch = true;
            r.only_keys(entry, {"kind", "ports", "profile"}, "switch " + n.name);
            // Link endpoints are later checked against this count, the default included.
            n.ports = entry["ports"] ? r.number(entry["ports"], "ports", 1, 64) : kTopoDefaultPorts;
            if (const YAML::Node p = entry["profile"]) {
                if (p.IsScalar()) {
                    // A device.conf file, relative to the topology file.
                    fs::path pf = p.Scalar();
                    // With file "labs/a.yaml", the profile "p/x.conf" is read from
                    // "labs/p/x.conf", whatever the current directory is.
                    if (pf.is_relative())
                        pf = fs::path(file).parent_path() / pf;
                    std::ifstream conf(pf);
                    if (!conf)
                        r.fail(p, "cannot read profile " + pf.string());
                    std::string line;
                    while (std::getline(conf, line)) {
                        // Comments are cut before the = is sought, so "user = bob # x" stores user
                        // as "bob". Lines with no = or no key are skipped without an error, and a
                        // repeated key keeps its last value.
                        if (auto h = line.find('#'); h != std::string::npos)
                            line.erase(h);
                        const auto eq = line.find('=');
                        if (eq != std::string::npos && !trim(line.substr(0, eq)).empty())
                            n.profile[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
                    }
                } else {
                    // An inline profile is checked more strictly than a file: a bad key, or a
                    // value that a device.conf line could not hold, is an error with its own line.
                    r.want_map(p, "profile");
                    for (const auto &pv : p) {
                        const std::string key = r.scalar(pv.first, "a profile key");
                        if (!std::regex_match(key, std::regex("[a-z][a-z0-9_]*")))
                            r.fail(pv.first, "profile key '" + key + "' (a-z, 0-9 and _)");
                        n.profile[key] = r.scalar(pv.second, "profile value " + key);
                        if (!storable(n.profile[key]))
                            r.fail(pv.second, "profile value " + key + " holds a control character or #");
                    }
                }
                // Runs after both branches, so a profile file cannot set these keys either.
                for (const auto &k : kLabKeys)
                    if (n.profile.count(k))
                        r.fail(p, "profile key " + k + " is the lab's own" +
                                      (k == "ports" ? " (give the switch's ports: instead)" : ""));
            }
        } else if (kind == "host") {
            r.only_keys(entry, {"kind"}, "host " + n.name);
        } else {
            r.fail(entry["kind"], "kind '" + kind + "' of node " + n.name + " (switch or host)");
        }
        t.nodes.push_back(n);
    }
    if (static_cast<int>(t.nodes.size()) > kTopoMaxNodes)
        r.fail(nodes, "more than " + std::to_string(kTopoMaxNodes) + " nodes");
    if (std::none_of(t.nodes.begin(), t.nodes.end(), [](const topo_node &n) { return n.is_switch; }))
        r.fail(nodes, "a lab needs at least one switch");

    // Without a management key, a host called mgmt takes the role if there is one; a missing mgmt,
    // or a switch of that name, just means no station. A name given explicitly must be a host, or
    // the file is refused.
    t.management = "mgmt";
    if (root["management"]) {
        t.management = r.scalar(root["management"], "management");
        const topo_node *m = t.find(t.management);
        if (!m || m->is_switch)
            r.fail(root["management"], "management names no host: " + t.management);
    } else if (const topo_node *m = t.find("mgmt"); !m || m->is_switch) {
        t.management.clear(); // no management station
    }

    // Endpoints already taken, as node:port. The key uses the parsed number, so "sw1:01" and
    // "sw1:1" collide. A host's endpoint never sets a port, so a second link to the same host
    // repeats its key.
    std::set<std::string> used;
    if (const YAML::Node links = topo["links"]) {
        if (!links.IsSequence())
            r.fail(links, "links must be a list");
        for (const auto &l : links) {
            r.want_map(l, "a link");
            r.only_keys(l, {"endpoints", "state"}, "a link");
            topo_link k;
            k.line = l.Mark().line + 1;
            const YAML::Node ep = l["endpoints"];
            if (!ep || !ep.IsSequence() || ep.size() != 2)
                r.fail(ep ? ep : l, "a link has two endpoints: [\"sw1:1\", \"sw2:1\"]");
            // Lets one loop fill and check both ends of the link.
            topo_endpoint *ends[2] = {&k.a, &k.b};
            for (size_t i = 0; i < 2; i++) {
                const std::string spec_text = r.scalar(ep[i], "an endpoint");
                const auto colon = spec_text.find(':');
                topo_endpoint &e = *ends[i];
                // Without a colon, the position is npos and the whole text is the node's name,
                // which is how hosts are written.
                e.node = spec_text.substr(0, colon);
                const topo_node *n = t.find(e.node);
                if (!n)
                    r.fail(ep[i], "unknown node " + e.node);
                if (n->is_switch) {
                    if (colon == std::string::npos)
                        r.fail(ep[i], "switch endpoint " + spec_text + " names no port (" + e.node + ":1)");
                    const std::string port = spec_text.substr(colon + 1);
                    // The pattern guards stoi again: "sw1:" leaves an empty port and "sw1:1:2"
                    // leaves "1:2", and both are refused.
                    if (!std::regex_match(port, std::regex("[0-9]{1,3}")) || std::stoi(port) < 1 ||
                        std::stoi(port) > n->ports)
                        r.fail(ep[i], "port " + port + " of " + e.node + " (it has ports 1 to " +
                                          std::to_string(n->ports) + ")");
                    e.port = std::stoi(port);
                } else if (colon != std::string::npos) {
                    r.fail(ep[i], "host endpoint " + spec_text + " names a port (a host has one interface)");
                }
                const std::string key = e.node + ":" + std::to_string(e.port);
                if (!used.insert(key).second)
                    r.fail(ep[i], n->is_switch ? "port " + spec_text + " is used by two links"
                                               : "host " + e.node + " is on two links (a host has one interface)");
            }
            // Compares nodes, not ports, so sw1:1 to sw1:2 is refused. The loop check below would
            // miss such a link when its state is down.
            if (k.a.node == k.b.node)
                r.fail(ep, "a link joins " + k.a.node + " to itself");
            if (const YAML::Node s = l["state"]) {
                const std::string st = r.scalar(s, "state");
                if (st != "up" && st != "down")
                    r.fail(s, "state '" + st + "' (up or down)");
                k.up = st == "up";
            }
            t.links.push_back(k);
        }
    }

    // The emulated switches run no spanning tree: the links that are up
    // must not close a loop.
    std::vector<size_t> parent(t.nodes.size());
    // Union-find over node indices: each node starts as its own group, and two nodes have the same
    // root exactly when links that are up already join them.
    std::iota(parent.begin(), parent.end(), 0);
    // Each node passed on the way is pointed straight at the root, which shortens later lookups.
    // The lambda calls itself through the std::function, as an auto variable could not be used in
    // its own initializer.
    std::function<size_t(size_t)> root_of = [&](size_t i) { return parent[i] == i ? i : parent[i] = root_of(parent[i]); };
    auto index = [&](const std::string &n) {
        for (size_t i = 0; i < t.nodes.size(); i++)
            if (t.nodes[i].name == n)
                return i;
        // Not reached for links read above, since their endpoints were found among the nodes.
        return size_t{0};
    };
    for (const auto &k : t.links) {
        if (!k.up)
            continue;
        const size_t a = root_of(index(k.a.node)), b = root_of(index(k.b.node));
        // With nodes 0, 1 and 2 linked 0-1, 1-2 and 2-0, the first two links set parent[0] = 1 and
        // parent[1] = 2. The third finds root 2 at both ends and is the one reported. Two parallel
        // links between the same switches fail likewise, while a loop with one link down passes.
        if (a == b)
            throw topology_error(file + ":" + std::to_string(k.line) + ": the link " + k.a.node + " - " + k.b.node +
                                 " closes a loop; the lab runs no spanning tree: mark one link of the loop "
                                 "'state: down'");
        parent[a] = b;
    }
    return t;
}
