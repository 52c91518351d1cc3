// Thread-safe queues and the message queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "msg_queue.h"
#include "ts_queue.h"

namespace {

// Checks the two queue layers: ts_queue, a bounded FIFO of plain pointers, and msg_queue, which
// wraps one and owns the messages in it. A ts_queue hands back its node, which the caller frees,
// and leaves the data alone; a msg_queue hands back the message itself and releases any left when
// it is freed. make_msg builds the heap messages for that. The waiting tests run a second thread
// and tell an insert, a park and a timeout apart by result and elapsed time.
vell_msg *make_msg(int tag)
{
    auto *m = static_cast<vell_msg *>(std::calloc(1, sizeof(vell_msg)));
    m->ifindex = tag;
    m->length = 4;
    m->payload = static_cast<uint8_t *>(std::calloc(1, 4));
    return m;
}

TEST(TsQueue, FifoOrderAndEmptyRemoval)
{
    ts_queue *q = ts_queue_new("Q");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->max_len, 100);
    // Removing from an empty queue returns null and must not take the count below 0.
    EXPECT_EQ(ts_queue_remove_node(q), nullptr);
    EXPECT_EQ(q->count, 0);

    int items[3] = {1, 2, 3};
    for (int &i : items)
        ASSERT_EQ(ts_queue_insert_node(q, &i), 0);
    EXPECT_EQ(q->count, 3);
    for (int expect = 1; expect <= 3; expect++) {
        ts_queue_node *n = ts_queue_remove_node(q);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(*static_cast<int *>(n->data), expect);
        // Only the node is the caller's to free; its data points into the items array on the
        // stack.
        std::free(n);
    }
    EXPECT_EQ(q->head, nullptr);
    EXPECT_EQ(q->tail, nullptr);
    EXPECT_EQ(ts_queue_insert_node(q, nullptr), -1);
    // Null is the success result of a free. A queue that still holds nodes comes back as the same
    // pointer.
    EXPECT_EQ(ts_queue_free(q), nullptr);
}

TEST(TsQueue, CapacityRefusesAndRecovers)
{
    ts_queue *q = ts_queue_new("CAP");
    ASSERT_EQ(ts_queue_set_length(q, 2), 0);
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(ts_queue_insert_node(q, &a), 0);
    EXPECT_EQ(ts_queue_insert_node(q, &b), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ts_queue_insert_node(q, &c), -3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" : reach max length 2 of queue CAP\n"), std::string::npos) << out;
    // Taking one node out makes room at once, so the value refused with -3 fits on the next try.
    std::free(ts_queue_remove_node(q));
    EXPECT_EQ(ts_queue_insert_node(q, &c), 0);

    // A lower capacity keeps the nodes already held.
    ASSERT_EQ(ts_queue_set_length(q, 1), 0);
    EXPECT_EQ(q->count, 2);
    EXPECT_EQ(ts_queue_set_length(q, 0), -2);
    EXPECT_EQ(ts_queue_set_length(nullptr, 5), -1);

    // Freeing a queue that still holds nodes changes nothing.
    EXPECT_EQ(ts_queue_free(q), q);
    EXPECT_EQ(q->count, 2);
    std::free(ts_queue_remove_node(q));
    std::free(ts_queue_remove_node(q));
    EXPECT_EQ(ts_queue_free(q), nullptr);
    EXPECT_EQ(ts_queue_free(nullptr), nullptr);
}

TEST(TsQueue, UnboundedNeverRefuses)
{
    ts_queue *q = ts_queue_new(nullptr);
    // A length of -1 lifts the limit, while 0 is refused with -2. The 1000 inserts go well past
    // the default of 100.
    ASSERT_EQ(ts_queue_set_length(q, -1), 0);
    static int item;
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(ts_queue_insert_node(q, &item), 0);
    EXPECT_EQ(q->count, 1000);
    while (ts_queue_node *n = ts_queue_remove_node(q))
        std::free(n);
    EXPECT_EQ(ts_queue_free(q), nullptr);
}

