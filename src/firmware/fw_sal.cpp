// Emulated firmware: system abstraction layer (identity, IPv4, DNS, accounts).
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fw_emul.h"
#include "fw_net.h"
#include "fw_snmpd.h"
#include "fw_services.h"
#include "vell_root.h"

namespace {

// Copies up to size - 1 bytes of the text (to its first NUL) and ends it.
void copy_text(char *dst, size_t size, const std::string &src)
{
    if (size == 0)
        return;
    // A 70-character text with size 64 gives n = 63, and the NUL goes into dst[63]; bytes after
    // the NUL are left as they were.
    const size_t n = strnlen(src.c_str(), size - 1);
    std::memcpy(dst, src.c_str(), n);
    dst[n] = '\0';
}

// The "nameserver" lines of resolv.conf, and every other line.
struct resolv_file {
    // Kept as read and in file order; fw_resolv_set_servers writes these lines back ahead of the
    // servers.
    std::vector<std::string> other;
    std::vector<std::string> servers;
};

// A file that cannot be opened gives the same result as an empty one: no lines and no servers.
resolv_file parse_resolv(const std::string &path)
{
    resolv_file r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("nameserver", 0) == 0) {
            // The keyword is 10 characters long, so the search for the address starts right behind
            // it; a line with nothing there is dropped from both lists. When nothing follows the
            // address, find_first_of gives npos, and npos - b still exceeds the rest of the line,
            // so substr takes it to the end.
            auto b = line.find_first_not_of(" \t", 10);
            if (b != std::string::npos)
                r.servers.push_back(line.substr(b, line.find_first_of(" \t\r", b) - b));
        } else {
            r.other.push_back(line);
        }
    }
    return r;
}

// resolv.conf as last parsed; parsed again when the file changed or was
// written here. Callers hold fw_mutex().
std::string cached_path;
struct stat cached_st {};
resolv_file cached;

// Returns a copy, so a caller may change the result without touching the cache. A missing file
// reads as no servers.
resolv_file read_resolv()
{
    const std::string path = vell_root_path("/etc/resolv.conf");
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return {};
    // The inode takes part because a file replaced by rename can have the size of the old one.
    if (path != cached_path || st.st_ino != cached_st.st_ino || st.st_size != cached_st.st_size ||
        st.st_mtim.tv_sec != cached_st.st_mtim.tv_sec || st.st_mtim.tv_nsec != cached_st.st_mtim.tv_nsec) {
        cached = parse_resolv(path);
        cached_path = path;
        // This stat was taken before the parse: if the file changes in between, the older stamp
        // stays here and the next call parses again.
        cached_st = st;
    }
    return cached;
}

} // namespace

// Rewrites the whole file from a fresh parse: the other lines first, then the given servers, so an
// empty list removes every server. Callers hold fw_mutex(), as the cache is reset here.
int fw_resolv_set_servers(const std::vector<std::string> &servers)
{
    const std::string path = vell_root_path("/etc/resolv.conf");
    std::string text;
    for (auto &line : parse_resolv(path).other)
        text += line + "\n";
    for (auto &s : servers)
        if (!s.empty() && s != "0.0.0.0")
            text += "nameserver " + s + "\n";
    // No real path equals an empty one, so the next read_resolv() parses again, whether or not the
    // write below succeeds.
    cached_path.clear();
    if (vell_root_make_parents(path) != 0)
        return -1;
    // The text is written beside the file and renamed over it, so a reader sees the old content or
    // the new, not a half-written file.
    const std::string tmp = path + FW_TMP_SUFFIX;
    FILE *f = std::fopen(tmp.c_str(), "we");
    if (!f)
        return -1;
    bool ok = std::fputs(text.c_str(), f) >= 0;
    // fclose comes first in the expression so that it runs even after a failed fputs; it can also
    // report write errors that buffering had hidden until then.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return -1;
    }
    return 0;
}

