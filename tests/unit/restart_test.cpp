// The alarm queue of delayed restarts, and the restarts of the platform
// adapter over the emulated firmware.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fw_fixture.h"
#include "fw_services.h"
#include "msg_queue.h"
#include "vell.h"
#include "vell_alrm_queue.h"
#include "vell_platform.h"

using namespace std::chrono_literals;

namespace {

// A message whose first payload byte tells it apart.
vell_msg *tagged(uint8_t tag)
{
    auto *m = static_cast<vell_msg *>(std::calloc(1, sizeof(vell_msg)));
    m->payload = static_cast<uint8_t *>(std::calloc(1, 4));
    m->payload[0] = tag;
    m->length = 4;
    return m;
}

// Fixture around the global alarm slots, the loop flag and the client queue g_mq. It resets all of
// them on both sides of a test, because an alarm or a stop flag left behind would change the next
// one.
class AlarmQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vell_alrm_queue_clear();
        g_iLoop = 0;
        // One step stands for one second, so an alarm of 3 seconds takes three countdown steps.
        g_alrmStep = 1;
        g_mq = msg_queue_init("MSG QUEUE");
    }
    void TearDown() override
    {
        // Drops the alarms still pending; messages that already fired are on g_mq and go with
        // msg_queue_free.
        vell_alrm_queue_clear();
        msg_queue_free(g_mq);
        g_mq = nullptr;
        g_iLoop = 0;
    }

    // Tags of the messages on the client queue, in order.
    static std::vector<int> queued()
    {
        // Reading the tags empties the queue and frees the messages, so a second call returns only
        // what fired since the first.
        std::vector<int> tags;
        while (vell_msg *m = msg_queue_remove_msg(g_mq)) {
            tags.push_back(m->payload[0]);
            vell_msg_free(m);
        }
        return tags;
    }
};

TEST_F(AlarmQueueTest, AddRules)
{
    // Results: 0 stores the message, -1 means the opcode has no slot, -2 a delay of zero, 1 a
    // delay too long. The countdown is a signed 32-bit value, so 0x7FFFFFFF is the longest delay
    // that fits and 0x80000000 is the first one refused.
    struct Case {
        uint16_t opcode;
        uint32_t seconds;
        int result;
        int slot; // where a stored message is, else -1
    } cases[] = {
        {259, 5, 0, 0},
        {170, 1, 0, 1},
        {171, 0x7FFFFFFFu, 0, 2},
        {256, 5, -1, -1},
        {0x0100, 5, -1, -1},
        {259, 0, -2, -1},
        {170, 0x80000000u, 1, -1},
        {171, 0xFFFFFFFFu, 1, -1},
    };
    for (const Case &c : cases) {
        // Empties the slots before each case, so that just the slot of this case may be filled. It
        // also disposes of the message stored by the case before, which the queue owns.
        vell_alrm_queue_clear();
        vell_msg *m = tagged(7);
        EXPECT_EQ(vell_alrm_queue_add(c.opcode, c.seconds, m), c.result) << c.opcode << " " << c.seconds;
        for (int s = 0; s < VELL_ALRM_SLOTS; s++) {
            EXPECT_EQ(alrm_queue[s].message, s == c.slot ? m : nullptr) << c.opcode << " slot " << s;
            EXPECT_EQ(alrm_queue[s].active, s == c.slot ? 1 : 0);
        }
        if (c.slot >= 0)
            EXPECT_EQ(alrm_queue[c.slot].countdown, static_cast<int32_t>(c.seconds));
        else
            vell_msg_free(m); // refused: still the caller's
    }
    EXPECT_EQ(vell_alrm_to_index(259), 0);
    EXPECT_EQ(vell_alrm_to_index(170), 1);
    EXPECT_EQ(vell_alrm_to_index(171), 2);
    EXPECT_EQ(vell_alrm_to_index(0x00A1), -1);
}

