// Moves the test process into a network namespace of its own, with only a
// loopback interface, so that handlers can send their replies for real
// without any traffic in the host's namespace.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

inline bool vell_enter_private_netns()
{
    static bool entered = false;
    if (entered)
        return true;
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    ifreq req{};
    std::strcpy(req.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &req) == 0;
    close(s);
    entered = ok;
    return ok;
}
