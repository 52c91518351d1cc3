/*
 * User-space stand-ins of the kernel and firmware services zeb uses; see
 * fake_kernel.h. Misuse that a real kernel would punish (writing past a
 * socket buffer, freeing a foreign pointer) aborts the test program.
 */
#include "fake_kernel.h"
#include "zeb_fw.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#define FAKE_MAX_SENT 256
#define FAKE_MAX_ACKS 256
#define FAKE_LOG_SIZE 16384
#define GUARD_LEN 16
#define GUARD_BYTE 0xA5
/* A new buffer's control block is filled with this, so a field the sender forgets to set reaches
   the sent record as 0x5C5C5C5C and not as a harmless looking zero. */
#define CB_JUNK 0x5C

unsigned long jiffies;
int fake_bootmsg_level;
int fake_fail_alloc_at;
int fake_fail_skb_at;
int fake_short_skb_at;
int fake_fail_take_at;
int fake_fail_give_at;
int fake_fail_mutex_create;
int fake_fail_socket;

static struct fake_sent sent[FAKE_MAX_SENT];
static size_t n_sent;
static struct fake_ack acks[FAKE_MAX_ACKS];
static size_t n_acks;
static char log_buf[FAKE_LOG_SIZE];
static size_t log_len;

/* The live counts and mutex_created keep their values across fake_reset, because blocks, buffers,
   the socket and the mutex outlive it; the fixture resets right after loading the module and still
   balances the counts at the end. */
static int live_allocs, guard_damage, live_skbs, live_sockets;
static int mutex_created, mutex_held, mutex_takes, bad_mutex_use;
static gfp_t last_gfp;

static struct sock *the_sock;
static void (*the_input)(struct sock *sk, int len);
static int sock_unit;
static unsigned int sock_groups;

static void fake_fatal(const char *what)
{
	fprintf(stderr, "fake kernel: %s\n", what);
	abort();
}

/* Counts a pending failure down; true when this call is the one. */
static int hit(int *at)
{
	if (*at <= 0)
		return 0;
	/* With *at at 3 the calls leave 2, 1 and 0, and only the third returns true; after that the
	   counter rests at 0 and injects nothing more. */
	return --*at == 0;
}

int fake_sender_unprivileged;
static int capable_checks;

void fake_reset(void)
{
	jiffies = 0;
	fake_sender_unprivileged = 0;
	capable_checks = 0;
	fake_bootmsg_level = 2;
	fake_fail_alloc_at = fake_fail_skb_at = fake_short_skb_at = 0;
	fake_fail_take_at = fake_fail_give_at = 0;
	fake_fail_mutex_create = fake_fail_socket = 0;
	/* Dropping the counts is enough to forget the records, since the lookups refuse an index at or
	   above them. */
	n_sent = n_acks = 0;
	log_len = 0;
	log_buf[0] = '\0';
	guard_damage = 0;
	mutex_held = mutex_takes = bad_mutex_use = 0;
	last_gfp = 0;
}

/* ---- printk ---- */

int printk(const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vsnprintf(log_buf + log_len, FAKE_LOG_SIZE - log_len, fmt, ap);
	va_end(ap);
	if (n > 0) {
		log_len += (size_t)n;
		/* vsnprintf returns the length it wanted, not what fitted. At log_len 16380 a text of 100
		   would give 16480, so the index is held at 16383, the terminating null, and later calls
		   still have one byte of room. */
		if (log_len >= FAKE_LOG_SIZE)
			log_len = FAKE_LOG_SIZE - 1;
	}
	return n;
}

const char *fake_log(void)
{
	return log_buf;
}

/* ---- firmware services ---- */

int sys_board_bootmsgLevel_ret(void)
{
	return fake_bootmsg_level;
}

/* Blocks: [size][guard][data][guard], data aligned to 16. */
void *osal_alloc(unsigned int size)
{
	unsigned char *block;

	if (hit(&fake_fail_alloc_at))
		return NULL;
	/* For size 10 this is 58 bytes: the size at 0, the front guard at 16, data at 32 and the rear
	   guard at 42. The size takes a full 16 bytes to keep the data aligned. */
	block = malloc(16 + GUARD_LEN + size + GUARD_LEN);
	if (block == NULL)
		fake_fatal("out of host memory");
	memcpy(block, &size, sizeof(size));
	memset(block + 16, GUARD_BYTE, GUARD_LEN);
	memset(block + 16 + GUARD_LEN, 0xC3, size);      /* not zeroed */
	memset(block + 16 + GUARD_LEN + size, GUARD_BYTE, GUARD_LEN);
	live_allocs++;
	return block + 16 + GUARD_LEN;
}

