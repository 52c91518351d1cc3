// Sending datagrams: replies through the arrival interface, delayed copies.
#include "util.h"


#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vell.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto.h"


// Sends one datagram per call on a UDP socket that is closed afterwards, and builds delayed copies
// of requests. sendout_msg checks its arguments, hands over to g_vellSendHook if one is set, and
// otherwise picks a socket by address family and sends through vell_sendmsg_through, which names
// the outgoing interface. IPv4 sends first try a small pool of broadcast-enabled sockets, filled
// by vell_reply_socket_prepare and emptied by vell_reply_socket_release. The pool slots are
// atomics, so filling and taking need no lock.
vell_socket::vell_socket(int family) : fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

vell_socket::~vell_socket()
{
    if (fd >= 0)
        close(fd);
}

vell_send_hook g_vellSendHook = nullptr;

// ---------------------------------------------------------------------------
// IPv4 reply sockets made ahead of their replies

namespace {

constexpr int kSpareSockets = 4;
// A slot holds an open descriptor or -1 for empty; whoever swaps a descriptor out owns it and must
// close it.
std::atomic<int> g_spare[kSpareSockets] = {-1, -1, -1, -1};

// A UDP socket that may send to a broadcast address; -1 when none.
int vell_broadcast_socket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The exchange empties the slot in the same step that reads it, so two threads cannot get the same
// descriptor. Returns -1 when the pool is empty.
int vell_take_spare()
{
    for (std::atomic<int> &slot : g_spare)
        if (int fd = slot.exchange(-1, std::memory_order_acquire); fd >= 0)
            return fd;
    return -1;
}

} // namespace

// Adds at most one socket per call, in the first empty slot, so filling the whole pool takes
// several calls. With the pool full it does nothing, and a failed socket is simply not added, as
// sendout_msg can make its own.
void vell_reply_socket_prepare()
{
    for (std::atomic<int> &slot : g_spare) {
        if (slot.load(std::memory_order_relaxed) >= 0)
            continue;
        const int fd = vell_broadcast_socket();
        if (fd < 0)
            return;
        int none = -1;
        // Another thread may have filled the slot since the load above; the swap succeeds only if
        // it still holds -1. Otherwise the new socket is surplus and is closed here, or it would
        // leak.
        if (!slot.compare_exchange_strong(none, fd, std::memory_order_release))
            close(fd);
        return;
    }
}

// Must come after the last prepare call, since a later one would open a socket again;
// vell_entrance calls it once the receive thread has been joined.
void vell_reply_socket_release()
{
    for (std::atomic<int> &slot : g_spare)
        if (int fd = slot.exchange(-1); fd >= 0)
            close(fd);
}

void vell_trace_sendto(const vell_msg *dest)
{
    // The address text only when it is printed: formatting it costs more
    // than the rest of a discovery's reply path.
    if (!vell_dbg_on(VELL_DBG_GENERAL))
        return;
    if (dest->peer.ss_family == AF_INET) {
        auto *sin = reinterpret_cast<const sockaddr_in *>(&dest->peer);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
        std::printf("SENDTO %s %d, through if (index %d)\n", text, ntohs(sin->sin_port), dest->ifindex);
    } else if (dest->peer.ss_family == AF_INET6) {
        auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(&dest->peer);
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof(text));
        std::printf("SENDTO v6 %s %d, through if (index %d)\n", text, ntohs(sin6->sin6_port), dest->ifindex);
    }
}

namespace {

// The one ancillary item of a send: the packet information that names the
// outgoing interface.
void put_pktinfo(msghdr &mh, int level, int type, const void *info, size_t len)
{
    // The control length must be set first: CMSG_FIRSTHDR gives null when it is too small for a
    // header. CMSG_SPACE counts the trailing padding, while CMSG_LEN below does not.
    mh.msg_controllen = CMSG_SPACE(len);
    cmsghdr *c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = level;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(len);
    std::memcpy(CMSG_DATA(c), info, len);
}

} // namespace

