// Host emulation of the firmware service libraries: the state of the
// emulated switch and the services its modules share.
//
// Files, all under VELLD_ROOT:
//   etc/velld/device.conf  device profile (factory values), "key = value"
//   etc/velld/vell.conf    protocol settings: enable, timer, debug
//   mnt/startup-config     saved running configuration (0600: it holds the
//                          account's digest and the SNMP communities)
//   etc/resolv.conf        DNS servers ("nameserver" lines)
//   var/log/firmware.log   one line per side-effecting call, per check
//                          of a received configuration and per refused image
//   mnt/flash/image.bix    the flashed firmware image (fw_image.h)
//   var/run/booting        while a restart is booting: when it ends
// Without VELLD_ROOT the emulation writes no file: settings live in memory.
// VELLD_FW_FAIL names firmware functions (comma-separated) that then fail;
// it is read once at start (fw_fail_reload reads it again).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fw_keyvals.h"
#include "fw_time.h"
#include "fw_snmp.h"
#include "fw_vlan.h"

struct fw_device {
    std::string model;
    std::string firmware;
    std::string hardware;
    std::string serial;
    int ports = 10;
    std::string system_name;
    uint32_t ip = 0;      // network-order bytes
    uint32_t mask = 0;    // network-order bytes
    uint32_t gateway = 0; // network-order bytes
    int dhcp = 0;
    std::string bridge;   // the switch's bridge in a lab ("" on a real device)
    // Profile: the settings take effect on the management interface
    // (fw_net.h), which mgmt_interface may name.
    bool apply_network = false;
    std::string mgmt_interface;
    // The DHCP lease in force (network-order bytes); not saved.
    bool lease_bound = false;
    uint32_t lease_ip = 0, lease_mask = 0, lease_router = 0;
    std::string user;
    std::string password; // stored (digest) form
    fw_time time;         // clock offset and time record
    fw_snmp snmp;
    fw_vlan_state vlan;
};

// The emulated device, loaded on first use. Lock fw_mutex() around access.
fw_device &fw_dev();
std::mutex &fw_mutex();

// True when VELLD_FW_FAIL names the function. The variable is read at the
// first call and by fw_fail_reload, not at every call.
bool fw_fail(const char *function);
// Reads VELLD_FW_FAIL again: for a process that changes it while it runs
// (tests). fw_emul_reset() reads it again too.
void fw_fail_reload();

// Appends one line to the journal; the line starts with the call's name.
void fw_journal(const char *function, const std::string &details = "");

// Writes the running state as the startup configuration (atomically). 0 or -1.
int fw_save_startup_config(const fw_device &dev);

// Whether files may be written (VELLD_ROOT names a directory other than "/").
bool fw_persistent();

// Rewrites resolv.conf (under the device root) with these name servers, in
// order (empty and 0.0.0.0 ones left out), keeping every other line; into
// place by rename. 0 or -1. The caller holds fw_mutex().
int fw_resolv_set_servers(const std::vector<std::string> &servers);

// Applies an "ip address|default-gateway|dhcp ..." line of a saved
// configuration; false for any other line.
bool fw_load_ip_line(fw_device &dev, const std::string &line);

// Dotted text of an address held in network-order bytes.
std::string fw_ip_text(uint32_t ip);

// Suffix of the temporary file a save writes before renaming it into place.
inline constexpr const char *FW_TMP_SUFFIX = ".tmp";

// First line of every startup configuration the emulation writes.
inline constexpr const char *FW_CONFIG_HEADER = "! velld emulated switch startup configuration";

// The stored form of a password (what sal_util_password_encrypt writes, at
// most 64 characters and a NUL), without fault injection. 0 or -1.
int fw_password_form(const char *plain, char *out);

// True when the text holds no line break or other control character, so
// that it can stand in one line of a file the emulation writes.
bool fw_text_storable(const std::string &text);

// True when the process may run in the host's own network namespace, where
// the emulation changes no interface: fw_netns_check() (fw_net.h) refuses.
bool fw_netns_is_initial();

// Forgets the loaded state, so the next call loads it again (tests, restarts),
// and reads VELLD_FW_FAIL again.
void fw_emul_reset();

// The version in the header of the flashed image; "" when the flash holds
// none (or an image without a header). It stands for the profile's
// firmware key (fw_upgrade.cpp).
std::string fw_flashed_version();

// Restart and restore (fw_restart.cpp).
// The factory state: the profile's values over the built-in ones.
fw_device fw_factory_device();
// Applies the IP settings a reset kept in "/mnt/usr-default", saves them as
// the startup configuration and removes the file. Called while loading.
void fw_apply_kept_settings(fw_device &dev);
// The boot time of a restart: the profile's boot_seconds, 0 to 3600 (a
// missing or other value: 0) (fw_boot.cpp).
long fw_boot_seconds();
// The environment of the restarted image: this one's, telling it to boot
// for the seconds given (none when 0).
std::vector<std::string> fw_boot_environment(long seconds);
// Tests: restarts are counted instead of re-executing the program.
void fw_restart_capture(bool on);
int fw_restart_captured();
