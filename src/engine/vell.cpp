// Start-up, command line, loop flag, timers, sockets and thread entries.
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
#include "vell_shell.h"
#include "vell_alrm_queue.h"
#include "vell_proto.h"
#include "vell_srv.h"
#include "util.h"

int g_vellExePID;
int g_role = VELL_ROLE_CLIENT;
int g_runState = 1;
int g_iLoop = 0;
pthread_mutex_t g_loopMutex = PTHREAD_MUTEX_INITIALIZER;
int g_debugFlag = 0;
int g_iMachEndian = 0;
uint16_t g_uiSeqCounter = 0;
msg_queue *g_mq;
msg_queue *g_srvMq;
int g_maxQueueLen = -1;
vell_if *g_ifList;
int g_iSockfd;
int g_srvSockfd;
int g_ipv4Ready = 1;

static constexpr int VELL_OP_NUMBER = 33;

void vell_print_menu()
{
    std::printf("velld [-h] [-c] [-s <file>] [-m <file>]\n");
    std::printf("    -h: display this menu.\n");
    std::printf("    -c: client mode only.\n");
    std::printf("    -s: server mode only.\n");
    std::printf("    -m: client / server mixed mode\n");
    std::printf("    <file>: server config file, which contains proxy address\n");
}

void vell_detect_endian()
{
    const uint32_t one = 1;
    uint8_t bytes[4];
    std::memcpy(bytes, &one, 4);
    g_iMachEndian = bytes[0] == 1 ? 1 : 0;
    if (vell_dbg_on(VELL_DBG_GENERAL)) {
        for (uint8_t b : bytes)
            std::printf("%02X ", b);
        std::printf(g_iMachEndian ? "-> Little Endian machine\n" : "-> Big Endian machine\n");
    }
}

int vell_run_state(int set, int state)
{
    if (set != 1)
        return g_runState;
    if (state != 0 && state != 1)
        return -1;
    int prev = g_runState;
    g_runState = state;
    return prev;
}

int vell_get_loop_flag()
{
    pthread_mutex_lock(&g_loopMutex);
    int flag = g_iLoop;
    pthread_mutex_unlock(&g_loopMutex);
    return flag;
}

// Written once by vell_terminate so that the receive thread's socket wait
// and the workers' queue waits end at once instead of at their next poll.
static int g_wakePipe[2] = {-1, -1};

int vell_terminate()
{
    pthread_mutex_lock(&g_loopMutex);
    g_iLoop = static_cast<int>(static_cast<unsigned>(g_iLoop) | VELL_LOOP_STOP);
    pthread_mutex_unlock(&g_loopMutex);
    if (g_wakePipe[1] >= 0) {
        const char b = 0;
        [[maybe_unused]] auto n = write(g_wakePipe[1], &b, 1);
    }
    msg_queue_wake(g_mq);
    msg_queue_wake(g_srvMq);
    tftp_terminate();
    vell_stop_report_timer();
    vell_shell_stop();
    return 0;
}

void vell_set_running(int bit)
{
    pthread_mutex_lock(&g_loopMutex);
    g_iLoop |= bit;
    pthread_mutex_unlock(&g_loopMutex);
}

void vell_clear_running(int bit)
{
    pthread_mutex_lock(&g_loopMutex);
    g_iLoop &= ~bit;
    pthread_mutex_unlock(&g_loopMutex);
}

uint16_t vell_get_seq_count()
{
    return ++g_uiSeqCounter; // 16-bit: 0xFFFF wraps to 0
}

int vell_get_op_number()
{
    return VELL_OP_NUMBER;
}

int vell_parse_options(int argc, char **argv)
{
    int status = 0;
    opterr = 0;
    optind = 1;
    int opt;
    while ((opt = getopt(argc, argv, "hcs:m:")) != -1) {
        switch (opt) {
        case 'h':
            vell_print_menu();
            return -1;
        case 'c':
            break;
        case 's':
        case 'm':
            VELL_DBG(VELL_DBG_GENERAL, "Config file : %s\n", optarg);
            g_role = opt == 's' ? 2 : 3;
            if (vell_srv_process_config(optarg) != 0) {
                VELL_ERR(VELL_DBG_GENERAL, "process config file fail\n");
                status = opt == 's' ? -1 : -2;
            }
            break;
        default:
            break;
        }
    }
    return status;
}

