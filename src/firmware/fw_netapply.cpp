// Emulated firmware: when the device's IPv4 settings take effect.
//
// A request sets the address, mask, gateway and DHCP flag with several
// setter calls, each followed by a save, and sends its reply after the
// last. The network service of the firmware applies them together once
// they have settled: kSettle after the last setter call or save, by which
// time the reply is on its way, so that the requester hears it even when
// the new address is in another subnet. At start the saved settings are
// applied at once, before the daemon lists its interfaces.
//
// The interfaces the daemon answers on are listed once at start-up, by
// index, and an interface without an IPv4 address is not listed. The
// management interface is never left without one: a new address is added
// before the old ones go, and while DHCP has no lease the address it had
// stays. So the listed entry stays valid across every change, and a restart
// lists it again.
#include <arpa/inet.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fw_emul.h"
#include "fw_net.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto kSettle = std::chrono::milliseconds(300);
constexpr auto kLeasePoll = std::chrono::milliseconds(200);

std::mutex g_netMutex; // taken after fw_mutex(), never before it
std::condition_variable g_netWake;
std::thread *g_netThread;
bool g_netStop;
bool g_netPending;
clock_type::time_point g_netDue;
bool g_netAllowed;
unsigned g_netNews; // counts the changes and stops announced

// The settings to apply, read under fw_mutex().
struct net_settings {
    std::string ifname;
    uint32_t ip = 0, mask = 0, gateway = 0;
    bool dhcp = false;
};

net_settings snapshot()
{
    std::lock_guard lock(fw_mutex());
    const fw_device &dev = fw_dev();
    net_settings s;
    s.ifname = fw_netif_mgmt(dev.mgmt_interface);
    s.ip = dev.ip;
    s.mask = dev.mask;
    s.gateway = dev.gateway;
    s.dhcp = dev.dhcp != 0;
    return s;
}

// Static settings: an unset address (0.0.0.0) is never applied, and then
// neither is the gateway: the interface keeps what it has.
void apply_static(const net_settings &s)
{
    if (s.ip == 0)
        return;
    if (fw_netif_set_address(s.ifname, s.ip, s.mask) == 0)
        fw_netif_set_gateway(s.ifname, s.gateway);
}

void forget_lease()
{
    std::lock_guard lock(fw_mutex());
    fw_device &dev = fw_dev();
    dev.lease_bound = false;
    dev.lease_ip = dev.lease_mask = dev.lease_router = 0;
}

void apply_settings()
{
    const net_settings s = snapshot();
    if (s.ifname.empty()) {
        fw_journal("fw_net_apply", "no management interface");
        return;
    }
    if (s.dhcp) {
        // The address stays until a lease comes.
        fw_dhcp_start(s.ifname);
        return;
    }
    if (fw_dhcp_running())
        fw_dhcp_stop();
    forget_lease();
    apply_static(s);
}

void take_lease(const fw_dhcp_lease &l)
{
    if (l.event != "bound" && l.event != "renew")
        return; // deconfig, leasefail, nak: the address stays
    const net_settings s = snapshot();
    if (!s.dhcp || l.ip == 0)
        return;
    const uint32_t mask = fw_netif_prefix(l.mask) > 0 ? l.mask : htonl(0xFFFFFF00u);
    std::string dns;
    for (uint32_t a : l.dns)
        dns += (dns.empty() ? "" : ",") + fw_ip_text(a);
    fw_journal("fw_dhcp_lease", l.event + " " + fw_ip_text(l.ip) + "/" + std::to_string(fw_netif_prefix(mask)) +
                                    " router " + fw_ip_text(l.router) + " dns " + (dns.empty() ? "none" : dns));
    // The lease is the device's before its address moves, so that whoever
    // sees the new address reads the lease's mask, router and servers too.
    {
        std::lock_guard lock(fw_mutex());
        fw_device &dev = fw_dev();
        if (!l.dns.empty())
            fw_dhcp_write_dns(l.dns);
        dev.lease_bound = true;
        dev.lease_ip = l.ip;
        dev.lease_mask = mask;
        dev.lease_router = l.router;
    }
    if (fw_netif_set_address(s.ifname, l.ip, mask) != 0) {
        std::lock_guard lock(fw_mutex());
        fw_dev().lease_bound = false;
        return;
    }
    fw_netif_set_gateway(s.ifname, l.router);
}

void net_thread()
{
    std::unique_lock lock(g_netMutex);
    while (!g_netStop) {
        const bool dhcp = fw_dhcp_running();
        auto until = clock_type::now() + (dhcp ? kLeasePoll : std::chrono::seconds(3600));
        if (g_netPending && g_netDue < until)
            until = g_netDue;
        // Any news (a change, a stop) wakes the loop, which then waits
        // again for the deadline in force.
        const unsigned seen = g_netNews;
        g_netWake.wait_until(lock, until, [seen] { return g_netStop || g_netNews != seen; });
        if (g_netStop)
            break;
        const bool apply = g_netPending && clock_type::now() >= g_netDue;
        if (apply)
            g_netPending = false;
        lock.unlock();
        if (apply)
            apply_settings();
        fw_dhcp_lease lease;
        if (fw_dhcp_running() && fw_dhcp_poll(lease))
            take_lease(lease);
        lock.lock();
    }
}

void start_thread_locked()
{
    if (!g_netThread) {
        g_netStop = false;
        g_netThread = new std::thread(net_thread);
    }
}

void stop_at_exit()
{
    fw_net_stop();
}

} // namespace

void fw_net_start(const fw_device &dev)
{
    g_netAllowed = fw_net_allowed(dev);
    if (!g_netAllowed)
        return;
    std::unique_lock lock(g_netMutex);
    if (!g_netThread) {
        // A new image: a client an earlier one started is still its child
        // (the pid stays across a restart); it goes, and so does any child
        // that ended meanwhile.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        static std::once_flag at_exit;
        std::call_once(at_exit, [] { std::atexit(stop_at_exit); });
    }
    start_thread_locked();
    if (dev.dhcp) {
        g_netPending = true;
        g_netDue = clock_type::now();
        g_netNews++;
        g_netWake.notify_all();
        return;
    }
    lock.unlock();
    // Static settings at once, so that the interface has its address when
    // the daemon lists its interfaces.
    fw_dhcp_stop();
    net_settings s;
    s.ifname = fw_netif_mgmt(dev.mgmt_interface);
    s.ip = dev.ip;
    s.mask = dev.mask;
    s.gateway = dev.gateway;
    if (!s.ifname.empty())
        apply_static(s);
}

void fw_net_changed()
{
    if (!g_netAllowed)
        return;
    std::lock_guard lock(g_netMutex);
    start_thread_locked();
    g_netPending = true;
    g_netDue = clock_type::now() + kSettle;
    g_netNews++;
        g_netWake.notify_all();
}

void fw_net_settle()
{
    if (!g_netAllowed)
        return;
    std::lock_guard lock(g_netMutex);
    if (g_netPending) {
        g_netDue = clock_type::now() + kSettle;
        g_netNews++;
        g_netWake.notify_all();
    }
}

void fw_net_stop()
{
    std::thread *t = nullptr;
    {
        std::lock_guard lock(g_netMutex);
        g_netStop = true;
        g_netPending = false;
        t = g_netThread;
        g_netThread = nullptr;
        g_netNews++;
        g_netWake.notify_all();
    }
    if (t) {
        t->join();
        delete t;
        fw_dhcp_stop();
    }
}
