// Sockets, interface list, the receive thread and its pre-filter.
#include "vell.h"


#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "fw_services.h"
#include "msg_queue.h"
#include "tftp_cli.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_platform_netstate.h"
#include "vell_shell.h"
#include "vell_alrm_queue.h"
#include "vell_proto.h"
#include "vell_srv.h"
#include "util.h"

// ---------------------------------------------------------------------------
// Sockets and interface list

struct vell_sock_texts {
    // Carries its own newline, unlike the error texts, which get theirs from the format at the
    // point of use.
    const char *announce;
    const char *create;
    const char *nonblock;
    const char *pktinfo;
    const char *broadcast;
    const char *reuse;
    const char *bind;
};

static constexpr vell_sock_texts kClientSockTexts = {
    "Create IPv4 socket for Client mode\n",   "create v4 socket fail",    "set v4 sock nonblock fail",
    "set v4 IP_PKTINFO fail",                 "set v4 broadcast fail",    "set v4 reuseaddr fail",
    "v4 socket bind err",
};
static constexpr vell_sock_texts kServerSockTexts = {
    "Create IPv4 socket for Server mode\n",   "create srv v4 socket fail", "set srv v4 sock nonblock fail",
    "set srv v4 IP_PKTINFO fail",             "set srv v4 broadcast fail", "set srv v4 reuseaddr fail",
    "srv v4 socket bind err",
};

// Opens one listening socket; stores the descriptor in *fd. 0, -3 or -4.
static int vell_open_udp_socket(int *fd, uint16_t port, const vell_sock_texts &t)
{
    VELL_DBG(VELL_DBG_GENERAL, "%s", t.announce);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Descriptor 0 counts as a failure too, because the socket globals use 0 for "no socket".
    if (s <= 0) {
        VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.create);
        return -3;
    }
    *fd = s;
    // From here to the bind, a failed option is only traced and the socket is still used. Reading
    // does not depend on O_NONBLOCK, as recvmsg passes MSG_DONTWAIT itself.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.nonblock);
    const int on = 1;
    // Makes the kernel attach the receiving interface to each datagram. Without it vell_recv_one
    // would be left with interface index 0, and the pre-filter could not tell where a request came
    // in.
    if (setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) < 0)
        VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.pktinfo);
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0)
        VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.broadcast);
    // Has to be set before bind, where it takes effect.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0)
        VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.reuse);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
        VELL_ERR(VELL_DBG_GENERAL, "%s (%d)\n", t.bind, errno);
        // The descriptor is already stored in *fd at this point, so vell_close_udp_socket can
        // still close it. After -3 nothing has been stored.
        return -4;
    }
    return 0;
}

int vell_create_udp_socket()
{
    // IPv4 not being ready is no error: 0 comes back with no socket opened, and the receive loop
    // idles until there is one.
    if (g_ipv4Ready != 1)
        return 0;
    int result = 0;
    if (g_role & VELL_ROLE_CLIENT) {
        // A socket that cannot be created ends the function at once, while a failed bind is
        // remembered and the other role still gets its turn. With -4 here and 0 for the server
        // socket, the result is -4.
        int rc = vell_open_udp_socket(&g_iSockfd, VELL_PORT_REQUEST, kClientSockTexts);
        if (rc == -3)
            return rc;
        if (rc)
            result = rc;
    }
    if (g_role & VELL_ROLE_SERVER) {
        int rc = vell_open_udp_socket(&g_srvSockfd, VELL_PORT_REPLY, kServerSockTexts);
        if (rc == -3)
            return rc;
        if (rc)
            result = rc;
    }
    return result;
}

void vell_close_udp_socket()
{
    if (g_iSockfd > 0)
        close(g_iSockfd);
    // Back to "no socket": a second call closes nothing, and the receive loop leaves the
    // descriptor out of its set.
    g_iSockfd = 0;
    if (g_srvSockfd > 0)
        close(g_srvSockfd);
    g_srvSockfd = 0;
}