static void vell_announce_role()
{
    switch (g_role) {
    case 1:
        VELL_DBG(VELL_DBG_GENERAL, "Client mode\n");
        break;
    case 2:
        VELL_DBG(VELL_DBG_GENERAL, "Server mode\n");
        break;
    case 3:
        VELL_DBG(VELL_DBG_GENERAL, "Cli/Srv mixed mode\n");
        break;
    default:
        break;
    }
}

static int vell_create_queue(msg_queue **mq, const char *name, const char *init_err, const char *len_err)
{
    *mq = msg_queue_init(name);
    if (!*mq) {
        VELL_DBG(VELL_DBG_GENERAL, "%s (%d) : %s\n", __FILE__, __LINE__, init_err);
        return 1;
    }
    int rc = msg_queue_set_length(*mq, g_maxQueueLen);
    if (rc < 0) {
        VELL_DBG(VELL_DBG_GENERAL, "%s (%d) : fail to set %squeue length %d (error %d)\n", __FILE__, __LINE__,
                 len_err, g_maxQueueLen, rc);
        return rc;
    }
    return 0;
}

// The debug switch of the device configuration: 0 turns every diagnostic
// off, 1 turns every one on, anything else leaves them.
void vell_apply_debug_setting()
{
    int debug = 0;
    if (cfg_vell_debug_get(&debug) != 0)
        return;
    if (debug == 0)
        g_debugFlag = 0;
    else if (debug == 1)
        g_debugFlag = static_cast<int>(0xFFFFFFFFu);
}

int vell_entrance(int argc, char **argv)
{
    int status = 0;
    bool recv_created = false;
    pthread_t recv_thread{};

    // The configuration poll follows the debug switch every second; read it
    // once now so that start-up itself can be traced.
    vell_apply_debug_setting();
    vell_detect_endian();
    g_role = VELL_ROLE_CLIENT;
    status = vell_parse_options(argc, argv);
    if (status != 0)
        goto teardown;

    vell_announce_role();
    if (g_role < 1 || g_role > 3) {
        VELL_DBG(VELL_DBG_GENERAL, "No role is assigned\n");
        status = -3;
        goto teardown;
    }

    if (g_role & VELL_ROLE_CLIENT) {
        int rc = vell_create_queue(&g_mq, "MSG QUEUE", "init msg queue fail", "");
        if (rc != 0) {
            status = rc < 0 ? rc : -4;
            goto teardown;
        }
    }
    if (g_role & VELL_ROLE_SERVER) {
        int rc = vell_create_queue(&g_srvMq, "SRV MSG QUEUE", "init srv msg queue fail", "srv ");
        if (rc != 0) {
            status = rc < 0 ? rc : -5;
            goto teardown;
        }
    }

    vell_install_signal_handlers();

    if (vell_create_udp_socket() != 0) {
        VELL_ERR(VELL_DBG_GENERAL, "init socket fail\n");
        status = -6;
        goto teardown;
    }
    if (vell_platform_init() != 0) {
        status = -7;
        goto teardown;
    }
    if (vell_get_if_list() != 0) {
        status = -8;
        goto teardown;
    }
    if (vell_create_read_cfg_timer() != 0) {
        status = -11;
        goto teardown;
    }
    if (vell_create_report_timer() != 0) {
        status = -9;
        goto teardown;
    }

    vell_shell_start();
    if (pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wakePipe[0] = g_wakePipe[1] = -1;
    if (pthread_create(&recv_thread, nullptr, recv_thread_func, const_cast<char *>("Recv thread")) != 0) {
        VELL_ERR(VELL_DBG_GENERAL, "fail to create recv thread\n");
        status = -10;
        goto teardown;
    }
    recv_created = true;

teardown:
    if (status != 0)
        vell_terminate();
    if (recv_created)
        pthread_join(recv_thread, nullptr);
    vell_remove_signal_handlers();
    vell_stop_read_cfg_timer();
    for (int &fd : g_wakePipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    vell_shell_stop();
    vell_close_udp_socket();
    if (g_mq) {
        msg_queue_free(g_mq);
        g_mq = nullptr;
    }
    if (g_srvMq) {
        msg_queue_free(g_srvMq);
        g_srvMq = nullptr;
    }
    vell_platform_free();
    vell_platform_free_if_list(g_ifList);
    g_ifList = nullptr;
    while (vell_upgrade_get_flag() != 0)
        sleep(1);
    pthread_mutex_destroy(&g_upgradeMutex);
    pthread_mutex_destroy(&g_loopMutex);
    return 0;
}

// ---------------------------------------------------------------------------
// Sockets and interface list

struct vell_sock_texts {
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
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s <= 0) {
        VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.create);
        return -3;
    }
    *fd = s;
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.nonblock);
    const int on = 1;
    if (setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) < 0)
        VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.pktinfo);
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0)
        VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.broadcast);
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0)
        VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.reuse);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
        VELL_ERR(VELL_DBG_GENERAL, "%s (%d)\n", t.bind, errno);
        return -4;
    }
    return 0;
}

