// Start-up, lifecycle and process-wide state of the daemon.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

// Declares the state and entry points that the daemon's threads share. vell_entrance runs the
// whole life cycle: it reads the options, creates the queues the role needs, opens sockets, starts
// timers and the receive thread, then waits for that thread and tears everything down. Threads
// watch one flag word, in which the low bits mark running threads and the top bit asks for a stop.
struct msg_queue;
struct vell_if;

// Loop-flag bits.
constexpr unsigned VELL_LOOP_STOP = 0x80000000u;
constexpr int VELL_LOOP_RECV = 0x1;
constexpr int VELL_LOOP_PROC = 0x2;
constexpr int VELL_LOOP_SRV = 0x4;
constexpr int VELL_LOOP_SHELL = 0x8;
constexpr int VELL_LOOP_ALRM = 0x10;

// Roles.
constexpr int VELL_ROLE_CLIENT = 1;
// Roles are bits: mixed mode is 3, client and server together, and gets both message queues.
constexpr int VELL_ROLE_SERVER = 2;

extern int g_vellExePID;
extern int g_role;
extern int g_runState;
extern int g_iLoop;
extern pthread_mutex_t g_loopMutex;
extern std::atomic<int> g_debugFlag;
extern int g_iMachEndian;
extern uint16_t g_uiSeqCounter;
extern msg_queue *g_mq;
extern msg_queue *g_srvMq;
extern int g_maxQueueLen;
extern vell_if *g_ifList;
// Written by vell_terminate to wake the receive thread's socket wait at once.
extern int g_wakePipe[2];

int vell_entrance(int argc, char **argv);
void vell_print_menu();
void vell_detect_endian();
// Changes the state only when set is 1, returning the previous value, or -1 for a state other than
// 0 or 1; any other set just reads it.
int vell_run_state(int set, int state);
// The stop bit is the sign bit, so loops run while the result is >= 0.
int vell_get_loop_flag();
// Requests a stop and wakes the waiters, but joins no thread.
int vell_terminate();
uint16_t vell_get_seq_count();
int vell_get_op_number();

// Running bits of the threads, set and cleared under g_loopMutex.
void vell_set_running(int bit);
void vell_clear_running(int bit);

// Ports.
constexpr uint16_t VELL_PORT_REQUEST = 62976;
constexpr uint16_t VELL_PORT_REPLY = 62992;

extern int g_iSockfd;
extern int g_srvSockfd;
extern int g_ipv4Ready;

int vell_parse_options(int argc, char **argv);
void vell_apply_debug_setting();

// Sockets and interface list.
int vell_create_udp_socket();
void vell_close_udp_socket();
int vell_get_if_list();

// Signals and timers.
extern std::atomic<int> g_reportTimerInterval;
extern int g_redCfgTimerInterval;
void vell_install_signal_handlers();
void vell_remove_signal_handlers();
int vell_create_read_cfg_timer();
int vell_create_report_timer();
int vell_stop_report_timer();
void vell_stop_read_cfg_timer();
void vell_report_timer_handler(int sig);
void vell_read_cfg_timer_handler(int sig);

// Threads.
extern int g_iIntervalReadSocket;
extern int g_iIntervalCheckQueue;
void *recv_thread_func(void *arg);
void *proc_thread_func(void *arg);
void *srv_thread_func(void *arg);
void *shell_thread_func(void *arg);
void *alrm_queue_thread_func(void *arg);
int vell_thread_recv_process(const char *name);
int vell_thread_pre_filter(const uint8_t *data, int length, int ifindex);
int vell_thread_proc_process(const char *name);
int vell_thread_srv_process(const char *name);