TEST(TsQueue, WaitWakesOnInsertAndTimesOut)
{
    ts_queue *q = ts_queue_new("W");
    EXPECT_EQ(ts_queue_wait(q, 20), 0);
    static int item;
    // The insert may come before or after the wait starts, and both must return 1. The 5000 ms are
    // only a ceiling.
    std::thread producer([&] { ts_queue_insert_node(q, &item); });
    EXPECT_EQ(ts_queue_wait(q, 5000), 1);
    producer.join();
    EXPECT_EQ(q->count, 1) << "waiting never removes";
    std::free(ts_queue_remove_node(q));
    ts_queue_free(q);
}

TEST(MsgQueue, OwnershipAndErrors)
{
    msg_queue *mq = msg_queue_init("MSG QUEUE");
    ASSERT_NE(mq, nullptr);
    EXPECT_EQ(mq->queue->max_len, 100);
    EXPECT_EQ(msg_queue_set_length(mq, 0), -2);
    EXPECT_EQ(mq->queue->max_len, 100);
    EXPECT_EQ(msg_queue_set_length(nullptr, 3), -1);
    ASSERT_EQ(msg_queue_set_length(mq, 1), 0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(msg_queue_insert_msg(mq, nullptr), -1);
    vell_msg *first = make_msg(1);
    // A failed insert leaves the message with the caller, so the same one can go in on the next
    // line.
    EXPECT_EQ(msg_queue_insert_msg(nullptr, first), -2);
    EXPECT_EQ(msg_queue_insert_msg(mq, first), 0);
    vell_msg *second = make_msg(2);
    EXPECT_EQ(msg_queue_insert_msg(mq, second), -3); // caller still owns it
    EXPECT_EQ(msg_queue_remove_msg(nullptr), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" : msg queue: pkt is null\n"), std::string::npos);
    EXPECT_NE(out.find(" : msg queue does not exist. (insert fail)\n"), std::string::npos);
    EXPECT_NE(out.find(" : msg queue MSG QUEUE insert pkt fail (error -3)\n"), std::string::npos);
    EXPECT_NE(out.find(" : msg queue does not exist (remove fail)\n"), std::string::npos);

    vell_msg *got = msg_queue_remove_msg(mq);
    ASSERT_EQ(got, first);
    vell_msg_free(got);
    EXPECT_EQ(msg_queue_remove_msg(mq), nullptr);

    // Freeing the queue releases what it still holds.
    ASSERT_EQ(msg_queue_insert_msg(mq, second), 0);
    EXPECT_EQ(msg_queue_free(mq), 0);
}

} // namespace

// A parked node does not end a consumer's wait (it waits for the poll); an
// inserted one does, and the consumer then finds both, in order.
TEST(TsQueue, ParkedNodeWaitsForThePollInsertedOneWakes)
{
    using clk = std::chrono::steady_clock;
    ts_queue *q = ts_queue_new("PARK");
    int parked = 1, inserted = 2;
    clk::duration waited{};
    std::thread consumer([&] {
        const auto t0 = clk::now();
        ts_queue_wait(q, 3000);
        waited = clk::now() - t0;
    });
    // Gives the consumer time to enter its wait before the node is parked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(ts_queue_park_node(q, &parked), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(q->count, 1);
    ASSERT_EQ(ts_queue_insert_node(q, &inserted), 0);
    // waited is written by the consumer without a lock, so it may be read only after the join.
    consumer.join();
    // The park comes at about 100 ms and the insert at about 500 ms. A wake by the park would give
    // about 100, a timeout 3000; the bounds of 450 and 2500 leave room for a late thread start.
    EXPECT_GE(waited, std::chrono::milliseconds(450)) << "the parked node woke the consumer";
    EXPECT_LT(waited, std::chrono::milliseconds(2500)) << "the inserted node did not";
    for (int expect : {1, 2}) {
        ts_queue_node *n = ts_queue_remove_node(q);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(*static_cast<int *>(n->data), expect);
        std::free(n);
    }
    EXPECT_EQ(ts_queue_free(q), nullptr);
}
