// net-snmp for the SNMP agent tests and the demo: the agent, snmpd,
// unpacked into the build tree by tools/snmp/fetch-snmpd.sh on first use
// (installing the package would start a host service) and linked at
// $VELLD_ROOT/usr/sbin/snmpd of an emulated device, and the client tools
// (snmpget, snmpwalk, snmpset) run inside a namespace.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The unpacked snmpd, or "" when it cannot be had.
std::string snmpd_path();

// Links the unpacked snmpd at root/usr/sbin/snmpd; false when there is none.
bool link_snmpd(const std::filesystem::path &root);

struct snmp_tool_result {
    int status = -1;  // exit status; -1 when killed at the time limit
    std::string out;  // standard output and standard error
};

// Runs a net-snmp client tool (argv form) in namespace ns, killed after the
// limit. Its persistent store and configuration path are a directory of
// its own, so that nothing of the host's is read or written.
snmp_tool_result snmp_tool(const std::string &ns, const std::vector<std::string> &argv,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

// The processes whose network namespace is the named one.
std::vector<pid_t> netns_pids(const std::string &ns);
