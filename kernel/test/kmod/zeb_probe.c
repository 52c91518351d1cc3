/*
 * Test client of zeb: registers descriptors when user space asks and shows
 * what their receive buffers hold. Parameters under
 * /sys/module/zeb_probe/parameters/:
 *
 *   cmd     write "add SLOT LEN ID [STATE]", "notify SLOT" or "del SLOT"
 *   status  one line per slot in use:
 *           "slot S id I stamp T state X send_len L recv_len R result C"
 *   slot    the slot that recv shows (default 0)
 *   recv    the receive buffer of that slot in hex, "-" when it has none
 *
 * The send buffer of "add" holds byte (i % 251) ^ (ID & 0xff) at offset i.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <linux/types.h>

#include "zeb_fw.h"
#include "zeb.h"

MODULE_DESCRIPTION("zeb test client");
MODULE_LICENSE("GPL");

#define PROBE_SLOTS 4

struct probe_slot {
	bool used;
	int result;             /* of the last command */
	struct zeb_msg_desc desc;
};

static struct probe_slot probe_slots[PROBE_SLOTS];
static DEFINE_MUTEX(probe_lock);

static int slot;
module_param(slot, int, 0644);
MODULE_PARM_DESC(slot, "slot shown by recv");

static int probe_add(int s, unsigned int len, u32 id, u32 state)
{
	struct probe_slot *ps = &probe_slots[s];
	unsigned int i;

	if (ps->desc.send_buf != NULL || len > 0xffff)
		return -EINVAL;
	memset(&ps->desc, 0, sizeof(ps->desc));
	ps->desc.id = id;
	ps->desc.state = state;
	ps->desc.send_len = (u16)len;
	if (len != 0) {
		ps->desc.send_buf = osal_alloc(len);
		if (ps->desc.send_buf == NULL)
			return -ENOMEM;
		for (i = 0; i < len; i++)
			ps->desc.send_buf[i] = (u8)((i % 251) ^ (id & 0xff));
	}
	ps->used = true;
	ps->result = zeb_msg_add(&ps->desc);
	printk("zeb_probe: add slot %d len %u id %u result %d stamp %u\n",
	       s, len, id, ps->result, ps->desc.stamp);
	return 0;
}

static int probe_cmd_set(const char *val, const struct kernel_param *kp)
{
	char verb[8];
	unsigned int len = 0, id = 0, state = ZEB_STATE_MORE;
	int s = -1, n, ret = 0;

	n = sscanf(val, "%7s %d %u %u %u", verb, &s, &len, &id, &state);
	if (n < 2 || s < 0 || s >= PROBE_SLOTS)
		return -EINVAL;

	mutex_lock(&probe_lock);
	if (strcmp(verb, "add") == 0 && n >= 4) {
		ret = probe_add(s, len, id, state);
	} else if (strcmp(verb, "notify") == 0 && probe_slots[s].used) {
		probe_slots[s].result = zeb_msg_notify(&probe_slots[s].desc);
		printk("zeb_probe: notify slot %d result %d stamp %u\n",
		       s, probe_slots[s].result, probe_slots[s].desc.stamp);
	} else if (strcmp(verb, "del") == 0 && probe_slots[s].used) {
		probe_slots[s].result = zeb_msg_del(&probe_slots[s].desc);
		printk("zeb_probe: del slot %d result %d\n",
		       s, probe_slots[s].result);
	} else {
		ret = -EINVAL;
	}
	mutex_unlock(&probe_lock);
	return ret;
}

static int probe_status_get(char *buf, const struct kernel_param *kp)
{
	const struct zeb_msg_desc *d;
	int s, n = 0;

	mutex_lock(&probe_lock);
	for (s = 0; s < PROBE_SLOTS; s++) {
		if (!probe_slots[s].used)
			continue;
		d = &probe_slots[s].desc;
		n += scnprintf(buf + n, PAGE_SIZE - n,
			       "slot %d id %u stamp %u state %u send_len %u recv_len %u result %d\n",
			       s, d->id, d->stamp, d->state, d->send_len,
			       d->recv_len, probe_slots[s].result);
	}
	mutex_unlock(&probe_lock);
	return n;
}

static int probe_recv_get(char *buf, const struct kernel_param *kp)
{
	const struct zeb_msg_desc *d;
	unsigned int i;
	int n = 0;

	if (slot < 0 || slot >= PROBE_SLOTS)
		return -EINVAL;
	mutex_lock(&probe_lock);
	d = &probe_slots[slot].desc;
	if (d->recv_buf == NULL) {
		n = scnprintf(buf, PAGE_SIZE, "-\n");
	} else {
		for (i = 0; i < d->recv_len && n + 3 < PAGE_SIZE; i++)
			n += scnprintf(buf + n, PAGE_SIZE - n, "%02x",
				       d->recv_buf[i]);
		n += scnprintf(buf + n, PAGE_SIZE - n, "\n");
	}
	mutex_unlock(&probe_lock);
	return n;
}

static const struct kernel_param_ops probe_cmd_ops = {
	.set = probe_cmd_set,
};
static const struct kernel_param_ops probe_status_ops = {
	.get = probe_status_get,
};
static const struct kernel_param_ops probe_recv_ops = {
	.get = probe_recv_get,
};

module_param_cb(cmd, &probe_cmd_ops, NULL, 0200);
MODULE_PARM_DESC(cmd, "add SLOT LEN ID [STATE] | notify SLOT | del SLOT");
module_param_cb(status, &probe_status_ops, NULL, 0444);
module_param_cb(recv, &probe_recv_ops, NULL, 0444);

static int __init probe_init(void)
{
	return 0;
}

static void __exit probe_exit(void)
{
	struct zeb_msg_desc *d;
	int s;

	for (s = 0; s < PROBE_SLOTS; s++) {
		if (!probe_slots[s].used)
			continue;
		d = &probe_slots[s].desc;
		/* Registered descriptors go with zeb_msg_del, the rest here. */
		while (zeb_msg_del(d) == ZEB_OK)
			;
		if (d->send_buf != NULL)
			osal_free(d->send_buf);
		if (d->recv_buf != NULL)
			osal_free(d->recv_buf);
	}
}

module_init(probe_init);
module_exit(probe_exit);
