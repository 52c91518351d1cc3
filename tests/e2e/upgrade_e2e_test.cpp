// Firmware upgrade, configuration backup and restore against a real daemon
// and a real TFTP server (tftpd-hpa's in.tftpd) in the client namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testlan.h"
#include "testlan_tftpd.h"
#include "vell_client.h"

namespace vc = vell_client;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t OP_FW = 0x0100;
constexpr uint16_t OP_BACKUP = 0x0101;
constexpr uint16_t OP_RESTORE = 0x0102;
constexpr uint8_t kServer[4] = {198, 18, 0, 2};

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

// The backup's scrambling, written independently: lines without "username"
// have every byte raised by 0x80.
std::string scrambled(const std::string &config)
{
    std::string out;
    std::istringstream in(config);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("username") == std::string::npos)
            for (char &c : line)
                c = static_cast<char>(static_cast<uint8_t>(c) + 0x80);
        out += line + "\n";
    }
    return out;
}

// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> out;
    for (const auto &e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == pid)
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// The permission bits of a file, or -1 when there is none.
int mode_of(const fs::path &p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A file of n bytes that is not all one byte.
void write_sized(const fs::path &p, size_t n)
{
    std::string data(n, '\0');
    for (size_t i = 0; i < n; i++)
        data[i] = static_cast<char>(i * 7 + i / 4096);
    std::ofstream(p, std::ios::binary) << data;
}

// The transfer tests send arbitrary bytes as images: the image check is off
// unless the profile turns it on again (a later key wins).
TestLanOptions upgrade_options(std::vector<std::string> env = {}, const std::string &profile = "")
{
    TestLanOptions o;
    o.device_conf = "system_name = Lab-Sw\nuser = admin\npassword = Adm1n-pw\nimage_check = 0\n" + profile;
    o.env = std::move(env);
    return o;
}

class UpgradeE2E : public ::testing::Test {
protected:
    std::unique_ptr<TestLan> lan;
    fs::path served;
    pid_t server_pid = -1;
    uint16_t seq = 0;

    void SetUp() override { boot({}); }

    // flash, when not empty, is the flashed image the device starts with.
    void boot(std::vector<std::string> env, const std::string &profile = "", const std::string &flash = "")
    {
        stop_server();
        lan.reset();
        TestLanOptions o = upgrade_options(std::move(env), profile);
        o.start = flash.empty();
        lan = std::make_unique<TestLan>(o);
        if (!flash.empty()) {
            lan->write_file("mnt/flash/image.bix", flash);
            lan->start_daemon();
        }
        ASSERT_TRUE(lan->wait_output("Recv thread runs\n")) << lan->output();
        served = lan->root() / "tftp-server";
        fs::create_directories(served);
        start_server();
    }

    void TearDown() override
    {
        stop_server();
        lan.reset();
    }

    // Puts a shell script in place of the device's TFTP client; the script
    // runs with $local set to the local file the daemon named.
    void use_client_script(const std::string &body)
    {
        const fs::path client = lan->root() / "usr/bin/tftp";
        fs::remove(client);
        std::ofstream(client) << "#!/bin/sh\n"
                                 "while [ $# -gt 0 ]; do [ \"$1\" = -l ] && local=$2; shift; done\n"
                              << body;
        fs::permissions(client, fs::perms::owner_all);
    }

    void start_server()
    {
        ASSERT_FALSE(tftpd_path().empty()) << "in.tftpd could not be unpacked";
        server_pid = start_tftpd(lan->client_ns(), TestLan::kClientIp, served.string(),
                                 (lan->root() / "tftpd.out").string());
        ASSERT_GT(server_pid, 0) << "in.tftpd did not start: " << slurp(lan->root() / "tftpd.out");
    }

    void stop_server()
    {
        stop_tftpd(server_pid);
        server_pid = -1;
    }

    std::optional<vc::message> ask(uint16_t opcode, const std::vector<uint8_t> &body)
    {
        NetnsGuard in(lan->client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.seq = ++seq;
        h.opcode = opcode;
        return vc::request(ep, TestLan::kDeviceIp, h, body);
    }

    static std::vector<uint8_t> start_body(const std::string &url, const std::string &password = "Adm1n-pw")
    {
        std::vector<uint8_t> b = vc::credentials("admin", password);
        b.insert(b.end(), {1, 1, 1});
        b.insert(b.end(), kServer, kServer + 4);
        std::vector<uint8_t> field(128, 0);
        std::memcpy(field.data(), url.data(), std::min<size_t>(url.size(), 128));
        b.insert(b.end(), field.begin(), field.end());
        return b;
    }

    static std::vector<uint8_t> query_body(const std::string &password = "Adm1n-pw", uint8_t type = 2)
    {
        std::vector<uint8_t> b = vc::credentials("admin", password);
        b.push_back(type);
        return b;
    }

    // Starts a transfer and expects it taken: 01 00, ret 0.
    void start(uint16_t opcode, const std::string &url)
    {
        auto m = ask(opcode, start_body(url));
        ASSERT_TRUE(m) << lan->output();
        EXPECT_EQ(m->raw.size(), 152u);
        EXPECT_EQ(m->hdr.ret, 0);
        std::vector<uint8_t> expect(130, 0);
        expect[0] = 1;
        EXPECT_EQ(m->body, expect);
    }

    // Polls with status queries until the transfer leaves running and
    // installing, for at most polls queries; the status bytes seen,
    // collapsed, and the last reply.
    std::vector<uint8_t> follow(uint16_t opcode, vc::message *last, int polls = 200)
    {
        std::vector<uint8_t> seen;
        for (int i = 0; i < polls; i++) {
            auto m = ask(opcode, query_body());
            if (!m)
                break;
            *last = *m;
            if (seen.empty() || seen.back() != m->body[1])
                seen.push_back(m->body[1]);
            if (m->body[1] != 2 && m->body[1] != 3)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return seen;
    }

    int restarts() const { return static_cast<int>(count_of(lan->output(), "Recv thread runs\n")) - 1; }
    bool journal_has(const std::string &call) const
    {
        return lan->read_file("var/log/firmware.log").find(call) != std::string::npos;
    }
};

TEST_F(UpgradeE2E, FirmwareUpgradeWritesTheImageAndRestartsAfterTheNextAnswer)
{
    std::string image;
    for (int i = 0; i < 1777; i++) // several 500-byte blocks and a short last one
        image.push_back(static_cast<char>(i * 7 + 3));
    // A name with a space and a semicolon reaches the server as one name.
    std::ofstream(served / "fw image;x.bin", std::ios::binary) << image;

    start(OP_FW, "fw image;x.bin");
    vc::message last;
    auto seen = follow(OP_FW, &last);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 0) << lan->output();
    // Running, then installing, then done: in this order where seen.
    std::vector<uint8_t> order = {2, 3, 0};
    auto at = order.begin();
    for (uint8_t s : seen) {
        at = std::find(at, order.end(), s);
        ASSERT_NE(at, order.end()) << "status " << int(s) << " out of order";
    }
    EXPECT_EQ(last.hdr.ret, 0);
    EXPECT_EQ(vc::text(last.body, 2, 128), "");
    EXPECT_EQ(slurp(lan->root() / "mnt/flash/image.bix"), image);
    EXPECT_TRUE(journal_has("sal_sys_fwImage_write /tmp/tmp_vmlinux.bix 1777 bytes"));
    EXPECT_FALSE(fs::exists(lan->root() / "tmp/tmp_vmlinux.bix")) << "the downloaded image stayed";

    // The answer of "done" was followed by a restart: the same process runs
    // the daemon anew and answers.
    ASSERT_TRUE(lan->wait_output("Reboot Now......\n")) << lan->output();
    for (int i = 0; i < 100 && restarts() < 1; i++)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(restarts(), 1) << lan->output();
    EXPECT_TRUE(journal_has("sal_sys_reboot"));
    EXPECT_TRUE(lan->daemon_running());
    auto m = ask(OP_FW, query_body());
    ASSERT_TRUE(m) << lan->output();
    EXPECT_EQ(m->body[1], 0xFF) << "a restarted device has no transfer";
    EXPECT_EQ(restarts(), 1);
}

TEST_F(UpgradeE2E, WrongPasswordNeverRestarts)
{
    std::ofstream(served / "fw.bin") << "image";
    start(OP_FW, "fw.bin");
    // Wait for the image write, with wrong-password queries only.
    for (int i = 0; i < 200 && !journal_has("sal_sys_fwImage_write"); i++)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(journal_has("sal_sys_fwImage_write")) << lan->output();
    // Printed once the status is "done".
    ASSERT_TRUE(lan->wait_output("Image_write OK~~~~~~~~~~~~~~\n")) << lan->output();
    for (auto op : {OP_FW, OP_RESTORE}) {
        auto m = ask(op, query_body("wrong"));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->hdr.ret, 2);
        EXPECT_EQ(m->body, std::vector<uint8_t>(130, 0));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(restarts(), 0);
    EXPECT_FALSE(journal_has("sal_sys_reboot"));
    // The next request with the right password, here a backup start, is
    // answered as started, starts nothing, and the device restarts.
    start(OP_BACKUP, "not-uploaded.cfg");
    ASSERT_TRUE(lan->wait_output("Reboot Now......\n")) << lan->output();
    for (int i = 0; i < 100 && restarts() < 1; i++)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(restarts(), 1);
    EXPECT_TRUE(journal_has("sal_sys_reboot"));
    EXPECT_FALSE(fs::exists(served / "not-uploaded.cfg"));
}

TEST_F(UpgradeE2E, BackupThenRestoreBringsTheSettingsBack)
{
    const std::string config = lan->read_file("mnt/startup-config");
    ASSERT_NE(config.find("hostname Lab-Sw\n"), std::string::npos) << "a fresh device writes its configuration";
    EXPECT_EQ(mode_of(lan->root() / "mnt/startup-config"), 0600) << "it holds the account's digest";

    start(OP_BACKUP, "saved.cfg");
    vc::message last;
    auto seen = follow(OP_BACKUP, &last);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 0) << lan->output();
    EXPECT_EQ(last.hdr.ret, 0);
    // The server writes behind its acknowledgements: wait for the whole file.
    std::string backup;
    for (int i = 0; i < 100 && (backup = slurp(served / "saved.cfg")) != scrambled(config); i++)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(backup, scrambled(config));
    EXPECT_FALSE(fs::exists(lan->root() / "tmp/en_cfg")) << "the copy sent stayed";
    EXPECT_NE(backup.find("\nusername admin secret "), std::string::npos);
    EXPECT_EQ(count_of(backup, "username"), 1u);
    // A completed backup restarts nothing, whichever operation asks next.
    for (auto op : {OP_FW, OP_RESTORE, OP_BACKUP}) {
        auto m = ask(op, query_body());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->body[1], 0);
    }

    // Rename the device, then restore the backup.
    std::vector<uint8_t> name = vc::credentials("admin", "Adm1n-pw");
    name.push_back(0);
    std::vector<uint8_t> field(64, 0);
    std::memcpy(field.data(), "Renamed", 7);
    name.insert(name.end(), field.begin(), field.end());
    auto m = ask(0xE3, name);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->hdr.ret, 0);
    ASSERT_NE(lan->read_file("mnt/startup-config").find("hostname Renamed\n"), std::string::npos);
    EXPECT_EQ(restarts(), 0);

    // A configuration saved by an older device, readable by all: the
    // restore installs one for the daemon's user only.
    fs::permissions(lan->root() / "mnt/startup-config", fs::perms(0644));
    start(OP_RESTORE, "saved.cfg");
    seen = follow(OP_RESTORE, &last);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 0) << lan->output();
    EXPECT_TRUE(journal_has("\ncmd_configValidFileHdrCheck_ret /tmp/startup-config valid\n"
                            "cmd_conf_startupConfig_copy /tmp/startup-config\n"))
        << lan->read_file("var/log/firmware.log");
    EXPECT_EQ(mode_of(lan->root() / "mnt/startup-config"), 0600);
    for (const char *copy : {"tmp/en_cfg_rst", "tmp/startup-config"})
        EXPECT_FALSE(fs::exists(lan->root() / copy)) << copy;
    ASSERT_TRUE(lan->wait_output("reboot now~~~~~~~~~~~~~~\n")) << lan->output();
    for (int i = 0; i < 100 && restarts() < 1; i++)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(restarts(), 1) << lan->output();
    EXPECT_EQ(lan->read_file("mnt/startup-config"), config);
    auto d = ask(0xA1, {});
    ASSERT_TRUE(d) << lan->output();
    EXPECT_EQ(vc::text(d->body, 204, 64), "Lab-Sw");
}

