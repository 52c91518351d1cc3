// Transfers: the upgrade block decoder, the client's argument lists, the
// refusals of a transfer start, the scrambled configuration copy, and the
// emulated image write and configuration install.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "fw_fixture.h"
#include "fw_services.h"
#include "tftp_cli.h"
#include "util.h"
#include "vell_platform.h"
#include "vell_platform_path.h"

namespace {

// The permission bits of a file under the root, or -1 when there is none.
int mode_of(const DeviceRoot &root, const std::string &rel)
{
    struct stat st {};
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    // No mode can equal -1, so a missing file fails a comparison with 0600.
    return stat((root.dir() / rel).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The address starts at offset 3 and the URL follows it directly, so url_off is 3 + addr_len: 7
// for type 1, 19 for type 2, and 3 for types that carry no address.
struct BlockCase {
    uint8_t ip_type;
    int addr_len;
    int url_off;
};

class ExtractUpgradeInfo : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ExtractUpgradeInfo, AddressAndUrlFollowTheIpType)
{
    const BlockCase c = GetParam();
    uint8_t wire[160];
    // Neighbouring bytes differ and none is zero, so a copy that starts one byte off, or one that
    // is left out, shows in the comparison.
    for (int i = 0; i < 160; i++)
        wire[i] = static_cast<uint8_t>(0x40 + i % 50);
    wire[0] = 1;
    wire[1] = 2;
    wire[2] = c.ip_type;
    vell_upgrade_info info{};
    ASSERT_EQ(extract_upgrade_info(&info, wire), 0);
    EXPECT_EQ(info.sub_service_type, 1);
    EXPECT_EQ(info.server_type, 2);
    EXPECT_EQ(info.server_ip_type, c.ip_type);
    // Zeros after addr_len are part of the expectation: a 4-byte address must leave the other 12
    // bytes of server_ip clear.
    uint8_t ip[16] = {};
    std::memcpy(ip, wire + 3, static_cast<size_t>(c.addr_len));
    EXPECT_EQ(std::memcmp(info.server_ip, ip, 16), 0);
    EXPECT_EQ(std::memcmp(info.url, wire + c.url_off, 128), 0);
}

INSTANTIATE_TEST_SUITE_P(IpTypes, ExtractUpgradeInfo,
                         ::testing::Values(BlockCase{1, 4, 7}, BlockCase{2, 16, 19}, BlockCase{3, 0, 3},
                                           BlockCase{0, 0, 3}));

TEST(ExtractUpgradeInfoRules, QueryStoresTheTypeOnlyAndOtherTypesNothing)
{
    uint8_t wire[160];
    // The filler is nonzero, so anything copied beyond the type byte would break the comparison
    // with an otherwise empty record.
    std::memset(wire, 0x5A, sizeof(wire));
    wire[0] = 2;
    vell_upgrade_info info{};
    ASSERT_EQ(extract_upgrade_info(&info, wire), 0);
    vell_upgrade_info expect{};
    expect.sub_service_type = 2;
    EXPECT_EQ(std::memcmp(&info, &expect, sizeof(info)), 0);

    // A refused type returns -2 and leaves the target untouched, including the type itself.
    for (uint8_t type : {0, 3, 0xFF}) {
        wire[0] = type;
        vell_upgrade_info none{}, cleared{};
        EXPECT_EQ(extract_upgrade_info(&none, wire), -2);
        EXPECT_EQ(std::memcmp(&none, &cleared, sizeof(none)), 0);
    }
    EXPECT_EQ(extract_upgrade_info(nullptr, wire), -1);
    EXPECT_EQ(extract_upgrade_info(&info, nullptr), -1);
}

// Fills in the mode and both names and leaves the server address zero. snprintf cuts a name that
// is too long and terminates it.
tftp_info record(int16_t op, const char *local, const char *remote)
{
    tftp_info r{};
    r.operation = op;
    r.mode = g_tftpMode_bin;
    std::snprintf(r.local_file, sizeof(r.local_file), "%s", local);
    std::snprintf(r.remote_file, sizeof(r.remote_file), "%s", remote);
    return r;
}

TEST(TftpCommand, ArgumentListsOfBothTransfers)
{
    // The expected paths are the plain device paths, so no root may be set in the environment.
    unsetenv("VELLD_ROOT");
    auto get = record(TFTP_OP_GET, "/tmp/tmp_vmlinux.bix", "fw/image.bin");
    EXPECT_EQ(tftp_command_args(get, "192.168.1.10"),
              (std::vector<std::string>{"-g", "-l", "/tmp/tmp_vmlinux.bix", "-r", "fw/image.bin", "-b", "500", "-t",
                                        "6", "192.168.1.10"}));
    // The remote name stays one argument with its space and semicolon. The upload list puts the
    // host before the block size option, while the download list puts it last.
    auto put = record(TFTP_OP_PUT, "/tmp/en_cfg", "a b;rm -rf x");
    EXPECT_EQ(tftp_command_args(put, "198.18.0.2"),
              (std::vector<std::string>{"-p", "-l", "/tmp/en_cfg", "-r", "a b;rm -rf x", "198.18.0.2", "-b", "500"}));

    // Device paths resolve under the device root; a 127-character remote
    // name reaches the client whole, and a full field is cut at 127.
    setenv("VELLD_ROOT", "/srv/dev1", 1);
    // Fills the field to its last byte and leaves no terminator, so the reader has to stop by the
    // size of the field.
    std::memset(get.remote_file, 'r', sizeof(get.remote_file));
    const auto args = tftp_command_args(get, "198.18.0.2");
    // args holds its own strings by now, so the variable can go before the checks. Indexes 2 and 4
    // are the values after -l and -r.
    unsetenv("VELLD_ROOT");
    EXPECT_EQ(args[2], "/srv/dev1/tmp/tmp_vmlinux.bix");
    EXPECT_EQ(args[4], std::string(127, 'r'));
}

TEST(TftpCommand, ServerAddressText)
{
    tftp_info r{};
    // A zeroed record has no address family, and the answer is an empty text rather than an error.
    EXPECT_EQ(tftp_server_text(r), "") << "no address";
    auto *sin = reinterpret_cast<sockaddr_in *>(&r.server);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, "198.18.0.2", &sin->sin_addr);
    EXPECT_EQ(tftp_server_text(r), "198.18.0.2");
    for (const char *text : {"2001:db8::45", "::ffff:198.18.0.2"}) {
        // Cleared first so that no bytes of the previous address remain. The second text is an
        // IPv4-mapped address and has to keep its IPv6 form.
        r = tftp_info{};
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&r.server);
        sin6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &sin6->sin6_addr);
        EXPECT_EQ(tftp_server_text(r), text);
    }
}

