// The commands of vellctl, one file a family of operations. Each family
// registers its commands with their options, one options struct a command;
// the command given on the command line becomes the action main runs.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

#include "output.h"

namespace vellctl {

// What runs once the command line is parsed; its exit status.
using action = std::function<int(writer &)>;

// Makes run the action when sub is the command given.
inline void on(CLI::App *sub, action &chosen, action run)
{
    sub->callback([&chosen, run] { chosen = run; });
}

// cmd_discover.cpp: discover, listen, info.
void add_discover_commands(CLI::App &app, action &chosen);
// cmd_settings.cpp: set name|port|ip|dns|dhcp, verify, passwd.
void add_settings_commands(CLI::App &app, action &chosen);
// cmd_time.cpp: time get|set.
void add_time_commands(CLI::App &app, action &chosen);
// cmd_snmp.cpp: snmp get|set.
void add_snmp_commands(CLI::App &app, action &chosen);
// cmd_switch.cpp: vlan, ports, asv, asv-mac, neighbors.
void add_switch_commands(CLI::App &app, action &chosen);
// cmd_maint.cpp: reboot, reset, factory-reset, upgrade, backup, restore.
void add_maint_commands(CLI::App &app, action &chosen);
// cmd_discover.cpp: alert, version.
void add_query_commands(CLI::App &app, action &chosen);

} // namespace vellctl
