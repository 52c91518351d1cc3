// velld-lab graph: a picture of a lab, the topology as configured beside
// what the switches report through the protocol (system name, neighbour
// table), so that a switch that does not answer or hears the wrong
// neighbours stands out.
#pragma once

#include <string>
#include <vector>

#include "lab_state.h"

// What one switch reported: whether it answered the discovery, its system
// name, and the neighbours it lists (by MAC, with their system names).
struct lab_graph_neighbor {
    std::string mac, system_name;
};

struct lab_graph_report {
    std::string node; // the lab node
    bool answered = false;
    bool neighbors_read = false; // the neighbour query answered
    std::string system_name, ip;
    std::vector<lab_graph_neighbor> neighbors;
};

// A flat lab's subnets: the device nodes on each (index = subnet).
struct lab_graph_flat {
    bool flat = false;
    std::vector<std::vector<std::string>> subnets;
};

// The texts, from what was read (no network): dot and mermaid; html embeds
// the svg it is given.
std::string lab_graph_dot(const lab_view &v, const lab_graph_flat &flat, const std::vector<lab_graph_report> &r);
std::string lab_graph_mermaid(const lab_view &v, const lab_graph_flat &flat, const std::vector<lab_graph_report> &r);
std::string lab_graph_html(const lab_view &v, const std::vector<lab_graph_report> &r, const std::string &svg);

// graph [--format dot|svg|mermaid|html] [-o FILE]: reads the lab's state,
// asks its switches from the management station and writes the picture to
// FILE (standard output when "" or "-").
int lab_cmd_graph(const std::string &name, const std::string &format, const std::string &out, double timeout);