int vell_get_if_list()
{
    int count = 0;
    vell_platform_get_if_list(&g_ifList, &count);
    if (!g_ifList) {
        VELL_ERR(VELL_DBG_GENERAL, "get interface fail\n");
        return -1;
    }
    if (vell_dbg_on(VELL_DBG_GENERAL)) {
        std::printf("----- IF list: -----\n");
        int pos = 0;
        // The walk starts behind the head node, as the one in the pre-filter does; the head itself
        // is not treated as an interface.
        for (vell_if *e = g_ifList->next; e; e = e->next, pos++) {
            std::printf("IF %d (index %d): ", pos, static_cast<int>(e->ifindex));
            for (uint8_t b : e->mac)
                std::printf(" %02X ", b);
            std::printf("\n");
        }
        std::printf("--------------------\n");
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Receive thread

namespace {

// A longer datagram is cut to this size by recvmsg and its rest is lost, so n never exceeds 1200.
constexpr int VELL_RECV_BUF_LEN = 1200;

// The words that tell the client socket's messages from the server socket's.
struct vell_recv_texts {
    const char *who;    // "%s IPv4 recvmsg err"
    const char *recv;   // "<<< %s v4 packet"
    const char *dump;   // "*** %sRECV V4 MSG"
    const char *queue;  // "into %squeue"
};

constexpr vell_recv_texts kClientRecvTexts = {"Client", "Recv", "", ""};
constexpr vell_recv_texts kServerRecvTexts = {"Server", "Srv recv", "SRV ", "srv "};

// Datagrams dropped because their queue was full, counted per queue and
// reported (debug bit 0x1) at most once per second. Only the receive thread
// touches them.
struct vell_drop_count {
    // Never reset, so each report shows the sum since the start and not the drops since the last
    // line.
    unsigned long total;
    time_t reported; // monotonic seconds of the last report
};
vell_drop_count g_clientDrops;
vell_drop_count g_srvDrops;

void vell_count_drop(vell_drop_count &d, const vell_recv_texts &t)
{
    d.total++;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Compares whole seconds: drops at 41.2 and 41.9 give one line, and one at 42.0 gives the
    // next. The monotonic clock keeps changes of the wall clock out of this. Drops in between are
    // counted and show up with the next report.
    if (now.tv_sec != d.reported) {
        d.reported = now.tv_sec;
        VELL_DBG(VELL_DBG_GENERAL, "%squeue full: %lu v4 msgs dropped\n", t.queue, d.total);
    }
}

// Reads one datagram of a socket and queues it; client datagrams pass the
// pre-filter first.
void vell_recv_one(int sock, bool client, msg_queue *mq, const vell_recv_texts &t)
{
    uint8_t data[VELL_RECV_BUF_LEN] = {};
    sockaddr_storage from{};
    // Aligned for cmsghdr because the CMSG macros read such headers directly out of this buffer.
    alignas(cmsghdr) uint8_t control[256] = {};
    iovec iov{data, sizeof(data)};
    msghdr mh{};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof(from);
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof(control);

    // select can report a socket whose datagram is gone by the time it is read; MSG_DONTWAIT then
    // returns an error instead of blocking the thread.
    int n = static_cast<int>(recvmsg(sock, &mh, MSG_DONTWAIT));
    // Tested after the read on purpose: the datagram is off the socket by then, so select does not
    // keep returning for it while the state is 0.
    if (vell_run_state(0, 0) == 0)
        return;
    if (n < 0) {
        std::printf("%s IPv4 recvmsg err %d\n", t.who, errno);
        return;
    }
    // Guarantees a complete header for the pre-filter and for the two identifier bytes read
    // further down.
    if (n < VELL_HDR_V4_LEN)
        return;
    VELL_DBG(VELL_DBG_GENERAL, "\n<<<<<<<<< %s v4 packet (size %d bytes) >>>>>>>>>\n", t.recv, n);

    int ifindex = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo pi;
            // Copied out instead of cast, as CMSG_DATA does not promise suitable alignment.
            std::memcpy(&pi, CMSG_DATA(c), sizeof(pi));
            ifindex = pi.ipi_ifindex;
        }
    }

    if (client) {
        // Only 1 lets the datagram through; the value 2 for proxy messages is dropped here just
        // like 0.
        int rc = vell_thread_pre_filter(data, n, ifindex);
        if (rc != 1) {
            VELL_DBG(VELL_DBG_GENERAL, "Drop v4 msg, pre-filter result:%d, ifindex<%d>\n", rc, ifindex);
            return;
        }
    }

    // A full queue takes nothing more: the datagram is dropped and counted
    // before anything is allocated for it.
    if (msg_queue_full(mq)) {
        vell_count_drop(client ? g_clientDrops : g_srvDrops, t);
        return;
    }

    auto *payload = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(n)));
    auto *msg = static_cast<vell_msg *>(std::calloc(1, sizeof(vell_msg)));
    // Both allocations are tested together, and free accepts null, so whichever one succeeded is
    // released.
    if (!payload || !msg) {
        std::free(payload);
        std::free(msg);
        return;
    }
    std::memcpy(payload, data, static_cast<size_t>(n));
    msg->length = n;
    msg->payload = payload;
    msg->ifindex = ifindex;
    // Only family, port and address are copied, still in network byte order; calloc has zeroed the
    // rest of the peer.
    if (from.ss_family == AF_INET) {
        auto *src = reinterpret_cast<sockaddr_in *>(&from);
        auto *dst = reinterpret_cast<sockaddr_in *>(&msg->peer);
        dst->sin_family = AF_INET;
        dst->sin_port = src->sin_port;
        dst->sin_addr = src->sin_addr;
    }

    if (vell_dbg_on(VELL_DBG_FILTER)) {
        std::printf("\n***************** %sRECV V4 MSG *****************\n", t.dump);
        std::printf("if index %d\n", ifindex);
        if (vell_dbg_on(VELL_DBG_GENERAL)) {
            std::printf("pkt size<%d>, Payload:\n", n);
            print_request_hex(payload, n);
        }
        std::printf("\n**********************************************\n");
    }

    if (!mq) {
        vell_msg_free(msg);
        return;
    }
    // Other devices' reports only feed the neighbour table: they wait for the
    // worker's next pass instead of waking it (an idle switch hears every
    // device of its LAN report).
    const uint16_t ident = static_cast<uint16_t>(payload[0] | (payload[1] << 8));
    // Worked out before the message is handed over: once queued, it belongs to the processing side
    // and its payload may already be freed. The identifier is read low byte first, so the bytes 34
    // 12 give 0x1234.
    const bool report = client && (ident == VELL_IDENT_REPORT || ident == VELL_IDENT_REPORT6);
    int rc = report ? msg_queue_park_msg(mq, msg) : msg_queue_insert_msg(mq, msg);
    if (rc != 0) {
        VELL_DBG(VELL_DBG_GENERAL, "Insert v4 msg into %squeue fail (error %d)\n", t.queue, rc);
        // A nonzero result means the queue did not take the message, so it is still ours to
        // release. After 0 it must not be touched any more.
        vell_msg_free(msg);
        return;
    }
    // A socket for a later reply is made here, once the request is on its
    // way, while the processing thread works: the reply takes one made
    // before, and neither waits for a socket to be made.
    if (client && !report)
        vell_reply_socket_prepare();
}

