/*
 * zeb core module: a registry of message descriptors of other kernel
 * modules and a netlink channel (NETLINK_USERSOCK) to one user-space
 * listener.
 *
 * Sending: a registered or notified descriptor is stamped with jiffies and
 * its send buffer goes to the listener in chunks of up to 1024 bytes, one
 * netlink message each:
 *
 *   0  nlmsghdr      len 32 + chunk, type 0, flags 0, seq stamp, pid listener
 *   16 zeb_msg_hdr   descriptor bytes 4..19 (id, state, lengths, offset)
 *   32 chunk         zero-padded to a multiple of 4
 *
 * Receiving: the listener's messages carry the descriptor's stamp as
 * sequence number and a zeb_msg_hdr; their chunks are gathered into the
 * descriptor's receive buffer. A message with state 0 makes its sender the
 * listener; only a sender with CAP_NET_ADMIN may register so.
 *
 * One osal_ mutex guards the registry, the descriptors' buffers and every
 * send. Sends never wait: atomic allocation, non-blocking unicast.
 *
 * Kernels other than the firmware's see this file through zeb_compat.h;
 * the unit tests see it through stand-ins of the kernel services.
 */
#ifdef ZEB_USERSPACE
#include "fake_kernel.h"
#else
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/jiffies.h>
#include <linux/skbuff.h>
#include <linux/netlink.h>
#include <linux/capability.h>
#include <linux/socket.h>
#include <net/sock.h>
#include "zeb_compat.h"
#endif

#include "zeb_fw.h"
#include "zeb.h"

#ifndef ZEB_LICENSE
#define ZEB_LICENSE "Copyright (c) velld project"
#endif

MODULE_DESCRIPTION("Switch ZEB Core Module");
MODULE_LICENSE(ZEB_LICENSE);

#define ZEB_NL_HDRLEN   16u     /* struct nlmsghdr */
#define ZEB_HDRLEN      16u     /* struct zeb_msg_hdr */
#define ZEB_DATA_OFF    (ZEB_NL_HDRLEN + ZEB_HDRLEN)
#define ZEB_ALIGN4(n)   (((n) + 3u) & ~3u)

#define ZEB_BOOTMSG_PROGRESS 2
#define ZEB_BOOTMSG_FAILURES 1

/* The header travels as it is laid out: 16 bytes, no padding. */
typedef char zeb_hdr_is_16_bytes[sizeof(struct zeb_msg_hdr) == ZEB_HDRLEN ? 1 : -1];

/* One registry entry: 8 bytes on the 32-bit target. */
struct zeb_node {
	struct zeb_msg_desc *desc;
	struct zeb_node *next;
};

static struct sock *zeb_sock;           /* the kernel netlink socket */
static int zeb_listener;                /* listener's process ID, 0: none */
static osal_mutex_t zeb_mutex;          /* guards everything below and sends */
static struct zeb_node *zeb_registry;   /* in registration order */

static int zeb_lock(const char *func, int line)
{
	if (osal_sem_mutex_take(zeb_mutex, OSAL_SEM_WAIT_FOREVER) != 0) {
		printk("%s:%d sem mutex lock fail\n", func, line);
		return -1;
	}
	return 0;
}

static int zeb_unlock(const char *func, int line)
{
	if (osal_sem_mutex_give(zeb_mutex) != 0) {
		printk("%s:%d sem mutex unlock fail\n", func, line);
		return -1;
	}
	return 0;
}

/*
 * Builds the message for the descriptor's current chunk and hands it to the
 * listener without waiting. Returns 0, or -1 when no message went out.
 */
static int zeb_msg_unicast(struct zeb_msg_desc *desc)
{
	unsigned int msg_len = ZEB_DATA_OFF + desc->chunk_len;
	unsigned int size = ZEB_ALIGN4(msg_len);
	struct zeb_msg_hdr hdr;
	struct sk_buff *skb;
	struct nlmsghdr *nlh;
	unsigned char *p;

	/* A descriptor whose buffer zeb_msg_del released has nothing to send. */
	if (desc->chunk_len != 0 && desc->send_buf == NULL)
		return -1;

	skb = __alloc_skb(size, GFP_ATOMIC, 0);
	if (skb == NULL)
		return -1;
	if (skb_tailroom(skb) < (int)size) {
		kfree_skb(skb);
		return -1;
	}

	p = skb_put(skb, size);
	memset(p, 0, size);
	nlh = (struct nlmsghdr *)p;
	nlh->nlmsg_len = msg_len;
	nlh->nlmsg_type = 0;
	nlh->nlmsg_flags = 0;
	nlh->nlmsg_seq = desc->stamp;
	nlh->nlmsg_pid = (u32)zeb_listener;
	hdr.id = desc->id;
	hdr.state = desc->state;
	hdr.send_len = desc->send_len;
	hdr.recv_len = desc->recv_len;
	hdr.chunk_len = desc->chunk_len;
	hdr.chunk_off = desc->chunk_off;
	memcpy(p + ZEB_NL_HDRLEN, &hdr, ZEB_HDRLEN);
	if (desc->chunk_len != 0)
		memcpy(p + ZEB_DATA_OFF, desc->send_buf + desc->chunk_off,
		       desc->chunk_len);

	NETLINK_CB(skb).ZEB_NL_PORT = 0;
	NETLINK_CB(skb).dst_group = 0;
	netlink_unicast(zeb_sock, skb, (u32)zeb_listener, MSG_DONTWAIT);
	return 0;
}

