// The message queue: an owning wrapper that keeps vell_msg records in a ts_queue.
#pragma once

#include "ts_queue.h"
#include "util.h"

struct msg_queue {
    ts_queue *queue;
};

msg_queue *msg_queue_init(const char *name);
int msg_queue_set_length(msg_queue *mq, int length);
int msg_queue_insert_msg(msg_queue *mq, vell_msg *msg);
// Queues like msg_queue_insert_msg without waking the consumer: for what
// may wait for the worker's next poll (other devices' reports), so that an
// idle device does not wake two threads for each report it hears.
int msg_queue_park_msg(msg_queue *mq, vell_msg *msg);
vell_msg *msg_queue_remove_msg(msg_queue *mq);
int msg_queue_free(msg_queue *mq);
// Waits up to timeout_ms for a message to be queued; 1 when one is, else 0.
int msg_queue_wait(msg_queue *mq, int timeout_ms);
// 1 when the queue is full, else 0 (also for none).
int msg_queue_full(msg_queue *mq);
// Ends the consumer's current wait on the queue (accepts none).
void msg_queue_wake(msg_queue *mq);