TEST(TftpCli, RefusedRecordsFailAtOnceAndReleaseTheLock)
{
    struct Case {
        tftp_info rec;
        const char *message;
    } cases[] = {
        {record(3, "/tmp/x", "x"), "TFTP op is not supported"},
        {record(0, "/tmp/x", "x"), "TFTP op is not supported"},
        {record(TFTP_OP_GET, "/tmp/x", ""), "TFTP remote file is not set"},
        {record(TFTP_OP_PUT, "/tmp/x", "x"), "TFTP mode is not supported"},
    };
    // record() fills in a mode, so the null has to be set afterwards. The rest of this record is
    // complete, which leaves the mode as the reason for the refusal.
    cases[3].rec.mode = nullptr;
    for (auto &c : cases) {
        // The caller takes the lock and tftp_cli gives it back on refusal. If one case kept it,
        // this assertion would stop the test at the next.
        ASSERT_EQ(vell_upgrade_set_flag(1), 0);
        EXPECT_EQ(tftp_cli(&c.rec), -2) << c.message;
        EXPECT_EQ(tftp_get_status(&c.rec), TFTP_STATUS_FAILED);
        EXPECT_STREQ(c.rec.message, c.message);
        EXPECT_EQ(vell_upgrade_get_flag(), 0) << "the next start can take the lock";
    }
    EXPECT_EQ(tftp_cli(nullptr), -1);
}

