// Emulated firmware: the addresses and the default route of the management
// interface, changed with iproute2's `ip` in the device's own namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "fw_emul.h"
#include "fw_net.h"

namespace {

std::mutex g_mgmtMutex;
std::string g_mgmtName; // chosen once per process

std::string cidr(uint32_t ip, int prefix)
{
    return fw_ip_text(ip) + "/" + std::to_string(prefix);
}

// The IPv4 addresses of an interface with their prefix lengths, in the
// kernel's order (the primary address first).
std::vector<std::pair<uint32_t, int>> addresses_of(const std::string &ifname)
{
    std::vector<std::pair<uint32_t, int>> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || ifname != a->ifa_name)
            continue;
        const uint32_t ip = reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr;
        const uint32_t mask =
            a->ifa_netmask ? reinterpret_cast<sockaddr_in *>(a->ifa_netmask)->sin_addr.s_addr : 0xFFFFFFFFu;
        out.emplace_back(ip, std::max(fw_netif_prefix(mask), 0));
    }
    freeifaddrs(list);
    return out;
}

// The default route of the interface from /proc/net/route (this namespace's
// table): its gateway, or nullopt-like false when it has none.
bool default_route(const std::string &ifname, uint32_t &gateway)
{
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string name, dest, gw, flags, refcnt, use, metric, mask;
        if (!(f >> name >> dest >> gw >> flags >> refcnt >> use >> metric >> mask))
            continue;
        // The table prints each address as the 32-bit value of its bytes.
        if (name == ifname && std::strtoul(dest.c_str(), nullptr, 16) == 0 &&
            std::strtoul(mask.c_str(), nullptr, 16) == 0) {
            gateway = static_cast<uint32_t>(std::strtoul(gw.c_str(), nullptr, 16));
            return true;
        }
    }
    return false;
}

// An address the kernel would refuse as an interface's own.
bool unusable(uint32_t ip)
{
    const uint32_t h = ntohl(ip);
    return h == 0 || h == 0xFFFFFFFFu || (h >> 24) == 127 || (h >> 28) >= 14;
}

} // namespace

int fw_netif_prefix(uint32_t mask)
{
    const uint32_t h = ntohl(mask);
    // Contiguous: the bits after the leading ones are all zero.
    const uint32_t inv = ~h;
    if ((inv & (inv + 1)) != 0)
        return -1;
    return __builtin_popcount(h);
}

int fw_run(const std::vector<std::string> &argv)
{
    if (argv.empty())
        return -1;
    std::vector<char *> av;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(av[0], av.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fw_netif_mgmt(const std::string &wanted)
{
    std::lock_guard lock(g_mgmtMutex);
    if (!g_mgmtName.empty())
        return g_mgmtName;
    if (!wanted.empty() && if_nametoindex(wanted.c_str()) != 0) {
        g_mgmtName = wanted;
        return g_mgmtName;
    }
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return "";
    unsigned best_addr = 0, best_up = 0;
    std::string with_addr, up;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        if ((a->ifa_flags & IFF_LOOPBACK) || !a->ifa_addr)
            continue;
        const unsigned index = if_nametoindex(a->ifa_name);
        if (index == 0)
            continue;
        if (a->ifa_addr->sa_family == AF_INET && (best_addr == 0 || index < best_addr)) {
            best_addr = index;
            with_addr = a->ifa_name;
        }
        if ((a->ifa_flags & IFF_UP) && (best_up == 0 || index < best_up)) {
            best_up = index;
            up = a->ifa_name;
        }
    }
    freeifaddrs(list);
    g_mgmtName = !with_addr.empty() ? with_addr : up;
    return g_mgmtName;
}

std::vector<uint32_t> fw_netif_addresses(const std::string &ifname)
{
    std::vector<uint32_t> out;
    for (const auto &[ip, prefix] : addresses_of(ifname))
        out.push_back(ip);
    return out;
}

int fw_netif_set_address(const std::string &ifname, uint32_t ip, uint32_t mask)
{
    const int prefix = fw_netif_prefix(mask);
    if (ifname.empty() || prefix < 1 || unusable(ip)) {
        fw_journal("fw_netif_set_address", ifname + " " + fw_ip_text(ip) + " mask " + fw_ip_text(mask) + " refused");
        return -1;
    }
    const auto current = addresses_of(ifname);
    const std::pair<uint32_t, int> wanted{ip, prefix};
    if (current.size() == 1 && current.front() == wanted)
        return 0;
    // Deleting the primary address of a subnet takes its secondaries with
    // it unless they are promoted; the new address may be one of them.
    if (FILE *f = std::fopen(("/proc/sys/net/ipv4/conf/" + ifname + "/promote_secondaries").c_str(), "we")) {
        std::fputs("1\n", f);
        std::fclose(f);
    }
    const bool present = std::find(current.begin(), current.end(), wanted) != current.end();
    // The same address with another prefix is an entry of its own: it goes
    // with the others once the new one is in place.
    if (!present) {
        if (fw_run({"ip", "-4", "addr", "add", cidr(ip, prefix), "brd", "+", "dev", ifname}) != 0) {
            fw_journal("fw_netif_set_address", ifname + " " + cidr(ip, prefix) + " failed");
            return -1;
        }
    }
    for (const auto &entry : current)
        if (entry != wanted)
            fw_run({"ip", "-4", "addr", "del", cidr(entry.first, entry.second), "dev", ifname});
    fw_journal("fw_netif_set_address", ifname + " " + cidr(ip, prefix));
    return 0;
}

int fw_netif_set_gateway(const std::string &ifname, uint32_t gateway)
{
    if (ifname.empty())
        return -1;
    uint32_t now = 0;
    const bool has = default_route(ifname, now);
    if (gateway == 0) {
        if (!has)
            return 0;
        while (default_route(ifname, now) && fw_run({"ip", "-4", "route", "del", "default", "dev", ifname}) == 0) {
        }
        fw_journal("fw_netif_set_gateway", ifname + " none");
        return 0;
    }
    if (has && now == gateway)
        return 0;
    if (fw_run({"ip", "-4", "route", "replace", "default", "via", fw_ip_text(gateway), "dev", ifname}) != 0) {
        fw_journal("fw_netif_set_gateway", ifname + " " + fw_ip_text(gateway) + " failed");
        return -1;
    }
    fw_journal("fw_netif_set_gateway", ifname + " " + fw_ip_text(gateway));
    return 0;
}
