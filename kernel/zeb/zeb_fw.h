/*
 * Kernel services of the switch firmware that zeb relies on: the switch
 * SDK core module's osal_ memory and mutexes, and the board configuration
 * module's boot-message level. On the firmware these come with the SDK's
 * own headers; the declarations here match what zeb passes and expects.
 */
#ifndef ZEB_FW_H
#define ZEB_FW_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long osal_mutex_t;     /* 0 is no mutex */

#define OSAL_SEM_WAIT_FOREVER (-1)

/* A new mutex, or 0. */
osal_mutex_t osal_sem_mutex_create(void);
/* 0 when taken; waits up to usec microseconds, for ever with -1. */
int osal_sem_mutex_take(osal_mutex_t mutex, int usec);
/* 0 when given back. */
int osal_sem_mutex_give(osal_mutex_t mutex);
void *osal_alloc(unsigned int size);
void osal_free(void *ptr);

/* 2: progress messages, 1: failures only, anything else: silence. */
int sys_board_bootmsgLevel_ret(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEB_FW_H */
