// Emulated firmware: whether the process runs in the host's own network
// namespace. Side effects on the host's interfaces are made only outside it.
#include <unistd.h>

#include <string>

#include "fw_emul.h"

namespace {

// "net:[INODE]", or "" when it cannot be read.
std::string netns_of(const char *link)
{
    char buf[64];
    const ssize_t n = readlink(link, buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace

// The kernel's own first network namespace has a fixed inode number.
constexpr const char *kInitNet = "net:[4026531833]";

bool fw_netns_is_initial()
{
    // Process 1's namespace, where it may be read (a sandbox may deny even
    // root that), and the kernel's first one. When the process cannot see
    // its own namespace, the answer is "yes": nothing is changed on a host
    // that might be the real one.
    const std::string self = netns_of("/proc/self/ns/net"), init = netns_of("/proc/1/ns/net");
    return self.empty() || self == init || self == kInitNet;
}
