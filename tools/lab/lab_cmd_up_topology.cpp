// velld-lab up --topology FILE (YAML): switches and hosts joined by links.
//
// Every node is a namespace of its own (vlab-LAB-NODE). A switch holds a
// Linux bridge br0 with the switch's MAC and address, over one interface per
// linked port (p1, p2, ...); velld answers on br0, and the emulated firmware
// moves ports between bridges as VLANs are configured (see fw_bridge.h) and,
// with apply_network = 1, makes the switch's IPv4 settings real on br0. Each
// velld runs in a PID namespace of its own, as a flat lab's devices do. A
// host has one interface, eth0. A link is a veth pair between two nodes; a
// link that is down has both ends down. Nodes share 198.18.0.0/24: switches
// from .1 up in the file's order, the management station .254, other hosts
// from .253 down.
//
// The namespaces, links and addresses are made with a few "ip -batch" runs
// (one to add the namespaces, one per node for its bridge, one for all
// links, one per node for its ports), so that a lab of hundreds of switches
// comes up in seconds.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "lab_cmds.h"
#include "lab_container.h"
#include "lab_discover.h"
#include "lab_net.h"
#include "lab_state.h"
#include "testlan_pidns.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char *kPrefix = "198.18.0.";
constexpr const char *kBridge = "br0";