TEST_F(UpgradeE2E, MissingRemoteFileFailsAndLeavesNoLocalFile)
{
    lan->write_file("tmp/tmp_vmlinux.bix", "stale image");
    start(OP_FW, "nope.bin");
    vc::message last;
    auto seen = follow(OP_FW, &last);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 1) << lan->output();
    EXPECT_EQ(last.hdr.ret, 1);
    EXPECT_EQ(last.body[0], 2);
    EXPECT_EQ(vc::text(last.body, 2, 128), "tftp transmit failed");
    EXPECT_FALSE(fs::exists(lan->root() / "tmp/tmp_vmlinux.bix"));
    EXPECT_FALSE(journal_has("sal_sys_fwImage_write"));
    EXPECT_EQ(restarts(), 0);
}

TEST_F(UpgradeE2E, RefusedAndIdleRequests)
{
    auto m = ask(OP_FW, query_body());
    ASSERT_TRUE(m) << lan->output();
    EXPECT_EQ(m->raw.size(), 152u);
    EXPECT_EQ(m->hdr.ret, 0);
    std::vector<uint8_t> idle(130, 0);
    idle[0] = 2;
    idle[1] = 0xFF;
    EXPECT_EQ(m->body, idle) << "no transfer since start-up";

    struct Case {
        size_t length;
        uint16_t ret;
    } cases[] = {{275, 1}, {262, 1}, {264, 1}, {129, 1}};
    for (const auto &c : cases) {
        auto body = start_body("fw.bin");
        body.resize(c.length, 0);
        m = ask(OP_FW, body);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->hdr.ret, c.ret) << c.length;
        std::vector<uint8_t> refused(130, 0);
        refused[0] = 1;
        refused[1] = 1;
        std::memcpy(refused.data() + 2, "Req body len is not correct", 27);
        EXPECT_EQ(m->body, refused) << c.length;
    }
    m = ask(OP_FW, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr.ret, 1);
    EXPECT_EQ(m->body, std::vector<uint8_t>(130, 0));
    m = ask(OP_BACKUP, start_body("x", "wrong"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr.ret, 2);
    EXPECT_EQ(m->body, std::vector<uint8_t>(130, 0));
}

