// Emulated firmware: the network namespace check. The emulation changes
// addresses, routes, services and bridges only in a network namespace other
// than the initial one (that of PID 1), so that a device never reconfigures
// the host.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fw_emul.h"
#include "fw_net.h"

namespace {

// The inode number the kernel gives its own first network namespace.
constexpr ino_t kFirstNetnsInode = 4026531833u;

} // namespace

bool fw_netns_separate(const char *self_ns, const char *init_ns, std::string &why)
{
    struct stat self {}, init {};
    if (!self_ns || stat(self_ns, &self) != 0) {
        why = std::string("cannot read ") + (self_ns ? self_ns : "(none)") + ": " + std::strerror(errno);
        return false;
    }
    if (!init_ns || stat(init_ns, &init) != 0) {
        why = std::string("cannot read ") + (init_ns ? init_ns : "(none)") + ": " + std::strerror(errno);
        return false;
    }
    if (self.st_ino == init.st_ino && self.st_dev == init.st_dev) {
        why = "it runs in the initial network namespace";
        return false;
    }
    return true;
}

bool fw_netns_own(std::string &why)
{
    if (fw_netns_separate("/proc/self/ns/net", "/proc/1/ns/net", why))
        return true;
    if (why.rfind("cannot read ", 0) != 0)
        return false;
    // Where pid 1's namespace link is closed to this process (some sandboxes
    // refuse it even to root), the namespaces' own /proc/net entries tell
    // them apart as well: each namespace has its own.
    std::string also;
    if (fw_netns_separate("/proc/self/net/dev", "/proc/1/net/dev", also))
        return true;
    if (also.rfind("cannot read ", 0) != 0)
        why = also;
    return false;
}

bool fw_netns_first(const char *ns)
{
    struct stat st {};
    return ns && stat(ns, &st) == 0 && st.st_ino == kFirstNetnsInode;
}

const fw_netns_verdict &fw_netns_check()
{
    static std::once_flag once;
    static fw_netns_verdict v;
    std::call_once(once, [] {
        // The kernel's first namespace is the host's whatever PID 1 is: no
        // waiver reaches it.
        if (fw_netns_first("/proc/self/ns/net")) {
            v.why = "it runs in the kernel's first network namespace";
            return;
        }
        const char *waive = std::getenv("VELLD_NETNS_WAIVE");
        if (waive && std::strcmp(waive, "1") == 0) {
            v.allowed = v.waived = true;
            return;
        }
        v.allowed = fw_netns_own(v.why);
    });
    return v;
}

bool fw_netns_is_initial()
{
    return !fw_netns_check().allowed;
}

bool fw_net_allowed(const fw_device &dev)
{
    if (!dev.apply_network)
        return false;
    static std::once_flag once;
    const fw_netns_verdict &v = fw_netns_check();
    std::call_once(once, [&v] {
        if (v.waived) {
            std::fprintf(stderr, "velld: VELLD_NETNS_WAIVE=1: the namespace check is waived, addresses are applied\n");
            fw_journal("fw_net_allowed", "waived");
        } else if (!v.allowed) {
            std::fprintf(stderr, "velld: apply_network is set, but %s: the IP settings stay the emulation's own\n",
                         v.why.c_str());
            fw_journal("fw_net_allowed", "refused: " + v.why);
        }
    });
    return v.allowed;
}
