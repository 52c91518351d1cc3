// Reboot, reset and factory reset, the transfers and their progress
// display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vell_ops_test.h"

namespace {

// Request bodies are checked at offset 128, where the fields begin, and replies are decoded from
// offset 0. A transfer reply gives a code, transfer_state_of maps the code to a state, and
// transfer_progress turns states and elapsed times into text. The progress object returns its
// output instead of printing it, so the tests compare exact strings.
TEST(VellOpsTransfer, RestartAndTransferBodies)
{
    // The delay is 32 bits, low byte first; the second value has four different bytes so that any
    // swap shows.
    EXPECT_EQ(at(vc::body_restart(kCreds, 10), 128, 4), (bytes{0x0A, 0, 0, 0}));
    EXPECT_EQ(at(vc::body_restart(kCreds, 0x01020304), 128, 4), (bytes{4, 3, 2, 1}));
    auto b = vc::body_transfer_start(kCreds, {192, 168, 1, 10}, "image.bin");
    EXPECT_EQ(at(b, 128, 7), (bytes{1, 1, 1, 192, 168, 1, 10}));
    // The file name follows the address directly and ends with a zero byte.
    EXPECT_EQ(at(b, 135, 10), (bytes{'i', 'm', 'a', 'g', 'e', '.', 'b', 'i', 'n', 0}));
    EXPECT_EQ(vc::body_transfer_status(kCreds)[128], 2);
}

// A restart says what the device's wait timer says, whatever it is.
TEST(VellOpsTransfer, RestartTextNamesTheDevicesWaitTimer)
{
    // A wait of zero or less drops the part in brackets. Milliseconds become seconds without
    // trailing zeros: 1500 gives 1.5 and 120042 gives 120.042.
    struct {
        uint16_t opcode;
        uint32_t delay;
        int32_t wait_ms;
        const char *text;
    } rows[] = {
        {vc::op::kReboot, 0, 90000, "reboot now (the device's wait timer: 90 s)"},
        {vc::op::kReboot, 0, 1500, "reboot now (the device's wait timer: 1.5 s)"},
        {vc::op::kReboot, 0, 120042, "reboot now (the device's wait timer: 120.042 s)"},
        {vc::op::kReboot, 30, 45000, "reboot in 30 s (the device's wait timer: 45 s)"},
        {vc::op::kReset, 0, 0, "reset now"},
        {vc::op::kFactoryReset, 10, 0, "factory reset in 10 s"},
        {vc::op::kReboot, 0, -1, "reboot now"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(vc::restart_text(r.opcode, r.delay, r.wait_ms), r.text);
    EXPECT_EQ(vc::duration_text(std::chrono::milliseconds(420)), "0.42 s");
    EXPECT_EQ(vc::duration_text(std::chrono::milliseconds(0)), "0 s");
}

TEST(VellOpsTransfer, TransferReplies)
{
    bytes t(130, 0);
    // The first byte is the sub type and the second the code, so 2 and 1 decode to a failed
    // transfer; the message starts at offset 2.
    put_at(t, 0, {2, 1});
    put_text_at(t, 2, "tftp transmit failed");
    auto r = vc::decode_transfer(t);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sub_type, 2);
    EXPECT_EQ(r->message, "tftp transmit failed");
    EXPECT_EQ(vc::transfer_state_of(r->code), vc::transfer_state::failed);
    EXPECT_EQ(vc::transfer_state_of(0xFF), vc::transfer_state::starting);
    EXPECT_EQ(vc::transfer_state_of(2), vc::transfer_state::running);
    EXPECT_EQ(vc::transfer_state_of(3), vc::transfer_state::installing);
    EXPECT_EQ(vc::transfer_state_of(0), vc::transfer_state::done);
    // An unlisted code gives no state at all, so callers have to test the result before using it.
    EXPECT_FALSE(vc::transfer_state_of(4));
}

TEST(VellOpsTransfer, ProgressPrintsOneLinePerStateOffATerminal)
{
    using ms = std::chrono::milliseconds;
    vc::transfer_progress p;
    std::string out;
    // The repeated running and installing entries must add nothing to the output. 64000 ms prints
    // as 1:04.
    const std::pair<vc::transfer_state, long> seq[] = {
        {vc::transfer_state::starting, 1000}, {vc::transfer_state::running, 2000},
        {vc::transfer_state::running, 3000},  {vc::transfer_state::installing, 64000},
        {vc::transfer_state::installing, 65000}, {vc::transfer_state::done, 70000}};
    for (const auto &[s, t] : seq) {
        // Checked before each update: the object may become terminal only once done has been
        // passed in.
        EXPECT_FALSE(p.terminal());
        out += p.update(s, "", ms(t));
    }
    EXPECT_TRUE(p.terminal());
    out += p.finish();
    EXPECT_EQ(out, "[0:01] starting\n[0:02] downloading\n[1:04] installing\n[1:10] done\n");

    vc::transfer_progress up;
    // The flag changes only the word for the running state, from downloading to uploading.
    up.upload = true;
    EXPECT_EQ(up.update(vc::transfer_state::running, "", ms(0)), "[0:00] uploading\n");
    EXPECT_EQ(up.update(vc::transfer_state::failed, "tftp transmit failed", ms(5000)),
              "[0:05] failed: tftp transmit failed\n");
    EXPECT_TRUE(up.terminal());
}

TEST(VellOpsTransfer, ProgressRedrawsOneLineOnATerminal)
{
    using ms = std::chrono::milliseconds;
    vc::transfer_progress p;
    p.tty = true;
    // Each update returns to the line start and ends with the erase sequence, so a shorter text
    // leaves no tail of a longer one. The leading mark moves on with each call, even when the
    // state repeats, and becomes a plus at the end.
    EXPECT_EQ(p.update(vc::transfer_state::running, "", ms(1000)), "\r| 0:01 downloading\033[K");
    EXPECT_EQ(p.update(vc::transfer_state::running, "", ms(2000)), "\r/ 0:02 downloading\033[K");
    EXPECT_EQ(p.update(vc::transfer_state::installing, "", ms(3000)), "\r- 0:03 installing\033[K");
    EXPECT_EQ(p.update(vc::transfer_state::done, "", ms(4000)), "\r+ 0:04 done\033[K");
    // The redrawn line has no newline of its own, so finish supplies it.
    EXPECT_EQ(p.finish(), "\n");
    vc::transfer_progress q;
    q.tty = true;
    EXPECT_EQ(q.finish(), "") << "nothing drawn, nothing to close";
}

} // namespace
