// zeb: loading and unloading, with the boot-message level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_kernel.h"
#include "zeb.h"

namespace {

// Loads and unloads the module against the fake kernel and checks return codes, live socket counts
// and the exact log text. The parameterized test sets the boot-message level and at most one
// injected failure before zeb_init_module runs; the second test loads twice and shows that the
// listener of the first load is gone in the second. The fakes keep global state, so it is reset
// before loading.
enum class Fail { None, Mutex, Socket };

struct LoadCase {
    const char* name;
    int level;
    Fail fail;
    const char* log;
};

class ZebLoad : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override { fake_reset(); }
};

TEST_P(ZebLoad, PrintsByLevelAndCleansUpAfterFailure) {
    const LoadCase& c = GetParam();
    fake_bootmsg_level = c.level;
    fake_fail_mutex_create = c.fail == Fail::Mutex;
    fake_fail_socket = c.fail == Fail::Socket;

    const int r = zeb_init_module();

    EXPECT_EQ(fake_socket_unit(), ZEB_NETLINK_UNIT);
    EXPECT_EQ(fake_socket_groups(), 0u);
    if (c.fail == Fail::None) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(fake_live_sockets(), 1);
        EXPECT_TRUE(fake_has_input());
        zeb_cleanup_module();
    } else {
        EXPECT_EQ(r, -1);
    }
    // The failing path makes no cleanup call, so a count of 0 there means zeb_init_module itself
    // gave back what it had opened.
    EXPECT_EQ(fake_live_sockets(), 0) << "socket released";
    EXPECT_EQ(fake_log(), std::string(c.log));
}

// Level 2 prints the init line and the cause of a mutex failure, level 1 just the failed init, and
// 0, 3 and 5 nothing at init, so a higher level does not mean more output.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZebLoad,
    ::testing::Values(
        LoadCase{"Level2", 2, Fail::None, "Init ZEB Core Driver Module....OK\nExit ZEB Core Driver Module....OK\n"},
        LoadCase{"Level1", 1, Fail::None, "Exit ZEB Core Driver Module....OK\n"},
        LoadCase{"Level0", 0, Fail::None, "Exit ZEB Core Driver Module....OK\n"},
        LoadCase{"Level3", 3, Fail::None, "Exit ZEB Core Driver Module....OK\n"},
        LoadCase{"Level2NoMutex", 2, Fail::Mutex, "Init ZEB Core Driver Module....semaphore create failed\nFAILED\n"},
        LoadCase{"Level1NoMutex", 1, Fail::Mutex, "Init ZEB Core Driver Module....FAILED\n"},
        LoadCase{"Level0NoMutex", 0, Fail::Mutex, ""},
        LoadCase{"Level2NoSocket", 2, Fail::Socket, "Init ZEB Core Driver Module....FAILED\n"},
        LoadCase{"Level1NoSocket", 1, Fail::Socket, "Init ZEB Core Driver Module....FAILED\n"},
        LoadCase{"Level5NoSocket", 5, Fail::Socket, ""}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return i.param.name; });

TEST(ZebModule, ReloadStartsWithoutListenerOrRegistry) {
    fake_reset();
    ASSERT_EQ(zeb_init_module(), 0);
    zeb_msg_hdr reg{};
    unsigned char msg[32] = {};
    // Laid out by hand: length at offset 0, sequence at 8, zeroed header from 16, so 16 + 16 = 32
    // bytes without chunk data.
    const uint32_t len = 32, seq = 1, pid = 77;
    std::memcpy(msg, &len, 4);
    std::memcpy(msg + 8, &seq, 4);
    std::memcpy(msg + 16, &reg, sizeof(reg));   // state 0: a listener
    ASSERT_EQ(fake_user_send(msg, sizeof(msg), pid), 0);
    zeb_msg_desc d{};
    EXPECT_EQ(zeb_msg_notify(&d), ZEB_OK);
    zeb_cleanup_module();

    ASSERT_EQ(zeb_init_module(), 0);
    EXPECT_EQ(zeb_msg_notify(&d), ZEB_ERR_NO_LISTENER);
    EXPECT_EQ(zeb_msg_del(&d), ZEB_ERR_NOT_FOUND);
    zeb_cleanup_module();
    EXPECT_EQ(fake_live_skbs(), 0);
}

}  // namespace
