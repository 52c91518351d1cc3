// velld-lab export (see lab_export.h).
//
// containerlab: every switch a node of kind linux with the image, its profile
// in DEVICE_* variables for the entry point, and network-mode none, so that
// the switch's broadcasts stay off containerlab's management network; a
// topology's links are veth pairs between the switches' ports (p1, ...) and
// the hosts' eth1; a flat lab's subnets are bridge nodes (Linux bridges
// that must exist where containerlab runs) with every device's eth1 and one
// leg of the station on each. A link that is down is set down by exec.
//
// kubernetes: a ConfigMap per distinct profile (less the keys that differ
// from switch to switch: address, name, serial, which go to variables), a
// Multus NetworkAttachmentDefinition of the bridge CNI plugin per subnet
// (flat labs) or per link (topology labs), a StatefulSet per subnet with one
// replica a switch (flat; addresses from the ordinal) or a Pod per switch
// (topology), and the management station as a Pod with a leg on each
// network. The broadcast domain of a bridge network is one Kubernetes node's:
// docs/containers.md tells how it spans nodes.
#include "lab_export.h"

#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>

#include "lab_cmds.h"

using json = nlohmann::ordered_json;

namespace {

// Per switch, measured (docs/containers.md): velld and its SNMP agent.
constexpr const char *kCpuRequest = "5m", *kCpuLimit = "200m";
constexpr const char *kMemRequest = "8Mi", *kMemLimit = "48Mi";

// The key of a Kubernetes object's desired state.
constexpr const char *kBody = "s" "pec";

// Keys of a profile that differ from switch to switch.
const std::set<std::string> kOwnKeys = {"ip", "netmask", "system_name", "serial"};

// The name in Kubernetes' and containerlab's rules: lower case, digits, "-".
std::string dns_name(const std::string &s)
{
    std::string r;
    for (unsigned char c : s)
        r += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
    while (!r.empty() && r.back() == '-')
        r.pop_back();
    return r.empty() ? "x" : r;
}

std::string env_name(const std::string &key)
{
    std::string r = "DEVICE_";
    for (unsigned char c : key)
        r += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
    return r;
}

std::string subnet_prefix(int k)
{
    return "198." + std::to_string(18 + k / 256) + "." + std::to_string(k % 256) + ".";
}

// A Linux bridge's name (at most 15 characters).
std::string bridge_name(const std::string &lab, int index)
{
    return "vl-" + dns_name(lab).substr(0, 8) + "-" + std::to_string(index);
}

// Every string double-quoted: names such as "n" or "on" are no booleans.
void emit(YAML::Emitter &e, const json &j)
{
    if (j.is_object()) {
        e << YAML::BeginMap;
        for (const auto &[k, v] : j.items()) {
            e << YAML::Key << k << YAML::Value;
            emit(e, v);
        }
        e << YAML::EndMap;
    } else if (j.is_array()) {
        e << YAML::BeginSeq;
        for (const auto &v : j)
            emit(e, v);
        e << YAML::EndSeq;
    } else if (j.is_string()) {
        e << YAML::DoubleQuoted << j.get<std::string>();
    } else if (j.is_boolean()) {
        e << j.get<bool>();
    } else if (j.is_number_integer()) {
        e << j.get<long long>();
    } else if (j.is_null()) {
        e << YAML::Null;
    } else {
        e << j.dump();
    }
}

std::string yaml_of(const std::vector<json> &docs, const std::string &comment)
{
    YAML::Emitter e;
    e << YAML::Comment(comment);
    for (const auto &d : docs) {
        e << YAML::BeginDoc;
        emit(e, d);
    }
    return std::string(e.c_str()) + "\n";
}

json switch_env(const lab_export &x, const lab_export_switch &s, bool own_only)
{
    json env = json::object();
    for (const auto &[k, v] : s.profile)
        if (!own_only || kOwnKeys.count(k))
            env[env_name(k)] = v;
    env["VELLD_TIMER"] = std::to_string(x.timer);
    return env;
}

// ---------------------------------------------------------------------------
// containerlab

std::string containerlab(const lab_export &x)
{
    json nodes = json::object(), links = json::array();
    for (const auto &s : x.switches) {
        json env = switch_env(x, s, false);
        json n = {{"kind", "linux"},
                  {"image", x.image},
                  {"network-mode", "none"},
                  {"cap-add", {"NET_ADMIN", "NET_RAW"}}};
        if (x.flat) {
            env["DEVICE_MGMT_INTERFACE"] = "eth1";
            env["VELLD_WAIT_IF"] = "eth1";
        } else {
            std::string ports;
            for (const auto &p : s.ports)
                ports += (ports.empty() ? "" : " ") + p;
            env["VELLD_BRIDGE_PORTS"] = ports;
        }
        n["env"] = env;
        nodes[s.name] = n;
    }
    // Hosts: the image's busybox, idle, with their addresses.
    auto host = [&](const std::string &name, const std::vector<std::string> &addrs) {
        json exec = json::array();
        for (const auto &a : addrs)
            exec.push_back(a);
        nodes[name] = {{"kind", "linux"},
                       {"image", x.image},
                       {"network-mode", "none"},
                       {"cap-add", {"NET_ADMIN", "NET_RAW"}},
                       {"entrypoint", "/bin/sleep"},
                       {"cmd", "2147483647"},
                       {"exec", exec}};
    };
    if (x.flat) {
        std::vector<std::string> addrs;
        for (int k = 0; k < x.subnets; k++) {
            const std::string br = bridge_name(x.name, k);
            nodes[br] = {{"kind", "bridge"}};
            const std::string leg = "eth" + std::to_string(k + 1);
            addrs.push_back("ip addr add " + subnet_prefix(k) + "254/24 dev " + leg);
            links.push_back({{"endpoints", {x.management + ":" + leg, br + ":" + x.management + std::to_string(k)}}});
        }
        host(x.management, addrs);
        for (const auto &s : x.switches)
            links.push_back({{"endpoints", {s.name + ":eth1", bridge_name(x.name, s.subnet) + ":" + s.name}}});
    } else {
        for (const auto &h : x.hosts)
            host(h.name, {"ip addr add " + h.ip + "/24 dev eth1"});
        for (const auto &l : x.links) {
            const std::string &ai = l.a_if, &bi = l.b_if;
            links.push_back({{"endpoints", {l.a + ":" + ai, l.b + ":" + bi}}});
            if (!l.up)
                for (const auto &[node, i] : {std::pair{l.a, ai}, std::pair{l.b, bi}})
                    nodes[node]["exec"].push_back("ip link set " + i + " down");
        }
    }
    json top = {{"name", x.name}, {"topology", {{"nodes", nodes}, {"links", links}}}};
    return yaml_of({top}, "velld-lab export --format containerlab: lab " + x.name +
                              "; deploy with: containerlab deploy -t FILE" +
                              (x.flat ? " (after making the bridge nodes as Linux bridges)" : ""));
}

// ---------------------------------------------------------------------------
// kubernetes

json resources()
{
    return {{"requests", {{"cpu", kCpuRequest}, {"memory", kMemRequest}}},
            {"limits", {{"cpu", kCpuLimit}, {"memory", kMemLimit}}}};
}

json nad(const std::string &name, const std::string &bridge)
{
    const json config = {
        {"cniVersion", "0.3.1"}, {"name", name}, {"type", "bridge"}, {"bridge", bridge}, {"ipam", json::object()}};
    return {{"apiVersion", "k8s.cni.cncf.io/v1"},
            {"kind", "NetworkAttachmentDefinition"},
            {"metadata", {{"name", name}}},
            {kBody, {{"config", config.dump()}}}};
}

json container_spec(const lab_export &x, const json &env, bool is_switch)
{
    json c = {{"name", is_switch ? "velld" : "station"},
              {"image", x.image},
              {"securityContext", {{"capabilities", {{"add", {"NET_ADMIN", "NET_RAW"}}}}}},
              {"resources", resources()}};
    json e = json::array();
    for (const auto &[k, v] : env.items())
        e.push_back({{"name", k}, {"value", v}});
    if (!e.empty())
        c["env"] = e;
    return c;
}

// The switch's pod, its desired state: the profile's ConfigMap at /etc/velld/device.conf,
// the device root a volume that outlives container restarts.
json switch_pod_body(const lab_export &x, const json &env, const std::string &profile_map)
{
    json c = container_spec(x, env, true);
    c["volumeMounts"] = {{{"name", "device"}, {"mountPath", "/device"}},
                         {{"name", "profile"}, {"mountPath", "/etc/velld/device.conf"}, {"subPath", "device.conf"}}};
    return {{"terminationGracePeriodSeconds", 5},
            {"containers", {c}},
            {"volumes",
             {{{"name", "device"}, {"emptyDir", json::object()}},
              {{"name", "profile"}, {"configMap", {{"name", profile_map}}}}}}};
}

std::string kubernetes(const lab_export &x)
{
    const std::string lab = dns_name(x.name);
    std::vector<json> docs;
    // The profiles, less each switch's own keys; switches that share one
    // share its ConfigMap.
    std::map<std::string, std::string> map_of_text;
    std::vector<std::string> map_of_switch;
    for (const auto &s : x.switches) {
        std::string text;
        for (const auto &[k, v] : s.profile)
            if (!kOwnKeys.count(k))
                text += k + " = " + v + "\n";
        auto it = map_of_text.find(text);
        if (it == map_of_text.end()) {
            const std::string name = lab + "-profile-" + std::to_string(map_of_text.size() + 1);
            it = map_of_text.emplace(text, name).first;
            docs.push_back({{"apiVersion", "v1"},
                            {"kind", "ConfigMap"},
                            {"metadata", {{"name", name}, {"labels", {{"velld-lab", lab}}}}},
                            {"data", {{"device.conf", text}}}});
        }
        map_of_switch.push_back(it->second);
    }
    auto networks = [](const std::vector<std::pair<std::string, std::string>> &legs) {
        json n = json::array();
        for (const auto &[net, iface] : legs)
            n.push_back({{"name", net}, {"interface", iface}});
        return n.dump();
    };
    auto station = [&](const std::string &name, const std::vector<std::pair<std::string, std::string>> &legs,
                       const std::vector<std::string> &addrs) {
        std::string cmd;
        for (const auto &a : addrs)
            cmd += "ip addr add " + a + " && ";
        json c = container_spec(x, json::object(), false);
        c["command"] = {"/bin/sh", "-c", cmd + "exec sleep 2147483647"};
        docs.push_back({{"apiVersion", "v1"},
                        {"kind", "Pod"},
                        {"metadata",
                         {{"name", lab + "-" + dns_name(name)},
                          {"labels", {{"velld-lab", lab}, {"role", "station"}}},
                          {"annotations", {{"k8s.v1.cni.cncf.io/networks", networks(legs)}}}}},
                        {kBody, {{"containers", {c}}}}});
    };
    if (x.flat) {
        docs.push_back({{"apiVersion", "v1"},
                        {"kind", "Service"},
                        {"metadata", {{"name", lab}}},
                        {kBody, {{"clusterIP", "None"}, {"selector", {{"velld-lab", lab}, {"role", "switch"}}}}}});
        std::vector<std::pair<std::string, std::string>> legs;
        std::vector<std::string> addrs;
        for (int k = 0; k < x.subnets; k++) {
            int replicas = 0;
            const lab_export_switch *first = nullptr;
            for (const auto &s : x.switches)
                if (s.subnet == k && replicas++ == 0)
                    first = &s;
            const std::string net = lab + "-s" + std::to_string(k);
            docs.push_back(nad(net, bridge_name(x.name, k)));
            const std::string prefix = subnet_prefix(k);
            legs.emplace_back(net, "eth" + std::to_string(k + 1));
            addrs.push_back(prefix + "254/24 dev eth" + std::to_string(k + 1));
            if (!first)
                continue;
            // Every replica's address, name and serial from its ordinal.
            json env = {{"DEVICE_IP_PREFIX", prefix},
                        {"DEVICE_MGMT_INTERFACE", "eth1"},
                        {"VELLD_WAIT_IF", "eth1"},
                        {"VELLD_TIMER", std::to_string(x.timer)}};
            const size_t i = static_cast<size_t>(first - x.switches.data());
            const json labels = {{"velld-lab", lab}, {"role", "switch"}, {"subnet", std::to_string(k)}};
            docs.push_back(
                {{"apiVersion", "apps/v1"},
                 {"kind", "StatefulSet"},
                 {"metadata", {{"name", net}, {"labels", labels}}},
                 {kBody,
                  {{"serviceName", lab},
                   {"replicas", replicas},
                   {"podManagementPolicy", "Parallel"},
                   {"selector", {{"matchLabels", labels}}},
                   {"template",
                    {{"metadata",
                      {{"labels", labels},
                       {"annotations", {{"k8s.v1.cni.cncf.io/networks", networks({{net, "eth1"}})}}}}},
                     {kBody, switch_pod_body(x, env, map_of_switch[i])}}}}}});
        }
        station(x.management, legs, addrs);
    } else {
        std::map<std::string, std::vector<std::pair<std::string, std::string>>> legs;
        int i = 0;
        for (const auto &l : x.links) {
            if (!l.up) // a link that is down is no network (it breaks a loop)
                continue;
            const std::string net = lab + "-l" + std::to_string(++i);
            docs.push_back(nad(net, bridge_name(x.name, i)));
            legs[l.a].emplace_back(net, l.a_if);
            legs[l.b].emplace_back(net, l.b_if);
        }
        for (size_t k = 0; k < x.switches.size(); k++) {
            const auto &s = x.switches[k];
            json env = switch_env(x, s, true);
            std::string ports;
            for (const auto &p : s.ports)
                ports += (ports.empty() ? "" : " ") + p;
            env["VELLD_BRIDGE_PORTS"] = ports;
            docs.push_back({{"apiVersion", "v1"},
                            {"kind", "Pod"},
                            {"metadata",
                             {{"name", lab + "-" + dns_name(s.name)},
                              {"labels", {{"velld-lab", lab}, {"role", "switch"}}},
                              {"annotations", {{"k8s.v1.cni.cncf.io/networks", networks(legs[s.name])}}}}},
                            {kBody, switch_pod_body(x, env, map_of_switch[k])}});
        }
        for (const auto &h : x.hosts) {
            auto &hl = legs[h.name];
            std::vector<std::string> addrs;
            for (auto &leg : hl)
                addrs.push_back(h.ip + "/24 dev " + leg.second);
            station(h.name, hl, addrs);
        }
    }
    return yaml_of(docs, "velld-lab export --format kubernetes: lab " + x.name +
                             "; needs Multus and the bridge CNI plugin; kubectl apply -f FILE");
}

} // namespace

