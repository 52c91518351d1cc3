// Emulated firmware: device state, profile, startup configuration, journal
// and fault injection.
#include "fw_emul.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "fw_bridge.h"
#include "fw_net.h"
#include "fw_services.h"
#include "fw_snmpd.h"
#include "vell_root.h"

namespace {

std::mutex g_fwMutex;
fw_device g_fwDevice;
bool g_fwLoaded;

uint32_t parse_ip(const std::string &text, uint32_t fallback)
{
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1 ? a.s_addr : fallback;
}

// Factory state from the device profile and the emulation's built-in values.
void load_profile(fw_device &dev)
{
    auto kv = fw_read_keyvals(vell_root_path("/etc/velld/device.conf"));
    auto get = [&](const char *key, const char *def) {
        auto it = kv.find(key);
        return it == kv.end() ? std::string(def) : it->second;
    };
    dev.model = get("model", "VS-2010");
    dev.firmware = get("firmware", "1.0.0");
    // A switch runs the firmware in its flash, whatever its factory state.
    if (std::string flashed = fw_flashed_version(); !flashed.empty())
        dev.firmware = flashed;
    dev.hardware = get("hardware", "A1");
    dev.serial = get("serial", "VS0000000001");
    dev.system_name = get("system_name", "Switch");
    dev.ports = std::atoi(get("ports", "10").c_str());
    if (dev.ports <= 0)
        dev.ports = 10;
    if (dev.ports > SYS_LOGIC_PORT_MAX)
        dev.ports = SYS_LOGIC_PORT_MAX;
    fw_vlan_factory(dev.vlan, dev.ports, get("auth_ports", ""));
    dev.ip = parse_ip(get("ip", "0.0.0.0"), 0);
    dev.mask = parse_ip(get("netmask", "255.255.255.0"), htonl(0xFFFFFF00u));
    dev.gateway = parse_ip(get("gateway", "0.0.0.0"), 0);
    dev.dhcp = std::atoi(get("dhcp", "0").c_str()) != 0;
    dev.bridge = get("bridge", "");
    dev.apply_network = std::atoi(get("apply_network", "0").c_str()) != 0;
    dev.mgmt_interface = get("mgmt_interface", "");
    dev.user = get("user", "admin");
    // The profile holds the plain factory password; the device keeps only
    // its stored form.
    std::string plain = get("password", "admin");
    char stored[65] = {};
    if (fw_password_form(plain.c_str(), stored) == 0)
        dev.password = stored;
    fw_time_factory(dev.time);
    fw_snmp_factory(dev.snmp);
}

// Running state from a startup configuration; false when there is none.
bool load_startup_config(fw_device &dev)
{
    std::ifstream in(vell_root_path("/mnt/startup-config"));
    std::string line;
    if (!in || !std::getline(in, line) || fw_trim(line) != FW_CONFIG_HEADER)
        return false;
    while (std::getline(in, line)) {
        // The firmware's settings are C strings: a NUL ends the line.
        if (auto nul = line.find('\0'); nul != std::string::npos)
            line.erase(nul);
        // A line with a control character was not written by the firmware,
        // which never saves one: its value is not taken, so that whatever is
        // loaded can be saved again.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (std::any_of(line.begin(), line.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
            continue;
        if (fw_time_load_line(dev.time, line) || fw_vlan_load_line(dev.vlan, dev.ports, line))
            continue;
        std::istringstream words(line);
        std::string w1, w2;
        words >> w1;
        if (w1 == "hostname") {
            dev.system_name = fw_trim(line.substr(line.find("hostname") + 8));
        } else if (fw_load_ip_line(dev, line)) {
        } else if (fw_snmp_load_line(dev.snmp, line)) {
        } else if (w1 == "username") {
            auto pos = line.rfind(" secret ");
            if (pos != std::string::npos && pos > 9) {
                dev.user = line.substr(9, pos - 9);
                dev.password = fw_trim(line.substr(pos + 8));
            }
        }
    }
    return true;
}

} // namespace

std::string fw_ip_text(uint32_t ip)
{
    char buf[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, buf, sizeof(buf));
    return buf;
}

fw_device fw_factory_device()
{
    fw_device dev;
    load_profile(dev);
    return dev;
}

bool fw_load_ip_line(fw_device &dev, const std::string &line)
{
    std::istringstream words(line);
    std::string w1, w2, a, b;
    if (!(words >> w1 >> w2) || w1 != "ip")
        return false;
    if (w2 == "address" && (words >> a >> b)) {
        dev.ip = parse_ip(a, dev.ip);
        dev.mask = parse_ip(b, dev.mask);
    } else if (w2 == "default-gateway" && (words >> a)) {
        dev.gateway = parse_ip(a, dev.gateway);
    } else if (w2 == "dhcp" && (words >> a)) {
        dev.dhcp = a == "enable";
    }
    return true;
}