bool same_mac(const uint8_t *a, const uint8_t *b)
{
    return std::memcmp(a, b, 6) == 0;
}


} // namespace

// Sorts a datagram by its identifier: 1 means queue it, 2 marks a proxy message seen in the server
// role, and anything else is a reason to drop it. It takes no ownership and keeps no pointer to
// data.
int vell_thread_pre_filter(const uint8_t *data, int length, int ifindex)
{
    if (!data || length == 0) {
        VELL_DBG(VELL_DBG_FILTER, "Pre-Filter: NULL pkt, pkt len<%d>\n", length);
        return 0;
    }
    // The receiving interface is needed for the MAC comparison and the capability checks, so a
    // datagram with an unknown index is dropped before it is parsed.
    vell_if *intf = vell_platform_search_if_by_index(g_ifList, ifindex);
    if (!intf) {
        VELL_DBG(VELL_DBG_FILTER, "Pre-Filter: Invalid inf indx<%d>\n", ifindex);
        return 0;
    }
    vell_header hdr{};
    if (extract_header(data, length, &hdr) != 0)
        return 0;
    if (vell_dbg_on(VELL_DBG_FILTER)) {
        std::printf("Header of input message\n");
        print_unpack_header(&hdr);
    }

    if (hdr.ident == VELL_IDENT_REPORT || hdr.ident == VELL_IDENT_REPORT6) {
        if (vell_platform_capable_process_report(intf) != 1) {
            VELL_DBG(VELL_DBG_FILTER, "Device is not able to process report\n");
            return 0;
        }
        const uint8_t *m = hdr.mac;
        VELL_DBG(VELL_DBG_FILTER, "msg mac : %02X-%02X-%02X-%02X-%02X-%02X\n", m[0], m[1], m[2], m[3], m[4], m[5]);
        // Compares with every interface in the list and not just the receiving one, as a report
        // sent out of one interface can come in on another.
        for (vell_if *e = g_ifList->next; e; e = e->next) {
            if (same_mac(hdr.mac, e->mac)) {
                const uint8_t *o = e->mac;
                VELL_DBG(VELL_DBG_FILTER, " if mac : %02X-%02X-%02X-%02X-%02X-%02X\n", o[0], o[1], o[2], o[3], o[4],
                         o[5]);
                VELL_DBG(VELL_DBG_GENERAL, "Report message comes back to itself -> Drop it\n");
                return 0;
            }
        }
        return 1;
    }

    if (hdr.ident == VELL_IDENT_REQ || hdr.ident == VELL_IDENT_REQ6) {
        int result = 0;
        // In a request the ret field says whom it is meant for. With any other value result stays
        // 0 and the request is dropped.
        if (hdr.ret == VELL_TARGET_ONE || hdr.ret == VELL_TARGET_ANY) {
            VELL_DBG(VELL_DBG_GENERAL, "\nReqPkt for all or specific device, check the MAC\n");
            // The all-devices MAC counts only together with VELL_TARGET_ANY. With VELL_TARGET_ONE
            // the address must equal that of the receiving interface, which is accepted for both
            // kinds.
            if (hdr.ret == VELL_TARGET_ANY && same_mac(hdr.mac, MAC_ALL)) {
                result = 1;
            } else if (same_mac(hdr.mac, intf->mac)) {
                result = 1;
            } else {
                const uint8_t *a = hdr.mac, *b = intf->mac;
                VELL_DBG(VELL_DBG_GENERAL, "ReqTarget[%x:%x:%x:%x:%x:%x] != ReceiverMac[%x:%x:%x:%x:%x:%x]", a[0], a[1],
                         a[2], a[3], a[4], a[5], b[0], b[1], b[2], b[3], b[4], b[5]);
            }
        }
        if (result == 1) {
            // Asked only after the address matched. Its answer replaces result, so an unsupported
            // operation is dropped here and gets no reply.
            result = vell_platform_op_support(intf, hdr.opcode);
            if (result != 1)
                VELL_DBG(VELL_DBG_FILTER, "op %d is not support by device\n", hdr.opcode);
        }
        return result;
    }

    // Without the server role the same message falls through to 0.
    if ((hdr.ident == VELL_IDENT_PROXY || hdr.ident == VELL_IDENT_PROXY6) && (g_role & VELL_ROLE_SERVER))
        return 2;
    return 0;
}

