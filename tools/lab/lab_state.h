// velld-lab: what a running lab is made of, read from its state file
// (lab.json): the nodes, the links with both endpoints (namespace and
// interface of each end, so that a link can be found again by name), and the
// services. Flat labs (--devices N) have switches d1 to dN and the host mgmt.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct lab_node_view {
    std::string name;
    std::string kind; // "switch" or "host"
    std::string ns;
    std::string iface; // the management interface (switches) or the host's
    std::string ip;
    std::string mac;
    std::string root; // switches: the device root
    pid_t pid = -1;   // switches: the daemon
    int ports = 0;
};

struct lab_link_end {
    std::string node;
    int port = 0; // switches
    std::string ns, iface;
};

struct lab_link_view {
    std::string name; // "sw1:1 sw2:1"
    bool up = true;
    lab_link_end a, b;
};

struct lab_service_view {
    std::string kind; // "tftp"
    std::string node, ns, ip, dir;
    pid_t pid = -1;
};

struct lab_view {
    std::string name;
    std::filesystem::path dir;
    std::string management; // the management station's node name, or ""
    std::vector<std::pair<std::string, std::string>> discover_from; // (address, broadcast) in the station
    std::vector<lab_node_view> nodes;
    std::vector<lab_link_view> links;
    std::vector<lab_service_view> services;

    const lab_node_view *find(const std::string &node) const;
    size_t switches() const;
};

// The lab's directory under the lab base.
std::filesystem::path lab_dir_of(const std::string &name);

// Reads a running lab; throws when no lab of that name is up.
lab_view lab_load_view(const std::string &name);

// Adds an item to the array `key` of the lab's state file.
void lab_state_append(const std::filesystem::path &dir, const std::string &key, const nlohmann::json &item);

// The login of a switch (its profile's user and password; the emulation's
// admin/admin when the profile names none).
std::pair<std::string, std::string> lab_switch_login(const lab_node_view &sw);
