// Host emulation of the firmware service libraries: the state of the
// emulated switch and the services its modules share.
//
// Files, all under VELLD_ROOT:
//   etc/velld/device.conf  device profile (factory values), "key = value"
//   etc/velld/vell.conf    protocol settings: enable, timer, debug
//   mnt/startup-config     saved running configuration
//   etc/resolv.conf        DNS servers ("nameserver" lines)
//   var/log/firmware.log   one line per side-effecting call
// Without VELLD_ROOT the emulation writes no file: settings live in memory.
// VELLD_FW_FAIL names firmware functions (comma-separated) that then fail.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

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
    std::string user;
    std::string password; // stored (digest) form
};

// The emulated device, loaded on first use. Lock fw_mutex() around access.
fw_device &fw_dev();
std::mutex &fw_mutex();

// True when VELLD_FW_FAIL names the function.
bool fw_fail(const char *function);

// The stored form of a plain password (65-byte buffer), as
// sal_util_password_encrypt forms it but without fault injection: the
// factory account does not depend on which calls are made to fail.
int fw_stored_password(const char *plain, char *out);

// Appends one line to the journal; the line starts with the call's name.
void fw_journal(const char *function, const std::string &details = "");

// Writes the running state as the startup configuration (atomically). 0 or -1.
int fw_save_startup_config(const fw_device &dev);

// Whether files may be written (VELLD_ROOT names a directory other than "/").
bool fw_persistent();

// Dotted text of an address held in network-order bytes.
std::string fw_ip_text(uint32_t ip);

// "key = value" lines, "#" comments. Missing file: empty map.
std::map<std::string, std::string> fw_read_keyvals(const std::string &path);

// First line of every startup configuration the emulation writes.
inline constexpr const char *FW_CONFIG_HEADER = "! velld emulated switch startup configuration";

// Forgets the loaded state, so the next call loads it again (tests, restarts).
void fw_emul_reset();