std::mutex &fw_mutex()
{
    return g_fwMutex;
}

bool fw_persistent()
{
    const char *root = std::getenv("VELLD_ROOT");
    return root && *root && vell_root_path("/") != "/";
}

fw_device &fw_dev()
{
    if (!g_fwLoaded) {
        g_fwLoaded = true;
        g_fwDevice = fw_device{};
        // A save cut short (the process killed between writing and
        // renaming) leaves the startup configuration whole and its
        // temporary file behind; the emulation's own leftover goes.
        if (fw_persistent())
            std::remove((vell_root_path("/mnt/startup-config") + FW_TMP_SUFFIX).c_str());
        load_profile(g_fwDevice);
        // A device without a startup configuration writes its factory one.
        const bool loaded = load_startup_config(g_fwDevice);
        fw_apply_kept_settings(g_fwDevice);
        if (!loaded)
            fw_save_startup_config(g_fwDevice);
        // The device's programs come up with it.
        fw_snmpd_sync(g_fwDevice);
        fw_bridge_apply(g_fwDevice);
        if (!fw_persistent())
            std::fprintf(stderr, "velld: VELLD_ROOT is not set: the emulated firmware keeps its settings in memory\n");
        fw_net_start(g_fwDevice);
    }
    return g_fwDevice;
}

void fw_emul_reset()
{
    {
        std::lock_guard lock(g_fwMutex);
        g_fwLoaded = false;
    }
    fw_fail_reload();
}

namespace {

// The functions VELLD_FW_FAIL names. The environment is read once (and again
// by fw_fail_reload), not on each of the many firmware calls of a request;
// with nothing named a call costs one atomic load.
std::mutex g_failMutex;
std::vector<std::string> g_failing;
std::atomic<int> g_failState{0}; // 0: not read yet, 1: none fails, 2: some fail

} // namespace

void fw_fail_reload()
{
    std::vector<std::string> names;
    const char *list = std::getenv("VELLD_FW_FAIL");
    std::string_view rest(list ? list : "");
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty())
            names.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    std::lock_guard lock(g_failMutex);
    g_failing.swap(names);
    g_failState.store(g_failing.empty() ? 1 : 2, std::memory_order_release);
}

bool fw_fail(const char *function)
{
    int state = g_failState.load(std::memory_order_acquire);
    if (state == 0) {
        fw_fail_reload();
        state = g_failState.load(std::memory_order_acquire);
    }
    if (state == 1)
        return false;
    const std::string_view name(function);
    std::lock_guard lock(g_failMutex);
    return std::find(g_failing.begin(), g_failing.end(), name) != g_failing.end();
}

void fw_journal(const char *function, const std::string &details)
{
    if (!fw_persistent())
        return;
    FILE *f = vell_root_fopen_write("/var/log/firmware.log", "a");
    if (!f)
        return;
    // One call, one line: a line break or other control character in the
    // details is written as \xNN, so no value can forge a line.
    std::string line = function;
    if (!details.empty()) {
        line += ' ';
        for (unsigned char c : details) {
            if (c < 0x20 || c == 0x7F || c == '\\') {
                char esc[5];
                std::snprintf(esc, sizeof(esc), "\\x%02X", c);
                line += esc;
            } else {
                line += static_cast<char>(c);
            }
        }
    }
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

bool fw_text_storable(const std::string &text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

int fw_save_startup_config(const fw_device &dev)
{
    // Every value stands in one line: a value with a line break or another
    // control character would be read back as lines of its own.
    for (const std::string *v : {&dev.system_name, &dev.user, &dev.password})
        if (!fw_text_storable(*v))
            return -1;
    if (!fw_persistent())
        return 0;
    std::string path = vell_root_path("/mnt/startup-config");
    std::string tmp = path + FW_TMP_SUFFIX;
    if (vell_root_make_parents(path) != 0)
        return -1;
    // It holds the account's digest and the SNMP communities: created 0600
    // before it is renamed over the old file, whatever mode that had.
    FILE *f = vell_root_fopen_private(tmp);
    if (!f)
        return -1;
    std::fprintf(f, "%s\n", FW_CONFIG_HEADER);
    std::fprintf(f, "hostname %s\n", dev.system_name.c_str());
    std::fprintf(f, "ip address %s %s\n", fw_ip_text(dev.ip).c_str(), fw_ip_text(dev.mask).c_str());
    std::fprintf(f, "ip default-gateway %s\n", fw_ip_text(dev.gateway).c_str());
    std::fprintf(f, "ip dhcp %s\n", dev.dhcp ? "enable" : "disable");
    std::fprintf(f, "username %s secret %s\n", dev.user.c_str(), dev.password.c_str());
    fw_time_save(f, dev.time);
    fw_snmp_save(f, dev.snmp);
    fw_vlan_save(f, dev.vlan, dev.ports);
    bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return -1;
    }
    return 0;
}
