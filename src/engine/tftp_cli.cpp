// Firmware and configuration transfers: the transfer record, the threads
// that run the platform's TFTP client, the installation of what was fetched,
// and the upgrade, backup and restore operations.
#include "tftp_cli.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "fw_services.h"
#include "util.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_platform_path.h"
#include "vell_root.h"

tftp_info g_tftpInfo;
const char *g_tftpMode_bin = "octet";
const char *g_tftpMode_ascii = "netascii";
unsigned char g_tftpRun = 1;
int g_tftpDebug = 0;
int g_upgradeFlag = 0;
pthread_mutex_t g_upgradeMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr const char *TFTP_PROGRAM = "/usr/bin/tftp";
constexpr const char *TFTP_FAILED = "tftp transmit failed";
constexpr const char *CFG_RESTORE_PREFIX = "/tmp/en_cfg_rst";
constexpr const char *FW_IMAGE_PREFIX = "/tmp/tmp_vmlinux.bix";
constexpr const char *CFG_UNSCRAMBLED = "/tmp/startup-config";
constexpr const char *FW_TOO_LARGE = "Firmware image is too large";
constexpr const char *CFG_TOO_LARGE = "Configuration file is too large";
// What a download may write when the firmware cannot say: the flash of the
// smallest board, and a configuration many times the size of a full one.
constexpr unsigned long long FW_IMAGE_MAX = 16ull << 20;
constexpr unsigned long long CFG_FILE_MAX = 1ull << 20;
// How long a restart waits for a transfer to end (an image being written
// to flash is left to finish).
constexpr int RESTART_WAIT_MS = 60000;

// Process id of the running client, 0 when none.
pid_t g_tftpPid;
// Set when the restart after a completed download did not take place (the
// firmware refused it): the device stays up, and the next start request
// starts its transfer instead of waiting for a restart that will not come.
// Only the processing thread uses it.
bool g_tftpRestartRefused;
// Set while a restart ends the transfers: no client starts.
unsigned char g_tftpHold;

void tftp_set_message(tftp_info *info, const char *text)
{
    std::memset(info->message, 0, sizeof(info->message));
    std::snprintf(info->message, sizeof(info->message), "%s", text);
}

void tftp_fail(tftp_info *info, const char *text)
{
    tftp_set_message(info, text);
    tftp_set_status(info, TFTP_STATUS_FAILED);
}

bool tftp_running()
{
    return __atomic_load_n(&g_tftpRun, __ATOMIC_SEQ_CST) != 0 && __atomic_load_n(&g_tftpHold, __ATOMIC_SEQ_CST) == 0;
}

bool tftp_is_image(const char *local_file)
{
    return std::strncmp(local_file, FW_IMAGE_PREFIX, std::strlen(FW_IMAGE_PREFIX)) == 0;
}

// The most a download to the record's local file may write, in bytes.
unsigned long long tftp_size_limit(const tftp_info &info)
{
    unsigned long long limit = 0;
    if (tftp_is_image(info.local_file)) {
        if (sal_sys_fwImage_maxSize_get(&limit) != 0 || limit == 0)
            limit = FW_IMAGE_MAX;
    } else if (cmd_conf_file_maxSize_get(&limit) != 0 || limit == 0) {
        limit = CFG_FILE_MAX;
    }
    return limit;
}

// How a run of the client ended.
enum tftp_run_result { TFTP_RUN_OK, TFTP_RUN_FAILED, TFTP_RUN_OVER_LIMIT };