int vell_create_udp_socket()
{
    if (g_ipv4Ready != 1)
        return 0;
    int result = 0;
    if (g_role & VELL_ROLE_CLIENT) {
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
// Signals. Termination requests and timer expiries are blocked in every
// thread and taken by one thread that waits for them, so that their work
// (locks, allocation, queueing) never runs in signal context.

static pthread_t g_sigThread;
static bool g_sigThreadRunning;

static void *vell_signal_thread(void *)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR2);
    sigaddset(&set, SIGALRM);
    const timespec poll = {1, 0};
    while (vell_get_loop_flag() >= 0) {
        int sig = sigtimedwait(&set, nullptr, &poll);
        switch (sig) {
        case SIGTERM:
        case SIGINT:
            vell_terminate();
            break;
        case SIGUSR2:
            vell_report_timer_handler(sig);
            break;
        case SIGALRM:
            vell_read_cfg_timer_handler(sig);
            break;
        default:
            break;
        }
    }
    return nullptr;
}

void vell_install_signal_handlers()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR2);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    g_sigThreadRunning = pthread_create(&g_sigThread, nullptr, vell_signal_thread, nullptr) == 0;
}

void vell_remove_signal_handlers()
{
    if (g_sigThreadRunning) {
        pthread_join(g_sigThread, nullptr);
        g_sigThreadRunning = false;
    }
}

// ---------------------------------------------------------------------------
// Timers

int g_reportTimerInterval = 30;
int g_redCfgTimerInterval = 1;
timer_t g_reportTimer;
timer_t g_readCfgTimer;
static bool g_reportTimerSet;
static bool g_readCfgTimerSet;

// Creates a real-time timer that signals, armed with the period as first
// expiry and interval (0 leaves it disarmed). 0, -1 (create) or -2 (arm).
static int vell_create_timer(timer_t *timer, bool *set, int sig, int seconds)
{
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = sig;
    if (timer_create(CLOCK_REALTIME, &ev, timer) != 0)
        return -1;
    *set = true;
    itimerspec its{};
    its.it_value.tv_sec = seconds;
    its.it_interval.tv_sec = seconds;
    if (timer_settime(*timer, 0, &its, nullptr) != 0)
        return -2;
    return 0;
}

int vell_create_read_cfg_timer()
{
    return vell_create_timer(&g_readCfgTimer, &g_readCfgTimerSet, SIGALRM, g_redCfgTimerInterval);
}

int vell_create_report_timer()
{
    if (!(g_role & VELL_ROLE_CLIENT))
        return 0;
    int rc = vell_create_timer(&g_reportTimer, &g_reportTimerSet, SIGUSR2, g_reportTimerInterval);
    if (rc == -1)
        VELL_ERR(VELL_DBG_GENERAL, "report timer create failed\n");
    else if (rc == -2)
        VELL_ERR(VELL_DBG_GENERAL, "start report timer failed (%d)\n", errno);
    return rc;
}

