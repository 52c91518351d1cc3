// Worker threads: the processing, server, shell and alarm thread entries.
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

int g_iIntervalReadSocket = 3;
int g_iIntervalCheckQueue = 3;

namespace {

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

