// Thread-safe FIFO queue.
#include "ts_queue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vell_debug.h"

// Passes opaque pointers between threads in arrival order, through a linked list guarded by one
// mutex and capped at 100 nodes until the length is changed. A consumer that finds the list empty
// sets waiting under that mutex and sleeps on the semaphore. An insertion or a wake-up clears the
// flag and posts, so one wait gets at most one post. Removal never blocks, so a consumer waits
// first and then removes, and the queue must be drained before it can be freed.
ts_queue *ts_queue_new(const char *name)
{
    auto *q = static_cast<ts_queue *>(std::calloc(1, sizeof(ts_queue)));
    if (!q) {
        if (name)
            VELL_ERR_ALWAYS("ts queue %s init fail\n", name);
        else
            std::printf("%s (%d) ; ts queue fail\n", __FILE__, __LINE__);
        return nullptr;
    }
    if (pthread_mutex_init(&q->mutex, nullptr) != 0)
        VELL_ERR_ALWAYS("init lock fail\n");

    sem_init(&q->ready, 0, 0);

    if (name && *name)
        q->name = strdup(name);
    q->max_len = 100;
    q->count = 0;
    return q;
}

// Returns 0 once the node is linked, -1 for null data, -2 when no node could be allocated and -3
// when the queue is full. On failure data is neither stored nor freed, so it stays with the
// caller.
static int ts_queue_append(ts_queue *q, void *data, bool wake)
{
    if (!data)
        return -1;

    auto *node = static_cast<ts_queue_node *>(std::malloc(sizeof(ts_queue_node)));
    if (!node) {
        if (q->name)
            VELL_ERR_ALWAYS("queue %s create node failed\n", q->name);
        else
            VELL_ERR_ALWAYS("queue create node fail\n");
        return -2;
    }
    node->data = data;
    node->next = nullptr;

    pthread_mutex_lock(&q->mutex);
    // With max_len 100, a count of 99 still admits a node and a count of 100 refuses it.
    if (q->max_len == -1 || q->count < q->max_len) {
        if (q->tail)
            q->tail->next = node;
        else
            q->head = node;
        q->tail = node;
        q->count++;
        // Read and cleared under the mutex, so a second insertion before the consumer runs does
        // not post again.
        const bool post = wake && q->waiting;
        if (post)
            q->waiting = false;
        pthread_mutex_unlock(&q->mutex);
        // Posted after unlocking, so that the woken consumer does not block
        // on the mutex that the producer still holds.
        if (post)
            sem_post(&q->ready);
        return 0;
    }
    if (q->name)
        VELL_ERR_ALWAYS("reach max length %d of queue %s\n", q->max_len, q->name);
    else
        VELL_ERR_ALWAYS("reach max length %d of queue\n", q->max_len);
    pthread_mutex_unlock(&q->mutex);
    std::free(node);
    return -3;
}

int ts_queue_insert_node(ts_queue *q, void *data)
{
    return ts_queue_append(q, data, true);
}

int ts_queue_park_node(ts_queue *q, void *data)
{
    return ts_queue_append(q, data, false);
}

// Returns null at once when the queue is empty. The node is unlinked but not freed: it passes to
// the caller along with its data.
ts_queue_node *ts_queue_remove_node(ts_queue *q)
{
    pthread_mutex_lock(&q->mutex);
    ts_queue_node *node = q->head;
    if (node) {
        // Without this, the next append would link its node behind one that has already left the
        // queue.
        if (q->tail == node)
            q->tail = nullptr;
        q->head = node->next;
        if (q->count > 0)
            q->count--;
        node->next = nullptr;
    }
    pthread_mutex_unlock(&q->mutex);
    return node;
}

// Returns null when the queue is gone, or q itself, untouched, while it still holds nodes.
ts_queue *ts_queue_free(ts_queue *q)
{
    if (!q)
        return nullptr;
    if (q->head)
        return q;
    std::free(q->name);
    pthread_mutex_destroy(&q->mutex);
    sem_destroy(&q->ready);
    std::free(q);
    return nullptr;
}

// Lowering the limit below the current count drops nothing; appends are refused until enough nodes
// have been removed.
int ts_queue_set_length(ts_queue *q, int length)
{
    if (!q)
        return -1;
    if (length == 0)
        return -2;
    q->max_len = length;
    return 0;
}

int ts_queue_wait(ts_queue *q, int timeout_ms)
{
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // Carries excess nanoseconds, since sem_timedwait rejects a value of a full second or more:
    // 1500 ms added to 10 s 700000000 ns gives 11 s 1200000000 ns, stored as 12 s 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }

    pthread_mutex_lock(&q->mutex);
    if (q->head) {
        pthread_mutex_unlock(&q->mutex);
        return 1;
    }
    // Set in the same locked section that found the list empty, so an insertion cannot slip in
    // between and leave the consumer asleep.
    q->waiting = true;
    pthread_mutex_unlock(&q->mutex);
    // sem_timedwait counts on the real-time clock: the host's is never set
    // (the device clock is an offset of its own), and a jump would only
    // lengthen or shorten one poll.
    while (sem_timedwait(&q->ready, &deadline) != 0 && errno == EINTR) {
    }
    pthread_mutex_lock(&q->mutex);
    // A post that comes after the wait ended is taken by the next wait,
    // which then returns at once: one pass more at worst.
    q->waiting = false;
    const int ready = q->head != nullptr;
    pthread_mutex_unlock(&q->mutex);
    return ready;
}

// With no consumer waiting this does nothing and is not remembered for a later wait.
void ts_queue_wake(ts_queue *q)
{
    pthread_mutex_lock(&q->mutex);
    const bool post = q->waiting;
    q->waiting = false;
    pthread_mutex_unlock(&q->mutex);
    if (post)
        sem_post(&q->ready);
}

int ts_queue_full(ts_queue *q)
{
    pthread_mutex_lock(&q->mutex);
    const int full = q->max_len != -1 && q->count >= q->max_len;
    pthread_mutex_unlock(&q->mutex);
    return full;
}
