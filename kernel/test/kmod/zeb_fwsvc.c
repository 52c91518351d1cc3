/*
 * Stand-in for the firmware services that zeb calls on a switch: the SDK
 * core module's osal_ memory and mutexes and the board configuration's
 * boot-message level. For testing zeb in a stock kernel.
 *
 * Parameters (also writable under /sys/module/zeb_fwsvc/parameters/):
 *   bootmsg_level      what sys_board_bootmsgLevel_ret answers (default 2)
 *   fail_mutex_create  when non-zero, osal_sem_mutex_create fails
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/list.h>
#include <linux/delay.h>

#include "zeb_fw.h"

MODULE_DESCRIPTION("Firmware service stand-in for zeb tests");
MODULE_LICENSE("GPL");

static int bootmsg_level = 2;
module_param(bootmsg_level, int, 0644);
MODULE_PARM_DESC(bootmsg_level, "boot message level (2 progress, 1 failures, else silent)");

static int fail_mutex_create;
module_param(fail_mutex_create, int, 0644);
MODULE_PARM_DESC(fail_mutex_create, "make osal_sem_mutex_create fail");

struct fwsvc_mutex {
	struct mutex lock;
	struct list_head link;
};

/* Every mutex handed out; there is no destroy service, so they go at exit. */
static LIST_HEAD(fwsvc_mutexes);
static DEFINE_SPINLOCK(fwsvc_mutexes_lock);

int sys_board_bootmsgLevel_ret(void)
{
	return bootmsg_level;
}
EXPORT_SYMBOL(sys_board_bootmsgLevel_ret);

void *osal_alloc(unsigned int size)
{
	return kmalloc(size, GFP_KERNEL);
}
EXPORT_SYMBOL(osal_alloc);

void osal_free(void *ptr)
{
	kfree(ptr);
}
EXPORT_SYMBOL(osal_free);

osal_mutex_t osal_sem_mutex_create(void)
{
	struct fwsvc_mutex *m;

	if (fail_mutex_create)
		return 0;
	m = kzalloc(sizeof(*m), GFP_KERNEL);
	if (m == NULL)
		return 0;
	mutex_init(&m->lock);
	spin_lock(&fwsvc_mutexes_lock);
	list_add(&m->link, &fwsvc_mutexes);
	spin_unlock(&fwsvc_mutexes_lock);
	return (osal_mutex_t)m;
}
EXPORT_SYMBOL(osal_sem_mutex_create);

int osal_sem_mutex_take(osal_mutex_t mutex, int usec)
{
	struct fwsvc_mutex *m = (struct fwsvc_mutex *)mutex;

	if (m == NULL)
		return -1;
	if (usec < 0) {
		mutex_lock(&m->lock);
		return 0;
	}
	for (;;) {
		if (mutex_trylock(&m->lock))
			return 0;
		if (usec <= 0)
			return -1;
		usleep_range(100, 200);
		usec -= 100;
	}
}
EXPORT_SYMBOL(osal_sem_mutex_take);

int osal_sem_mutex_give(osal_mutex_t mutex)
{
	struct fwsvc_mutex *m = (struct fwsvc_mutex *)mutex;

	if (m == NULL || !mutex_is_locked(&m->lock))
		return -1;
	mutex_unlock(&m->lock);
	return 0;
}
EXPORT_SYMBOL(osal_sem_mutex_give);

static int __init fwsvc_init(void)
{
	return 0;
}

static void __exit fwsvc_exit(void)
{
	struct fwsvc_mutex *m, *tmp;

	list_for_each_entry_safe(m, tmp, &fwsvc_mutexes, link) {
		list_del(&m->link);
		kfree(m);
	}
}

module_init(fwsvc_init);
module_exit(fwsvc_exit);