TEST(UpgradeLock, TakeAndReleaseOnlyFromTheOtherState)
{
    // The lock is shared by the whole process, so this test needs the earlier ones to have
    // released it. set_flag returns 0 when the state changes and 1 when it refuses: the same state
    // again, or a value other than 0 and 1.
    ASSERT_EQ(vell_upgrade_get_flag(), 0);
    EXPECT_EQ(vell_upgrade_set_flag(0), 1);
    EXPECT_EQ(vell_upgrade_set_flag(1), 0);
    EXPECT_EQ(vell_upgrade_set_flag(1), 1);
    EXPECT_EQ(vell_upgrade_set_flag(2), 1);
    EXPECT_EQ(vell_upgrade_get_flag(), 1);
    EXPECT_EQ(vell_upgrade_set_flag(0), 0);
    EXPECT_EQ(vell_upgrade_get_flag(), 0);
}

// ---------------------------------------------------------------------------
// Scrambled configuration copy

TEST(CfgScrambler, RoundTripOfEveryPrintableByteAndALongLine)
{
    DeviceRoot root;
    // Tab and the 95 characters from 0x20 to 0x7E go on one line, so each of them passes through
    // the scrambler.
    std::string printable = "\t";
    for (int c = 0x20; c <= 0x7E; c++)
        printable.push_back(static_cast<char>(c));
    std::string long_line;
    for (int i = 0; i < 5000; i++)
        long_line.push_back(static_cast<char>('a' + i % 26));
    // Puts the word after 5000 letters, so it has to be found far into the line, and the start of
    // the line must not have been scrambled by then.
    long_line += " username-in-the-middle ";
    std::string plain_long(3000, 'x');
    // Gives six lines: 0 the header, 1 the printable bytes, 2 empty, 3 the 3000 x, 4 the long line
    // with the word, 5 the account. The checks below use these numbers.
    const std::string config = "! header\n" + printable + "\n\n" + plain_long + "\n" + long_line +
                               "\nusername admin secret abc=\n";
    root.write("mnt/startup-config", config);

    vell_platform_init_local_paths();
    char path[128];
    int len = sizeof(path);
    // Asking for the path is what makes the copy: the getter writes the scrambled file and then
    // returns its name.
    ASSERT_EQ(vell_platform_get_field(nullptr, VELL_FIELD_CFG_BACKUP_LOCAL_PATH, path, &len), 0);
    EXPECT_STREQ(path, "/tmp/en_cfg");
    for (size_t i = std::strlen(path); i < sizeof(path); i++)
        ASSERT_EQ(path[i], 0);

    const std::string copy = root.read("tmp/en_cfg");
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < copy.size();) {
        const size_t nl = copy.find('\n', pos);
        // Has to be fatal: npos + 1 is 0, so going on would start again at the front and never
        // end.
        ASSERT_NE(nl, std::string::npos) << "every line ends with a newline";
        lines.push_back(copy.substr(pos, nl - pos));
        pos = nl + 1;
    }
    ASSERT_EQ(lines.size(), 6u) << "no line is split";
    // These are the lines with text but without the word "username". Their bytes all have the top
    // bit set, so none can be taken for a newline that would split a line.
    for (size_t i : {0u, 1u, 3u}) {
        for (char c : lines[i])
            EXPECT_GE(static_cast<uint8_t>(c), 0x80) << "line " << i;
        EXPECT_EQ(lines[i].find('\r'), std::string::npos);
        EXPECT_EQ(lines[i].find('\0'), std::string::npos);
    }
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[4], long_line) << "a line with the word travels as it is";
    EXPECT_EQ(lines[5], "username admin secret abc=");

    // The negated scrambler value undoes the copy. Comparing the whole file also proves that the
    // lines left in plain text were not altered on the way back.
    ASSERT_EQ(vell_platform_scramble_cfg("/tmp/en_cfg", "/tmp/startup-config", -VELL_CFG_SCRAMBLER, "t"), 0);
    EXPECT_EQ(root.read("tmp/startup-config"), config);
}

