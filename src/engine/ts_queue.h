// A mutex-protected singly linked FIFO of opaque pointers.
#pragma once

#include <pthread.h>
#include <semaphore.h>

struct ts_queue_node {
    void *data;
    ts_queue_node *next;
};

struct ts_queue {
    ts_queue_node *head;
    ts_queue_node *tail;
    int max_len; // -1 = unbounded
    int count;
    pthread_mutex_t mutex;
    // The consumer's wait: posted by an insertion or ts_queue_wake while a
    // consumer waits (waiting, under the mutex). A semaphore, not a
    // condition variable: a woken consumer does not take the mutex back in
    // its contended state, which cost every message one more system call.
    sem_t ready;
    bool waiting;
    char *name;
};

ts_queue *ts_queue_new(const char *name);
int ts_queue_insert_node(ts_queue *q, void *data);
// The same, without waking a consumer that waits: the node is taken at the
// consumer's next pass (its next poll, or the next insertion's wake-up).
int ts_queue_park_node(ts_queue *q, void *data);
ts_queue_node *ts_queue_remove_node(ts_queue *q);
ts_queue *ts_queue_free(ts_queue *q);
int ts_queue_set_length(ts_queue *q, int length);
// Waits up to timeout_ms for the queue to hold a node; 1 when it does, else 0.
// Never removes anything.
int ts_queue_wait(ts_queue *q, int timeout_ms);
// 1 when the queue holds its capacity of nodes, else 0.
int ts_queue_full(ts_queue *q);
// Ends the current wait of the queue's consumer (a queue has one).
void ts_queue_wake(ts_queue *q);
