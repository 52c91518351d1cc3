// Emulated firmware: the device's addressing on its management interface.
//
// With the profile key apply_network = 1, and only inside a network
// namespace other than the initial one, the emulation makes the device's
// IPv4 settings real: the address replaces the interface's addresses, the
// gateway becomes its default route, and with DHCP on a DHCP client
// (busybox udhcpc) runs on the interface and its lease becomes the device's
// addressing and DNS servers. Without the key, or in the initial namespace,
// the settings stay the emulation's own state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct fw_device;

// ---- fw_netns.cpp: whether the host may be touched at all ----------------

// True when the two namespace files name different namespaces. Sets why
// when they do not, or when one of them cannot be read.
bool fw_netns_separate(const char *self_ns, const char *init_ns, std::string &why);

// True when this process lives in a network namespace other than the
// initial one (that of pid 1): by the namespace links, else, where pid 1's
// link cannot be read, by the namespaces' own /proc/net entries; sets why
// when it does not or cannot tell. Part of fw_netns_check below.
bool fw_netns_own(std::string &why);

// True when the namespace file is the kernel's first network namespace
// (its inode number is fixed), the host's whatever PID 1 is.
bool fw_netns_first(const char *ns);

// The one check of every change the emulation makes to the namespace it
// runs in (the addressing below, a lab switch's bridges in fw_bridge.h),
// made once per process: allowed when fw_netns_own says the namespace is
// not PID 1's and it is not the kernel's first namespace; or when VELLD_NETNS_WAIVE=1 waives the comparison with PID 1
// (a container whose PID 1 is its own; never the kernel's first namespace).
struct fw_netns_verdict {
    bool allowed = false;
    bool waived = false;
    std::string why; // when refused
};
const fw_netns_verdict &fw_netns_check();

// Whether the device's settings are applied: the profile asks for it
// (apply_network) and fw_netns_check() allows it. Says why once when the
// profile asks and the check refuses, or that the check is waived.
bool fw_net_allowed(const fw_device &dev);

// ---- fw_netif.cpp: addresses and routes of one interface -----------------

// The management interface: the profile's mgmt_interface when it names an
// interface; else the interface with the lowest index, other than
// loopback, that has an IPv4 address; else the lowest one that is up.
// Chosen once per process. Empty when there is none.
std::string fw_netif_mgmt(const std::string &wanted);

// The IPv4 addresses of an interface (network order), primary first.
std::vector<uint32_t> fw_netif_addresses(const std::string &ifname);

// Makes ip/mask the interface's only IPv4 address: the new one is added
// before the others go, so the interface never stands without an address.
// 0, or -1 when the address could not be set.
int fw_netif_set_address(const std::string &ifname, uint32_t ip, uint32_t mask);

// The default route through the gateway; 0.0.0.0 removes it. 0 or -1.
int fw_netif_set_gateway(const std::string &ifname, uint32_t gateway);

// Prefix length of a contiguous mask (network order); -1 otherwise.
int fw_netif_prefix(uint32_t mask);

// Runs a program (argv form, no shell) and waits for it; its exit status,
// or -1. Its output goes to /dev/null.
int fw_run(const std::vector<std::string> &argv);

// ---- fw_dhcp.cpp: the DHCP client ----------------------------------------

// One event of the DHCP client, as its script hands it over.
struct fw_dhcp_lease {
    std::string event; // bound, renew, deconfig, leasefail, nak
    uint32_t ip = 0, mask = 0, router = 0;
    std::vector<uint32_t> dns;
};

// Parses the lease file's text; false when it is not one.
bool fw_dhcp_parse(const std::string &text, fw_dhcp_lease &lease);

// Starts the client on the interface unless it runs. 0 or -1.
int fw_dhcp_start(const std::string &ifname);
// Stops the client (and a client a previous image left). Waits for it.
void fw_dhcp_stop();
bool fw_dhcp_running();
// A lease event the client reported since the last call; false when none.
bool fw_dhcp_poll(fw_dhcp_lease &lease);
// Writes the DNS servers of a lease as the nameserver lines of resolv.conf.
int fw_dhcp_write_dns(const std::vector<uint32_t> &dns);

// ---- fw_netapply.cpp: when settings take effect --------------------------

// At start (the state just loaded; fw_mutex held): the saved settings are
// applied at once, or the DHCP client is started.
void fw_net_start(const fw_device &dev);
// A setter changed the address, mask, gateway or DHCP flag (fw_mutex held).
// The change takes effect once the request's setter calls have settled.
void fw_net_changed();
// A save of the configuration: a pending change waits for the request's
// setter calls and saves to settle again.
void fw_net_settle();
// Before a restart or at exit: the DHCP client and the worker stop.
void fw_net_stop();