// Failed installation steps are reported, step by step, and restart nothing.
TEST_F(UpgradeE2E, FailedInstallationIsReported)
{
    struct Case {
        const char *fail;
        uint16_t opcode;
        const char *file;
        const char *message;
        const char *check; // the journal line of the header check, "" for none
    } cases[] = {
        {"sal_sys_fwImage_write", OP_FW, "fw.bin", "Firmware image write failed", ""},
        {"cmd_conf_startupConfig_copy", OP_RESTORE, "saved.cfg", "Configuration install failed",
         "cmd_configValidFileHdrCheck_ret /tmp/startup-config valid\n"},
        {"cmd_configValidFileHdrCheck_ret", OP_RESTORE, "saved.cfg", "Configuration header check failed", ""},
        {"", OP_RESTORE, "foreign.cfg", "Configuration header check failed",
         "cmd_configValidFileHdrCheck_ret /tmp/startup-config invalid\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fail) + " " + c.file);
        boot({std::string("VELLD_FW_FAIL=") + c.fail});
        if (HasFatalFailure())
            return;
        std::ofstream(served / "fw.bin") << "image";
        std::ofstream(served / "saved.cfg") << scrambled(lan->read_file("mnt/startup-config"));
        std::ofstream(served / "foreign.cfg") << scrambled("! another firmware\nhostname Foreign\n");
        const std::string before = lan->read_file("mnt/startup-config");
        start(c.opcode, c.file);
        vc::message last;
        auto seen = follow(c.opcode, &last);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 1) << c.fail;
        EXPECT_EQ(last.hdr.ret, 1);
        EXPECT_EQ(vc::text(last.body, 2, 128), c.message);
        auto m = ask(c.opcode, query_body());
        ASSERT_TRUE(m);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(restarts(), 0) << c.fail;
        EXPECT_FALSE(journal_has("sal_sys_reboot"));
        EXPECT_FALSE(fs::exists(lan->root() / "mnt/flash/image.bix"));
        EXPECT_EQ(lan->read_file("mnt/startup-config"), before);
        // The header check leaves its line (not when it was made to fail);
        // no copy of the transfer is left.
        const std::string journal = lan->read_file("var/log/firmware.log");
        EXPECT_EQ(count_of(journal, "cmd_configValidFileHdrCheck_ret"), *c.check ? 1u : 0u) << journal;
        EXPECT_NE(journal.find(c.check), std::string::npos) << journal;
        for (const char *copy : {"tmp/tmp_vmlinux.bix", "tmp/en_cfg_rst", "tmp/startup-config"})
            EXPECT_FALSE(fs::exists(lan->root() / copy)) << copy;
    }
}

// Remote names that look like options are remote names: the backup of
// "-t" lands in the server's file "-t", the image "-t" is downloaded.
TEST_F(UpgradeE2E, RemoteFileNamesThatLookLikeOptions)
{
    const std::string image = "image named like an option";
    struct Case {
        uint16_t opcode;
        const char *url;
    } cases[] = {{OP_BACKUP, "-t"}, {OP_FW, "-t"}, {OP_FW, "-b"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.opcode == OP_FW ? "upgrade from " : "backup to ") + c.url);
        boot({});
        if (HasFatalFailure())
            return;
        const std::string config = lan->read_file("mnt/startup-config");
        if (c.opcode == OP_FW)
            std::ofstream(served / c.url, std::ios::binary) << image;
        start(c.opcode, c.url);
        vc::message last;
        auto seen = follow(c.opcode, &last);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 0) << vc::text(last.body, 2, 128) << "\n" << lan->output();
        if (c.opcode == OP_FW) {
            EXPECT_EQ(slurp(lan->root() / "mnt/flash/image.bix"), image);
        } else {
            std::string backup;
            for (int i = 0; i < 100 && (backup = slurp(served / c.url)) != scrambled(config); i++)
                std::this_thread::sleep_for(20ms);
            EXPECT_EQ(backup, scrambled(config));
        }
    }
}