lab_export lab_export_of_topology(const std::string &name, const topology &t,
                                  const std::map<std::string, std::string> &profile)
{
    lab_export x;
    x.name = name;
    x.management = t.management;
    for (const auto &p : lab_plan_topology(name, t, profile)) {
        if (p.node->is_switch) {
            lab_export_switch s;
            s.name = p.node->name;
            s.ip = p.ip;
            s.profile = p.profile;
            for (const auto &l : t.links)
                for (const topo_endpoint *e : {&l.a, &l.b})
                    if (e->node == s.name && l.up) // a port of a link that is down stays off the bridge
                        s.ports.push_back(lab_endpoint_if(*e));
            x.switches.push_back(s);
        } else {
            x.hosts.push_back({p.node->name, p.ip});
        }
    }
    // A host's leg is eth1: eth0 is the engine's own network.
    auto end_if = [](const topo_endpoint &e) { return e.port ? lab_endpoint_if(e) : std::string("eth1"); };
    for (const auto &l : t.links)
        x.links.push_back({l.a.node, end_if(l.a), l.b.node, end_if(l.b), l.up});
    return x;
}

int lab_cmd_export(const lab_export &x, const std::string &format, const std::string &out)
{
    const std::string text = format == "containerlab" ? containerlab(x) : kubernetes(x);
    if (out.empty() || out == "-") {
        std::cout << text;
        return 0;
    }
    std::ofstream f(out);
    f << text;
    if (!f.flush())
        throw std::runtime_error("cannot write " + out);
    return 0;
}