int vell_stop_report_timer()
{
    if (!g_reportTimerSet)
        return 0;
    g_reportTimerSet = false;
    return timer_delete(g_reportTimer);
}

// Deletes the configuration-poll timer at tear-down.
void vell_stop_read_cfg_timer()
{
    if (g_readCfgTimerSet) {
        g_readCfgTimerSet = false;
        timer_delete(g_readCfgTimer);
    }
}

void vell_report_timer_handler(int sig)
{
    const int flag = vell_get_loop_flag();
    if (sig != SIGUSR2 || !(g_role & VELL_ROLE_CLIENT))
        return;
    if (flag < 0) {
        vell_stop_report_timer();
        return;
    }
    if (vell_run_state(0, 0) == 0 || g_ipv4Ready != 1)
        return;

    auto *msg = static_cast<vell_msg *>(std::calloc(1, sizeof(vell_msg)));
    if (!msg) {
        VELL_ERR(VELL_DBG_GENERAL, "allocate report v4 req message failed\n");
        return;
    }
    msg->payload = static_cast<uint8_t *>(std::calloc(1, VELL_HDR_V4_LEN));
    if (!msg->payload) {
        std::free(msg);
        VELL_ERR(VELL_DBG_GENERAL, "allocate payload in v4 report req message failed\n");
        return;
    }
    vell_header h{};
    h.family = 4;
    h.ident = VELL_IDENT_REQ;
    h.seq = vell_get_seq_count();
    h.opcode = 160;
    std::memcpy(h.mac, MAC_ALL, 6);
    std::memcpy(h.ip, IPV4_BRCAST, 4);
    h.ret = 0;
    h.proto_ver = VELL_PROTO_VER;
    h.body_len = 0;
    pack_header(msg->payload, &h);
    msg->length = VELL_HDR_V4_LEN;
    msg->ifindex = -1;
    if (msg_queue_insert_msg(g_mq, msg) != 0)
        vell_msg_free(msg);
}

void vell_read_cfg_timer_handler(int)
{
    int enable = 1;
    if (cfg_vell_enable_get(&enable) == 0 && enable == 0) {
        vell_terminate();
        // The daemon's own process ends; the stop requested above lets it
        // tear down in order.
        if (kill(g_vellExePID, SIGTERM) != 0)
            std::printf("kill pid %d (ppid %d) failed\n", static_cast<int>(getpid()), static_cast<int>(getppid()));
    }

    int interval = g_reportTimerInterval;
    if (cfg_vell_timer_get(&interval) == 0 && interval != g_reportTimerInterval && interval >= 0) {
        g_reportTimerInterval = interval;
        if (g_reportTimerSet) {
            itimerspec its{};
            its.it_value.tv_sec = interval;
            its.it_interval.tv_sec = interval;
            if (timer_settime(g_reportTimer, 0, &its, nullptr) != 0)
                return;
        }
    }

    vell_apply_debug_setting();
}

// ---------------------------------------------------------------------------
// Threads

int g_iIntervalReadSocket = 3;
int g_iIntervalCheckQueue = 3;