/*
 * Stamps the descriptor and sends its data in chunks. Called with the
 * registry mutex held. A chunk that cannot be sent is lost silently.
 */
static int zeb_msg_send(struct zeb_msg_desc *desc)
{
	unsigned int off, left;

	if (zeb_listener <= 0)
		return ZEB_ERR_NO_LISTENER;

	desc->stamp = (u32)jiffies;

	if (desc->send_len == 0) {
		if (desc->state == ZEB_STATE_MORE)
			desc->state = ZEB_STATE_LAST;
		desc->chunk_len = 0;
		desc->chunk_off = 0;
		zeb_msg_unicast(desc);
		return ZEB_OK;
	}

	for (off = 0; off < desc->send_len; off += desc->chunk_len) {
		left = desc->send_len - off;
		if (left > ZEB_CHUNK_MAX) {
			desc->state = ZEB_STATE_MORE;
			desc->chunk_len = ZEB_CHUNK_MAX;
		} else {
			desc->state = ZEB_STATE_LAST;
			desc->chunk_len = (u16)left;
		}
		desc->chunk_off = (u16)off;
		zeb_msg_unicast(desc);
	}
	return ZEB_OK;
}

int zeb_msg_add(struct zeb_msg_desc *desc)
{
	struct zeb_node *node, **link;
	int ret;

	if (desc == NULL)
		return ZEB_ERR_NO_DESC;
	if (zeb_lock(__func__, __LINE__) != 0)
		return ZEB_ERR_LOCK;

	node = osal_alloc(sizeof(*node));
	if (node == NULL) {
		printk("%s():%d - debug(Out of memory)\n", __func__, __LINE__);
		ret = ZEB_ERR_NOMEM;
	} else {
		node->desc = desc;
		node->next = NULL;
		for (link = &zeb_registry; *link != NULL; link = &(*link)->next)
			;
		*link = node;
		ret = zeb_msg_send(desc);
	}

	if (zeb_unlock(__func__, __LINE__) != 0)
		return ZEB_ERR_UNLOCK;
	return ret;
}
EXPORT_SYMBOL(zeb_msg_add);

int zeb_msg_notify(struct zeb_msg_desc *desc)
{
	int ret;

	if (desc == NULL)
		return ZEB_ERR_NO_DESC;
	if (zeb_lock(__func__, __LINE__) != 0)
		return ZEB_ERR_LOCK;
	ret = zeb_msg_send(desc);
	if (zeb_unlock(__func__, __LINE__) != 0)
		return ZEB_ERR_UNLOCK;
	return ret;
}
EXPORT_SYMBOL(zeb_msg_notify);

int zeb_msg_del(struct zeb_msg_desc *desc)
{
	struct zeb_node **link;
	struct zeb_node *node;
	int ret = ZEB_OK;

	if (desc == NULL)
		return ZEB_ERR_NO_DESC;
	if (zeb_lock(__func__, __LINE__) != 0)
		return ZEB_ERR_LOCK;

	/*
	 * The node of this very descriptor. Stamps are no key: descriptors
	 * stamped in the same tick share one, as do descriptors never sent,
	 * and removing another module's descriptor would free buffers it still
	 * uses and leave this one behind after its owner dropped it.
	 */
	for (link = &zeb_registry; *link != NULL; link = &(*link)->next) {
		if ((*link)->desc == desc)
			break;
	}

	if (*link == NULL) {
		ret = ZEB_ERR_NOT_FOUND;
	} else {
		node = *link;
		if (desc->send_buf != NULL)
			osal_free(desc->send_buf);
		if (desc->recv_buf != NULL)
			osal_free(desc->recv_buf);
		desc->send_buf = NULL;
		desc->recv_buf = NULL;
		*link = node->next;
		osal_free(node);
	}

	if (zeb_unlock(__func__, __LINE__) != 0)
		return ZEB_ERR_UNLOCK;
	return ret;
}
EXPORT_SYMBOL(zeb_msg_del);

/*
 * Gathers one chunk of the listener into the descriptor. Called with the
 * registry mutex held. Returns 0, or a negative errno when the chunk was
 * refused; a refused chunk changes nothing.
 */
static int zeb_msg_gather(struct zeb_msg_desc *desc,
			  const struct zeb_msg_hdr *hdr,
			  const unsigned char *data, unsigned int avail)
{
	unsigned int size = desc->recv_buf != NULL ? desc->recv_len
						   : hdr->recv_len;
	u8 *buf;

	if (hdr->chunk_len > avail)
		return -EINVAL;         /* data runs past the message */
	if ((unsigned int)hdr->chunk_off + hdr->chunk_len > size)
		return -EINVAL;         /* would leave the receive buffer */

	if (desc->recv_buf == NULL && size != 0) {
		buf = osal_alloc(size);
		if (buf == NULL) {
			desc->recv_len = 0;
			return -ENOMEM;
		}
		memset(buf, 0, size);
		desc->recv_buf = buf;
		desc->recv_len = (u16)size;
	}

	if (hdr->chunk_len != 0)
		memcpy(desc->recv_buf + hdr->chunk_off, data, hdr->chunk_len);
	desc->state = hdr->state;
	return 0;
}

