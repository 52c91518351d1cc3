// Start-up, command line, loop flag and tear-down.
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

int g_vellExePID;
int g_role = VELL_ROLE_CLIENT;
int g_runState = 1;
int g_iLoop = 0;
pthread_mutex_t g_loopMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> g_debugFlag{0};
int g_iMachEndian = 0;
uint16_t g_uiSeqCounter = 0;
msg_queue *g_mq;
msg_queue *g_srvMq;
// Capacity of both message queues. One worker answers one request at a
// time, so under a flood the queue grows by the difference of two rates;
// without a bound it grows until the board runs out of memory. 256
// messages hold at most 256 x (1200-byte datagram + record) = about 340 KiB,
// and are more than any legitimate burst: a utility's discovery of a LAN of
// switches and the reports of the 12 x 5 neighbours a switch keeps.
int g_maxQueueLen = 256;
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
int g_wakePipe[2] = {-1, -1};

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
    vell_alrm_queue_wake();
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
    int flag;
    if (debug == 0)
        flag = 0;
    else if (debug == 1)
        flag = static_cast<int>(0xFFFFFFFFu);
    else
        return;
    // Written only on change: every thread reads the word all the time.
    if (g_debugFlag.load(std::memory_order_relaxed) != flag)
        g_debugFlag.store(flag, std::memory_order_relaxed);
}

int vell_entrance(int argc, char **argv)
{
    int status = 0;
    bool recv_created = false;
    pthread_t recv_thread{};

    // A run starts with no stop requested and no thread running (a process
    // may run the daemon more than once, as tests do).
    pthread_mutex_lock(&g_loopMutex);
    g_iLoop = 0;
    pthread_mutex_unlock(&g_loopMutex);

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

    // The wake pipe exists before the signal thread, which may call
    // vell_terminate (a termination request during start-up) at any time.
    if (pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wakePipe[0] = g_wakePipe[1] = -1;
    vell_install_signal_handlers();

    if (vell_create_udp_socket() != 0) {
        VELL_ERR(VELL_DBG_GENERAL, "init socket fail\n");
        status = -6;
        goto teardown;
    }
    // Address announcements are taken from before the platform first reads
    // the addresses, so that none falls between. Without them the
    // configuration poll still reads the addresses every second.
    vell_platform_watch_open();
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
    vell_stop_read_cfg_timer();
    vell_stop_report_timer();
    vell_remove_signal_handlers();
    for (int &fd : g_wakePipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    vell_shell_stop();
    vell_close_udp_socket();
    vell_reply_socket_release();
    vell_platform_watch_close();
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
    // Destroyed with nothing left that uses them, and made usable again at
    // once for whatever runs in this process afterwards.
    for (pthread_mutex_t *m : {&g_upgradeMutex, &g_loopMutex}) {
        pthread_mutex_destroy(m);
        pthread_mutex_init(m, nullptr);
    }
    return 0;
}

