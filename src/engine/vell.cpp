// Start-up, command line, loop flag, timers, sockets and thread entries.
#include "vell.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "fw_services.h"
#include "msg_queue.h"
#include "tftp_cli.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_shell.h"
#include "vell_srv.h"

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

int vell_terminate()
{
    pthread_mutex_lock(&g_loopMutex);
    g_iLoop = static_cast<int>(static_cast<unsigned>(g_iLoop) | VELL_LOOP_STOP);
    pthread_mutex_unlock(&g_loopMutex);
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

int vell_create_read_cfg_timer()
{
    return 0;
}

int vell_create_report_timer()
{
    return 0;
}

int vell_stop_report_timer()
{
    return 0;
}

void vell_report_timer_handler(int) {}

void vell_read_cfg_timer_handler(int) {}

// ---------------------------------------------------------------------------
// Threads

void *recv_thread_func(void *arg)
{
    (void)arg;
    vell_set_running(VELL_LOOP_RECV);
    while (vell_get_loop_flag() >= 0)
        usleep(100 * 1000);
    vell_clear_running(VELL_LOOP_RECV);
    return nullptr;
}