void osal_free(void *ptr)
{
	unsigned char *block, *data = ptr;
	unsigned int size, i;

	if (ptr == NULL)
		fake_fatal("osal_free(NULL)");
	block = data - GUARD_LEN - 16;
	/* The stored size is what locates the rear guard. */
	memcpy(&size, block, sizeof(size));
	/* Both guards are checked in one pass, and the break counts a damaged block once however many
	   bytes changed. */
	for (i = 0; i < GUARD_LEN; i++) {
		if (block[16 + i] != GUARD_BYTE || data[size + i] != GUARD_BYTE) {
			guard_damage++;
			break;
		}
	}
	live_allocs--;
	free(block);
}

osal_mutex_t osal_sem_mutex_create(void)
{
	/* A plain switch, not a countdown: every create fails until it is cleared. */
	if (fake_fail_mutex_create)
		return 0;
	mutex_created = 1;
	return 0x4d55u;
}

int osal_sem_mutex_take(osal_mutex_t mutex, int usec)
{
	/* Wrong use is counted and the call goes on, so a test can finish and check the total
	   afterwards. */
	if (mutex != 0x4d55u || !mutex_created || usec != -1)
		bad_mutex_use++;
	/* An injected failure returns before the state changes, so the caller does not hold the mutex
	   and must not give it back. */
	if (hit(&fake_fail_take_at))
		return -1;
	if (mutex_held)
		bad_mutex_use++;        /* would deadlock */
	mutex_held = 1;
	mutex_takes++;
	return 0;
}

int osal_sem_mutex_give(osal_mutex_t mutex)
{
	if (mutex != 0x4d55u || !mutex_held)
		bad_mutex_use++;
	/* Released before the injected failure is considered, so a failing give still leaves the mutex
	   free for the next take. */
	mutex_held = 0;
	if (hit(&fake_fail_give_at))
		return -1;
	return 0;
}

int fake_live_allocs(void) { return live_allocs; }
int fake_guard_damage(void) { return guard_damage; }
int fake_live_skbs(void) { return live_skbs; }
int fake_live_sockets(void) { return live_sockets; }
int fake_mutex_held(void) { return mutex_held; }
int fake_mutex_takes(void) { return mutex_takes; }
int fake_bad_mutex_use(void) { return bad_mutex_use; }
gfp_t fake_last_skb_gfp(void) { return last_gfp; }
int fake_socket_unit(void) { return sock_unit; }
unsigned int fake_socket_groups(void) { return sock_groups; }
int fake_has_input(void) { return the_input != NULL; }

/* ---- socket buffers ---- */

static struct sk_buff *skb_new(unsigned int room)
{
	struct sk_buff *skb = calloc(1, sizeof(*skb));

	if (skb == NULL)
		fake_fatal("out of host memory");
	/* Exactly the room asked for, so that reads beyond it are caught. */
	skb->head = malloc(room ? room : 1);
	if (skb->head == NULL)
		fake_fatal("out of host memory");
	memset(skb->head, 0xEE, room);
	skb->data = skb->head;
	skb->end = room;
	memset(skb->cb, CB_JUNK, sizeof(skb->cb));
	live_skbs++;
	return skb;
}

struct sk_buff *__alloc_skb(unsigned int size, gfp_t gfp, int fclone)
{
	last_gfp = gfp;
	if (fclone != 0)
		fake_fatal("__alloc_skb: fclone");
	/* A call failed here does not count towards fake_short_skb_at, as the second countdown is not
	   reached. */
	if (hit(&fake_fail_skb_at))
		return NULL;
	if (hit(&fake_short_skb_at))
		return skb_new(size / 2);
	return skb_new(size);
}

void kfree_skb(struct sk_buff *skb)
{
	if (skb == NULL)
		return;
	free(skb->head);
	free(skb);
	live_skbs--;
}

unsigned char *skb_put(struct sk_buff *skb, unsigned int len)
{
	/* Taken before len grows, so the caller gets the start of the new area: with len 16, a put of
	   20 returns data + 16 and leaves len at 36. */
	unsigned char *tail = skb->data + skb->len;

	if (skb->len + len > skb->end)
		fake_fatal("skb_put beyond the buffer");
	skb->len += len;
	return tail;
}

int skb_tailroom(const struct sk_buff *skb)
{
	return (int)(skb->end - skb->len);
}

struct sk_buff *skb_dequeue(struct sk_buff_head *list)
{
	struct sk_buff *skb = list->next;

	if (skb == NULL)
		return NULL;
	list->next = skb->next;
	/* Without this, last would keep pointing at a buffer its taker may free, and fake_user_queue
	   would link the next one to it. */
	if (list->next == NULL)
		list->last = NULL;
	list->qlen--;
	skb->next = NULL;
	return skb;
}

u32 skb_queue_len(const struct sk_buff_head *list)
{
	return list->qlen;
}

/* ---- netlink ---- */

struct sock *netlink_kernel_create(int unit, unsigned int groups,
				   void (*input)(struct sock *sk, int len),
				   struct module *module)
{
	struct sock *sk;