// Writes up to 63 characters and a NUL, so name needs room for 64 bytes.
extern "C" int sal_sys_systemName_get(char *name)
{
    if (!name || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    copy_text(name, 64, fw_dev().system_name);
    return 0;
}

extern "C" int sal_sys_systemName_set(const char *name)
{
    if (!name || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    // Cut to 63 bytes, the longest name sal_sys_systemName_get can hand back.
    fw_dev().system_name = std::string(name, strnlen(name, 63));
    fw_snmpd_sync(fw_dev());
    return 0;
}

// Answers "hwver" and "sn" only; another name returns -1 and leaves value untouched. The buffer
// needs 64 bytes.
extern "C" int sal_sys_sysinfoVar_get(const char *var, char *value)
{
    if (!var || !value || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    if (std::strcmp(var, "hwver") == 0)
        copy_text(value, 64, fw_dev().hardware);
    else if (std::strcmp(var, "sn") == 0)
        copy_text(value, 64, fw_dev().serial);
    else
        return -1;
    return 0;
}

extern "C" int sal_sys_ip_get(uint32_t *ip, uint32_t *mask)
{
    if (!ip || !mask || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    const fw_device &dev = fw_dev();
    // With DHCP on, the lease in force; the static pair stays saved.
    const bool leased = dev.dhcp && dev.lease_bound;
    *ip = leased ? dev.lease_ip : dev.ip;
    *mask = leased ? dev.lease_mask : dev.mask;
    return 0;
}

// Sets the static pair. While a DHCP lease is bound, sal_sys_ip_get goes on reporting the lease.
extern "C" int sal_sys_ip_set(uint32_t ip, uint32_t mask)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    fw_dev().ip = ip;
    fw_dev().mask = mask;
    fw_net_changed();
    return 0;
}

extern "C" int sal_sys_gateway_get(uint32_t *gateway)
{
    if (!gateway || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    const fw_device &dev = fw_dev();
    *gateway = dev.dhcp && dev.lease_bound ? dev.lease_router : dev.gateway;
    return 0;
}

extern "C" int sal_sys_gateway_set(uint32_t gateway)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    fw_dev().gateway = gateway;
    fw_net_changed();
    return 0;
}

// There is no stored flag: DNS counts as enabled when resolv.conf names at least one server.
extern "C" int sal_sys_dnsEnable_get(int *enable)
{
    if (!enable || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    *enable = read_resolv().servers.empty() ? 0 : 1;
    return 0;
}

extern "C" int sal_sys_dnsNameServer_set(int family, int slot, const char *server)
{
    if (family != 0 || slot < 0 || slot > 1 || !server || fw_fail(__func__))
        return -1;
    in_addr a{};
    if (inet_pton(AF_INET, server, &a) != 1)
        return -1;
    std::lock_guard lock(fw_mutex());
    if (!fw_persistent())
        return 0;
    resolv_file r = read_resolv();
    // Pads a short list with empty strings, so that the slot exists, and drops servers past the
    // second: with A, B and C in the file, setting slot 1 to D leaves A and D.
    r.servers.resize(2);
    r.servers[slot] = server;
    return fw_resolv_set_servers(r.servers);
}

extern "C" int sal_sys_dhcp_get(int *enable)
{
    if (!enable || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    *enable = fw_dev().dhcp;
    return 0;
}

extern "C" int sal_sys_dhcp_set(int enable)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    fw_dev().dhcp = enable ? 1 : 0;
    fw_net_changed();
    return 0;
}

// Slot 0 is the web account (administrator, stored in digest form); the
// emulated switch has no other local users.
extern "C" int sal_sys_localUser_get(int slot, void *record)
{
    if (!record || slot < 0 || slot > 7 || fw_fail(__func__))
        return -1;
    auto *rec = static_cast<uint8_t *>(record);
    // Clearing the record first defines the bytes no field covers: the name takes 0 to 32, the
    // password 33 to 97, and the two numbers start at 100 and 104. Slots 1 to 7 succeed with empty
    // texts and privilege -1.
    std::memset(rec, 0, SAL_LOCAL_USER_RECORD_LEN);
    int32_t privilege = -1;
    int32_t digest = 0;
    if (slot == 0) {
        std::lock_guard lock(fw_mutex());
        copy_text(reinterpret_cast<char *>(rec), 33, fw_dev().user);
        copy_text(reinterpret_cast<char *>(rec + 33), 65, fw_dev().password);
        privilege = 15;
        digest = 2;
    }
    // Copied with memcpy because the caller's buffer need not be aligned for an int32_t.
    std::memcpy(rec + 100, &privilege, 4);
    std::memcpy(rec + 104, &digest, 4);
    return 0;
}

extern "C" int sal_sys_web_passwd_get(char *name, char *password)
{
    if (!name || !password || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    copy_text(name, 33, fw_dev().user);
    copy_text(password, 65, fw_dev().password);
    return 0;
}

// Reads the name at 0 and the password at 33, where sal_sys_localUser_get puts them; the rest of
// the record is ignored.
extern "C" int sal_sys_web_passwd_set(const void *record)
{
    if (!record || fw_fail(__func__))
        return -1;
    auto *rec = static_cast<const char *>(record);
    const std::string user(rec, strnlen(rec, 32));
    const std::string password(rec + 33, strnlen(rec + 33, 64));
    // An account no one could log in to, or one that cannot be stored as a
    // line of the startup configuration, is refused.
    if (user.empty() || password.empty() || !fw_text_storable(user) || !fw_text_storable(password))
        return -1;
    std::lock_guard lock(fw_mutex());
    fw_device &dev = fw_dev();
    // Kept for the way back: if the save fails, the running account returns to the old values and
    // the caller gets -1.
    const std::string old_user = dev.user, old_password = dev.password;
    dev.user = user;
    dev.password = password;
    if (fw_save_startup_config(dev) != 0) {
        dev.user = old_user;
        dev.password = old_password;
        return -1;
    }
    fw_journal(__func__, "user " + dev.user);
    return 0;
}

extern "C" int cmd_conf_startupConfig_save(void)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    fw_journal(__func__);
    // The result is held so that fw_net_settle() runs after a failed save too, while the caller
    // still learns of the failure.
    const int rc = fw_save_startup_config(fw_dev());
    fw_net_settle();
    return rc;
}

extern "C" int cmd_sys_ip_save(FILE *file)
{
    if (!file || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    const fw_device &dev = fw_dev();
    fw_journal(__func__);
    // Writes the static settings even while a lease is bound. The stream stays open and belongs to
    // the caller.
    std::fprintf(file, "ip address %s %s\n", fw_ip_text(dev.ip).c_str(), fw_ip_text(dev.mask).c_str());
    std::fprintf(file, "ip default-gateway %s\n", fw_ip_text(dev.gateway).c_str());
    std::fprintf(file, "ip dhcp %s\n", dev.dhcp ? "enable" : "disable");
    return 0;
}
