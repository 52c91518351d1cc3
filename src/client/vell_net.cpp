/*
 * Opens one UDP socket for the management protocol and moves whole datagrams through it, keeping
 * track of the interface each one uses. The constructor fills the interface list, which
 * broadcast() walks to send one copy per interface and receive() uses as a filter on arrivals.
 * Sending and receiving both pass through the same dump, so a hex trace shows the traffic in
 * order. Matching a reply to its request is left to the caller.
 */
#include "vell_net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "vell_ops.h"

namespace vc = vell_client;

namespace vell_client {

net::net(const std::string &iface, uint16_t port, bool hex) : hex_(hex)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        throw std::runtime_error(std::string("cannot list interfaces: ") + std::strerror(errno));
    // getifaddrs lists an entry per address, so an interface with two IPv4 addresses turns up
    // twice; the index test below keeps one entry, or each broadcast would go out twice.
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_BROADCAST))
            continue;
        if (!iface.empty() && iface != a->ifa_name)
            continue;
        local_if l{a->ifa_name, static_cast<int>(if_nametoindex(a->ifa_name))};
        if (l.index > 0 && std::none_of(ifs_.begin(), ifs_.end(), [&](const local_if &x) { return x.index == l.index; }))
            ifs_.push_back(l);
    }
    freeifaddrs(list);
    // A named interface that does not qualify is an error. With no name given, an empty list is
    // accepted: broadcast() then returns false and receive() drops what arrives.
    if (!iface.empty() && ifs_.empty())
        throw std::invalid_argument("no interface " + iface + " with an IPv4 broadcast address that is up");

    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("cannot open a UDP socket: ") + std::strerror(errno));
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        // errno is saved because close() may change it, and the socket is closed here because the
        // destructor does not run when a constructor throws.
        const int e = errno;
        close(fd_);
        throw std::runtime_error("cannot bind UDP port " + std::to_string(port) + ": " + std::strerror(e));
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Mixing the process ID with the clock makes runs close together likely to start at different
    // numbers, so a late reply to an earlier run is not matched by seq.
    seq_ = static_cast<uint16_t>(getpid() * 31 + ts.tv_nsec / 1000);
}

net::~net()
{
    if (fd_ >= 0)
        close(fd_);
}

void net::dump(const char *dir, const std::string &peer, const std::vector<uint8_t> &d) const
{
    if (!hex_)
        return;
    // Credentials, new accounts and SNMP communities never leave as text.
    std::fprintf(stderr, "%s %s, %zu bytes\n", dir, peer.c_str(), d.size());
    std::fputs(vc::hex_dump(d.data(), d.size()).c_str(), stderr);
}

void net::ignored(const std::string &why) const
{
    if (hex_)
        std::fprintf(stderr, "  ignored: %s\n", why.c_str());
}

// True when at least one interface took the whole datagram; an ifindex that is not in the list
// sends nothing and gives false.
bool net::broadcast(const std::vector<uint8_t> &datagram, int ifindex)
{
    bool sent = false;
    for (const auto &l : ifs_) {
        if (ifindex > 0 && l.index != ifindex)
            continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(vc::kPortRequest);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        iovec iov{const_cast<uint8_t *>(datagram.data()), datagram.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr mh{};
        mh.msg_name = &to;
        mh.msg_namelen = sizeof(to);
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof(control);
        cmsghdr *c = CMSG_FIRSTHDR(&mh);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo pi{};
        // The limited broadcast address names no network, so the interface index in IP_PKTINFO
        // decides where this copy leaves. The source address stays zero, for the kernel to choose.
        pi.ipi_ifindex = l.index;
        std::memcpy(CMSG_DATA(c), &pi, sizeof(pi));
        dump(">", "255.255.255.255 via " + l.name, datagram);
        if (sendmsg(fd_, &mh, 0) == static_cast<ssize_t>(datagram.size()))
            sent = true;
    }
    return sent;
}

bool net::send_to(const std::string &ip, const std::vector<uint8_t> &datagram)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(vc::kPortRequest);
    if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1)
        return false;
    dump(">", ip, datagram);
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) ==
           static_cast<ssize_t>(datagram.size());
}

// Datagrams that are dropped do not extend the wait, since the time left is worked out again from
// the fixed deadline on each pass. Less than a whole millisecond left counts as expired.
std::optional<received> net::receive(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        uint8_t buf[2048];
        sockaddr_in from{};
        iovec iov{buf, sizeof(buf)};
        alignas(cmsghdr) char control[256];
        msghdr mh{};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof(from);
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof(control);
        // A socket that poll() reported readable can still have nothing to read, for example after
        // a bad checksum; without MSG_DONTWAIT the call could then block past the deadline.
        const ssize_t n = recvmsg(fd_, &mh, MSG_DONTWAIT);
        if (n < 0)
            continue;
        received r;
        for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo pi;
                std::memcpy(&pi, CMSG_DATA(c), sizeof(pi));
                r.ifindex = pi.ipi_ifindex;
            }
        // Without a packet info record ifindex stays 0, which no listed interface has, so such a
        // datagram is dropped too.
        if (std::none_of(ifs_.begin(), ifs_.end(), [&](const local_if &l) { return l.index == r.ifindex; }))
            continue; // not on an interface we talk on
        char addr[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, addr, sizeof(addr));
        r.from = addr;
        std::vector<uint8_t> d(buf, buf + n);
        dump("<", r.from, d);
        auto m = vc::decode(buf, static_cast<size_t>(n));
        if (!m) {
            ignored("too short for a header");
            continue;
        }
        r.msg = std::move(*m);
        r.msg.from = from;
        return r;
    }
}

} // namespace vell_client