TEST_F(AlarmQueueTest, ANewRequestReplacesThePendingOneAndARefusedOneLeavesIt)
{
    ASSERT_EQ(vell_alrm_queue_add(259, 2, tagged(1)), 0);
    // The replaced message now belongs to the queue; the test keeps no pointer to it and does not
    // free it.
    ASSERT_EQ(vell_alrm_queue_add(259, 3, tagged(2)), 0);
    vell_msg *too_long = tagged(3);
    EXPECT_EQ(vell_alrm_queue_add(259, 0x80000000u, too_long), 1);
    vell_msg_free(too_long);

    // Counted from the second request: due after its 3 steps, not the first's 2.
    EXPECT_EQ(vell_alrm_queue_countdown(0), 0);
    EXPECT_EQ(vell_alrm_queue_countdown(0), 0);
    // The count goes from 3 over 2 and 1 to 0, and the call that reaches 0 reports the alarm as
    // due. The message stays in its slot until vell_alrm_queue_up moves it to g_mq.
    EXPECT_EQ(vell_alrm_queue_countdown(0), 1);
    EXPECT_EQ(vell_alrm_queue_up(0), 0);
    EXPECT_EQ(queued(), std::vector<int>{2});
    EXPECT_EQ(alrm_queue[0].message, nullptr);
    EXPECT_EQ(alrm_queue[0].active, 0);
    // An empty slot neither comes due nor fires again.
    EXPECT_EQ(vell_alrm_queue_countdown(0), 0);
    vell_alrm_queue_up(0);
    EXPECT_TRUE(queued().empty());
}

TEST_F(AlarmQueueTest, TheThreadFiresBySlotOrderInOnePassAndFreesWhatIsLeftAtStop)
{
    // The alarms are added from the highest slot to the lowest, so the expected order 11, 30 can
    // come only from the slot order and not from the order of adding.
    ASSERT_EQ(vell_alrm_queue_add(171, 1, tagged(30)), 0);
    ASSERT_EQ(vell_alrm_queue_add(170, 2, tagged(20)), 0);
    ASSERT_EQ(vell_alrm_queue_add(259, 2, tagged(10)), 0);
    ASSERT_EQ(vell_alrm_queue_add(259, 1, tagged(11)), 0); // replaces 10
    vell_msg *late = tagged(21);
    ASSERT_EQ(vell_alrm_queue_add(170, 600, late), 0); // replaces 20

    // The thread starts after all alarms are in place, so those of one step come due in the same
    // pass.
    std::thread alarm([] { vell_alrm_queue_thread("Alarm thread"); });
    // All of slots 0 and 2 come due in the first pass: slot 0 is queued first.
    std::vector<int> got;
    // Polls for up to 50 rounds of 20 ms and stops early once two tags have come.
    for (int i = 0; i < 50 && got.size() < 2; i++) {
        std::this_thread::sleep_for(20ms);
        for (int t : queued())
            got.push_back(t);
    }
    EXPECT_EQ(got, (std::vector<int>{11, 30}));
    // Only the pointers are compared: the queue owns the message and may free it.
    EXPECT_EQ(alrm_queue[1].message, late) << "the long alarm is still pending";

    // The alarm thread shares g_iLoop, so it is written under its mutex. No wake is needed here,
    // because the long alarm keeps the thread stepping and it finds the flag by itself.
    pthread_mutex_lock(&g_loopMutex);
    g_iLoop = static_cast<int>(VELL_LOOP_STOP);
    pthread_mutex_unlock(&g_loopMutex);
    // The slots may be read without a lock only once the thread has ended.
    alarm.join();
    for (const alrm_slot &s : alrm_queue) {
        EXPECT_EQ(s.message, nullptr) << "freed at stop";
        EXPECT_EQ(s.active, 0);
    }
    EXPECT_TRUE(queued().empty()) << "pending alarms are not run at stop";
}

// With nothing pending the thread takes no steps: an alarm added then still
// fires a whole step after it came, not at once; a stop ends the idle wait
// at once.
TEST_F(AlarmQueueTest, AnIdleThreadCountsFromTheAlarmAndStopsAtOnce)
{
    using clk = std::chrono::steady_clock;
    std::thread alarm([] { vell_alrm_queue_thread("Alarm thread"); });
    // Lets the thread sit idle for part of a step. If it kept stepping meanwhile, the new alarm
    // would fire about 700 ms after it was added, below the 900 ms checked later.
    std::this_thread::sleep_for(300ms);
    const auto added = clk::now();
    ASSERT_EQ(vell_alrm_queue_add(259, 1, tagged(40)), 0);
    std::vector<int> got;
    // The 5 s limit keeps the test from hanging if the alarm does not fire.
    while (got.empty() && clk::now() - added < 5s) {
        std::this_thread::sleep_for(20ms);
        got = queued();
    }
    const auto fired = clk::now() - added;
    EXPECT_EQ(got, std::vector<int>{40});
    EXPECT_GE(fired, 900ms) << "fired before its step";
    EXPECT_LT(fired, 2500ms);

    // Idle again: the stop and the wake that comes with it end the thread.
    std::this_thread::sleep_for(100ms);
    const auto stop = clk::now();
    pthread_mutex_lock(&g_loopMutex);
    g_iLoop = static_cast<int>(VELL_LOOP_STOP);
    pthread_mutex_unlock(&g_loopMutex);
    // The flag has to be set before the wake; a thread woken first could find nothing to do and go
    // back to its idle wait.
    vell_alrm_queue_wake();
    alarm.join();
    EXPECT_LT(clk::now() - stop, 1000ms) << "the idle wait outlived the stop";
}