// Runs the client with the argument list, without a shell, and waits for
// it. bound, when not 0, is the size in bytes that no file the client
// writes may reach: a write that would pass it ends the client (SIGXFSZ,
// without a core).
tftp_run_result tftp_run_command(const std::vector<std::string> &args, unsigned long long bound)
{
    const std::string program = vell_root_path(TFTP_PROGRAM);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(TFTP_PROGRAM));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    long max_fd = sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536)
        max_fd = 65536;
    if (!tftp_running())
        return TFTP_RUN_FAILED;

    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return TFTP_RUN_FAILED;
    if (pid == 0) {
        // The daemon's threads block the termination signals; the client
        // takes them as usual.
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGTERM, SIGINT, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ})
            signal(sig, SIG_DFL);
        // What the client downloads may be a configuration, with the
        // account's digest and the communities: for the daemon's user only.
        umask(077);
        if (bound != 0) {
            const rlimit no_core = {0, 0};
            // A bound the type cannot hold (32-bit boards) is no bound.
            const rlim_t most = bound < static_cast<unsigned long long>(RLIM_INFINITY) ? static_cast<rlim_t>(bound)
                                                                                        : RLIM_INFINITY;
            const rlimit size = {most, most};
            if (setrlimit(RLIMIT_CORE, &no_core) != 0 || setrlimit(RLIMIT_FSIZE, &size) != 0)
                _exit(126);
        }
        int fd = open("/dev/null", O_RDONLY);
        if (fd >= 0 && fd != 0) {
            dup2(fd, 0);
            close(fd);
        }
        bool closed = false;
#ifdef SYS_close_range
        closed = syscall(SYS_close_range, 3U, ~0U, 0U) == 0;
#endif
        for (long f = 3; !closed && f < max_fd; f++)
            close(static_cast<int>(f));
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    __atomic_store_n(&g_tftpPid, pid, __ATOMIC_SEQ_CST);
    // A stop that came before the pid was published ends the client here.
    if (!tftp_running())
        kill(pid, SIGKILL);
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    __atomic_store_n(&g_tftpPid, 0, __ATOMIC_SEQ_CST);
    if (got != pid)
        return TFTP_RUN_FAILED;
    if (bound != 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        return TFTP_RUN_OVER_LIMIT;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? TFTP_RUN_OK : TFTP_RUN_FAILED;
}

std::string tftp_joined(const std::vector<std::string> &args)
{
    std::string line = TFTP_PROGRAM;
    for (const auto &a : args)
        line += " " + a;
    return line;
}

// Unscrambles a received configuration and installs it.
void tftp_install_config(tftp_info *info)
{
    std::printf("~~~~~~$~~%s, %d, tftp_cli ok decrypt---------\n", "sys_tftp_get", __LINE__);
    if (vell_platform_scramble_cfg(info->local_file, CFG_UNSCRAMBLED, -VELL_CFG_SCRAMBLER, "sys_tftp_get") != 0) {
        tftp_fail(info, "Configuration decrypt failed");
        return;
    }
    std::printf("~~~~~~$~~%s, %d, Decrypt OK~~~~~~~~~~~~~~\n\n", "sys_tftp_get", __LINE__);
    if (cmd_configValidFileHdrCheck_ret(CFG_UNSCRAMBLED) == 0) {
        tftp_fail(info, "Configuration header check failed");
        return;
    }
    if (cmd_conf_startupConfig_copy(CFG_UNSCRAMBLED) != 0) {
        tftp_fail(info, "Configuration install failed");
        return;
    }
    tftp_set_status(info, TFTP_STATUS_DONE);
}

// Why the flash write refused an image, by its result.
const char *tftp_image_refusal(int rc)
{
    switch (rc) {
    case SAL_FWIMAGE_NO_HEADER:
        return "Firmware image has no valid header";
    case SAL_FWIMAGE_TRUNCATED:
        return "Firmware image is truncated";
    case SAL_FWIMAGE_OVERSIZED:
        return "Firmware image is longer than its header says";
    case SAL_FWIMAGE_WRONG_MODEL:
        return "Firmware image is for another model";
    case SAL_FWIMAGE_BAD_CRC:
        return "Firmware image checksum mismatch";
    default:
        return "Firmware image write failed";
    }
}

// Writes a received image to flash; the image itself is removed either way
// (on a board /tmp is RAM).
void tftp_install_image(tftp_info *info)
{
    const int rc = sal_sys_fwImage_write(FW_IMAGE_PREFIX, 0);
    intr_forbid_flag = 0;
    std::remove(vell_root_path(FW_IMAGE_PREFIX).c_str());
    if (rc != 0) {
        tftp_fail(info, tftp_image_refusal(rc));
        return;
    }
    tftp_set_status(info, TFTP_STATUS_DONE);
    std::printf("~~~~~~$~~%s, %d, Image_write OK~~~~~~~~~~~~~~\n\n", "sys_tftp_get", __LINE__);
}

