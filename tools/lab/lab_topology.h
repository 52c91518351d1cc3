// velld-lab topology files: nodes (switches and hosts) and the links between
// them, in YAML shaped like a containerlab topology:
//
//   name: ring
//   management: mgmt            # the management station (default: mgmt)
//   topology:
//     nodes:
//       sw1: {kind: switch, ports: 4, profile: {system_name: Core-1}}
//       mgmt: {kind: host}
//     links:
//       - endpoints: ["sw1:1", "mgmt"]
//       - endpoints: ["sw1:2", "sw2:2"]
//         state: down           # administratively down: breaks a loop
//
// A switch endpoint names its port ("sw1:3", 1 to the switch's ports); a
// host has one interface and so at most one link. Every error names the
// file and line it was found at.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct topo_node {
    std::string name;
    bool is_switch = false;
    int ports = 0;                              // switches
    std::map<std::string, std::string> profile; // switches: device.conf keys
    int line = 0;
};

struct topo_endpoint {
    std::string node;
    int port = 0; // switches: 1 to ports; hosts: 0
};

struct topo_link {
    topo_endpoint a, b;
    bool up = true;
    int line = 0;
};

struct topology {
    std::string file;
    std::string name; // "" when the file names none
    std::string management;
    std::vector<topo_node> nodes; // in the file's order
    std::vector<topo_link> links;

    const topo_node *find(const std::string &node) const;
};

struct topology_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Default port count of a switch that names none (the emulation's own).
inline constexpr int kTopoDefaultPorts = 10;
// Switches and hosts of one lab share a /24: 253 addresses.
inline constexpr int kTopoMaxNodes = 253;

// True when the file is one of the older JSON topologies ({"devices": [...]}).
bool topology_is_device_list(const std::string &path);

// Reads and checks a topology file; topology_error names the line.
topology load_topology(const std::string &path);
// The same, from text (tests; "file" names it in messages).
topology parse_topology(const std::string &text, const std::string &file);