// Every copy a transfer makes is for the daemon's user only and goes when
// the transfer ends, here with a client that fails after the file was
// there: it records the mode it finds (or gives the file it creates).
TEST_F(UpgradeE2E, TransferCopiesArePrivateAndGoneAfterAFailedTransfer)
{
    const fs::path seen_mode = lan->root() / "client-mode";
    use_client_script("[ -e \"$local\" ] || printf 'part of a file' > \"$local\"\n"
                      "stat -c %a \"$local\" > '" +
                      seen_mode.string() + "'\nexit 1\n");
    struct Case {
        uint16_t opcode;
        const char *local;
    } cases[] = {{OP_BACKUP, "tmp/en_cfg"}, {OP_RESTORE, "tmp/en_cfg_rst"}, {OP_FW, "tmp/tmp_vmlinux.bix"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.local);
        fs::remove(seen_mode);
        start(c.opcode, "x.cfg");
        vc::message last;
        auto seen = follow(c.opcode, &last);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 1) << lan->output();
        EXPECT_EQ(vc::text(last.body, 2, 128), "tftp transmit failed");
        EXPECT_EQ(slurp(seen_mode), "600\n");
        for (const char *copy : {"tmp/en_cfg", "tmp/en_cfg_rst", "tmp/startup-config", "tmp/tmp_vmlinux.bix"})
            EXPECT_FALSE(fs::exists(lan->root() / copy)) << copy;
    }
    EXPECT_EQ(restarts(), 0);
}

// A restart the firmware refuses after a completed upgrade: the status
// already answered stays "done", the device runs on and keeps answering.
TEST_F(UpgradeE2E, RefusedRestartAfterAnUpgradeLeavesTheDeviceAnswering)
{
    boot({"VELLD_FW_FAIL=sal_sys_reboot"});
    if (HasFatalFailure())
        return;
    std::ofstream(served / "fw.bin") << "image";
    start(OP_FW, "fw.bin");
    vc::message last;
    auto seen = follow(OP_FW, &last);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 0) << lan->output();
    ASSERT_TRUE(lan->wait_output("Reboot Now......\n")) << lan->output();
    auto m = ask(OP_FW, query_body());
    ASSERT_TRUE(m) << lan->output();
    EXPECT_EQ(m->hdr.ret, 0);
    EXPECT_EQ(m->body[1], 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(restarts(), 0) << lan->output();
    EXPECT_FALSE(journal_has("sal_sys_reboot"));
    EXPECT_TRUE(lan->daemon_running());
}

// A device whose restart after an upgrade did not take place (the firmware
// refused it; a MIPS build under an emulator that could not re-execute it)
// stays up: later transfers start and report their own outcome, not the
// completed upgrade's "done".
TEST_F(UpgradeE2E, TransfersAfterARefusedRestartReportTheirOwnOutcome)
{
    const struct {
        const char *what;
        uint16_t opcode;
        const char *file;
        uint8_t status; // status byte of the last query
        const char *message;
    } cases[] = {
        {"missing remote file", OP_FW, "nope.bin", 1, "tftp transmit failed"},
        {"backup to a missing directory", OP_BACKUP, "no/such/dir/saved.cfg", 1, "tftp transmit failed"},
        {"empty image", OP_FW, "empty.bin", 1, "Firmware image write failed"},
        {"backup", OP_BACKUP, "saved.cfg", 0, ""},
    };
    boot({"VELLD_FW_FAIL=sal_sys_reboot"});
    if (HasFatalFailure())
        return;
    std::ofstream(served / "fw.bin") << "image";
    std::ofstream(served / "empty.bin");
    start(OP_FW, "fw.bin");
    vc::message last;
    auto seen = follow(OP_FW, &last);
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back(), 0) << lan->output();
    ASSERT_TRUE(lan->wait_output("Reboot Now......\n")) << lan->output();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.opcode, c.file);
        seen = follow(c.opcode, &last);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), c.status) << lan->output();
        EXPECT_EQ(last.hdr.ret, c.status == 0 ? 0 : 1);
        EXPECT_EQ(vc::text(last.body, 2, 128), c.message);
    }
    EXPECT_TRUE(fs::exists(served / "saved.cfg"));
    EXPECT_EQ(count_of(lan->output(), "Reboot Now......\n"), 1u) << "only the upgrade asks for a restart";
    EXPECT_EQ(restarts(), 0);
    EXPECT_TRUE(lan->daemon_running());
}

// The IPv6 form of the request names the server by an IPv4-mapped address:
// 275 bytes, ip type 2; the same download reaches the IPv4 server.
TEST_F(UpgradeE2E, Ipv6FormWithAMappedServerAddress)
{
    std::ofstream(served / "fw6.bin") << "image over a mapped address";
    std::vector<uint8_t> body = vc::credentials("admin", "Adm1n-pw");
    body.insert(body.end(), {1, 1, 2});
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 198, 18, 0, 2};
    body.insert(body.end(), mapped, mapped + 16);
    std::vector<uint8_t> url(128, 0);
    std::memcpy(url.data(), "fw6.bin", 7);
    body.insert(body.end(), url.begin(), url.end());
    ASSERT_EQ(body.size(), 275u);

    auto ask6 = [&](const std::vector<uint8_t> &b) {
        NetnsGuard in(lan->client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.ident = vc::kIdentRequest6;
        h.seq = ++seq;
        h.opcode = OP_FW;
        return vc::request(ep, TestLan::kDeviceIp, h, b);
    };
    auto m = ask6(body);
    ASSERT_TRUE(m) << lan->output();
    EXPECT_EQ(m->raw.size(), 164u);
    EXPECT_EQ(m->hdr.ret, 0);
    EXPECT_EQ(m->body[0], 1);
    EXPECT_EQ(m->body[1], 0);

    // The IPv4 length in the IPv6 form is refused.
    auto short_body = body;
    short_body.resize(263);
    m = ask6(short_body);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hdr.ret, 1);
    EXPECT_EQ(vc::text(m->body, 2, 128), "Req body len is not correct");

    for (int i = 0; i < 200 && !journal_has("sal_sys_fwImage_write"); i++)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(slurp(lan->root() / "mnt/flash/image.bix"), "image over a mapped address") << lan->output();
}