namespace {

constexpr int VELL_RECV_BUF_LEN = 1200;

using vell_thread_body = int (*)(const char *);

// The common shape of the worker thread entries.
void *vell_run_thread(void *arg, int bit, vell_thread_body body)
{
    const char *name = static_cast<const char *>(arg);
    VELL_DBG(VELL_DBG_GENERAL, "%s runs\n", name);
    vell_set_running(bit);
    body(name);
    VELL_DBG(VELL_DBG_GENERAL, "%s exits\n", name);
    vell_clear_running(bit);
    return arg;
}

// The words that tell the client socket's messages from the server socket's.
struct vell_recv_texts {
    const char *who;    // "%s IPv4 recvmsg err"
    const char *recv;   // "<<< %s v4 packet"
    const char *dump;   // "*** %sRECV V4 MSG"
    const char *queue;  // "into %squeue"
};

constexpr vell_recv_texts kClientRecvTexts = {"Client", "Recv", "", ""};
constexpr vell_recv_texts kServerRecvTexts = {"Server", "Srv recv", "SRV ", "srv "};

// Reads one datagram of a socket and queues it; client datagrams pass the
// pre-filter first.
void vell_recv_one(int sock, bool client, msg_queue *mq, const vell_recv_texts &t)
{
    uint8_t data[VELL_RECV_BUF_LEN] = {};
    sockaddr_storage from{};
    alignas(cmsghdr) uint8_t control[256] = {};
    iovec iov{data, sizeof(data)};
    msghdr mh{};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof(from);
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof(control);

    int n = static_cast<int>(recvmsg(sock, &mh, MSG_DONTWAIT));
    if (vell_run_state(0, 0) == 0)
        return;
    if (n < 0) {
        std::printf("%s IPv4 recvmsg err %d\n", t.who, errno);
        return;
    }
    if (n < VELL_HDR_V4_LEN)
        return;
    VELL_DBG(VELL_DBG_GENERAL, "\n<<<<<<<<< %s v4 packet (size %d bytes) >>>>>>>>>\n", t.recv, n);

    int ifindex = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo pi;
            std::memcpy(&pi, CMSG_DATA(c), sizeof(pi));
            ifindex = pi.ipi_ifindex;
        }
    }

    if (client) {
        int rc = vell_thread_pre_filter(data, n, ifindex);
        if (rc != 1) {
            VELL_DBG(VELL_DBG_GENERAL, "Drop v4 msg, pre-filter result:%d, ifindex<%d>\n", rc, ifindex);
            return;
        }
    }

    auto *payload = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(n)));
    auto *msg = static_cast<vell_msg *>(std::calloc(1, sizeof(vell_msg)));
    if (!payload || !msg) {
        std::free(payload);
        std::free(msg);
        return;
    }
    std::memcpy(payload, data, static_cast<size_t>(n));
    msg->length = n;
    msg->payload = payload;
    msg->ifindex = ifindex;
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
    int rc = msg_queue_insert_msg(mq, msg);
    if (rc != 0) {
        VELL_DBG(VELL_DBG_GENERAL, "Insert v4 msg into %squeue fail (error %d)\n", t.queue, rc);
        vell_msg_free(msg);
    }
}

bool same_mac(const uint8_t *a, const uint8_t *b)
{
    return std::memcmp(a, b, 6) == 0;
}

// Takes messages from a queue and hands each to its processor.
int vell_worker_loop(msg_queue *mq, const char *banner, int (*process)(vell_msg *))
{
    int flag;
    while ((flag = vell_get_loop_flag()) >= 0) {
        vell_msg *msg = msg_queue_remove_msg(mq);
        if (!msg) {
            // Wait for the next message, but never longer than the poll
            // interval, so that a stop request is still noticed.
            msg_queue_wait(mq, g_iIntervalCheckQueue * 1000);
            continue;
        }
        VELL_DBG(VELL_DBG_GENERAL, "%s", banner);
        if (vell_dbg_on(VELL_DBG_WORKER_DUMP)) {
            std::printf("input packet info\n");
            std::printf("size : %d bytes\n", msg->length);
            std::printf("content in hex :\n");
            print_request_hex(msg->payload, msg->length);
            std::printf("\n");
        }
        process(msg);
        vell_msg_free(msg);
    }
    return flag;
}

} // namespace

int vell_thread_pre_filter(const uint8_t *data, int length, int ifindex)
{
    if (!data || length == 0) {
        VELL_DBG(VELL_DBG_FILTER, "Pre-Filter: NULL pkt, pkt len<%d>\n", length);
        return 0;
    }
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
        if (hdr.ret == VELL_TARGET_ONE || hdr.ret == VELL_TARGET_ANY) {
            VELL_DBG(VELL_DBG_GENERAL, "\nReqPkt for all or specific device, check the MAC\n");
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
            result = vell_platform_op_support(intf, hdr.opcode);
            if (result != 1)
                VELL_DBG(VELL_DBG_FILTER, "op %d is not support by device\n", hdr.opcode);
        }
        return result;
    }

    if ((hdr.ident == VELL_IDENT_PROXY || hdr.ident == VELL_IDENT_PROXY6) && (g_role & VELL_ROLE_SERVER))
        return 2;
    return 0;
}

