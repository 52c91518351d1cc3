// Signals and the periodic timers.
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
// Signals. Termination requests and timer expiries are blocked in every
// thread and taken by one thread that waits for them, so that their work
// (locks, allocation, queueing) never runs in signal context.

static pthread_t g_sigThread;
static bool g_sigThreadRunning;
static sigset_t g_sigOldMask; // the caller's mask, given back at tear-down
static bool g_sigMaskSaved;

static void vell_signal_set(sigset_t *set)
{
    sigemptyset(set);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGUSR2);
    sigaddset(set, SIGALRM);
}

static void *vell_signal_thread(void *)
{
    sigset_t set;
    vell_signal_set(&set);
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
    vell_signal_set(&set);
    g_sigMaskSaved = pthread_sigmask(SIG_BLOCK, &set, &g_sigOldMask) == 0;
    g_sigThreadRunning = pthread_create(&g_sigThread, nullptr, vell_signal_thread, nullptr) == 0;
}

// Ends the signal thread and gives the caller its signal mask back. Called
// after the timers are deleted; a timer signal or termination request still
// pending belongs to the run that is ending and is taken here, so that
// unblocking does not deliver it.
void vell_remove_signal_handlers()
{
    if (g_sigThreadRunning) {
        pthread_join(g_sigThread, nullptr);
        g_sigThreadRunning = false;
    }
    if (g_sigMaskSaved) {
        sigset_t set;
        vell_signal_set(&set);
        const timespec none = {0, 0};
        for (int i = 0; i < 16 && sigtimedwait(&set, nullptr, &none) > 0; i++) {
        }
        pthread_sigmask(SIG_SETMASK, &g_sigOldMask, nullptr);
        g_sigMaskSaved = false;
    }
}

// ---------------------------------------------------------------------------
// Timers

// The interval is written by the configuration poll and read at start-up;
// the report timer is created by start-up while the poll may already run:
// its handle is published by g_reportTimerSet (release) and used only after
// reading it set (acquire).
std::atomic<int> g_reportTimerInterval{30};
int g_redCfgTimerInterval = 1;
timer_t g_reportTimer;
timer_t g_readCfgTimer;
static std::atomic<bool> g_reportTimerSet;
static bool g_readCfgTimerSet;

// Creates a real-time timer that signals, armed with the period as first
// expiry and interval (0 leaves it disarmed). 0, -1 (create) or -2 (arm).
static int vell_create_timer(timer_t *timer, int sig, int seconds)
{
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = sig;
    if (timer_create(CLOCK_REALTIME, &ev, timer) != 0)
        return -1;
    itimerspec its{};
    its.it_value.tv_sec = seconds;
    its.it_interval.tv_sec = seconds;
    if (timer_settime(*timer, 0, &its, nullptr) != 0)
        return -2;
    return 0;
}

int vell_create_read_cfg_timer()
{
    timer_t t;
    int rc = vell_create_timer(&t, SIGALRM, g_redCfgTimerInterval);
    if (rc != -1) {
        g_readCfgTimer = t;
        g_readCfgTimerSet = true;
    }
    return rc;
}

int vell_create_report_timer()
{
    if (!(g_role & VELL_ROLE_CLIENT))
        return 0;
    timer_t t;
    int rc = vell_create_timer(&t, SIGUSR2, g_reportTimerInterval.load(std::memory_order_relaxed));
    if (rc != -1) {
        g_reportTimer = t;
        g_reportTimerSet.store(true, std::memory_order_release);
    }
    if (rc == -1)
        VELL_ERR(VELL_DBG_GENERAL, "report timer create failed\n");
    else if (rc == -2)
        VELL_ERR(VELL_DBG_GENERAL, "start report timer failed (%d)\n", errno);
    return rc;
}

int vell_stop_report_timer()
{
    if (!g_reportTimerSet.exchange(false, std::memory_order_acquire))
        return 0;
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
        // A pid of 0 or less would signal a whole process group: never.
        if (g_vellExePID <= 0 || kill(g_vellExePID, SIGTERM) != 0)
            std::printf("kill pid %d (ppid %d) failed\n", static_cast<int>(getpid()), static_cast<int>(getppid()));
    }

    int interval = g_reportTimerInterval.load(std::memory_order_relaxed);
    if (cfg_vell_timer_get(&interval) == 0 && interval != g_reportTimerInterval.load(std::memory_order_relaxed) &&
        interval >= 0) {
        g_reportTimerInterval.store(interval, std::memory_order_relaxed);
        if (g_reportTimerSet.load(std::memory_order_acquire)) {
            itimerspec its{};
            its.it_value.tv_sec = interval;
            its.it_interval.tv_sec = interval;
            if (timer_settime(g_reportTimer, 0, &its, nullptr) != 0)
                return;
        }
    }

    vell_apply_debug_setting();
    // Changes made outside the daemon (an address, resolv.conf) show in the
    // answers within this second.
    vell_platform_refresh();
}
