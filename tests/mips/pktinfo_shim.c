/*
 * Preloaded into the big-endian velld under qemu-user (never part of the
 * device build): covers one emulator fault.
 *
 * qemu-user (10.0 included) converts the packet information of received
 * datagrams to the guest's byte order, but copies the control data of
 * sendmsg to the host as it is: the interface index of IP_PKTINFO and
 * IPV6_PKTINFO reaches the little-endian host kernel byte-swapped (index 2
 * as 0x02000000), and every reply that velld sends through its arrival
 * interface fails with ENODEV. This wrapper swaps those indexes before the
 * real call, so that the emulator's raw copy hands the host the right value.
 *
 * To see whether an emulator still needs it, run the suites without it:
 *   VELLD_MIPS_NO_SHIM=1 make check-mips-e2e MIPS_E2E_TESTS=DiscoveryE2E
 * fails (no reply arrives, velld prints "sendmsg err (19)") as long as it
 * does; then this file and its preload can go.
 *
 * It also takes LD_PRELOAD out of the environment once loaded: the host
 * programs that velld runs (ip, the TFTP client, a restart's emulator)
 * would otherwise be asked to preload a MIPS object.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

static ssize_t (*real_sendmsg)(int, const struct msghdr *, int);

__attribute__((constructor)) static void shim_init(void)
{
    real_sendmsg = (ssize_t (*)(int, const struct msghdr *, int))dlsym(RTLD_NEXT, "sendmsg");
    unsetenv("LD_PRELOAD");
}

ssize_t sendmsg(int fd, const struct msghdr *msg, int flags)
{
    unsigned char control[512] __attribute__((aligned(8)));
    struct msghdr copy;
    struct cmsghdr *c;

    if (!msg || !msg->msg_control || msg->msg_controllen > sizeof(control))
        return real_sendmsg(fd, msg, flags);
    copy = *msg;
    memcpy(control, msg->msg_control, msg->msg_controllen);
    copy.msg_control = control;
    for (c = CMSG_FIRSTHDR(&copy); c; c = CMSG_NXTHDR(&copy, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
            c->cmsg_len >= CMSG_LEN(sizeof(struct in_pktinfo))) {
            struct in_pktinfo *pi = (struct in_pktinfo *)CMSG_DATA(c);
            pi->ipi_ifindex = (int)__builtin_bswap32((unsigned)pi->ipi_ifindex);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
                   c->cmsg_len >= CMSG_LEN(sizeof(struct in6_pktinfo))) {
            struct in6_pktinfo *pi = (struct in6_pktinfo *)CMSG_DATA(c);
            pi->ipi6_ifindex = __builtin_bswap32(pi->ipi6_ifindex);
        }
    }
    return real_sendmsg(fd, &copy, flags);
}
