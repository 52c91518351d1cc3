// The models of velld's reply path (models.h).
#include "models.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "testlan.h"

namespace bench {

volatile int g_stop = 0;

namespace {

void on_signal(int)
{
    g_stop = 1;
}

// Set inside a model process, where start_model replaces the inherited SIGTERM handler. M2's
// receive thread and its worker both watch it.
volatile sig_atomic_t g_model_stop = 0;

void on_model_term(int)
{
    g_model_stop = 1;
}

// A datagram between the model's threads, as velld carries one: a record
// with the peer, the arrival interface and an owned copy of the bytes.
struct model_msg {
    // Null from calloc, which marks the end of the list; run_hand_off sets it under the queue's
    // mutex when a later message is appended.
    model_msg *next;
    sockaddr_in peer;
    int ifindex;
    int len;
    // Owned by the record: run_hand_off allocates both, and worker frees both after answering.
    uint8_t *payload;
};

// A FIFO under a mutex whose consumer waits on a condition variable (on
// the monotonic clock, as velld's queue does).
struct model_queue {
    std::mutex mutex;
    std::condition_variable nonempty;
    // Both are null when the queue is empty. Whoever removes the last message has to clear tail
    // too, or the next append would write into a freed record.
    model_msg *head = nullptr, *tail = nullptr;
};

model_queue g_queue;
int g_sock = -1;

// Binds a UDP socket on every local address; -1 when the socket or the bind fails. With pktinfo
// the kernel attaches the arrival interface to each datagram, which receive() reads back; without
// it receive() would report interface 0.
int open_socket(uint16_t port, bool pktinfo)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    if (pktinfo)
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One datagram with its arrival interface, without blocking; its length,
// or -1.
int receive(int fd, uint8_t *buf, size_t size, sockaddr_in &peer, int &ifindex)
{
    iovec iov{buf, size};
    alignas(cmsghdr) uint8_t control[256];
    msghdr mh{};
    mh.msg_name = &peer;
    mh.msg_namelen = sizeof(peer);
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof(control);
    // Select may report a datagram that the kernel then discards, so a blocking read here could
    // hang past the stop flag. A datagram longer than the buffer is cut: 1500 bytes into a
    // 1200-byte buffer return 1200.
    const ssize_t n = recvmsg(fd, &mh, MSG_DONTWAIT);
    if (n < 0)
        return -1;
    ifindex = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            ifindex = reinterpret_cast<in_pktinfo *>(CMSG_DATA(c))->ipi_ifindex;
    return static_cast<int>(n);
}

// The answer from a socket of its own, through the arrival interface.
void answer_fresh(const uint8_t *data, int len, const sockaddr_in &peer, int ifindex)
{
    int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (out < 0)
        return;
    const int on = 1;
    // Without this option the kernel refuses to send to a broadcast address.
    setsockopt(out, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    iovec iov{const_cast<uint8_t *>(data), static_cast<size_t>(len)};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr mh{};
    mh.msg_name = const_cast<sockaddr_in *>(&peer);
    mh.msg_namelen = sizeof(peer);
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof(control);
    cmsghdr *c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    // The zeroed source address leaves that choice to the kernel; only the outgoing interface is
    // fixed, and index 0 would leave that to routing as well.
    in_pktinfo pi{};
    pi.ipi_ifindex = ifindex;
    std::memcpy(CMSG_DATA(c), &pi, sizeof(pi));
    sendmsg(out, &mh, 0);
    close(out);
}

// Relies on the receive timeout set by start_model: a timeout or an interrupting signal gives -1,
// nothing is sent, and the loop tests the stop flag again. Empty datagrams get no answer.
void run_echo(int fd)
{
    uint8_t buf[2048];
    while (!g_model_stop) {
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        const ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n > 0)
            sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), fl);
    }
}

// Waits for the socket as velld's receive thread does (select, with a
// timeout), then reads one datagram without blocking.
bool wait_readable(int fd)
{
    // Select overwrites the set and may change the timeout, so both are built anew on each call.
    // The half second bounds how long an idle loop takes to notice the stop.
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fd, &rd);
    timeval tv{0, 500000};
    return select(fd + 1, &rd, nullptr, nullptr, &tv) > 0;
}

void run_fresh(int fd)
{
    uint8_t buf[1200];
    while (!g_model_stop) {
        if (!wait_readable(fd))
            continue;
        sockaddr_in peer{};
        int ifindex = 0;
        const int n = receive(fd, buf, sizeof(buf), peer, ifindex);
        if (n > 0)
            answer_fresh(buf, n, peer, ifindex);
    }
}