std::string mac_text(unsigned base, int index)
{
    const unsigned n = base + static_cast<unsigned>(index) + 1;
    char buf[18];
    std::snprintf(buf, sizeof(buf), "02:00:c6:%02x:%02x:%02x", (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
    return buf;
}

std::string port_if(int port)
{
    return "p" + std::to_string(port);
}

// Runs one batch per namespace, a few at a time.
void batches(const std::vector<std::pair<std::string, std::string>> &jobs)
{
    const size_t workers = std::min<size_t>(4, jobs.size());
    std::vector<std::thread> pool;
    std::vector<std::string> errors(workers);
    for (size_t w = 0; w < workers; w++)
        pool.emplace_back([&, w] {
            for (size_t i = w; i < jobs.size() && errors[w].empty(); i += workers) {
                try {
                    lab_ip_batch(jobs[i].first, jobs[i].second);
                } catch (const std::exception &e) {
                    errors[w] = e.what();
                }
            }
        });
    for (auto &t : pool)
        t.join();
    for (const auto &e : errors)
        if (!e.empty())
            throw std::runtime_error(e);
}

} // namespace

std::string lab_endpoint_if(const topo_endpoint &e)
{
    return e.port ? port_if(e.port) : std::string("eth0");
}

std::vector<lab_planned_node> lab_plan_topology(const std::string &name, const topology &t,
                                                const std::map<std::string, std::string> &profile)
{
    std::vector<lab_planned_node> nodes;
    int sw = 0, host = 0, hosts = 0;
    for (const auto &n : t.nodes) {
        lab_planned_node p;
        p.node = &n;
        p.ns = "vlab-" + name + "-" + n.name;
        if (n.is_switch) {
            p.ip = kPrefix + std::to_string(sw + 1);
            p.mac = mac_text(0x120000u, sw);
            p.iface = kBridge;
            p.root = (lab_dir_of(name) / n.name).string();
            p.profile = profile;
            for (const auto &[k, v] : n.profile)
                p.profile[k] = v;
            char serial[24];
            std::snprintf(serial, sizeof(serial), "VL%06d", sw + 1);
            p.profile.try_emplace("system_name", n.name);
            p.profile.try_emplace("serial", serial);
            p.profile.try_emplace("model", "VS-2010");
            p.profile["ports"] = std::to_string(n.ports);
            p.profile["ip"] = p.ip;
            p.profile["netmask"] = "255.255.255.0";
            p.profile["bridge"] = kBridge;
            // As on a flat lab's device, the switch's IPv4 settings take
            // effect, on the bridge that holds its address.
            p.profile.try_emplace("apply_network", "1");
            p.profile["mgmt_interface"] = kBridge;
            sw++;
        } else {
            p.ip = kPrefix + std::to_string(n.name == t.management ? 254 : 253 - host);
            // Every host a MAC of its own, the station too, wherever it is
            // in the file (its address is .254 whatever its place).
            p.mac = mac_text(0x130000u, hosts++);
            p.iface = "eth0";
            if (n.name != t.management)
                host++;
        }
        nodes.push_back(p);
    }
    return nodes;
}

namespace {
using planned = lab_planned_node;
} // namespace

int lab_cmd_up_topology(const std::string &name, const topology &t, const lab_topology_up_options &o)
{
    const fs::path dir = lab_dir_of(name);
    if (fs::exists(dir / "journal"))
        throw std::runtime_error("lab " + name + " exists: velld-lab down --name " + name + " first");

    std::vector<planned> nodes = lab_plan_topology(name, t, o.profile);
    int sw = 0;
    for (const auto &p : nodes)
        sw += p.node->is_switch;
    auto find = [&](const std::string &n) -> planned & {
        for (auto &p : nodes)
            if (p.node->name == n)
                return p;
        throw std::logic_error("no node " + n);
    };
    auto end_if = lab_endpoint_if;

    // Every switch's device root: its profile and the daemon's settings.
    auto write_root = [&](const planned &p) {
        std::string conf;
        for (const auto &[k, v] : p.profile)
            conf += k + " = " + v + "\n";
        fs::create_directories(fs::path(p.root) / "etc/velld");
        fs::create_directories(fs::path(p.root) / "var/log"); // the firmware's journal
        std::ofstream(fs::path(p.root) / "etc/velld/device.conf") << conf;
        std::ofstream(fs::path(p.root) / "etc/velld/vell.conf")
            << "enable = 1\ntimer = " << o.timer << "\ndebug = 0\n";
    };

    const lab_runtime rt = lab_runtime_open(o.runtime, o.image);
    fs::create_directories(dir);
    lab_record(dir, "dir " + dir.string());
    std::string add;
    std::vector<lab_container_req> reqs;
    std::vector<planned *> contained;
    for (auto &p : nodes) {
        lab_record(dir, "netns " + p.ns);
        if (rt.containers() && p.node->is_switch) {
            // A container: its entry point starts velld once the bridge and
            // every port whose link is up are up.
            write_root(p);
            std::string wait = kBridge;
            for (const auto &l : t.links)
                for (const topo_endpoint *e : {&l.a, &l.b})
                    if (e->node == p.node->name && l.up)
                        wait += " " + end_if(*e);
            reqs.push_back({p.ns, p.node->name, p.root, wait});
            contained.push_back(&p);
        } else {
            add += "netns add " + p.ns + "\n";
        }
    }
    lab_ip_batch("", add);
    if (!reqs.empty()) {
        const auto pids = lab_containers_start(rt, dir, reqs);
        for (size_t i = 0; i < pids.size(); i++)
            contained[i]->pid = pids[i];
    }

    // The bridge first, so that it is the switch's first interface after lo
    // (the neighbour tables are kept per interface index, 1 to 12).
    std::vector<std::pair<std::string, std::string>> jobs;
    for (const auto &p : nodes) {
        std::string c = "link set lo up\n";
        if (p.node->is_switch)
            c += std::string("link add ") + kBridge + " address " + p.mac + " type bridge\n" + "addr add " + p.ip +
                 "/24 dev " + kBridge + "\nlink set " + kBridge + " up\n";
        jobs.emplace_back(p.ns, c);
    }
    batches(jobs);

    // Every link a veth pair made inside the two namespaces.
    std::string links;
    for (const auto &l : t.links)
        links += "link add " + end_if(l.a) + " netns " + find(l.a.node).ns + " type veth peer name " + end_if(l.b) +
                 " netns " + find(l.b.node).ns + "\n";
    lab_ip_batch("", links);

    std::map<std::string, std::string> ports;
    auto attach = [&](const topo_endpoint &e, bool up) {
        const planned &p = find(e.node);
        const std::string i = end_if(e);
        std::string &c = ports[p.ns];
        if (p.node->is_switch)
            c += "link set " + i + " master " + kBridge + "\n";
        else
            c += "link set " + i + " address " + p.mac + "\naddr add " + p.ip + "/24 dev " + i + "\n";
        if (up)
            c += "link set " + i + " up\n";
    };
    for (const auto &l : t.links) {
        attach(l.a, l.up);
        attach(l.b, l.up);
    }
    jobs.assign(ports.begin(), ports.end());
    batches(jobs);

    // --dhcp: the DHCP server on the station, before the switches ask.
    if (!o.dhcp.empty())
        o.start_dhcp(find(t.management).ns);

    // The daemons.
    for (auto &p : nodes) {
        if (!p.node->is_switch || rt.containers())
            continue;
        write_root(p);
        if (access(o.tftp_client.c_str(), X_OK) == 0) {
            fs::create_directories(fs::path(p.root) / "usr/bin");
            std::error_code ec;
            fs::create_symlink(o.tftp_client, fs::path(p.root) / "usr/bin/tftp", ec);
        }
        // In a PID namespace of its own, whose PID 1 stays in velld-lab's
        // network namespace: the firmware's namespace check then sees a
        // namespace other than PID 1's and applies the bridges and the
        // address. down stops the starter, and with it the rest.
        pidns_spawn sp;
        sp.netns = p.ns;
        sp.argv = {o.velld};
        sp.env = {"VELLD_ROOT=" + p.root};
        sp.output = p.root + "/velld.out";
        sp.new_session = true;
        const pidns_child c = spawn_in_pidns(sp);
        lab_record(dir, "pid " + std::to_string(c.starter));
        p.pid = c.program > 0 ? c.program : c.starter;
        if (p.pid != c.starter)
            lab_record(dir, "pid " + std::to_string(p.pid));
    }

    // The state: the switches as "devices" too, which sweep and status read.
    json j;
    j["name"] = name;
    j["topology"] = fs::absolute(t.file).string();
    j["subnets"] = 1;
    j["broadcast"] = std::string(kPrefix) + "255";
    j["management"] = t.management;
    j["mgmt_ns"] = t.management.empty() ? "" : find(t.management).ns;
    j["devices"] = json::array();
    j["nodes"] = json::array();
    j["links"] = json::array();
    j["services"] = json::array();
    j["dhcp"] = o.dhcp;
    j["runtime"] = rt.kind;
    for (const auto &p : nodes) {
        json n = {{"name", p.node->name}, {"kind", p.node->is_switch ? "switch" : "host"},
                  {"ns", p.ns},           {"interface", p.iface},
                  {"ip", p.ip},           {"mac", p.mac}};
        if (p.node->is_switch) {
            n["ports"] = p.node->ports;
            n["root"] = p.root;
            n["pid"] = p.pid;
            j["devices"].push_back({{"ns", p.ns},
                                    {"subnet", 0},
                                    {"ip", p.ip},
                                    {"mac", p.mac},
                                    {"root", p.root},
                                    {"system_name", p.profile.at("system_name")},
                                    {"model", p.profile.at("model")},
                                    {"serial", p.profile.at("serial")},
                                    {"pid", p.pid}});
        }
        j["nodes"].push_back(n);
    }
    for (const auto &l : t.links) {
        auto end = [&](const topo_endpoint &e) {
            return json{{"node", e.node}, {"port", e.port}, {"ns", find(e.node).ns}, {"interface", end_if(e)}};
        };
        auto text = [](const topo_endpoint &e) { return e.port ? e.node + ":" + std::to_string(e.port) : e.node; };
        j["links"].push_back({{"name", text(l.a) + " " + text(l.b)},
                              {"state", l.up ? "up" : "down"},
                              {"endpoints", {end(l.a), end(l.b)}}});
    }
    std::ofstream(dir / "lab.json") << j.dump(1) << "\n";

    if (!o.tftp_dir.empty())
        lab_start_tftp(name, o.tftp_dir);

    // Ready when every switch answers the management station (each daemon
    // needs a moment to open its sockets).
    size_t answering = 0;
    if (!t.management.empty()) {
        const lab_view v = lab_load_view(name);
        const auto deadline = std::chrono::steady_clock::now() + 10s + 50ms * v.switches();
        while (answering < v.switches() && std::chrono::steady_clock::now() < deadline) {
            try {
                answering = lab_discover(find(t.management).ns, v.discover_from, v.switches(), 500ms).size();
            } catch (const std::exception &) {
                // The station's link is down: nothing answers.
                std::this_thread::sleep_for(500ms);
            }
        }
    }

    int down = 0;
    for (const auto &l : t.links)
        down += !l.up;
    std::cout << "lab " << name << ": " << sw << " switch" << (sw == 1 ? "" : "es") << ", "
              << (nodes.size() - static_cast<size_t>(sw)) << " host" << (nodes.size() - sw == 1 ? "" : "s") << ", "
              << t.links.size() << " link" << (t.links.size() == 1 ? "" : "s");
    if (down)
        std::cout << " (" << down << " down)";
    std::cout << " on " << kPrefix << "0/24\n";
    if (t.management.empty()) {
        std::cout << "no management station (name a host mgmt or set management:)\n";
    } else {
        std::cout << "  management station " << t.management << ": " << find(t.management).ip << "\n";
        for (const auto &r : o.dhcp)
            std::cout << "  DHCP: " << r << "\n";
        std::cout << answering << " of " << sw << " switches answer the management station\n";
    }
    lab_print_login(name);
    std::cout << "enter a node with:\n  velld-lab exec --name " << name << " NODE -- bash\n";
    return 0;
}