int vell_thread_recv_process(const char *)
{
    int flag;
    // A negative flag is the request to stop. It is tested once per pass, so a stop is noticed
    // after the select timeout at the latest, or sooner through the wake pipe.
    while ((flag = vell_get_loop_flag()) >= 0) {
        // Built anew on each pass: select overwrites the set, and the sockets may have been closed
        // or reopened since.
        fd_set rd;
        FD_ZERO(&rd);
        const bool client = g_ipv4Ready == 1 && (g_role & VELL_ROLE_CLIENT) && g_iSockfd > 0;
        const bool server = g_ipv4Ready == 1 && (g_role & VELL_ROLE_SERVER) && g_srvSockfd > 0;
        if (client)
            FD_SET(g_iSockfd, &rd);
        if (server)
            FD_SET(g_srvSockfd, &rd);
        int maxfd = g_iSockfd > g_srvSockfd ? g_iSockfd : g_srvSockfd;
        // In the set so that a write to the pipe ends select early and the loop flag is looked at
        // again.
        if (g_wakePipe[0] >= 0) {
            FD_SET(g_wakePipe[0], &rd);
            if (g_wakePipe[0] > maxfd)
                maxfd = g_wakePipe[0];
        }
        const int watch = vell_platform_watch_fd();
        if (watch >= 0) {
            FD_SET(watch, &rd);
            if (watch > maxfd)
                maxfd = watch;
        }
        // The pipe or the watch descriptor alone does not justify a select; without a usable
        // socket the thread sleeps for one interval and checks again.
        if (maxfd <= 0 || (!client && !server)) {
            VELL_DBG(VELL_DBG_GENERAL, "RecvThread: no socket is set\n");
            sleep(static_cast<unsigned>(g_iIntervalReadSocket));
            continue;
        }
        // Set on each pass because Linux select changes the timeout to the time left.
        timeval tv{g_iIntervalReadSocket, 0};
        // A timeout and an error are treated alike. The set must not be tested after an error, as
        // its content is then undefined.
        if (select(maxfd + 1, &rd, nullptr, nullptr, &tv) <= 0)
            continue;
        // An address change first: a request that came with it is answered
        // with the new address.
        if (watch >= 0 && FD_ISSET(watch, &rd))
            vell_platform_watch_read();
        // Reads one datagram per pass. If more are waiting, the socket stays readable and the next
        // select returns at once, so neither socket can starve the other.
        if (client && FD_ISSET(g_iSockfd, &rd))
            vell_recv_one(g_iSockfd, true, g_mq, kClientRecvTexts);
        if (server && FD_ISSET(g_srvSockfd, &rd))
            vell_recv_one(g_srvSockfd, false, g_srvMq, kServerRecvTexts);
    }
    return flag;
}
void *recv_thread_func(void *arg)
{
    const char *name = static_cast<const char *>(arg);
    struct {
        bool wanted;
        // Stands for the running thread in the loop flag. The wait at the end depends on each
        // thread clearing its own bit when it leaves.
        int bit;
        void *(*entry)(void *);
        const char *name;
        const char *err;
    } const threads[] = {
        {(g_role & VELL_ROLE_CLIENT) != 0, VELL_LOOP_PROC, proc_thread_func, "Proc thread", "fail to create proc thread"},
        {(g_role & VELL_ROLE_SERVER) != 0, VELL_LOOP_SRV, srv_thread_func, "Srv thread", "fail to create srv thread"},
        {true, VELL_LOOP_SHELL, shell_thread_func, "Shell thread", "fail to create shell thread"},
        {true, VELL_LOOP_ALRM, alrm_queue_thread_func, "Alarm thread", "fail to create alarm queue thread"},
    };
    bool started = true;
    for (const auto &t : threads) {
        if (!t.wanted)
            continue;
        // The running bit is set before the thread exists, so that the wait
        // below can never miss a thread that has not started yet.
        vell_set_running(t.bit);
        pthread_t tid;
        // The name passed as argument is a string literal, so it stays valid for the thread
        // although the table lives on this stack.
        if (pthread_create(&tid, nullptr, t.entry, const_cast<char *>(t.name)) != 0) {
            // Takes the bit back, as no thread exists to clear it and the wait at the end would
            // never finish.
            vell_clear_running(t.bit);
            VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.err);
            started = false;
            // Threads created before this one keep running. Only the remaining ones and the
            // receive loop are skipped.
            break;
        }
        // Nobody joins these threads; their end is followed through the loop flag bits alone.
        pthread_detach(tid);
    }

    if (started) {
        VELL_DBG(VELL_DBG_GENERAL, "%s runs\n", name);
        // The socket of the first reply.
        if (g_role & VELL_ROLE_CLIENT)
            vell_reply_socket_prepare();
        vell_set_running(VELL_LOOP_RECV);
        vell_thread_recv_process(name);
    }
    // Leaves out VELL_LOOP_RECV, this thread's own bit: it is cleared only after the wait, so
    // including it would make the thread wait for itself.
    constexpr int others = VELL_LOOP_PROC | VELL_LOOP_SRV | VELL_LOOP_SHELL | VELL_LOOP_ALRM;
    // A thread that could not be created leaves the daemon waiting here
    // until a stop is requested.
    while ((vell_get_loop_flag() & others) != 0 || (!started && vell_get_loop_flag() >= 0))
        sleep(1);
    VELL_DBG(VELL_DBG_GENERAL, "%s exits\n", name);
    // Comes last so that a cleared receive bit also means the other threads have finished.
    vell_clear_running(VELL_LOOP_RECV);
    return arg;
}
