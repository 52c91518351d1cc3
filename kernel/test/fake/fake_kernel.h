/*
 * User-space stand-ins of the kernel and firmware services zeb uses, shaped
 * like the firmware's 2.6.19 kernel, so that zeb.c builds unchanged into
 * the unit tests. Besides the services it offers the tests:
 *   - a record of every message zeb hands to netlink_unicast and of every
 *     netlink_ack,
 *   - fake_user_send() to deliver a datagram from a user process,
 *   - failure injection for osal_ and socket-buffer calls,
 *   - jiffies and the boot-message level to set, printk into a buffer,
 *   - counts of live allocations, buffers and sockets, and guard bytes
 *     around every osal_alloc block.
 */
#ifndef FAKE_KERNEL_H
#define FAKE_KERNEL_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <linux/netlink.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef unsigned int gfp_t;

#define GFP_ATOMIC 0x20u
#define GFP_KERNEL 0xd0u

#define KERN_CONT ""
#define THIS_MODULE ((struct module *)0)
#define MODULE_LICENSE(s) extern int fake_module_info_unused
#define MODULE_DESCRIPTION(s) extern int fake_module_info_unused
#define EXPORT_SYMBOL(sym) extern int fake_module_info_unused

/* The module's entry points, renamed so as not to meet the C library's. */
#define init_module zeb_init_module
#define cleanup_module zeb_cleanup_module
int zeb_init_module(void);
void zeb_cleanup_module(void);

struct module;
struct sk_buff;

struct sk_buff_head {
	struct sk_buff *next;
	struct sk_buff *last;
	u32 qlen;
};

struct sock {
	struct sk_buff_head sk_receive_queue;
	struct socket *sk_socket;
};

struct socket {
	struct sock *sk;
};

struct fake_creds {
	u32 pid;
	u32 uid;
	u32 gid;
};

struct netlink_skb_parms {
	struct fake_creds creds;
	int cap_net_admin;      /* the sender holds CAP_NET_ADMIN (initial namespace) */
	u32 pid;
	u32 dst_pid;
	u32 dst_group;
};

struct sk_buff {
	struct sk_buff *next;
	struct sock *sk;
	unsigned char *head;
	unsigned char *data;
	unsigned int len;
	unsigned int end;       /* room from data on */
	char cb[48] __attribute__((aligned(8)));
};

#define NETLINK_CB(skb) (*(struct netlink_skb_parms *)&((skb)->cb))
#define NETLINK_CREDS(skb) (&NETLINK_CB((skb)).creds)
#define ZEB_NL_PORT pid

extern unsigned long jiffies;

int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

struct sk_buff *__alloc_skb(unsigned int size, gfp_t gfp, int fclone);
void kfree_skb(struct sk_buff *skb);
unsigned char *skb_put(struct sk_buff *skb, unsigned int len);
int skb_tailroom(const struct sk_buff *skb);
struct sk_buff *skb_dequeue(struct sk_buff_head *list);
u32 skb_queue_len(const struct sk_buff_head *list);

struct sock *netlink_kernel_create(int unit, unsigned int groups,
				   void (*input)(struct sock *sk, int len),
				   struct module *module);
int netlink_unicast(struct sock *sk, struct sk_buff *skb, u32 pid, int nonblock);
void netlink_ack(struct sk_buff *in_skb, struct nlmsghdr *nlh, int err);
void sock_release(struct socket *sock);

#define CAP_NET_ADMIN 12
/* Whether the sender of the buffer holds the capability in the initial
 * user namespace. */
int netlink_capable(const struct sk_buff *skb, int cap);

/* ---- for the tests ---- */

/* Back to a fresh state: no records, no failures, jiffies 0, level 2. */
void fake_reset(void);

extern int fake_bootmsg_level;

/* Failure injection: the n-th call from now fails (1: the next), 0: none. */
extern int fake_fail_alloc_at;          /* osal_alloc */
extern int fake_fail_skb_at;            /* __alloc_skb returns NULL */
extern int fake_short_skb_at;           /* __alloc_skb gives too little room */
extern int fake_fail_take_at;           /* osal_sem_mutex_take */
extern int fake_fail_give_at;           /* osal_sem_mutex_give */
extern int fake_fail_mutex_create;      /* osal_sem_mutex_create gives 0 */
extern int fake_fail_socket;            /* netlink_kernel_create gives NULL */
/* Senders without CAP_NET_ADMIN, from the next buffer queued on (0: every
 * sender holds it). */
extern int fake_sender_unprivileged;
/* Calls of netlink_capable since the last reset. */
int fake_capable_checks(void);

#define FAKE_MAX_MSG 1200

struct fake_sent {
	unsigned char data[FAKE_MAX_MSG];
	unsigned int len;       /* bytes in the buffer */
	u32 pid;                /* destination */
	int nonblock;
	u32 cb_pid;             /* source port in the control block */
	u32 cb_dst_group;
	int own_socket;         /* sent on the socket zeb created */
	int mutex_held;
};

struct fake_ack {
	u32 seq;                /* of the acknowledged message */
	u32 pid;                /* sender of the acknowledged buffer */
	int err;
	size_t offset;          /* of the message in its buffer */
	int inside;             /* the header lies within the buffer */
};

size_t fake_sent_count(void);
const struct fake_sent *fake_sent_at(size_t i);
size_t fake_ack_count(void);
const struct fake_ack *fake_ack_at(size_t i);

/* The kernel log since the last reset. */
const char *fake_log(void);

/* Counters. */
int fake_live_allocs(void);             /* osal_alloc blocks not freed */
int fake_guard_damage(void);            /* blocks whose guard bytes changed */
int fake_live_skbs(void);
int fake_live_sockets(void);
int fake_mutex_held(void);
int fake_mutex_takes(void);
int fake_bad_mutex_use(void);           /* takes while held, gives while free */
gfp_t fake_last_skb_gfp(void);

/* What netlink_kernel_create was given. */
int fake_socket_unit(void);
unsigned int fake_socket_groups(void);
int fake_has_input(void);

/*
 * A datagram from user process pid: queued on zeb's socket as a buffer of
 * exactly len bytes. fake_user_send also runs the input callback; with
 * fake_user_queue several buffers wait before fake_run_input runs it.
 * Return -1 when zeb has no socket.
 */
int fake_user_send(const void *data, unsigned int len, u32 pid);
int fake_user_queue(const void *data, unsigned int len, u32 pid);
int fake_run_input(void);

#ifdef __cplusplus
}
#endif

#endif /* FAKE_KERNEL_H */