// ---------------------------------------------------------------------------
// Restarts through the platform fields, over the emulated firmware.

class RestartTest : public ::testing::Test {
protected:
    DeviceRoot root;
    vell_if intf{};

    void SetUp() override
    {
        // The factory values differ from the user's in name, address and mask, so each check after
        // a restart shows which of the two sets came back.
        root.write("etc/velld/device.conf", "system_name = Factory-Name\nip = 198.18.0.9\nnetmask = 255.255.0.0\n");
        root.write("etc/resolv.conf", "search lab\nnameserver 198.18.0.53\n");
        // With capture on, a restart is counted and the test process goes on; fw_restart_captured
        // returns the count.
        fw_restart_capture(true);
        // The running state a user made: name, addressing, DHCP.
        ASSERT_EQ(sal_sys_systemName_set("Edge-7"), 0);
        ASSERT_EQ(sal_sys_ip_set(ip("198.18.4.4"), ip("255.255.255.0")), 0);
        ASSERT_EQ(sal_sys_gateway_set(ip("198.18.4.254")), 0);
        // Saving puts the user's settings into the startup configuration. Without it they would be
        // gone after the first restart.
        ASSERT_EQ(cmd_conf_startupConfig_save(), 0);
        // The setup calls are journalled too, so the log is removed to let it start with the
        // action under test.
        std::filesystem::remove(root.dir() / "var/log/firmware.log");
    }
    void TearDown() override { fw_restart_capture(false); }

    static uint32_t ip(const char *text)
    {
        // The address stays in network byte order, the form the address setters here are given.
        in_addr a{};
        inet_pton(AF_INET, text, &a);
        return a.s_addr;
    }

    int set(int field)
    {
        const uint8_t one = 1;
        return vell_platform_set_field(&intf, field, &one, 1);
    }

    // What the device comes up with after a restart.
    struct state {
        std::string name;
        std::string ip, mask, gateway;
        int dns_enabled;
    };
    state restarted()
    {
        // Plays the part of the restart: the getters below report what the files bring up, not
        // what was running. It also consumes mnt/usr-default, so a test that checks the file's
        // content must read it before calling this.
        fw_emul_reset();
        state s;
        char name[64] = {};
        sal_sys_systemName_get(name);
        s.name = name;
        uint32_t a = 0, m = 0, g = 0;
        sal_sys_ip_get(&a, &m);
        sal_sys_gateway_get(&g);
        s.ip = fw_ip_text(a);
        s.mask = fw_ip_text(m);
        s.gateway = fw_ip_text(g);
        sal_sys_dnsEnable_get(&s.dns_enabled);
        return s;
    }

    // rel must not start with a slash, since joining an absolute path would replace the root
    // directory.
    bool exists(const char *rel) const { return std::filesystem::exists(root.dir() / rel); }
};

TEST_F(RestartTest, RebootSavesThenRestarts)
{
    // This name is set after the save in SetUp, so it can survive the restart only if the reboot
    // saves first.
    ASSERT_EQ(sal_sys_systemName_set("Unsaved"), 0);
    EXPECT_EQ(set(VELL_FIELD_REBOOT), 0);
    EXPECT_EQ(fw_restart_captured(), 1);
    EXPECT_EQ(root.read("var/log/firmware.log"), "cmd_conf_startupConfig_save\nsal_sys_reboot\n");
    const state s = restarted();
    EXPECT_EQ(s.name, "Unsaved");
    EXPECT_EQ(s.ip, "198.18.4.4");
    EXPECT_EQ(s.dns_enabled, 1);
}

