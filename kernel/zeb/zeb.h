/*
 * zeb: message channel between kernel modules of the switch firmware and a
 * user-space listener over netlink.
 *
 * A kernel module fills a struct zeb_msg_desc, registers it with zeb_msg_add
 * and keeps it alive until zeb_msg_del. Its send buffer goes to the listener
 * in chunks of at most ZEB_CHUNK_MAX bytes; the listener's chunks for the
 * descriptor are gathered into its receive buffer. The state word tells the
 * registering module when the listener's last chunk has arrived.
 */
#ifndef ZEB_H
#define ZEB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the exported functions. */
#define ZEB_OK              0
#define ZEB_ERR_NO_LISTENER (-1)  /* nothing sent: no listener registered */
#define ZEB_ERR_NOT_FOUND   12    /* zeb_msg_del: descriptor not registered */
#define ZEB_ERR_LOCK        19    /* taking the registry mutex failed */
#define ZEB_ERR_UNLOCK      20    /* giving the registry mutex back failed */
#define ZEB_ERR_NOMEM       27    /* no memory for a registry node */
#define ZEB_ERR_NO_DESC     509   /* no descriptor given */

/* State words. */
#define ZEB_STATE_LISTEN    0     /* from user space: the sender becomes the listener */
#define ZEB_STATE_MORE      2     /* more chunks of this transfer follow */
#define ZEB_STATE_LAST      3     /* last chunk of a transfer */

#define ZEB_CHUNK_MAX       1024  /* largest chunk sent to the listener */
#define ZEB_NETLINK_UNIT    2     /* NETLINK_USERSOCK */

/*
 * Header at the start of every netlink payload, in both directions, in the
 * host's byte order. It is bytes 4 to 19 of the descriptor, unchanged.
 */
struct zeb_msg_hdr {
	u32 id;         /* chosen by the registering module */
	u32 state;      /* ZEB_STATE_ */
	u16 send_len;   /* total bytes the kernel side sends */
	u16 recv_len;   /* total bytes the listener sends */
	u16 chunk_len;  /* bytes in this message */
	u16 chunk_off;  /* where they belong */
};

/*
 * Message descriptor, owned by the registering module. On a 32-bit target
 * the buffers sit at offsets 20 and 24.
 */
struct zeb_msg_desc {
	u32 stamp;      /* jiffies of the last send; user space addresses the
	                   descriptor with it as netlink sequence number */
	u32 id;
	u32 state;
	u16 send_len;
	u16 recv_len;   /* size of recv_buf, from the listener's first message */
	u16 chunk_len;
	u16 chunk_off;
	u8 *send_buf;   /* osal_alloc'ed by the owner, released by zeb_msg_del */
	u8 *recv_buf;   /* allocated here on the listener's first message */
};

int zeb_msg_add(struct zeb_msg_desc *desc);
int zeb_msg_notify(struct zeb_msg_desc *desc);
int zeb_msg_del(struct zeb_msg_desc *desc);

#ifdef __cplusplus
}
#endif

#endif /* ZEB_H */
