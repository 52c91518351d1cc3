// velld-lab commands beyond the flat lab's up, sweep, status and down: labs
// from topology files, the services, exec, capture and inspect.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lab_topology.h"

struct lab_topology_up_options {
    std::map<std::string, std::string> profile; // --profile: under every switch's own
    std::string velld;                          // the daemon
    std::string tftp_client;                    // linked as each device's /usr/bin/tftp
    int timer = 30;
    std::string tftp_dir; // --tftp
    std::vector<std::string> dhcp; // --dhcp ranges, checked; the station's DHCP server
    std::string runtime = "netns"; // --runtime: podman, docker: each switch a container
    std::string image;             // --image
    std::function<void(const std::string &station_ns)> start_dhcp;
};

// A node of a topology lab as planned: its namespace, address, MAC, the
// interface it answers on, and a switch's device root and profile.
struct lab_planned_node {
    const topo_node *node;
    std::string ns, ip, mac, iface, root;
    std::map<std::string, std::string> profile;
    pid_t pid = -1;
};

// The nodes of lab `name` from topology t (profile under every switch's
// own): switches 198.18.0.1 up in the file's order, the station .254, other
// hosts .253 down (lab_cmd_up_topology.cpp).
std::vector<lab_planned_node> lab_plan_topology(const std::string &name, const topology &t,
                                                const std::map<std::string, std::string> &profile);

// The interface of a link's endpoint: a switch's port pN, a host's eth0.
std::string lab_endpoint_if(const topo_endpoint &e);

// up from a topology file (lab_cmd_up_topology.cpp).
int lab_cmd_up_topology(const std::string &name, const topology &t, const lab_topology_up_options &o);

// --tftp DIR: in.tftpd on the management station, serving DIR and taking
// new files into it; journaled and kept in the lab's state (lab_services.cpp).
void lab_start_tftp(const std::string &name, const std::string &dir);

// Prints the login of the lab's switches (lab_services.cpp).
void lab_print_login(const std::string &name);

// exec NODE -- CMD...: the command in the node's namespace; NODE "" is the
// management station. Returns only on failure (lab_cmd_exec.cpp).
int lab_cmd_exec(const std::string &name, const std::string &node, const std::vector<std::string> &argv);

// capture NODE[:PORT]: dumpcap on the node's interface (lab_cmd_capture.cpp).
int lab_cmd_capture(const std::string &name, const std::string &target, const std::string &file, int count,
                    double duration);

// inspect: every node of the lab (lab_cmd_inspect.cpp).
int lab_cmd_inspect(const std::string &name, const std::string &format, double timeout);