// Installs a downloaded file, chosen by its local path. Ends with status
// done or failed.
void tftp_install(tftp_info *info)
{
    if (std::strncmp(info->local_file, CFG_RESTORE_PREFIX, std::strlen(CFG_RESTORE_PREFIX)) == 0)
        tftp_install_config(info);
    else if (tftp_is_image(info->local_file))
        tftp_install_image(info);
    else
        tftp_fail(info, "Local file is not supported");
}

// Removes the copies a transfer made: what was downloaded, the scrambled
// copy a backup sends, and a restore's unscrambled file. They hold the
// configuration's secrets, or an image already written; run when the
// transfer ends, whichever way, while it still holds the lock.
void tftp_remove_copies(const tftp_info *info)
{
    const std::string local(info->local_file, strnlen(info->local_file, 127));
    if (info->operation == TFTP_OP_GET || local == VELL_CFG_SCRAMBLED_PATH)
        std::remove(vell_root_path(local.c_str()).c_str());
    if (std::strncmp(info->local_file, CFG_RESTORE_PREFIX, std::strlen(CFG_RESTORE_PREFIX)) == 0)
        std::remove(vell_root_path(CFG_UNSCRAMBLED).c_str());
}

void *tftp_get_entry(void *arg)
{
    return sys_tftp_get(static_cast<tftp_info *>(arg));
}

void *tftp_put_entry(void *arg)
{
    return sys_tftp_put(static_cast<tftp_info *>(arg));
}

} // namespace

uint16_t tftp_get_status(const tftp_info *info)
{
    return __atomic_load_n(&info->status, __ATOMIC_ACQUIRE);
}

void tftp_set_status(tftp_info *info, uint16_t status)
{
    __atomic_store_n(&info->status, status, __ATOMIC_RELEASE);
}

std::string tftp_server_text(const tftp_info &info)
{
    char text[64] = {};
    if (info.server.ss_family == AF_INET) {
        auto *sin = reinterpret_cast<const sockaddr_in *>(&info.server);
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)))
            return "";
    } else if (info.server.ss_family == AF_INET6) {
        auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(&info.server);
        if (!inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof(text)))
            return "";
    } else {
        return "";
    }
    return text;
}

std::vector<std::string> tftp_command_args(const tftp_info &info, const std::string &server)
{
    const std::string local = vell_root_path(std::string(info.local_file, strnlen(info.local_file, 127)).c_str());
    const std::string remote(info.remote_file, strnlen(info.remote_file, 127));
    if (info.operation == TFTP_OP_GET)
        return {"-g", "-l", local, "-r", remote, "-b", "500", "-t", "6", server};
    return {"-p", "-l", local, "-r", remote, server, "-b", "500"};
}

int tftp_cli(tftp_info *info)
{
    if (!info)
        return -1;
    const char *refusal = nullptr;
    if (info->operation != TFTP_OP_GET && info->operation != TFTP_OP_PUT)
        refusal = "TFTP op is not supported";
    else if (!info->mode)
        refusal = "TFTP mode is not supported";
    else if (info->remote_file[0] == '\0')
        refusal = "TFTP remote file is not set";
    if (refusal) {
        tftp_fail(info, refusal);
        vell_upgrade_set_flag(0);
        return -2;
    }
    // Running from now on: a status query that comes before the thread's
    // first step must not read the cleared record as "no transfer".
    tftp_set_status(info, TFTP_STATUS_RUNNING);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool get = info->operation == TFTP_OP_GET;
    const int rc = pthread_create(&thread, &attr, get ? tftp_get_entry : tftp_put_entry, info);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        tftp_fail(info, get ? "Fail to create get thread" : "Fail to create put thread");
        vell_upgrade_set_flag(0);
        return -3;
    }
    return 0;
}