	(void)module;
	/* Recorded before any failure, so tests can check the arguments of a refused create too. */
	sock_unit = unit;
	sock_groups = groups;
	the_input = input;
	if (fake_fail_socket)
		return NULL;
	if (the_sock != NULL)
		fake_fatal("a second kernel socket on the same unit");
	sk = calloc(1, sizeof(*sk));
	if (sk == NULL)
		fake_fatal("out of host memory");
	sk->sk_socket = calloc(1, sizeof(*sk->sk_socket));
	if (sk->sk_socket == NULL)
		fake_fatal("out of host memory");
	sk->sk_socket->sk = sk;
	the_sock = sk;
	live_sockets++;
	return sk;
}

void sock_release(struct socket *sock)
{
	struct sk_buff *skb;

	if (sock == NULL || the_sock == NULL || sock != the_sock->sk_socket)
		fake_fatal("sock_release of an unknown socket");
	/* Datagrams still waiting are freed with the socket, so the live buffer count can return to
	   zero. */
	while ((skb = skb_dequeue(&the_sock->sk_receive_queue)) != NULL)
		kfree_skb(skb);
	free(sock);
	free(the_sock);
	the_sock = NULL;
	the_input = NULL;
	live_sockets--;
}

int netlink_unicast(struct sock *sk, struct sk_buff *skb, u32 pid, int nonblock)
{
	struct fake_sent *s;

	if (n_sent >= FAKE_MAX_SENT)
		fake_fatal("too many messages sent");
	if (skb->len > FAKE_MAX_MSG)
		fake_fatal("message too large for the record");
	s = &sent[n_sent++];
	/* The record needs its own copy because the buffer is freed below; the return value comes from
	   the record for the same reason. */
	memcpy(s->data, skb->data, skb->len);
	s->len = skb->len;
	s->pid = pid;
	s->nonblock = nonblock;
	s->cb_pid = NETLINK_CB(skb).pid;
	s->cb_dst_group = NETLINK_CB(skb).dst_group;
	s->own_socket = sk != NULL && sk == the_sock;
	/* Captured at the moment of sending, so tests can tell whether the message went out under the
	   mutex. */
	s->mutex_held = mutex_held;
	kfree_skb(skb);         /* consumed in every case */
	return (int)s->len;
}

void netlink_ack(struct sk_buff *in_skb, struct nlmsghdr *nlh, int err)
{
	struct fake_ack *a;
	unsigned char *p = (unsigned char *)nlh;

	if (n_acks >= FAKE_MAX_ACKS)
		fake_fatal("too many acknowledgements");
	a = &acks[n_acks++];
	/* The whole 16-byte header must fit: in a buffer of 48 bytes, offset 32 is inside and offset
	   40 is not. The sequence number is read only when it does. */
	a->inside = p >= in_skb->data && p + sizeof(*nlh) <= in_skb->data + in_skb->len;
	a->offset = a->inside ? (size_t)(p - in_skb->data) : 0;
	a->seq = a->inside ? nlh->nlmsg_seq : 0;
	a->pid = NETLINK_CB(in_skb).pid;
	a->err = err;
}

int netlink_capable(const struct sk_buff *skb, int cap)
{
	capable_checks++;
	return cap == CAP_NET_ADMIN && NETLINK_CB(skb).cap_net_admin;
}

int fake_capable_checks(void) { return capable_checks; }

size_t fake_sent_count(void) { return n_sent; }
const struct fake_sent *fake_sent_at(size_t i) { return i < n_sent ? &sent[i] : NULL; }
size_t fake_ack_count(void) { return n_acks; }
const struct fake_ack *fake_ack_at(size_t i) { return i < n_acks ? &acks[i] : NULL; }

int fake_user_queue(const void *data, unsigned int len, u32 pid)
{
	struct sk_buff *skb;

	if (the_sock == NULL)
		return -1;
	skb = skb_new(len);
	memcpy(skb_put(skb, len), data, len);
	/* Replaces the junk from skb_new, so fields not set below read as zero. */
	memset(skb->cb, 0, sizeof(skb->cb));
	NETLINK_CB(skb).pid = pid;
	NETLINK_CREDS(skb)->pid = pid;
	NETLINK_CB(skb).cap_net_admin = !fake_sender_unprivileged;
	skb->sk = the_sock;
	/* Appended at the tail, so skb_dequeue hands datagrams out in the order they were queued. */
	if (the_sock->sk_receive_queue.last != NULL)
		the_sock->sk_receive_queue.last->next = skb;
	else
		the_sock->sk_receive_queue.next = skb;
	the_sock->sk_receive_queue.last = skb;
	the_sock->sk_receive_queue.qlen++;
	return 0;
}

int fake_run_input(void)
{
	if (the_sock == NULL || the_input == NULL)
		return -1;
	/* Runs synchronously and takes nothing off the queue itself; the callback has to dequeue, and
	   what it leaves waits for the next run. */
	the_input(the_sock, 0);
	return 0;
}

int fake_user_send(const void *data, unsigned int len, u32 pid)
{
	if (fake_user_queue(data, len, pid) != 0)
		return -1;
	return fake_run_input();
}