/* Messages of the receive path name the netlink input callback. */
static const char zeb_rx_func[] = "zeb_msg_receive_handler";

/* Handles one message of the listener, whose length is within the buffer. */
static void zeb_msg_receive_one(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	const unsigned char *msg = (const unsigned char *)nlh;
	unsigned int len = nlh->nlmsg_len;
	struct zeb_msg_hdr hdr;
	struct zeb_node *node;
	int err = 0;

	if (len < ZEB_DATA_OFF) {
		/* Too short to carry a zeb_msg_hdr: nothing to read. */
		if (nlh->nlmsg_flags & NLM_F_ACK)
			netlink_ack(skb, nlh, -EINVAL);
		return;
	}
	memcpy(&hdr, msg + ZEB_NL_HDRLEN, sizeof(hdr));

	/*
	 * The listener receives every module's data: as rtnetlink does for
	 * its changes, only a sender with CAP_NET_ADMIN (in the initial user
	 * namespace) may take the channel. A refused message is not looked
	 * at further and is always answered.
	 */
	if (hdr.state == ZEB_STATE_LISTEN && !netlink_capable(skb, CAP_NET_ADMIN)) {
		netlink_ack(skb, nlh, -EPERM);
		return;
	}

	if (zeb_lock(zeb_rx_func, __LINE__) != 0) {
		netlink_ack(skb, nlh, 0);
		return;
	}

	/* Written here and read by the sends, both under the mutex. */
	if (hdr.state == ZEB_STATE_LISTEN)
		zeb_listener = (int)NETLINK_CREDS(skb)->pid;

	for (node = zeb_registry; node != NULL; node = node->next) {
		if (node->desc->stamp == nlh->nlmsg_seq) {
			err = zeb_msg_gather(node->desc, &hdr, msg + ZEB_DATA_OFF,
					     len - ZEB_DATA_OFF);
			break;
		}
	}

	if (zeb_unlock(zeb_rx_func, __LINE__) != 0)
		netlink_ack(skb, nlh, err);
	else if (nlh->nlmsg_flags & NLM_F_ACK)
		netlink_ack(skb, nlh, err);
}

/* Walks the messages of one buffer from user space. */
static void zeb_msg_receive_skb(struct sk_buff *skb)
{
	unsigned char *data = skb->data;
	unsigned int left = skb->len;
	unsigned int len, step;
	struct nlmsghdr *nlh;

	while (left >= ZEB_NL_HDRLEN) {
		nlh = (struct nlmsghdr *)data;
		len = nlh->nlmsg_len;
		if (len < ZEB_NL_HDRLEN || len > left)
			break;
		zeb_msg_receive_one(skb, nlh);
		step = ZEB_ALIGN4(len);
		if (step > left)
			step = left;
		data += step;
		left -= step;
	}
}

/* Netlink input: handles the buffers waiting when it is called. */
static void zeb_msg_receive_handler(struct sock *sk, int len)
{
	unsigned int n = skb_queue_len(&sk->sk_receive_queue);
	struct sk_buff *skb;

	(void)len;
	while (n-- > 0) {
		skb = skb_dequeue(&sk->sk_receive_queue);
		if (skb == NULL)
			break;
		zeb_msg_receive_skb(skb);
		kfree_skb(skb);
	}
}

int init_module(void)
{
	int level = sys_board_bootmsgLevel_ret();
	int failed = 0;

	zeb_registry = NULL;
	zeb_listener = 0;
	zeb_mutex = 0;

	if (level == ZEB_BOOTMSG_PROGRESS)
		printk("Init ZEB Core Driver Module....");

	zeb_sock = netlink_kernel_create(ZEB_NETLINK_UNIT, 0,
					 zeb_msg_receive_handler, THIS_MODULE);
	if (zeb_sock == NULL) {
		failed = 1;
	} else {
		zeb_mutex = osal_sem_mutex_create();
		if (zeb_mutex == 0) {
			if (level == ZEB_BOOTMSG_PROGRESS)
				printk("semaphore create failed\n");
			sock_release(zeb_sock->sk_socket);
			zeb_sock = NULL;
			failed = 1;
		}
	}

	if (level == ZEB_BOOTMSG_PROGRESS)
		printk(KERN_CONT "%s\n", failed ? "FAILED" : "OK");
	else if (failed && level == ZEB_BOOTMSG_FAILURES)
		printk("Init ZEB Core Driver Module....FAILED\n");

	return failed ? -1 : 0;
}

void cleanup_module(void)
{
	if (zeb_sock != NULL) {
		sock_release(zeb_sock->sk_socket);
		zeb_sock = NULL;
	}
	printk("Exit ZEB Core Driver Module....OK\n");
}