namespace {

// Runs the client for the transfer the record describes; nullptr when it
// succeeded, else why it failed. A download starts from no local file (a
// stale one must never be installed), may write no more than the limit of
// its kind (whoever answers chooses the size), and a failed one leaves none
// (what the client left behind is part of a file at best).
const char *tftp_transfer(tftp_info *info, bool download)
{
    const std::string server = tftp_server_text(*info);
    if (server.empty())
        return TFTP_FAILED;
    tftp_set_status(info, TFTP_STATUS_RUNNING);
    const auto args = tftp_command_args(*info, server);
    if (g_tftpDebug)
        std::printf("TFTP_CMD: %s\n", tftp_joined(args).c_str());
    if (!download)
        return tftp_run_command(args, 0) == TFTP_RUN_OK ? nullptr : TFTP_FAILED;
    const unsigned long long limit = tftp_size_limit(*info);
    const char *too_large = tftp_is_image(info->local_file) ? FW_TOO_LARGE : CFG_TOO_LARGE;
    std::remove(args[2].c_str());
    tftp_run_result run = TFTP_RUN_FAILED;
    // The client may write one byte past the limit, so that a file over it
    // shows, whatever the client makes of the refused write (it may ignore
    // it, or lift its bound).
    if (vell_root_make_parents(args[2]) == 0)
        run = tftp_run_command(args, limit < ~0ull ? limit + 1 : limit);
    struct stat st {};
    if (stat(args[2].c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) > limit)
        run = TFTP_RUN_OVER_LIMIT;
    if (run != TFTP_RUN_OK)
        std::remove(args[2].c_str());
    if (run == TFTP_RUN_OVER_LIMIT)
        VELL_DBG(VELL_DBG_GENERAL, "%s (limit %llu bytes)\n", too_large, limit);
    return run == TFTP_RUN_OK ? nullptr : run == TFTP_RUN_OVER_LIMIT ? too_large : TFTP_FAILED;
}

} // namespace

tftp_info *sys_tftp_get(tftp_info *info)
{
    if (const char *failure = tftp_transfer(info, true)) {
        tftp_fail(info, failure);
    } else {
        if (g_tftpDebug)
            std::printf(">>>>> Tftp get done <<<<<\n");
        tftp_set_status(info, TFTP_STATUS_INSTALLING);
        tftp_install(info);
    }
    tftp_remove_copies(info);
    if (g_tftpDebug)
        std::printf("Sys tftp get thread stops\n");
    std::fflush(stdout);
    vell_upgrade_set_flag(0);
    return info;
}

tftp_info *sys_tftp_put(tftp_info *info)
{
    if (const char *failure = tftp_transfer(info, false))
        tftp_fail(info, failure);
    else
        tftp_set_status(info, TFTP_STATUS_DONE);
    tftp_remove_copies(info);
    if (g_tftpDebug)
        std::printf("Sys tftp put thread stops\n");
    std::fflush(stdout);
    vell_upgrade_set_flag(0);
    return info;
}

unsigned char *tftp_terminate()
{
    __atomic_store_n(&g_tftpRun, 0, __ATOMIC_SEQ_CST);
    const pid_t pid = __atomic_load_n(&g_tftpPid, __ATOMIC_SEQ_CST);
    if (pid > 0)
        kill(pid, SIGKILL);
    return &g_tftpRun;
}

