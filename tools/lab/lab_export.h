// velld-lab export: a lab handed to engines velld-lab does not run itself,
// as a containerlab topology or as Kubernetes manifests, each switch a
// container of the velld image.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lab_topology.h"

struct lab_export_switch {
    std::string name, ip;
    int subnet = 0;                             // flat labs
    std::map<std::string, std::string> profile; // device.conf keys
    std::vector<std::string> ports;             // topology labs: the linked ports (p1, ...)
};

struct lab_export_host {
    std::string name, ip;
};

struct lab_export_link {
    std::string a, a_if, b, b_if;
    bool up = true;
};

struct lab_export {
    std::string name, image;
    int timer = 30;
    bool flat = false; // flat labs: the subnets are the links
    int subnets = 1;
    std::string management; // the station's node name
    std::vector<lab_export_switch> switches;
    std::vector<lab_export_host> hosts;
    std::vector<lab_export_link> links;
};

// A topology lab as it would come up (the addresses and profiles of up).
lab_export lab_export_of_topology(const std::string &name, const topology &t,
                                  const std::map<std::string, std::string> &profile);

// Writes the lab as "containerlab" or "kubernetes" YAML to out ("" or "-":
// standard output).
int lab_cmd_export(const lab_export &x, const std::string &format, const std::string &out);