// Both copies hold the account's digest and the communities: created 0600,
// and one left readable by all is tightened when it is written again.
TEST(CfgScrambler, CopiesAreForTheOwnerOnly)
{
    DeviceRoot root;
    root.write("mnt/startup-config", "! header\nusername admin secret abc=\nsnmp community x\n");
    vell_platform_init_local_paths();
    char path[128];
    int len = sizeof(path);
    ASSERT_EQ(vell_platform_get_field(nullptr, VELL_FIELD_CFG_BACKUP_LOCAL_PATH, path, &len), 0);
    EXPECT_EQ(mode_of(root, "tmp/en_cfg"), 0600);
    ASSERT_EQ(vell_platform_scramble_cfg("/tmp/en_cfg", "/tmp/startup-config", -VELL_CFG_SCRAMBLER, "t"), 0);
    EXPECT_EQ(mode_of(root, "tmp/startup-config"), 0600);

    for (const char *rel : {"tmp/en_cfg", "tmp/startup-config"})
        std::filesystem::permissions(root.dir() / rel, std::filesystem::perms(0644));
    // With an empty umask the system removes no permission bits, so 0600 can only come from the
    // code that writes the files.
    const mode_t old_mask = umask(0);
    // len is both input and output, so the room has to be stated again before a second call.
    len = sizeof(path);
    // Results are kept and asserted after the umask is restored; a fatal assertion in between
    // would leave the whole process with the empty mask.
    const int backup = vell_platform_get_field(nullptr, VELL_FIELD_CFG_BACKUP_LOCAL_PATH, path, &len);
    const int restore = vell_platform_scramble_cfg("/tmp/en_cfg", "/tmp/startup-config", -VELL_CFG_SCRAMBLER, "t");
    umask(old_mask);
    ASSERT_EQ(backup, 0);
    ASSERT_EQ(restore, 0);
    EXPECT_EQ(mode_of(root, "tmp/en_cfg"), 0600);
    EXPECT_EQ(mode_of(root, "tmp/startup-config"), 0600);
}

TEST(CfgScrambler, BackupPathNeedsRoomAndASource)
{
    DeviceRoot root;
    vell_platform_init_local_paths();
    char path[128];
    // One byte short of the 128 needed: the call answers -2, reports 128 in len and stops before
    // it makes the copy.
    int len = 127;
    EXPECT_EQ(vell_platform_get_field(nullptr, VELL_FIELD_CFG_BACKUP_LOCAL_PATH, path, &len), -2);
    EXPECT_EQ(len, 128);
    EXPECT_FALSE(std::filesystem::exists(root.dir() / "tmp/en_cfg"));

    // No startup configuration to copy.
    len = 128;
    EXPECT_NE(vell_platform_get_field(nullptr, VELL_FIELD_CFG_BACKUP_LOCAL_PATH, path, &len), 0);
    EXPECT_FALSE(std::filesystem::exists(root.dir() / "tmp/en_cfg"));

    // These two fields just name a path. Neither file exists under this root, and the calls still
    // succeed.
    struct Case {
        int field;
        const char *path;
    } cases[] = {{VELL_FIELD_FW_LOCAL_PATH, "/tmp/tmp_vmlinux.bix"}, {VELL_FIELD_CFG_RESTORE_LOCAL_PATH, "/tmp/en_cfg_rst"}};
    for (const auto &c : cases) {
        // The nonzero filler makes the check of byte 127 mean something: the zero there must have
        // been written by the getter.
        std::memset(path, 0x55, sizeof(path));
        len = 128;
        ASSERT_EQ(vell_platform_get_field(nullptr, c.field, path, &len), 0);
        EXPECT_STREQ(path, c.path);
        EXPECT_EQ(path[127], 0);
        len = 127;
        EXPECT_EQ(vell_platform_get_field(nullptr, c.field, path, &len), -2);
    }
}

// ---------------------------------------------------------------------------
// Emulated firmware

