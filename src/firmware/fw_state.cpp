// Emulated firmware: device state, profile, startup configuration, journal
// and fault injection.
#include "fw_emul.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "fw_services.h"
#include "vell_root.h"

namespace {

std::mutex g_fwMutex;
fw_device g_fwDevice;
bool g_fwLoaded;

std::string trim(const std::string &s)
{
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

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
    dev.hardware = get("hardware", "A1");
    dev.serial = get("serial", "VS0000000001");
    dev.system_name = get("system_name", "Switch");
    dev.ports = std::atoi(get("ports", "10").c_str());
    if (dev.ports <= 0)
        dev.ports = 10;
    dev.ip = parse_ip(get("ip", "0.0.0.0"), 0);
    dev.mask = parse_ip(get("netmask", "255.255.255.0"), htonl(0xFFFFFF00u));
    dev.gateway = parse_ip(get("gateway", "0.0.0.0"), 0);
    dev.dhcp = std::atoi(get("dhcp", "0").c_str()) != 0;
    dev.user = get("user", "admin");
    // The profile holds the plain factory password; the device keeps only
    // its stored form.
    std::string plain = get("password", "admin");
    char stored[65] = {};
    if (fw_stored_password(plain.c_str(), stored) == 0)
        dev.password = stored;
}

// Running state from a startup configuration; false when there is none.
bool load_startup_config(fw_device &dev)
{
    std::ifstream in(vell_root_path("/mnt/startup-config"));
    std::string line;
    if (!in || !std::getline(in, line) || trim(line) != FW_CONFIG_HEADER)
        return false;
    while (std::getline(in, line)) {
        // The firmware's settings are C strings: a NUL ends the line.
        if (auto nul = line.find('\0'); nul != std::string::npos)
            line.erase(nul);
        std::istringstream words(line);
        std::string w1, w2;
        words >> w1;
        if (w1 == "hostname") {
            dev.system_name = trim(line.substr(line.find("hostname") + 8));
        } else if (w1 == "ip") {
            words >> w2;
            std::string a, b;
            if (w2 == "address" && (words >> a >> b)) {
                dev.ip = parse_ip(a, dev.ip);
                dev.mask = parse_ip(b, dev.mask);
            } else if (w2 == "default-gateway" && (words >> a)) {
                dev.gateway = parse_ip(a, dev.gateway);
            } else if (w2 == "dhcp" && (words >> a)) {
                dev.dhcp = a == "enable";
            }
        } else if (w1 == "username") {
            auto pos = line.rfind(" secret ");
            if (pos != std::string::npos && pos > 9) {
                dev.user = line.substr(9, pos - 9);
                dev.password = trim(line.substr(pos + 8));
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
        load_profile(g_fwDevice);
        load_startup_config(g_fwDevice);
        if (!fw_persistent())
            std::fprintf(stderr, "velld: VELLD_ROOT is not set: the emulated firmware keeps its settings in memory\n");
    }
    return g_fwDevice;
}

void fw_emul_reset()
{
    std::lock_guard lock(g_fwMutex);
    g_fwLoaded = false;
}

std::map<std::string, std::string> fw_read_keyvals(const std::string &path)
{
    std::map<std::string, std::string> kv;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, eq));
        if (!key.empty())
            kv[key] = trim(line.substr(eq + 1));
    }
    return kv;
}

bool fw_fail(const char *function)
{
    const char *list = std::getenv("VELLD_FW_FAIL");
    if (!list || !*list)
        return false;
    std::string_view rest(list);
    const std::string_view name(function);
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (item == name)
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

void fw_journal(const char *function, const std::string &details)
{
    if (!fw_persistent())
        return;
    FILE *f = vell_root_fopen_write("/var/log/firmware.log", "a");
    if (!f)
        return;
    if (details.empty())
        std::fprintf(f, "%s\n", function);
    else
        std::fprintf(f, "%s %s\n", function, details.c_str());
    std::fclose(f);
}

int fw_save_startup_config(const fw_device &dev)
{
    if (!fw_persistent())
        return 0;
    std::string path = vell_root_path("/mnt/startup-config");
    std::string tmp = path + ".tmp";
    if (vell_root_make_parents(path) != 0)
        return -1;
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return -1;
    std::fprintf(f, "%s\n", FW_CONFIG_HEADER);
    std::fprintf(f, "hostname %s\n", dev.system_name.c_str());
    std::fprintf(f, "ip address %s %s\n", fw_ip_text(dev.ip).c_str(), fw_ip_text(dev.mask).c_str());
    std::fprintf(f, "ip default-gateway %s\n", fw_ip_text(dev.gateway).c_str());
    std::fprintf(f, "ip dhcp %s\n", dev.dhcp ? "enable" : "disable");
    std::fprintf(f, "username %s secret %s\n", dev.user.c_str(), dev.password.c_str());
    bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return -1;
    }
    return 0;
}
