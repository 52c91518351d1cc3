/*
 * zeb is written against the netlink API of the firmware's kernel (2.6.19).
 * This header maps that API onto current kernels (4.12 and later), so that
 * the same source builds for both. Include it after the kernel headers.
 *
 *   2.6.19                                   current
 *   netlink_kernel_create(unit, groups,      netlink_kernel_create(net, unit,
 *                         input, module)       cfg), input gets the skb
 *   input(sock, len) dequeues the buffers    input(skb), skb freed after it
 *     from sk->sk_receive_queue
 *   __alloc_skb(size, gfp, fclone)           __alloc_skb(size, gfp, flags, node)
 *   netlink_ack(skb, nlh, err)               netlink_ack(skb, nlh, err, extack)
 *   NETLINK_CB(skb).pid                      NETLINK_CB(skb).portid
 *   cap_raised(NETLINK_CB(skb).eff_cap, cap) netlink_capable(skb, cap)
 */
#ifndef ZEB_COMPAT_H
#define ZEB_COMPAT_H

#include <linux/version.h>

#ifndef KERN_CONT
#define KERN_CONT ""
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 12, 0)

#include <linux/netlink.h>
#include <linux/skbuff.h>
#include <net/net_namespace.h>
#include <net/sock.h>

#define ZEB_NL_PORT portid

/*
 * The old input callback finds the user's buffers on the kernel socket's
 * receive queue, which a current kernel socket does not otherwise use. The
 * kernel frees the buffer after the callback returns, so the queue holds an
 * extra reference that the callback's kfree_skb drops.
 */
static void (*zeb_compat_input_old)(struct sock *sk, int len);

static void zeb_compat_input(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;

	skb_queue_tail(&sk->sk_receive_queue, skb_get(skb));
	zeb_compat_input_old(sk, skb->len);
}

static inline struct sock *
zeb_compat_netlink_kernel_create(int unit, unsigned int groups,
				 void (*input)(struct sock *sk, int len),
				 struct module *module)
{
	struct netlink_kernel_cfg cfg = {
		.groups = groups,
		.input = zeb_compat_input,
	};

	zeb_compat_input_old = input;
	return __netlink_kernel_create(&init_net, unit, module, &cfg);
}

#undef netlink_kernel_create
#define netlink_kernel_create(unit, groups, input, module) \
	zeb_compat_netlink_kernel_create(unit, groups, input, module)

#define __alloc_skb(size, gfp, fclone) \
	__alloc_skb(size, gfp, fclone, NUMA_NO_NODE)

#define netlink_ack(skb, nlh, err) netlink_ack(skb, nlh, err, NULL)

#elif LINUX_VERSION_CODE < KERNEL_VERSION(2, 6, 20)

#define ZEB_NL_PORT pid

/* The sender's effective capabilities travel in the control block. */
#define netlink_capable(skb, cap) cap_raised(NETLINK_CB(skb).eff_cap, (cap))

#else
#error "zeb builds for 2.6.19 and for 4.12 or later"
#endif

#endif /* ZEB_COMPAT_H */