// The server goes away in the middle of an image, killed (its port closes)
// or frozen (as a host that left the network: no answer at all): the
// download fails, the part received is removed, nothing is written to flash
// and nothing restarts.
TEST_F(UpgradeE2E, ServerVanishingMidTransferInstallsNothing)
{
    {
        // Big enough that the download is still running when it is cut.
        std::ofstream big(served / "big.bin", std::ios::binary);
        std::string block(1 << 20, '\x5A');
        for (int i = 0; i < 16; i++)
            big << block;
    }
    for (int sig : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(sig == SIGKILL ? "killed" : "frozen");
        if (server_pid < 0)
            start_server();
        const std::string before = lan->read_file("mnt/startup-config");
        const fs::path part = lan->root() / "tmp/tmp_vmlinux.bix";
        start(OP_FW, "big.bin");
        std::error_code ec;
        bool midway = false;
        for (int i = 0; i < 10000 && !midway; i++) {
            midway = fs::file_size(part, ec) >= 256 * 1024 && !ec;
            if (!midway)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(midway) << "the download never got going: " << lan->output();
        // in.tftpd serves each transfer from a child of its own.
        struct Reaper { // frozen or not, nothing is left behind on any exit
            std::vector<pid_t> pids;
            ~Reaper()
            {
                for (pid_t p : pids)
                    kill(p, SIGKILL);
            }
        } children{children_of(server_pid)};
        for (pid_t child : children.pids)
            kill(child, sig);
        kill(server_pid, sig);

        // The client gives up at once when the port is gone, otherwise after
        // its retries (about 17 s).
        const auto cut = std::chrono::steady_clock::now();
        vc::message last;
        std::vector<uint8_t> seen;
        for (int i = 0; i < 300; i++) {
            auto m = ask(OP_FW, query_body());
            ASSERT_TRUE(m) << lan->output();
            last = *m;
            if (seen.empty() || seen.back() != m->body[1])
                seen.push_back(m->body[1]);
            if (m->body[1] != 2 && m->body[1] != 3)
                break;
            std::this_thread::sleep_for(100ms);
        }
        std::printf("download failed %.1f s after the server was %s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count(),
                    sig == SIGKILL ? "killed" : "frozen");
        kill(server_pid, SIGKILL);
        stop_server();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 1) << "failed";
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 3), 0) << "installing";
        EXPECT_EQ(last.hdr.ret, 1);
        EXPECT_EQ(last.body[0], 2);
        EXPECT_EQ(vc::text(last.body, 2, 128), "tftp transmit failed");
        EXPECT_FALSE(fs::exists(part)) << "the partial image was left behind";
        EXPECT_FALSE(fs::exists(lan->root() / "mnt/flash/image.bix"));
        EXPECT_FALSE(journal_has("sal_sys_fwImage_write"));
        EXPECT_EQ(restarts(), 0);
        EXPECT_EQ(lan->read_file("mnt/startup-config"), before);
    }
}

// A client that fails after writing part of the file: the daemon removes
// the part itself, whichever client the device has.
TEST_F(UpgradeE2E, PartLeftByAFailedClientIsRemoved)
{
    use_client_script("printf 'half an image' > \"$local\"\nexit 1\n");
    start(OP_FW, "fw.bin");
    vc::message last;
    auto seen = follow(OP_FW, &last);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 1) << lan->output();
    EXPECT_EQ(vc::text(last.body, 2, 128), "tftp transmit failed");
    EXPECT_FALSE(fs::exists(lan->root() / "tmp/tmp_vmlinux.bix"));
    EXPECT_FALSE(journal_has("sal_sys_fwImage_write"));
}