TEST(FwUpgrade, ImageWrite)
{
    DeviceRoot root;
    root.write("etc/velld/device.conf", "image_check = 0\n");
    root.write("tmp/tmp_vmlinux.bix", "");
    EXPECT_NE(sal_sys_fwImage_write("/tmp/tmp_vmlinux.bix", 0), 0) << "an empty image";
    EXPECT_NE(sal_sys_fwImage_write("/tmp/none.bix", 0), 0);
    root.write("tmp/tmp_vmlinux.bix", "IMAGE");
    // The source image is good here, so the forced failure is the one cause, and nothing may
    // appear in flash.
    DeviceRoot::fail("sal_sys_fwImage_write");
    EXPECT_NE(sal_sys_fwImage_write("/tmp/tmp_vmlinux.bix", 0), 0);
    EXPECT_FALSE(std::filesystem::exists(root.dir() / "mnt/flash/image.bix"));
    DeviceRoot::fail("");
    EXPECT_EQ(sal_sys_fwImage_write("/tmp/tmp_vmlinux.bix", 0), 0);
    EXPECT_EQ(root.read("mnt/flash/image.bix"), "IMAGE");
    // The journal holds one line for the one write that worked. The empty image, the missing file
    // and the forced failure left nothing; 5 is the length of IMAGE.
    EXPECT_EQ(root.read("var/log/firmware.log"), "sal_sys_fwImage_write /tmp/tmp_vmlinux.bix 5 bytes\n");
}

TEST(FwUpgrade, ConfigHeaderCheckAndInstall)
{
    DeviceRoot root;
    const std::string good = std::string(FW_CONFIG_HEADER) + "\nhostname Restored\n";
    root.write("tmp/startup-config", good);
    // This check answers the other way round from the calls beside it: nonzero means a valid
    // header, and 0 means invalid. A check that is made to fail therefore looks like an invalid
    // file.
    EXPECT_NE(cmd_configValidFileHdrCheck_ret("/tmp/startup-config"), 0);
    DeviceRoot::fail("cmd_configValidFileHdrCheck_ret");
    EXPECT_EQ(cmd_configValidFileHdrCheck_ret("/tmp/startup-config"), 0);
    DeviceRoot::fail("cmd_conf_startupConfig_copy");
    // A failed copy must not leave a startup configuration behind.
    EXPECT_NE(cmd_conf_startupConfig_copy("/tmp/startup-config"), 0);
    EXPECT_FALSE(std::filesystem::exists(root.dir() / "mnt/startup-config"));
    DeviceRoot::fail("");
    EXPECT_EQ(cmd_conf_startupConfig_copy("/tmp/startup-config"), 0);
    EXPECT_EQ(root.read("mnt/startup-config"), good);
    EXPECT_EQ(mode_of(root, "mnt/startup-config"), 0600) << "the installed configuration holds the account";
    // A check leaves its line, a check made to fail none.
    EXPECT_EQ(root.read("var/log/firmware.log"), "cmd_configValidFileHdrCheck_ret /tmp/startup-config valid\n"
                                                 "cmd_conf_startupConfig_copy /tmp/startup-config\n");

    // The third text goes on with another word on its first line and is refused, so a matching
    // beginning is not enough.
    for (const char *bad : {"hostname x\n", "", "! velld emulated switch startup configuration extra\n"}) {
        // Emptied for each text, so the comparison below sees the line of this one check alone.
        root.write("var/log/firmware.log", "");
        root.write("tmp/other", bad);
        EXPECT_EQ(cmd_configValidFileHdrCheck_ret("/tmp/other"), 0) << bad;
        EXPECT_EQ(root.read("var/log/firmware.log"), "cmd_configValidFileHdrCheck_ret /tmp/other invalid\n") << bad;
    }
    root.write("var/log/firmware.log", "");
    EXPECT_EQ(cmd_configValidFileHdrCheck_ret("/tmp/none"), 0);
    EXPECT_EQ(root.read("var/log/firmware.log"), "cmd_configValidFileHdrCheck_ret /tmp/none invalid\n");
}