int tftp_restart_begin()
{
    __atomic_store_n(&g_tftpHold, 1, __ATOMIC_SEQ_CST);
    // A client that starts after this look sees the hold and ends itself.
    const pid_t pid = __atomic_load_n(&g_tftpPid, __ATOMIC_SEQ_CST);
    if (pid > 0)
        kill(pid, SIGKILL);
    // The thread reaps the client, removes its part and releases the lock.
    for (int waited = 0; vell_upgrade_get_flag() != 0; waited += 10) {
        if (waited >= RESTART_WAIT_MS) {
            VELL_ERR(VELL_DBG_GENERAL, "transfer still running at restart\n");
            return -1;
        }
        const timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
    return 0;
}

void tftp_restart_end()
{
    __atomic_store_n(&g_tftpHold, 0, __ATOMIC_SEQ_CST);
}

int vell_upgrade_get_flag()
{
    pthread_mutex_lock(&g_upgradeMutex);
    int flag = g_upgradeFlag;
    pthread_mutex_unlock(&g_upgradeMutex);
    return flag;
}

int vell_upgrade_set_flag(int flag)
{
    int rc = 1;
    pthread_mutex_lock(&g_upgradeMutex);
    if (flag == 1 && g_upgradeFlag == 0) {
        g_upgradeFlag = 1;
        rc = 0;
    } else if (flag == 0 && g_upgradeFlag == 1) {
        g_upgradeFlag = 0;
        rc = 0;
    }
    pthread_mutex_unlock(&g_upgradeMutex);
    return rc;
}

int extract_upgrade_info(vell_upgrade_info *info, const uint8_t *wire)
{
    if (!info || !wire)
        return -1;
    const uint8_t type = wire[0];
    if (type != 1 && type != 2)
        return -2;
    info->sub_service_type = type;
    if (type == 1) {
        info->server_type = wire[1];
        info->server_ip_type = wire[2];
        const int addr_len = info->server_ip_type == 1 ? 4 : info->server_ip_type == 2 ? 16 : 0;
        std::memcpy(info->server_ip, wire + 3, static_cast<size_t>(addr_len));
        std::memcpy(info->url, wire + vell_upgrade_url_offset(info->server_ip_type), sizeof(info->url));
    }
    if (vell_dbg_on(VELL_DBG_DISPATCH))
        print_upgrade_info(info);
    return 0;
}

// ---------------------------------------------------------------------------
// Upgrade, backup and restore operations

namespace {

constexpr int UPGRADE_REPLY_LEN = 130;
constexpr int UPGRADE_BLOCK_OFF = VELL_CRED_LEN;
// The longest wire block: ip type 2, 16 address bytes, 128-byte URL.
constexpr int UPGRADE_BLOCK_MAX = 3 + 16 + 128;

struct upgrade_op {
    int16_t operation;
    int local_field;
    const char *restart_text; // restart diagnostic; nullptr: the operation installs nothing
};

constexpr upgrade_op kUpgradeFw = {TFTP_OP_GET, VELL_FIELD_FW_LOCAL_PATH, "Reboot Now......\n"};
constexpr upgrade_op kCfgBackup = {TFTP_OP_PUT, VELL_FIELD_CFG_BACKUP_LOCAL_PATH, nullptr};
constexpr upgrade_op kCfgRestore = {TFTP_OP_GET, VELL_FIELD_CFG_RESTORE_LOCAL_PATH, "reboot now~~~~~~~~~~~~~~\n"};

// The record of a start request; false when the local file is unavailable.
bool upgrade_record(vell_if *intf, const upgrade_op &op, const vell_upgrade_info &up, tftp_info *rec)
{
    std::memset(rec, 0, sizeof(*rec));
    rec->operation = op.operation;
    rec->mode = g_tftpMode_bin;
    std::memcpy(rec->remote_file, up.url, strnlen(up.url, sizeof(rec->remote_file) - 1));
    if (up.server_ip_type == 1) {
        auto *sin = reinterpret_cast<sockaddr_in *>(&rec->server);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(69);
        std::memcpy(&sin->sin_addr, up.server_ip, 4);
    } else if (up.server_ip_type == 2) {
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&rec->server);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(69);
        std::memcpy(&sin6->sin6_addr, up.server_ip, 16);
    }
    char local[128] = {};
    int room = sizeof(local);
    if (vell_platform_get_field(intf, op.local_field, local, &room) != 0 || local[0] == '\0')
        return false;
    std::memcpy(rec->local_file, local, strnlen(local, sizeof(local) - 1));
    return true;
}

// A start request (sub service type 1). The reply's byte 1 and text, and
// its ret, tell the outcome.
void upgrade_start(vell_if *intf, const vell_header &hdr, const vell_body &body, const upgrade_op &op,
                   bool restart_pending, vell_reply &reply)
{
    reply.put8(0, 1);
    const int required = hdr.family == 4 ? 263 : 275;
    const char *refusal = nullptr;
    if (body.length() != required || !body.has(0, required)) {
        refusal = "Req body len is not correct";
    } else if (restart_pending || vell_upgrade_get_flag() != 0) {
        // A transfer is running, or the last one has not ended in its
        // restart yet: answered as started, nothing more is started.
    } else if (vell_upgrade_set_flag(1) != 0) {
        refusal = "Tftp is running already";
    } else {
        // Decoded from a copy the size of the longest block, so that no
        // ip type reads past the received body.
        uint8_t wire[UPGRADE_BLOCK_MAX] = {};
        body.copy(UPGRADE_BLOCK_OFF, wire, sizeof(wire));
        vell_upgrade_info up{};
        extract_upgrade_info(&up, wire);
        tftp_info rec;
        if (!upgrade_record(intf, op, up, &rec)) {
            vell_upgrade_set_flag(0);
            refusal = "Local file is not available";
        } else {
            std::memset(&g_tftpInfo, 0, sizeof(g_tftpInfo));
            g_tftpInfo = rec;
            g_tftpRestartRefused = false;
            if (tftp_cli(&g_tftpInfo) != 0) {
                // No thread runs to remove the backup's copy.
                tftp_remove_copies(&g_tftpInfo);
                refusal = g_tftpInfo.message;
            }
        }
    }
    if (refusal) {
        reply.set_ret(1);
        reply.put8(1, 1);
        reply.put_bytes(2, refusal, static_cast<int>(strnlen(refusal, 128)));
    }
}

int
vell_proto_upgrade(vell_if *intf, vell_header *hdr, vell_msg *msg, const upgrade_op &op)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply reply(intf, *hdr, UPGRADE_REPLY_LEN);
    if (!reply.ok()) {
        VELL_DBG(VELL_DBG_GENERAL, "Fail to allocate output message\n");
        return -3;
    }
    const vell_body body = vell_body::of(*hdr, *msg);
    // A completed download (image written or configuration installed)
    // restarts the device once its next request has been answered.
    // One reading of the status serves the answer and the restart, so that a
    // device that answers "done" always restarts.
    const uint16_t status = tftp_get_status(&g_tftpInfo);
    bool restart_pending = g_tftpInfo.operation == TFTP_OP_GET && status == TFTP_STATUS_DONE;
    int rc = 0;
    bool authenticated = false;
    int off = 0;
    if (body.empty()) {
        reply.set_ret(1);
        rc = -4;
    } else if (vell_proto_check_request(intf, *hdr, body, true, &off) != 0) {
        reply.set_ret(2);
        rc = -2;
    } else {
        authenticated = true;
        const uint8_t type = body.u8(UPGRADE_BLOCK_OFF).value_or(0);
        if (type == 1) {
            // After a refused restart the device stays up: a start starts
            // its transfer, and restarts nothing.
            if (g_tftpRestartRefused)
                restart_pending = false;
            upgrade_start(intf, *hdr, body, op, restart_pending, reply);
            rc = reply.header().ret == 0 ? 0 : -5;
        } else if (type == 2) {
            vell_upgrade_info up{};
            const uint8_t wire[1] = {type};
            extract_upgrade_info(&up, wire);
            reply.put8(0, 2);
            reply.put8(1, static_cast<uint8_t>(status - 1));
            if (status == TFTP_STATUS_FAILED) {
                reply.set_ret(1);
                reply.put_bytes(2, g_tftpInfo.message, static_cast<int>(strnlen(g_tftpInfo.message, 128)));
            }
        }
    }
    reply.send(*msg);

    if (authenticated && restart_pending) {
        const bool image = tftp_is_image(g_tftpInfo.local_file);
        const char *text = op.restart_text ? op.restart_text : image ? kUpgradeFw.restart_text : kCfgRestore.restart_text;
        VELL_DBG(VELL_DBG_GENERAL, "%s", text);
        std::fflush(stdout);
        tftp_restart_begin();
        sal_sys_reboot();
        tftp_restart_end(); // the device did not go down
        g_tftpRestartRefused = true;
    }
    return rc;
}

} // namespace

int
vell_proto_upgrade_fw(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return vell_proto_upgrade(intf, hdr, msg, kUpgradeFw);
}

int
vell_proto_upgrade_cfg_backup(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return vell_proto_upgrade(intf, hdr, msg, kCfgBackup);
}

int
vell_proto_upgrade_cfg_restore(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    return vell_proto_upgrade(intf, hdr, msg, kCfgRestore);
}
