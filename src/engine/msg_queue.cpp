// Message queue of vell_msg records.
#include "msg_queue.h"

#include <cstdio>
#include <cstdlib>

#include "vell_debug.h"

// Keeps messages in a ts_queue, whose nodes are unwrapped here so that callers handle only
// vell_msg pointers. A queue starts with a limit of 100, which msg_queue_set_length changes. If
// the inner queue cannot be made the wrapper is freed again, so the caller gets a complete queue
// or nullptr.
msg_queue *msg_queue_init(const char *name)
{
    auto *mq = static_cast<msg_queue *>(std::calloc(1, sizeof(msg_queue)));
    if (!mq) {
        if (name)
            VELL_ERR_ALWAYS("allocate msg queue %s fail\n", name);
        else
            VELL_ERR_ALWAYS("allocate msg queue fail\n");
        return nullptr;
    }
    mq->queue = ts_queue_new(name);
    if (!mq->queue) {
        if (name)
            VELL_ERR_ALWAYS("msg queue %s init fail\n", name);
        else
            VELL_ERR_ALWAYS("msg queue init fail\n");
        std::free(mq);
        return nullptr;
    }
    ts_queue_set_length(mq->queue, 100);
    return mq;
}

int msg_queue_set_length(msg_queue *mq, int length)
{
    if (!mq)
        return -1;
    // Only 0 is refused here; a negative length is passed on to ts_queue_set_length.
    if (length == 0)
        return -2;
    return ts_queue_set_length(mq->queue, length);
}

// Shared by insert and park, which differ only in whether the consumer is woken. No failure path
// here frees msg. The message is checked first, so two null arguments give -1.
static int msg_queue_add(msg_queue *mq, vell_msg *msg, bool wake)
{
    if (!msg) {
        VELL_ERR_ALWAYS("msg queue: pkt is null\n");
        return -1;
    }
    if (!mq) {
        VELL_ERR_ALWAYS("msg queue does not exist. (insert fail)\n");
        return -2;
    }
    int rc = wake ? ts_queue_insert_node(mq->queue, msg) : ts_queue_park_node(mq->queue, msg);
    // The queue's own error code appears only in the log; callers see -3 whatever it was.
    if (rc != 0) {
        if (mq->queue->name)
            VELL_ERR_ALWAYS("msg queue %s insert pkt fail (error %d)\n", mq->queue->name, rc);
        else
            VELL_ERR_ALWAYS("msg queue insert pkt fail (error %d)\n", rc);
        return -3;
    }
    return 0;
}

int msg_queue_insert_msg(msg_queue *mq, vell_msg *msg)
{
    return msg_queue_add(mq, msg, true);
}

int msg_queue_park_msg(msg_queue *mq, vell_msg *msg)
{
    return msg_queue_add(mq, msg, false);
}

// An empty queue gives nullptr without a log line, a null queue gives it with one. A returned
// message belongs to the caller, since only its node is freed here.
vell_msg *msg_queue_remove_msg(msg_queue *mq)
{
    if (!mq) {
        VELL_ERR_ALWAYS("msg queue does not exist (remove fail)\n");
        return nullptr;
    }
    ts_queue_node *node = ts_queue_remove_node(mq->queue);
    if (!node)
        return nullptr;
    auto *msg = static_cast<vell_msg *>(node->data);
    std::free(node);
    return msg;
}

int msg_queue_free(msg_queue *mq)
{
    if (!mq) {
        VELL_ERR_ALWAYS("free null msg queue\n");
        return 0;
    }
    // Messages still queued are freed with their nodes before the queue goes, as nothing else
    // could reach them afterwards. No other thread may still use mq at this point.
    while (ts_queue_node *node = ts_queue_remove_node(mq->queue)) {
        vell_msg_free(static_cast<vell_msg *>(node->data));
        std::free(node);
    }
    ts_queue_free(mq->queue);
    std::free(mq);
    return 0;
}

int msg_queue_wait(msg_queue *mq, int timeout_ms)
{
    // With no queue this returns 0 at once, without waiting out the timeout.
    return mq ? ts_queue_wait(mq->queue, timeout_ms) : 0;
}

void msg_queue_wake(msg_queue *mq)
{
    if (mq)
        ts_queue_wake(mq->queue);
}

int msg_queue_full(msg_queue *mq)
{
    return mq ? ts_queue_full(mq->queue) : 0;
}
