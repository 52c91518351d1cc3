// The emulated firmware: every function of its interface fails on demand
// (VELLD_FW_FAIL) with its error result and changes nothing; the files it
// writes hold one value per line; a save cut short leaves no temporary file.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "fw_emul.h"
#include "fw_fixture.h"
#include "fw_services.h"

namespace {

class FwFailTest : public ::testing::Test {
protected:
    DeviceRoot root;

    void SetUp() override
    {
        root.write("etc/velld/device.conf", "system_name = Sw-1\nuser = admin\npassword = s3cret\n");
        root.write("etc/resolv.conf", "nameserver 198.18.0.53\n");
        // A first save, so that every later change would show in the file.
        ASSERT_EQ(cmd_conf_startupConfig_save(), 0);
    }

    // Everything the emulation keeps: its files and its state.
    std::string snapshot()
    {
        std::string s = root.read("mnt/startup-config") + "|" + root.read("var/log/firmware.log") + "|" +
                        root.read("etc/resolv.conf") + "|";
        std::lock_guard lock(fw_mutex());
        const fw_device &d = fw_dev();
        return s + d.system_name + "|" + d.user + "|" + d.password + "|" + std::to_string(d.ip) + "/" +
               std::to_string(d.mask) + "/" + std::to_string(d.gateway) + "/" + std::to_string(d.dhcp);
    }
};

// One call per function of the firmware interface, true when it reported
// its failure.
struct FwCall {
    const char *name;
    std::function<bool()> fails;
};

TEST_F(FwFailTest, EveryFunctionFailsOnDemandAndChangesNothing)
{
    char text[128];
    uint8_t record[SAL_LOCAL_USER_RECORD_LEN];
    uint32_t a = 0, b = 0;
    int v = 0;
    uint8_t account[SAL_WEB_ACCOUNT_RECORD_LEN] = {};
    std::memcpy(account, "ops", 3);
    std::memcpy(account + 33, "c3RvcmVk", 8);
    const std::string line_file = (root.dir() / "lines").string();
    root.write("lines", "one\ntwo\n");

    const FwCall calls[] = {
        {"cfg_vell_enable_get", [&] { return cfg_vell_enable_get(&v) == -1; }},
        {"cfg_vell_timer_get", [&] { return cfg_vell_timer_get(&v) == -1; }},
        {"cfg_vell_debug_get", [&] { return cfg_vell_debug_get(&v) == -1; }},
        {"fds_sys_devNameStr_ret", [&] { return fds_sys_devNameStr_ret() == nullptr; }},
        {"fds_sys_firmwareversionStr_ret", [&] { return fds_sys_firmwareversionStr_ret() == nullptr; }},
        {"sal_sys_systemName_get", [&] { return sal_sys_systemName_get(text) == -1; }},
        {"sal_sys_systemName_set", [&] { return sal_sys_systemName_set("Other") == -1; }},
        {"sal_sys_sysinfoVar_get", [&] { return sal_sys_sysinfoVar_get("sn", text) == -1; }},
        {"sal_sys_ip_get", [&] { return sal_sys_ip_get(&a, &b) == -1; }},
        {"sal_sys_ip_set", [&] { return sal_sys_ip_set(htonl(0xC6120009u), htonl(0xFFFF0000u)) == -1; }},
        {"sal_sys_gateway_get", [&] { return sal_sys_gateway_get(&a) == -1; }},
        {"sal_sys_gateway_set", [&] { return sal_sys_gateway_set(htonl(0xC6120001u)) == -1; }},
        {"sal_sys_dnsEnable_get", [&] { return sal_sys_dnsEnable_get(&v) == -1; }},
        {"sal_sys_dnsNameServer_set", [&] { return sal_sys_dnsNameServer_set(0, 1, "198.18.0.54") == -1; }},
        {"sal_sys_dhcp_get", [&] { return sal_sys_dhcp_get(&v) == -1; }},
        {"sal_sys_dhcp_set", [&] { return sal_sys_dhcp_set(1) == -1; }},
        {"sal_sys_localUser_get", [&] { return sal_sys_localUser_get(0, record) == -1; }},
        {"sal_sys_web_passwd_get", [&] { return sal_sys_web_passwd_get(text, text + 40) == -1; }},
        {"sal_sys_web_passwd_set", [&] { return sal_sys_web_passwd_set(account) == -1; }},
        {"sal_util_password_encrypt", [&] { return sal_util_password_encrypt("pw", 0, text) == -1; }},
        {"sal_util_md5_hash", [&] { return sal_util_md5_hash("pw", 2, text) == -1; }},
        {"sal_util_base64_encode",
         [&] {
             char *encoded = sal_util_base64_encode("pw", 2);
             const bool failed = encoded == nullptr;
             std::free(encoded);
             return failed;
         }},
        {"sal_util_file_getline",
         [&] {
             FILE *f = std::fopen(line_file.c_str(), "r");
             const bool failed = sal_util_file_getline(f, text, 256) == -1;
             std::fclose(f);
             return failed;
         }},
        {"cmd_conf_startupConfig_save", [&] { return cmd_conf_startupConfig_save() == -1; }},
        {"cmd_sys_ip_save",
         [&] {
             FILE *f = std::tmpfile();
             const bool failed = cmd_sys_ip_save(f) == -1 && std::ftell(f) == 0;
             std::fclose(f);
             return failed;
         }},
        {"sys_logic_port_num_ret", [&] { return sys_logic_port_num_ret() == -1; }},
        {"sys_dbg",
         [&] {
             testing::internal::CaptureStdout();
             sys_dbg(16, "probe", 1, "value %d\n", 7);
             return testing::internal::GetCapturedStdout().empty();
         }},
    };
    for (const auto &c : calls) {
        const std::string before = snapshot();
        DeviceRoot::fail(c.name);
        EXPECT_TRUE(c.fails()) << c.name;
        DeviceRoot::fail("");
        EXPECT_EQ(snapshot(), before) << c.name << " changed something while failing";
        // The same call succeeds once the fault is gone.
        EXPECT_FALSE(c.fails()) << c.name;
    }
}

// Values reach the startup configuration and the journal as one line each:
// a value with a line break cannot add lines of its own.
TEST_F(FwFailTest, FilesHoldOneValuePerLine)
{
    const std::string saved = root.read("mnt/startup-config");
    {
        std::lock_guard lock(fw_mutex());
        fw_dev().system_name = "Sw\nusername evil secret x";
        EXPECT_EQ(fw_save_startup_config(fw_dev()), -1);
        fw_dev().system_name = "Sw-1";
    }
    EXPECT_EQ(root.read("mnt/startup-config"), saved) << "the refused save left the file as it was";

    uint8_t account[SAL_WEB_ACCOUNT_RECORD_LEN] = {};
    std::memcpy(account, "ops\nx", 5);
    std::memcpy(account + 33, "c3RvcmVk", 8);
    EXPECT_EQ(sal_sys_web_passwd_set(account), -1);
    std::memset(account, 0, sizeof(account));
    std::memcpy(account, "ops", 3);
    EXPECT_EQ(sal_sys_web_passwd_set(account), -1) << "an empty stored password";

    fw_journal("probe", "a\nprobe forged\\line");
    const std::string log = root.read("var/log/firmware.log");
    EXPECT_NE(log.find("probe a\\x0Aprobe forged\\x5Cline\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nprobe forged"), std::string::npos) << log;
}

// A save killed between writing its temporary file and renaming it leaves
// the startup configuration whole; the next start removes the leftover.
TEST_F(FwFailTest, StaleTemporaryFileIsRemovedAtStart)
{
    const std::string saved = root.read("mnt/startup-config");
    root.write(std::string("mnt/startup-config") + FW_TMP_SUFFIX, "! half a configuration\nhostname Tr");
    fw_emul_reset();
    char name[64] = {};
    ASSERT_EQ(sal_sys_systemName_get(name), 0);
    EXPECT_STREQ(name, "Sw-1");
    EXPECT_FALSE(std::filesystem::exists(root.dir() / (std::string("mnt/startup-config") + FW_TMP_SUFFIX)));
    EXPECT_EQ(root.read("mnt/startup-config"), saved);
}

// A saved line with a control character (the firmware never writes one) is
// not taken, so that the loaded state can always be saved again.
TEST_F(FwFailTest, LinesWithControlCharactersAreNotLoaded)
{
    root.write("mnt/startup-config", std::string(FW_CONFIG_HEADER) + "\nhostname Ev\x1fil\r\nip dhcp enable\r\n");
    fw_emul_reset();
    char name[64] = {};
    ASSERT_EQ(sal_sys_systemName_get(name), 0);
    EXPECT_STREQ(name, "Sw-1") << "the factory name stays";
    int dhcp = 0;
    ASSERT_EQ(sal_sys_dhcp_get(&dhcp), 0);
    EXPECT_EQ(dhcp, 1) << "a line ending in CR LF is read";
    EXPECT_EQ(cmd_conf_startupConfig_save(), 0);
    EXPECT_EQ(root.read("mnt/startup-config").find('\x1f'), std::string::npos);
}

} // namespace

// The list of failing functions is read from the environment once, not at
// each call: a change shows only once the firmware is told to read it again.
// Names are taken between commas, blanks around them left out.
TEST(FwFailList, ReadOnceAndAgainWhenTold)
{
    DeviceRoot root;
    const struct {
        const char *list;
        bool name_fails, gateway_fails;
    } rows[] = {
        {"sal_sys_systemName_get", true, false},
        {" sal_sys_gateway_get , sal_sys_systemName_get ", true, true},
        {",,sal_sys_gateway_get,", false, true},
        {"sal_sys_systemName", false, false},
        {"", false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.list);
        setenv("VELLD_FW_FAIL", r.list, 1);
        fw_fail_reload();
        EXPECT_EQ(fw_fail("sal_sys_systemName_get"), r.name_fails);
        EXPECT_EQ(fw_fail("sal_sys_gateway_get"), r.gateway_fails);
        // Changed behind the firmware's back: nothing changes yet.
        setenv("VELLD_FW_FAIL", r.name_fails ? "" : "sal_sys_systemName_get", 1);
        EXPECT_EQ(fw_fail("sal_sys_systemName_get"), r.name_fails);
    }
    unsetenv("VELLD_FW_FAIL");
    fw_fail_reload();
}
