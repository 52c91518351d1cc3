// Expiry work of the report timer and the configuration poll.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <vector>

#include "fw_fixture.h"
#include "msg_queue.h"
#include "vell.h"

namespace {

// The handlers are called directly, so no timer or signal has to fire. Each test gets its own
// queue, a sequence counter at 0 and the run state enabled; the globals that the handlers change
// are put back afterwards for the tests that follow.
class TimerTest : public ::testing::Test {
protected:
    DeviceRoot root;

    void SetUp() override
    {
        vell_detect_endian();
        g_iLoop = 0;
        g_role = VELL_ROLE_CLIENT;
        g_uiSeqCounter = 0;
        g_mq = msg_queue_init("MSG QUEUE");
        vell_run_state(1, 1);
    }
    void TearDown() override
    {
        msg_queue_free(g_mq);
        g_mq = nullptr;
        g_debugFlag = 0;
        g_reportTimerInterval = 30;
        vell_run_state(1, 1);
    }
};

TEST_F(TimerTest, ReportRequestsCarryRisingSequenceNumbers)
{
    for (int i = 0; i < 3; i++)
        vell_report_timer_handler(SIGUSR2);
    for (uint8_t seq = 1; seq <= 3; seq++) {
        vell_msg *m = msg_queue_remove_msg(g_mq);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->ifindex, -1);
        ASSERT_EQ(m->length, 22);
        // Bytes 2 and 3 hold the sequence number, low byte first. The counter starts at 0, so the
        // first request carries 1.
        const std::vector<uint8_t> expect = {0xFD, 0xFD, seq,  0x00, 0xA0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
        EXPECT_EQ(std::vector<uint8_t>(m->payload, m->payload + 22), expect);
        // A removed message belongs to the caller, who has to free it.
        vell_msg_free(m);
    }
}

TEST_F(TimerTest, NoReportWhenDisabledOrServerOnly)
{
    // One condition is broken at a time and restored before the next, so each empty queue has a
    // single cause: the run state, the role or the signal number.
    vell_run_state(1, 0);
    vell_report_timer_handler(SIGUSR2);
    EXPECT_EQ(msg_queue_remove_msg(g_mq), nullptr);
    vell_run_state(1, 1);
    g_role = VELL_ROLE_SERVER;
    vell_report_timer_handler(SIGUSR2);
    EXPECT_EQ(msg_queue_remove_msg(g_mq), nullptr);
    g_role = VELL_ROLE_CLIENT;
    vell_report_timer_handler(SIGALRM);
    EXPECT_EQ(msg_queue_remove_msg(g_mq), nullptr) << "only SIGUSR2 reports";
}

TEST_F(TimerTest, PollFollowsIntervalAndDebugSwitch)
{
    // The order matters: debug = 1 gives -1, all bits set, and 0 clears them, so the 7 after it
    // finds 0 and leaves it. The empty file then has to bring the interval back from 0 to 30.
    struct Case {
        const char *conf;
        int interval;
        int debug;
    } cases[] = {
        {"timer = 10\ndebug = 1\n", 10, -1},
        {"timer = 10\ndebug = 0\n", 10, 0},
        {"timer = 0\ndebug = 7\n", 0, 0}, // another debug value leaves the flags
        {"", 30, 0},                        // defaults: 30 seconds, debug off
    };
    for (auto &c : cases) {
        root.write("etc/velld/vell.conf", c.conf);
        vell_read_cfg_timer_handler(SIGALRM);
        EXPECT_EQ(g_reportTimerInterval, c.interval) << c.conf;
        EXPECT_EQ(g_debugFlag, c.debug) << c.conf;
    }
}

} // namespace