int vell_sendmsg_through(int fd, const vell_msg *dest, const uint8_t *data, int length)
{
    iovec iov{const_cast<uint8_t *>(data), static_cast<size_t>(length)};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    // Sized for in6_pktinfo, the larger of the two items, so the same buffer serves IPv4; the
    // alignment is what cmsghdr access needs.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    mh.msg_control = control;
    mh.msg_name = const_cast<sockaddr_storage *>(&dest->peer);

    if (dest->peer.ss_family == AF_INET) {
        mh.msg_namelen = sizeof(sockaddr_in);
        in_pktinfo pi{};
        pi.ipi_ifindex = dest->ifindex;
        put_pktinfo(mh, IPPROTO_IP, IP_PKTINFO, &pi, sizeof(pi));
    } else if (dest->peer.ss_family == AF_INET6) {
        mh.msg_namelen = sizeof(sockaddr_in6);
        in6_pktinfo pi{};
        // The unspecified address leaves the choice of source address to the kernel; only the
        // interface is fixed.
        pi.ipi6_addr = in6addr_any;
        pi.ipi6_ifindex = static_cast<unsigned>(dest->ifindex);
        put_pktinfo(mh, IPPROTO_IPV6, IPV6_PKTINFO, &pi, sizeof(pi));
    } else {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return static_cast<int>(sendmsg(fd, &mh, 0));
}

// Returns -1 for unusable arguments, -2 when the family is unsupported or the socket cannot be set
// up, and otherwise what the hook or sendmsg returned. The hook runs before the family check, so
// it also sees other families.
int sendout_msg(const vell_msg *dest, const uint8_t *data, int length)
{
    if (!dest || !data || length <= 0)
        return -1;
    if (g_vellSendHook)
        return g_vellSendHook(dest, data, length);

    const int family = dest->peer.ss_family;
    if (family != AF_INET && family != AF_INET6) {
        VELL_ERR(VELL_DBG_GENERAL, "ip address family is not supported\n");
        return -2;
    }
    vell_trace_sendto(dest);
    if (family == AF_INET) {
        // A socket made ahead for this reply, else one made now (and its
        // failures reported as they come).
        int fd = vell_take_spare();
        if (fd < 0) {
            vell_socket s(family);
            if (s.fd < 0) {
                VELL_ERR(VELL_DBG_GENERAL, "create send socket fail\n");
                return -2;
            }
            const int on = 1;
            if (setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0) {
                VELL_ERR(VELL_DBG_GENERAL, "set v4 broadcast fail\n");
                return -2;
            }
            fd = s.fd;
            // Ownership moves to fd; without this the destructor of s would close the descriptor
            // before the send. The early returns above still rely on that destructor.
            s.fd = -1;
        }
        int rc = vell_sendmsg_through(fd, dest, data, length);
        // Saved at once because close may overwrite errno before it is reported.
        const int err = errno;
        close(fd);
        if (rc < 0)
            VELL_ERR(VELL_DBG_GENERAL, "sendmsg err (%d) \n", err);
        return rc;
    }
    vell_socket s(family);
    if (s.fd < 0) {
        VELL_ERR(VELL_DBG_GENERAL, "create v6 send socket fail\n");
        return -2;
    }
    const unsigned ifindex = static_cast<unsigned>(dest->ifindex);
    // A failure here is only logged and the send still goes ahead, since the packet information
    // names the interface as well.
    if (setsockopt(s.fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifindex, sizeof(ifindex)) < 0)
        VELL_ERR(VELL_DBG_GENERAL, "set v6 multicast fail (error %d)\n", errno);
    int rc = vell_sendmsg_through(s.fd, dest, data, length);
    if (rc < 0)
        VELL_ERR(VELL_DBG_GENERAL, "sendmsg err (%d) \n", errno);
    return rc;
}

// Builds a fresh request from a received one, with the header rewritten and the peer left zeroed.
// The caller owns both allocations, the record and its payload; null means an argument was missing
// or memory ran out.
vell_msg *create_delay_msg(const vell_if *intf, const vell_header *req, const vell_msg *msg)
{
    if (!intf || !req || !msg || !msg->payload)
        return nullptr;
    constexpr int body_len = 132;
    const int hdr_len = vell_header_len(*req);
    auto *copy = static_cast<vell_msg *>(std::calloc(1, sizeof(vell_msg)));
    if (!copy)
        return nullptr;
    copy->payload = static_cast<uint8_t *>(std::calloc(1, hdr_len + body_len));
    if (!copy->payload) {
        std::free(copy);
        return nullptr;
    }
    vell_header h = *req;
    h.ident = req->family == 4 ? VELL_IDENT_REQ : VELL_IDENT_REQ6;
    std::memcpy(h.mac, MAC_ALL, 6);
    h.ret = 0;
    h.body_len = body_len;
    pack_header(copy->payload, &h);
    // The credentials of the request; the four bytes after them (the delay)
    // stay zero. Only bytes that were received are copied.
    const int have = msg->length - hdr_len;
    // With 100 body bytes received, 100 are copied and the other 28 of the 128 stay zero; a
    // message that ends within the header leaves the whole body zero.
    if (have > 0)
        std::memcpy(copy->payload + hdr_len, msg->payload + hdr_len, have < 128 ? have : 128);
    copy->length = hdr_len + body_len;
    copy->ifindex = static_cast<int32_t>(intf->ifindex);
    return copy;
}
