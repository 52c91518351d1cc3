// velld-lab commands beyond the flat lab's up, sweep, status and down: labs
// from topology files, the services, exec, capture and inspect.
#pragma once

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
