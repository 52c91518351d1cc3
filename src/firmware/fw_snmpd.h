// Emulated firmware: the device's SNMP agent program, net-snmp's snmpd, run
// from the agent model when the profile asks for it (snmp_agent = 1) and
// the device lives in a network namespace other than the initial one.
//
// Files, all under VELLD_ROOT:
//   usr/sbin/snmpd          the agent program (a link to an unpacked snmpd)
//   etc/snmp/snmpd.conf     its configuration, written from the agent model
//                           (0600 in a 0700 directory: it holds communities)
//   var/lib/snmp/           the agent's own persistent store
//   var/run/snmpd.pid       the running agent's pid
//   var/log/snmpd.log       the agent's log
#pragma once

#include <string>

struct fw_device;

// Brings the agent in line with the device: starts it when the agent model
// runs and it does not, rewrites its configuration and has it reload
// (SIGHUP) when that changed, stops it when the model is stopped. Call with
// fw_mutex() held after a change of the agent model or of the system name.
void fw_snmpd_sync(const fw_device &dev);

// Stops the agent and waits for it (before a restart re-executes velld).
void fw_snmpd_stop();

// The configuration the agent gets for a device.
std::string fw_snmpd_config(const fw_device &dev);

// The subtree of the agent view that a device view stands for: a numeric
// OID, a MIB-2 group name, or the whole tree (".1") for any other name.
std::string fw_snmpd_view_subtree(const std::string &view);