// The size bounds of downloads come from the profile, in bytes; a missing,
// malformed or zero value gives the flash size and 1 MiB.
TEST(FwUpgrade, TransferSizeBoundsFromTheProfile)
{
    // 16ull << 20 is 16777216 and 1ull << 20 is 1048576. 68719476736 is 2 to the power 36, so the
    // limit has to be kept in more than 32 bits. A sign, a suffix, no digits or a number too large
    // gives the default, and the two limits fall back separately.
    struct Case {
        const char *profile;
        unsigned long long image, config;
    } cases[] = {
        {"", 16ull << 20, 1ull << 20},
        {"image_limit = 20000\nconfig_limit = 5000\n", 20000, 5000},
        {"image_limit = 68719476736\n", 68719476736ull, 1ull << 20},
        {"image_limit = 0\nconfig_limit = -5\n", 16ull << 20, 1ull << 20},
        {"image_limit = 12k\nconfig_limit = \n", 16ull << 20, 1ull << 20},
        {"image_limit = 99999999999999999999999\nconfig_limit = +7\n", 16ull << 20, 1ull << 20},
    };
    for (const auto &c : cases) {
        // A new root per case, gone at the end of the pass, so no profile is carried into the next
        // one.
        DeviceRoot root;
        root.write("etc/velld/device.conf", c.profile);
        unsigned long long image = 0, config = 0;
        ASSERT_EQ(sal_sys_fwImage_maxSize_get(&image), 0) << c.profile;
        ASSERT_EQ(cmd_conf_file_maxSize_get(&config), 0) << c.profile;
        EXPECT_EQ(image, c.image) << c.profile;
        EXPECT_EQ(config, c.config) << c.profile;
    }
    DeviceRoot root;
    unsigned long long bytes = 0;
    EXPECT_NE(sal_sys_fwImage_maxSize_get(nullptr), 0);
    // A list with commas makes both calls fail at the same time.
    DeviceRoot::fail("sal_sys_fwImage_maxSize_get,cmd_conf_file_maxSize_get");
    EXPECT_NE(sal_sys_fwImage_maxSize_get(&bytes), 0);
    EXPECT_NE(cmd_conf_file_maxSize_get(&bytes), 0);
}

TEST(FwUpgrade, FreshDeviceWritesItsStartupConfiguration)
{
    DeviceRoot root;
    // The profile has to be in place before the first firmware call, whose start-up puts this name
    // into the generated configuration.
    root.write("etc/velld/device.conf", "system_name = Fresh\n");
    char name[64] = {};
    // The name itself is not checked; the call is here because it makes the firmware start and
    // write its configuration file.
    ASSERT_EQ(sal_sys_systemName_get(name), 0);
    const std::string config = root.read("mnt/startup-config");
    // rfind with position 0 looks at the start only, so a result of 0 means that the file begins
    // with the header line.
    EXPECT_EQ(config.rfind(std::string(FW_CONFIG_HEADER) + "\n", 0), 0u);
    EXPECT_NE(config.find("hostname Fresh\n"), std::string::npos);
    EXPECT_EQ(mode_of(root, "mnt/startup-config"), 0600) << "it holds the account's digest";
}

// A save replaces a configuration readable by all with one for the owner
// only, whatever the umask.
TEST(FwUpgrade, SaveTightensTheStartupConfiguration)
{
    DeviceRoot root;
    char name[64] = {};
    // Makes the firmware create its configuration, so that there is a file whose permissions can
    // be widened on the next line.
    ASSERT_EQ(sal_sys_systemName_get(name), 0);
    std::filesystem::permissions(root.dir() / "mnt/startup-config", std::filesystem::perms(0644));
    const mode_t old_mask = umask(0);
    // The result waits until the umask is back, since a fatal assertion would leave the test
    // before the mask was restored.
    const int rc = cmd_conf_startupConfig_save();
    umask(old_mask);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mode_of(root, "mnt/startup-config"), 0600);
}

} // namespace