int vell_thread_recv_process(const char *)
{
    int flag;
    while ((flag = vell_get_loop_flag()) >= 0) {
        fd_set rd;
        FD_ZERO(&rd);
        const bool client = g_ipv4Ready == 1 && (g_role & VELL_ROLE_CLIENT) && g_iSockfd > 0;
        const bool server = g_ipv4Ready == 1 && (g_role & VELL_ROLE_SERVER) && g_srvSockfd > 0;
        if (client)
            FD_SET(g_iSockfd, &rd);
        if (server)
            FD_SET(g_srvSockfd, &rd);
        int maxfd = g_iSockfd > g_srvSockfd ? g_iSockfd : g_srvSockfd;
        if (g_wakePipe[0] >= 0) {
            FD_SET(g_wakePipe[0], &rd);
            if (g_wakePipe[0] > maxfd)
                maxfd = g_wakePipe[0];
        }
        if (maxfd <= 0 || (!client && !server)) {
            VELL_DBG(VELL_DBG_GENERAL, "RecvThread: no socket is set\n");
            sleep(static_cast<unsigned>(g_iIntervalReadSocket));
            continue;
        }
        timeval tv{g_iIntervalReadSocket, 0};
        if (select(maxfd + 1, &rd, nullptr, nullptr, &tv) <= 0)
            continue;
        if (client && FD_ISSET(g_iSockfd, &rd))
            vell_recv_one(g_iSockfd, true, g_mq, kClientRecvTexts);
        if (server && FD_ISSET(g_srvSockfd, &rd))
            vell_recv_one(g_srvSockfd, false, g_srvMq, kServerRecvTexts);
    }
    return flag;
}

int vell_thread_proc_process(const char *)
{
    return vell_worker_loop(g_mq, "\n+++++++++++++++++ Proc packet +++++++++++++++++\n", vell_proto_process_message);
}

int vell_thread_srv_process(const char *)
{
    return vell_worker_loop(g_srvMq, "\n+++++++++++++++++ Srv packet +++++++++++++++++\n", vell_srv_process_message);
}

void *proc_thread_func(void *arg)
{
    return vell_run_thread(arg, VELL_LOOP_PROC, vell_thread_proc_process);
}

void *srv_thread_func(void *arg)
{
    return vell_run_thread(arg, VELL_LOOP_SRV, vell_thread_srv_process);
}

void *shell_thread_func(void *arg)
{
    return vell_run_thread(arg, VELL_LOOP_SHELL, vell_shell_thread);
}

void *alrm_queue_thread_func(void *arg)
{
    return vell_run_thread(arg, VELL_LOOP_ALRM, vell_alrm_queue_thread);
}

void *recv_thread_func(void *arg)
{
    const char *name = static_cast<const char *>(arg);
    struct {
        bool wanted;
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
        if (pthread_create(&tid, nullptr, t.entry, const_cast<char *>(t.name)) != 0) {
            vell_clear_running(t.bit);
            VELL_ERR(VELL_DBG_GENERAL, "%s\n", t.err);
            started = false;
            break;
        }
        pthread_detach(tid);
    }

    if (started) {
        VELL_DBG(VELL_DBG_GENERAL, "%s runs\n", name);
        vell_set_running(VELL_LOOP_RECV);
        vell_thread_recv_process(name);
    }
    constexpr int others = VELL_LOOP_PROC | VELL_LOOP_SRV | VELL_LOOP_SHELL | VELL_LOOP_ALRM;
    // A thread that could not be created leaves the daemon waiting here
    // until a stop is requested.
    while ((vell_get_loop_flag() & others) != 0 || (!started && vell_get_loop_flag() >= 0))
        sleep(1);
    VELL_DBG(VELL_DBG_GENERAL, "%s exits\n", name);
    vell_clear_running(VELL_LOOP_RECV);
    return arg;
}