TEST_F(RestartTest, ResetKeepsTheIpSettingsAcrossLaterRestarts)
{
    EXPECT_EQ(set(VELL_FIELD_RESET), 0);
    EXPECT_EQ(fw_restart_captured(), 1);
    EXPECT_EQ(root.read("var/log/firmware.log"), "sal_sys_restore_defaults\ncmd_sys_ip_save\nsal_sys_reboot\n");
    EXPECT_EQ(root.read("mnt/usr-default"),
              "ip address 198.18.4.4 255.255.255.0\nip default-gateway 198.18.4.254\nip dhcp disable\n");
    EXPECT_EQ(root.read("etc/resolv.conf"), "search lab\n") << "factory DNS: no servers";

    state s = restarted();
    EXPECT_EQ(s.name, "Factory-Name");
    EXPECT_EQ(s.ip, "198.18.4.4");
    EXPECT_EQ(s.mask, "255.255.255.0");
    EXPECT_EQ(s.gateway, "198.18.4.254");
    EXPECT_EQ(s.dns_enabled, 0);
    EXPECT_FALSE(exists("mnt/usr-default")) << "consumed at the start";
    // The start moves the kept address into the startup configuration, so it lasts although the
    // keep file is gone.
    EXPECT_NE(root.read("mnt/startup-config").find("ip address 198.18.4.4 255.255.255.0\n"), std::string::npos);

    // A later change of the address is not undone by the reset's file.
    ASSERT_EQ(sal_sys_ip_set(ip("198.18.6.6"), ip("255.255.255.0")), 0);
    ASSERT_EQ(cmd_conf_startupConfig_save(), 0);
    s = restarted();
    EXPECT_EQ(s.ip, "198.18.6.6");
    EXPECT_EQ(s.name, "Factory-Name");
}

TEST_F(RestartTest, FactoryResetRestoresEverything)
{
    // A keep file of an earlier reset that never came to its restart.
    root.write("mnt/usr-default", "ip address 198.18.4.4 255.255.255.0\n");
    EXPECT_EQ(set(VELL_FIELD_FACTORY_RESET), 0);
    EXPECT_EQ(fw_restart_captured(), 1);
    EXPECT_EQ(root.read("var/log/firmware.log"), "sal_sys_restore_defaults\nsal_sys_reboot\n");
    EXPECT_FALSE(exists("mnt/usr-default"));
    const state s = restarted();
    EXPECT_EQ(s.name, "Factory-Name");
    EXPECT_EQ(s.ip, "198.18.0.9");
    EXPECT_EQ(s.mask, "255.255.0.0");
    EXPECT_EQ(s.gateway, "0.0.0.0");
    EXPECT_EQ(s.dns_enabled, 0);
}

TEST_F(RestartTest, FailuresRestartNothing)
{
    // The journal lists the calls that succeeded, so the failing one is absent from its row. Where
    // restoring the defaults itself fails, nothing has changed yet and no save follows.
    struct Case {
        const char *fail;
        int field;
        const char *journal;
    } cases[] = {
        {"sal_sys_reboot", VELL_FIELD_REBOOT, "cmd_conf_startupConfig_save\n"},
        // A reset that restored the defaults and then fails saves the
        // running configuration again.
        {"sal_sys_reboot", VELL_FIELD_RESET, "sal_sys_restore_defaults\ncmd_sys_ip_save\ncmd_conf_startupConfig_save\n"},
        {"sal_sys_reboot", VELL_FIELD_FACTORY_RESET, "sal_sys_restore_defaults\ncmd_conf_startupConfig_save\n"},
        {"sal_sys_restore_defaults", VELL_FIELD_RESET, ""},
        {"sal_sys_restore_defaults", VELL_FIELD_FACTORY_RESET, ""},
        {"cmd_sys_ip_save", VELL_FIELD_RESET, "sal_sys_restore_defaults\ncmd_conf_startupConfig_save\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fail) + " field " + std::to_string(c.field));
        std::filesystem::remove(root.dir() / "var/log/firmware.log");
        DeviceRoot::fail(c.fail);
        EXPECT_EQ(set(c.field), -1);
        // The count is not reset between cases, so a restart in any earlier one would show here as
        // well.
        EXPECT_EQ(fw_restart_captured(), 0);
        EXPECT_EQ(root.read("var/log/firmware.log"), c.journal);
        EXPECT_FALSE(exists("mnt/usr-default")) << "no keep file outlives a failed reset";
        // Clears the injected failure, so that it does not carry over into the next case or the
        // calls after the loop.
        DeviceRoot::fail("");
    }
    EXPECT_EQ(vell_platform_set_field(nullptr, VELL_FIELD_REBOOT, "", 1), -1);
    EXPECT_EQ(fw_restart_captured(), 0);
}

TEST(RestartNoRoot, RestoringDefaultsNeedsADeviceRoot)
{
    unsetenv("VELLD_ROOT");
    // Drops the state loaded under an earlier root. Without VELLD_ROOT device paths mean the
    // host's own files, so restoring defaults must be refused.
    fw_emul_reset();
    EXPECT_EQ(sal_sys_restore_defaults(0), -1);
    fw_emul_reset();
}

} // namespace
