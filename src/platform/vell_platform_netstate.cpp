// The interfaces' IPv4 addresses and the DNS state, as the network getters
// answer them, and the kernel's announcements that keep them current.
//
// A discovery asks for the address twice (header and body) and for both DNS
// servers; reading them each time cost a system call apiece and a stat of
// resolv.conf. Here they are read once, then again by the configuration
// poll (every second: changes made outside the daemon show within it), when
// the kernel announces an address change (the device's own address changes
// and DHCP leases, whose DNS servers are written before the address moves,
// show at once), and after the device's own DNS changes.
//
// Two locks: g_refresh makes one refresh at a time and is held while the
// values are read, so that a refresh that read before a change cannot store
// after the refresh that follows it; g_values guards the values and is held
// only to copy them, so a getter never waits for a read.
#include "vell_platform_netstate.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fw_services.h"
#include "vell_platform.h"
#include "vell_platform_fields.h"

namespace {

struct addr_entry {
    std::string name;
    int rc = -2;
    uint8_t ip[4] = {};
};

struct dns_state {
    int enable_rc = -1; // sal_sys_dnsEnable_get
    int enabled = 0;
    int read_rc = 0; // reading resolv.conf when enabled
    uint8_t server[2][4] = {};
    bool found[2] = {};
};

// The kernel lists an interface under a few names at most; a name asked for
// beyond this many is read at each request instead of being kept.
constexpr size_t kMaxEntries = 64;

std::mutex g_refresh;
std::mutex g_values;
std::vector<addr_entry> g_addrs;
dns_state g_dns;
bool g_dnsRead;

std::atomic<int> g_watchFd{-1};

int query_ipv4(const std::string &name, uint8_t ip[4])
{
    ifreq req{};
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    req.ifr_addr.sa_family = AF_INET;
    const int sock = vell_platform_ctl_socket();
    if (sock < 0 || ioctl(sock, SIOCGIFADDR, &req) < 0)
        return -2;
    std::memcpy(ip, &reinterpret_cast<sockaddr_in *>(&req.ifr_addr)->sin_addr, 4);
    return 0;
}

dns_state read_dns_state()
{
    dns_state d;
    int enabled = 0;
    d.enable_rc = sal_sys_dnsEnable_get(&enabled);
    d.enabled = enabled;
    if (d.enable_rc == 0 && enabled == 1)
        d.read_rc = vell_platform_read_dns_servers(d.server, d.found);
    return d;
}

// Stores an address read now; the caller holds g_values.
void store_addr(const addr_entry &e)
{
    for (addr_entry &have : g_addrs) {
        if (have.name == e.name) {
            have = e;
            return;
        }
    }
    if (g_addrs.size() < kMaxEntries)
        g_addrs.push_back(e);
}

} // namespace

void vell_platform_refresh_dns()
{
    std::lock_guard reading(g_refresh);
    const dns_state d = read_dns_state();
    std::lock_guard lock(g_values);
    g_dns = d;
    g_dnsRead = true;
}

void vell_platform_refresh()
{
    std::lock_guard reading(g_refresh);
    std::vector<addr_entry> addrs;
    {
        std::lock_guard lock(g_values);
        addrs = g_addrs;
    }
    for (addr_entry &e : addrs)
        e.rc = query_ipv4(e.name, e.ip);
    const dns_state d = read_dns_state();
    std::lock_guard lock(g_values);
    for (const addr_entry &e : addrs)
        store_addr(e);
    g_dns = d;
    g_dnsRead = true;
}

void vell_platform_note_ipv4(const char *ifname, int rc, const uint8_t ip[4])
{
    addr_entry e;
    e.name = ifname;
    e.rc = rc;
    if (rc == 0)
        std::memcpy(e.ip, ip, 4);
    std::lock_guard lock(g_values);
    store_addr(e);
}

void vell_platform_forget_netstate()
{
    std::lock_guard reading(g_refresh);
    std::lock_guard lock(g_values);
    g_addrs.clear();
    g_dns = dns_state{};
    g_dnsRead = false;
}

int vell_platform_cached_ipv4(const char *ifname, uint8_t ip[4])
{
    {
        std::lock_guard lock(g_values);
        for (const addr_entry &e : g_addrs) {
            if (e.name == ifname) {
                if (e.rc == 0)
                    std::memcpy(ip, e.ip, 4);
                return e.rc;
            }
        }
    }
    // First asked for: read now, under the refresh lock, so that a refresh
    // running meanwhile stores no older value after this one.
    std::lock_guard reading(g_refresh);
    addr_entry e;
    e.name = ifname;
    e.rc = query_ipv4(e.name, e.ip);
    {
        std::lock_guard lock(g_values);
        store_addr(e);
    }
    if (e.rc == 0)
        std::memcpy(ip, e.ip, 4);
    return e.rc;
}

int vell_platform_cached_dns(int nth, uint8_t ip[4])
{
    if (nth < 0 || nth > 1)
        return -1;
    dns_state d;
    bool read;
    {
        std::lock_guard lock(g_values);
        d = g_dns;
        read = g_dnsRead;
    }
    if (!read) {
        vell_platform_refresh_dns();
        std::lock_guard lock(g_values);
        d = g_dns;
    }
    if (d.enable_rc != 0)
        return -1;
    if (d.enabled == 1) {
        if (d.read_rc != 0)
            return -2;
        if (d.found[nth])
            std::memcpy(ip, d.server[nth], 4);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Address announcements

int vell_platform_watch_open()
{
    if (g_watchFd >= 0)
        return g_watchFd;
    const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (s < 0)
        return -1;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_IPV4_IFADDR;
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        close(s);
        return -1;
    }
    g_watchFd = s;
    return s;
}

int vell_platform_watch_fd()
{
    return g_watchFd;
}

void vell_platform_watch_read()
{
    const int fd = g_watchFd;
    if (fd < 0)
        return;
    bool changed = false;
    alignas(nlmsghdr) char buf[8192];
    // Bounded: a flood of announcements cannot hold the receive thread.
    for (int i = 0; i < 64; i++) {
        sockaddr_nl from{};
        socklen_t from_len = sizeof(from);
        const ssize_t n =
            recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n < 0) {
            // Announcements were lost: what they said is read instead.
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            break;
        }
        if (n == 0)
            break;
        // Only the kernel speaks for the addresses.
        if (from.nl_pid != 0)
            continue;
        int left = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf);
             left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
             h->nlmsg_len <= static_cast<unsigned>(left);
             h = NLMSG_NEXT(h, left))
            if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR)
                changed = true;
    }
    if (changed)
        vell_platform_refresh();
}

void vell_platform_watch_close()
{
    const int fd = g_watchFd.exchange(-1);
    if (fd >= 0)
        close(fd);
}