// A transfer to a server that never answers: a second start takes nothing,
// and SIGTERM ends the client and the daemon at once.
TEST_F(UpgradeE2E, SecondStartDuringATransferAndStopDuringIt)
{
    stop_server();
    int silent = -1;
    {
        NetnsGuard in(lan->client_ns());
        silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(69);
        std::memcpy(&a.sin_addr, kServer, 4);
        ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    }
    start(OP_FW, "first.bin");
    auto m = ask(OP_FW, query_body());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body[1], 2) << "running";
    start(OP_RESTORE, "second.cfg");
    m = ask(OP_RESTORE, query_body());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body[1], 2);

    // Every request that reached the silent server names the first file.
    std::this_thread::sleep_for(500ms);
    int requests = 0;
    char buf[600];
    ssize_t n;
    while ((n = recv(silent, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
        requests++;
        ASSERT_GT(n, 2);
        EXPECT_EQ(std::string(buf + 2, strnlen(buf + 2, static_cast<size_t>(n) - 2)), "first.bin");
    }
    close(silent);
    EXPECT_GE(requests, 1);

    // A client left running would hold the stop for its retries (about
    // 13 s); the bound is well below that and well above a loaded stop.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(lan->stop_daemon(std::chrono::seconds(10)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);
}

// The device's client takes each word of the daemon's two argument lists by
// its place and hands busybox a list it cannot misread; anything else runs
// nothing. A stand-in busybox first in PATH records what it receives.
TEST(VelldTftp, TakesOnlyTheDaemonsTwoArgumentLists)
{
    struct Dir {
        fs::path path = fs::temp_directory_path() / ("velld-tftp-args-" + std::to_string(getpid()));
        Dir() { fs::create_directories(path); }
        ~Dir()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } dir;
    const fs::path record = dir.path / "argv";
    {
        std::ofstream fake(dir.path / "busybox");
        fake << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$RECORD\"\n";
    }
    fs::permissions(dir.path / "busybox", fs::perms::owner_all);
    // The wrapper's exit status and the arguments busybox got (empty when
    // it was not run).
    auto run = [&](const std::vector<std::string> &args, std::vector<std::string> *got) {
        fs::remove(record);
        const std::string path_env = "PATH=" + dir.path.string();
        const std::string record_env = "RECORD=" + record.string();
        std::vector<char *> argv = {const_cast<char *>(velld_tftp_binary())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        char *envp[] = {const_cast<char *>(path_env.c_str()), const_cast<char *>(record_env.c_str()), nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execve(argv[0], argv.data(), envp);
            _exit(126);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        got->clear();
        const std::string text = slurp(record);
        for (size_t pos = 0; pos < text.size();) {
            const size_t end = text.find('\0', pos);
            got->push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    using Args = std::vector<std::string>;
    const std::string local = "/srv/dev1/tmp/en_cfg";
    struct Case {
        const char *what;
        Args args;
        Args busybox; // empty: refused with status 2
    } cases[] = {
        {"download", {"-g", "-l", local, "-r", "fw.bin", "-b", "500", "-t", "6", "198.18.0.2"},
         {"tftp", "-g", "-l", local, "-r", "fw.bin", "-b", "500", "--", "198.18.0.2"}},
        {"upload", {"-p", "-l", local, "-r", "saved.cfg", "198.18.0.2", "-b", "500"},
         {"tftp", "-p", "-l", local, "-r", "saved.cfg", "-b", "500", "--", "198.18.0.2"}},
        {"upload of the remote file -t", {"-p", "-l", local, "-r", "-t", "198.18.0.2", "-b", "500"},
         {"tftp", "-p", "-l", local, "-r", "-t", "-b", "500", "--", "198.18.0.2"}},
        {"download of the remote file -t", {"-g", "-l", local, "-r", "-t", "-b", "500", "-t", "6", "198.18.0.2"},
         {"tftp", "-g", "-l", local, "-r", "-t", "-b", "500", "--", "198.18.0.2"}},
        {"remote file --", {"-g", "-l", local, "-r", "--", "-b", "500", "-t", "6", "198.18.0.2"},
         {"tftp", "-g", "-l", local, "-r", "--", "-b", "500", "--", "198.18.0.2"}},
        {"host -x", {"-g", "-l", local, "-r", "fw.bin", "-b", "500", "-t", "6", "-x"},
         {"tftp", "-g", "-l", local, "-r", "fw.bin", "-b", "500", "--", "-x"}},
        {"upload host -t", {"-p", "-l", local, "-r", "-b", "-t", "-b", "500"},
         {"tftp", "-p", "-l", local, "-r", "-b", "-b", "500", "--", "-t"}},
        {"nothing", {}, {}},
        {"no -t", {"-g", "-l", local, "-r", "fw.bin", "-b", "500", "198.18.0.2"}, {}},
        {"-t on an upload", {"-p", "-l", local, "-r", "x", "198.18.0.2", "-b", "500", "-t", "6"}, {}},
        {"a second host", {"-g", "-l", local, "-r", "fw.bin", "-b", "500", "-t", "6", "198.18.0.2", "198.18.0.9"}, {}},
        {"a port", {"-p", "-l", local, "-r", "x", "198.18.0.2", "-b", "500", "6969"}, {}},
        {"options moved", {"-g", "-r", "fw.bin", "-l", local, "-b", "500", "-t", "6", "198.18.0.2"}, {}},
        {"block size not a number", {"-g", "-l", local, "-r", "fw.bin", "-b", "x", "-t", "6", "198.18.0.2"}, {}},
        {"timeout not a number", {"-g", "-l", local, "-r", "fw.bin", "-b", "500", "-t", "-r", "198.18.0.2"}, {}},
        {"empty remote file", {"-p", "-l", local, "-r", "", "198.18.0.2", "-b", "500"}, {}},
        {"empty host", {"-g", "-l", local, "-r", "fw.bin", "-b", "500", "-t", "6", ""}, {}},
        {"another letter", {"-x", "-l", local, "-r", "fw.bin", "-b", "500", "-t", "6", "198.18.0.2"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Args got;
        const int rc = run(c.args, &got);
        EXPECT_EQ(rc, c.busybox.empty() ? 2 : 0);
        EXPECT_EQ(got, c.busybox);
    }
}

// What a download may write is bounded: an image by the profile's
// image_limit (16 MiB, the emulated flash, by default), a configuration by
// config_limit (1 MiB). A file over its limit fails with a message of its
// own and installs nothing; at the limit or under it is installed, and the
// downloaded image is removed once written to flash.
TEST_F(UpgradeE2E, DownloadsAreBoundedBySize)
{
    constexpr size_t MiB = 1 << 20;
    struct Case {
        const char *what;
        const char *profile;
        uint16_t opcode;
        size_t size;
        const char *message; // nullptr: installed
    } cases[] = {
        {"image over the default limit", "", OP_FW, 16 * MiB + 1, "Firmware image is too large"},
        {"image at the default limit", "", OP_FW, 16 * MiB, nullptr},
        {"image over a profile limit", "image_limit = 20000\n", OP_FW, 20001, "Firmware image is too large"},
        {"image at a profile limit", "image_limit = 20000\n", OP_FW, 20000, nullptr},
        {"image under a profile limit", "image_limit = 20000\n", OP_FW, 1777, nullptr},
        {"configuration over the default limit", "", OP_RESTORE, MiB + 1, "Configuration file is too large"},
        {"configuration over a profile limit", "config_limit = 5000\n", OP_RESTORE, 5001,
         "Configuration file is too large"},
        {"configuration at a profile limit", "config_limit = 5000\n", OP_RESTORE, 5000, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        boot({}, c.profile);
        if (HasFatalFailure())
            return;
        const bool image = c.opcode == OP_FW;
        const std::string before = lan->read_file("mnt/startup-config");
        std::string served_config;
        if (image) {
            write_sized(served / "file", c.size);
        } else {
            // A valid configuration, a comment line making up the size.
            ASSERT_LT(before.size() + 2, c.size);
            const std::string plain = before + "!" + std::string(c.size - before.size() - 2, 'p') + "\n";
            served_config = scrambled(plain);
            ASSERT_EQ(served_config.size(), c.size);
            std::ofstream(served / "file", std::ios::binary) << served_config;
        }
        start(c.opcode, "file");
        vc::message last;
        auto seen = follow(c.opcode, &last, 3000); // 16 MiB in 500-byte blocks take a while
        ASSERT_FALSE(seen.empty());
        const fs::path local = lan->root() / (image ? "tmp/tmp_vmlinux.bix" : "tmp/en_cfg_rst");
        if (c.message) {
            EXPECT_EQ(seen.back(), 1) << lan->output();
            EXPECT_EQ(last.hdr.ret, 1);
            EXPECT_EQ(last.body[0], 2);
            EXPECT_EQ(vc::text(last.body, 2, 128), c.message);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 3), 0) << "installing";
            EXPECT_FALSE(fs::exists(local)) << "the part downloaded was left behind";
            EXPECT_FALSE(fs::exists(lan->root() / "tmp/startup-config"));
            EXPECT_FALSE(fs::exists(lan->root() / "mnt/flash/image.bix"));
            EXPECT_FALSE(journal_has("sal_sys_fwImage_write"));
            EXPECT_FALSE(journal_has("cmd_conf_startupConfig_copy"));
            EXPECT_EQ(lan->read_file("mnt/startup-config"), before);
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(restarts(), 0);
        } else {
            EXPECT_EQ(seen.back(), 0) << lan->output();
            EXPECT_EQ(last.hdr.ret, 0);
            if (image) {
                std::error_code ec;
                EXPECT_EQ(fs::file_size(lan->root() / "mnt/flash/image.bix", ec), c.size);
                EXPECT_EQ(slurp(lan->root() / "mnt/flash/image.bix"), slurp(served / "file"));
                EXPECT_TRUE(journal_has("sal_sys_fwImage_write /tmp/tmp_vmlinux.bix " + std::to_string(c.size) +
                                        " bytes"));
                EXPECT_FALSE(fs::exists(local)) << "the downloaded image stays once written";
            } else {
                EXPECT_TRUE(journal_has("cmd_conf_startupConfig_copy"));
            }
            // The answer of "done" restarts the device.
            for (int i = 0; i < 100 && restarts() < 1; i++)
                std::this_thread::sleep_for(50ms);
            EXPECT_EQ(restarts(), 1) << lan->output();
        }
    }
}

// A client of the device's that does not stop at the bound itself (it
// ignores the refused write, or the writer it ran was ended and it reports
// success all the same) is held to the limit: the file over it is refused
// with its message and removed, whatever the client's exit status.
TEST_F(UpgradeE2E, ClientsThatGoPastTheBoundInstallNothing)
{
    struct Case {
        const char *what;
        const char *script;
    } cases[] = {
        {"ignores the refused write", "trap '' XFSZ\nhead -c 30000 /dev/zero > \"$local\"\nexit 0\n"},
        {"its writer ended, reports success", "head -c 30000 /dev/zero > \"$local\"\nexit 0\n"},
        {"ignores the refused write, fails", "trap '' XFSZ\nhead -c 30000 /dev/zero > \"$local\"\nexit 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        boot({}, "image_limit = 20000\n");
        if (HasFatalFailure())
            return;
        use_client_script(c.script);
        start(OP_FW, "fw.bin");
        vc::message last;
        auto seen = follow(OP_FW, &last);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 1) << lan->output();
        EXPECT_EQ(vc::text(last.body, 2, 128), "Firmware image is too large");
        EXPECT_FALSE(fs::exists(lan->root() / "tmp/tmp_vmlinux.bix"));
        EXPECT_FALSE(journal_has("sal_sys_fwImage_write"));
    }
}

// A restart during a download (reboot, reset, factory reset) ends the
// client and reaps it before the daemon comes back, the part downloaded is
// removed, and the restarted daemon runs the next transfer alone.
TEST_F(UpgradeE2E, RestartDuringADownloadEndsTheClient)
{
    struct Case {
        const char *what;
        uint16_t opcode;
    } cases[] = {{"reboot", 0x0103}, {"reset", 0x00AA}, {"factory reset", 0x00AB}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        boot({});
        if (HasFatalFailure())
            return;
        write_sized(served / "big.bin", 16 << 20);
        const fs::path part = lan->root() / "tmp/tmp_vmlinux.bix";
        start(OP_FW, "big.bin");
        std::error_code ec;
        bool midway = false;
        for (int i = 0; i < 10000 && !midway; i++) {
            midway = fs::file_size(part, ec) >= 256 * 1024 && !ec;
            if (!midway)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(midway) << "the download never got going: " << lan->output();
        // The server freezes: the download goes on, slowly, with retries.
        struct Reaper { // nothing frozen is left behind on any exit
            std::vector<pid_t> pids;
            ~Reaper()
            {
                for (pid_t p : pids)
                    kill(p, SIGKILL);
            }
        } frozen{children_of(server_pid)};
        for (pid_t child : frozen.pids)
            kill(child, SIGSTOP);
        kill(server_pid, SIGSTOP);
        const auto clients = children_of(lan->daemon_pid());
        ASSERT_EQ(clients.size(), 1u) << "the client runs";
        auto m = ask(OP_FW, query_body());
        ASSERT_TRUE(m);
        ASSERT_EQ(m->body[1], 2) << "running";

        m = ask(c.opcode, [] {
            std::vector<uint8_t> b = vc::credentials("admin", "Adm1n-pw");
            vc::put_le32(b, 0);
            return b;
        }());
        EXPECT_FALSE(m) << "a restart at once, target mode 0, is not answered";
        for (int i = 0; i < 200 && restarts() < 1; i++)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(restarts(), 1) << lan->output();
        EXPECT_TRUE(lan->daemon_running());
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(clients[0]))) << "the client was not ended and reaped";
        EXPECT_TRUE(children_of(lan->daemon_pid()).empty()) << "a client outlived the restart";
        EXPECT_FALSE(fs::exists(part)) << "the partial image was left behind";
        EXPECT_FALSE(journal_has("sal_sys_fwImage_write"));

        // The restarted daemon answers, has no transfer, and the next one
        // runs alone and installs what it fetched.
        m = ask(OP_FW, query_body());
        ASSERT_TRUE(m) << lan->output();
        EXPECT_EQ(m->body[1], 0xFF);
        kill(server_pid, SIGKILL);
        stop_server();
        start_server();
        if (HasFatalFailure())
            return;
        std::ofstream(served / "fw.bin") << "the next image";
        start(OP_FW, "fw.bin");
        vc::message last;
        auto seen = follow(OP_FW, &last);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 0) << lan->output();
        EXPECT_EQ(slurp(lan->root() / "mnt/flash/image.bix"), "the next image");
    }
}

// ---------------------------------------------------------------------------
// Checked images: made by velld-image, refused by what is wrong with them,
// and the flashed version reported from then on.

#ifndef VELLD_IMAGE_BINARY
#error "VELLD_IMAGE_BINARY must name the velld-image under test"
#endif

// An image made by velld-image in dir; its bytes ("" when the tool failed).
std::string make_image(const fs::path &dir, const std::string &model, const std::string &version,
                       const std::string &payload)
{
    const fs::path in = dir / "payload.bin", out = dir / "made.bix";
    std::ofstream(in, std::ios::binary) << payload;
    fs::remove(out);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(VELLD_IMAGE_BINARY, "velld-image", "--model", model.c_str(), "--version", version.c_str(), "--payload",
              in.c_str(), "-o", out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    const std::string bytes = slurp(out);
    fs::remove(in);
    fs::remove(out);
    return bytes;
}

std::string payload_of(size_t n)
{
    std::string p;
    for (size_t i = 0; i < n; i++)
        p.push_back(static_cast<char>(i * 13 + 5));
    return p;
}

class ImageUpgradeE2E : public UpgradeE2E {
protected:
    // The firmware version discovery reports.
    std::string firmware_seen()
    {
        auto d = ask(0xA1, {});
        return d && d->body.size() >= 192 ? vc::text(d->body, 160, 32) : "<no answer>";
    }

    bool wait_restarts(int n, std::chrono::seconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (restarts() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return restarts() >= n;
    }

    // A restart request at once, target mode 0: no reply.
    void restart_now(uint16_t opcode)
    {
        NetnsGuard in(lan->client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        std::vector<uint8_t> body = vc::credentials("admin", "Adm1n-pw");
        vc::put_le32(body, 0);
        vc::header h;
        h.seq = ++seq;
        h.opcode = opcode;
        EXPECT_TRUE(ep.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(h, body)));
    }
};

TEST_F(ImageUpgradeE2E, AcceptedImageIsTheVersionFromTheRestartOnAndStaysAcrossResets)
{
    boot({}, "firmware = 1.0.0\nimage_check = 1\nboot_seconds = 1\n");
    ASSERT_EQ(firmware_seen(), "1.0.0");
    const std::string image = make_image(served, "VS-2010", "1.1.0", payload_of(1777));
    ASSERT_EQ(image.size(), 80u + 1777u) << "velld-image failed";
    std::ofstream(served / "fw-1.1.0.bix", std::ios::binary) << image;

    start(OP_FW, "fw-1.1.0.bix");
    vc::message last;
    auto seen = follow(OP_FW, &last);
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back(), 0) << vc::text(last.body, 2, 128) << "\n" << lan->output();
    const auto done = std::chrono::steady_clock::now();
    EXPECT_EQ(slurp(lan->root() / "mnt/flash/image.bix"), image);
    EXPECT_TRUE(journal_has("sal_sys_fwImage_write /tmp/tmp_vmlinux.bix 1857 bytes version 1.1.0\n"))
        << lan->read_file("var/log/firmware.log");

    // The restart after "done" boots for the profile's second.
    ASSERT_TRUE(wait_restarts(1)) << lan->output();
    EXPECT_GE(std::chrono::steady_clock::now() - done, 1s);
    EXPECT_EQ(firmware_seen(), "1.1.0");

    // The flashed firmware stays, whatever restores the factory settings.
    const std::pair<uint16_t, const char *> restarts_in_turn[] = {
        {0x0103, "reboot"}, {0x00AA, "reset"}, {0x00AB, "factory reset"}};
    int n = 1;
    for (const auto &[opcode, what] : restarts_in_turn) {
        SCOPED_TRACE(what);
        restart_now(opcode);
        ASSERT_TRUE(wait_restarts(++n)) << lan->output();
        EXPECT_EQ(firmware_seen(), "1.1.0");
    }
    EXPECT_EQ(slurp(lan->root() / "mnt/flash/image.bix"), image);
    EXPECT_NE(lan->read_file("var/log/firmware.log").find("sal_sys_restore_defaults\nsal_sys_reboot boot 1 s\n"),
              std::string::npos);
}

// Each image the flash write refuses fails the transfer with its own
// message, leaves the flashed image and the version as they were, and
// restarts nothing.
TEST_F(ImageUpgradeE2E, RefusedImagesLeaveTheVersionAndTheFlash)
{
    const std::string payload = payload_of(3000);
    const std::string flashed = make_image(lan->root(), "VS-2010", "1.0.0", "the factory's firmware");
    const std::string good = make_image(lan->root(), "VS-2010", "1.1.0", payload);
    const std::string other_model = make_image(lan->root(), "VS-24", "1.1.0", payload);
    ASSERT_FALSE(flashed.empty() || good.empty() || other_model.empty()) << "velld-image failed";
    std::string bad_crc = good;
    bad_crc[80 + 1500] ^= 0x20;
    std::string plain(2000, '\0');
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<char>('a' + i % 26);

    boot({}, "firmware = 0.9.9\nimage_check = 1\n", flashed);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(firmware_seen(), "1.0.0") << "the flashed version, not the profile's";
    struct Case {
        const char *what;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"no header", plain, "Firmware image has no valid header"},
        {"short", good.substr(0, good.size() - 300), "Firmware image is truncated"},
        {"header cut short", good.substr(0, 50), "Firmware image is truncated"},
        {"oversized", good + std::string(10, '\0'), "Firmware image is longer than its header says"},
        {"another model", other_model, "Firmware image is for another model"},
        {"bad checksum", bad_crc, "Firmware image checksum mismatch"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(served / "refused.bix", std::ios::binary) << c.bytes;
        start(OP_FW, "refused.bix");
        vc::message last;
        auto seen = follow(OP_FW, &last);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 1) << lan->output();
        EXPECT_EQ(last.hdr.ret, 1);
        std::vector<uint8_t> expect(130, 0);
        expect[0] = 2;
        expect[1] = 1;
        std::memcpy(expect.data() + 2, c.message, std::strlen(c.message));
        EXPECT_EQ(last.body, expect) << vc::text(last.body, 2, 128);
        // Asked again: still the failure, and no restart follows it.
        auto m = ask(OP_FW, query_body());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->body, expect);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(restarts(), 0);
        EXPECT_EQ(slurp(lan->root() / "mnt/flash/image.bix"), flashed);
        EXPECT_FALSE(fs::exists(lan->root() / "tmp/tmp_vmlinux.bix"));
        EXPECT_EQ(firmware_seen(), "1.0.0");
    }
    const std::string journal = lan->read_file("var/log/firmware.log");
    EXPECT_EQ(count_of(journal, "sal_sys_fwImage_write /tmp/tmp_vmlinux.bix refused: "), std::size(cases)) << journal;
    EXPECT_FALSE(journal_has("sal_sys_reboot"));
}

} // namespace