void worker()
{
    while (!g_model_stop) {
        model_msg *m = nullptr;
        {
            std::unique_lock<std::mutex> lock(g_queue.mutex);
            // Testing head under the lock finds a message whose signal came while the worker was
            // busy answering. A timeout or a spurious wakeup leaves m null, and the loop goes
            // round again.
            if (!g_queue.head)
                g_queue.nonempty.wait_for(lock, std::chrono::seconds(1));
            m = g_queue.head;
            if (m) {
                g_queue.head = m->next;
                if (!g_queue.head)
                    g_queue.tail = nullptr;
            }
        }
        if (!m)
            continue;
        // Answered after the lock is released, so the receive thread can go on queueing during the
        // socket calls.
        answer_fresh(m->payload, m->len, m->peer, m->ifindex);
        std::free(m->payload);
        std::free(m);
    }
}

void run_hand_off(int fd)
{
    std::thread consumer(worker);
    uint8_t buf[1200];
    while (!g_model_stop) {
        if (!wait_readable(fd))
            continue;
        sockaddr_in peer{};
        int ifindex = 0;
        std::memset(buf, 0, sizeof(buf));
        const int n = receive(fd, buf, sizeof(buf), peer, ifindex);
        if (n <= 0)
            continue;
        auto *m = static_cast<model_msg *>(std::calloc(1, sizeof(model_msg)));
        auto *payload = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(n)));
        // Freeing a null pointer does nothing, so whichever allocation succeeded is released and
        // the datagram is dropped.
        if (!m || !payload) {
            std::free(m);
            std::free(payload);
            continue;
        }
        std::memcpy(payload, buf, static_cast<size_t>(n));
        m->payload = payload;
        m->len = n;
        m->peer = peer;
        m->ifindex = ifindex;
        {
            std::lock_guard<std::mutex> lock(g_queue.mutex);
            if (g_queue.tail)
                g_queue.tail->next = m;
            else
                g_queue.head = m;
            g_queue.tail = m;
        }
        // Signalled after unlocking, as velld does.
        g_queue.nonempty.notify_one();
    }
    // Wakes a waiting worker so that it sees the stop flag early; if the signal is missed, its
    // one-second wait ends anyway. The join is required, because destroying a joinable thread
    // terminates the process.
    g_queue.nonempty.notify_one();
    consumer.join();
}

} // namespace

const char *model_name(model m)
{
    switch (m) {
    case model::m0_echo:
        return "M0 echo";
    case model::m1_fresh_socket:
        return "M1 fresh socket";
    case model::m2_hand_off:
        return "M2 M1+hand-off";
    }
    return "?";
}

pid_t start_model(model m, const std::string &netns)
{
    // Taken before the fork so the child can tell whether its parent died before prctl took
    // effect; in that case no death signal would ever arrive.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child: it ends with the benchmark, whatever ends that.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    // Ctrl-C reaches the whole foreground process group. The model ignores it and keeps answering
    // until stop_models sends SIGTERM.
    signal(SIGINT, SIG_IGN);
    struct sigaction sa{};
    sa.sa_handler = on_model_term;
    sigaction(SIGTERM, &sa, nullptr);
    // The child must not return or unwind into the benchmark's code, whose objects it holds as
    // copies. Each path therefore ends in _exit, which also skips exit handlers and leaves
    // inherited stdio buffers unflushed.
    try {
        NetnsGuard in(netns);
        g_sock = open_socket(model_port(m), m != model::m0_echo);
        if (g_sock < 0) {
            std::fprintf(stderr, "%s: cannot bind port %u\n", model_name(m), model_port(m));
            _exit(1);
        }
        if (m == model::m0_echo) {
            // The plain echo blocks in its receive; a timeout lets it notice
            // the stop.
            timeval tv{0, 500000};
            setsockopt(g_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            run_echo(g_sock);
        } else if (m == model::m1_fresh_socket) {
            run_fresh(g_sock);
        } else {
            run_hand_off(g_sock);
        }
    } catch (...) {
        _exit(1);
    }
    _exit(0);
}

// All are signalled before the first wait, so they wind down side by side. The test for positive
// pids matters: a failed fork is stored as -1, and kill(-1) would signal every process the caller
// may reach.
void stop_models(const std::vector<pid_t> &pids)
{
    for (pid_t p : pids)
        if (p > 0)
            kill(p, SIGTERM);
    for (pid_t p : pids)
        if (p > 0)
            waitpid(p, nullptr, 0);
}

void stop_on_signals()
{
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

} // namespace bench
