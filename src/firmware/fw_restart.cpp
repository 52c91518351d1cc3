// Emulated firmware: restart and restore of the device.
//
// A restart re-executes the running program with its original arguments and
// environment: the process (and its pid) stays, every thread and descriptor
// of the old image goes, and the new image comes up from the startup
// configuration as a switch does after a reboot, once the boot time of the
// profile has passed (fw_boot.cpp). Tests can capture restarts instead
// (fw_restart_capture).
//
// VELLD_EMULATOR, a knob of the test rig and never of a device, names a
// program that runs an executable of the device's processor on another
// (tests/mips/mips-emu: qemu-user, which finds no handler for a MIPS
// executable re-executed from inside it). When it is set, the restart runs
// "VELLD_EMULATOR PROGRAM ARG..." with the program's own path instead. It
// is read from the environment the process was started with, which nothing
// the daemon receives can change.
//
// A reset keeps the IP settings in "/mnt/usr-default"; the next start
// applies them over the startup configuration, saves the result and removes
// the file (fw_apply_kept_settings).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "fw_emul.h"
#include "fw_net.h"
#include "fw_services.h"
#include "fw_snmpd.h"
#include "vell_root.h"

namespace {

std::atomic<bool> g_fwRestartCapture{false};
std::atomic<int> g_fwRestartCount{0};

// The arguments the program was started with.
std::vector<std::string> fw_original_args()
{
    std::vector<std::string> args;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return args;
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0 && all.size() < (1u << 20))
        all.append(buf, static_cast<size_t>(n));
    close(fd);
    for (size_t pos = 0; pos < all.size();) {
        size_t end = all.find('\0', pos);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return args;
}

// Marks every descriptor above standard error close-on-exec, so that none
// can outlive the image, whoever opened it.
void fw_mark_descriptors_cloexec()
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    const int own = dirfd(d);
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own)
            continue;
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(d);
}

// Re-executes the program, which boots for the given seconds first
// (fw_boot.cpp); returns only when that fails.
int fw_restart_exec(long boot_seconds)
{
    std::vector<std::string> args = fw_original_args();
    if (args.empty())
        return -1;
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = fw_boot_environment(boot_seconds);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The programs the device runs end with the image.
    fw_net_stop();
    fw_snmpd_stop();
    std::fflush(nullptr);
    fw_mark_descriptors_cloexec();
    const char *emulator = std::getenv("VELLD_EMULATOR");
    if (emulator && *emulator) {
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n <= 0)
            return -1;
        argv[0] = self;
        argv.insert(argv.begin(), const_cast<char *>(emulator));
        execve(emulator, argv.data(), envp.data());
        return -1;
    }
    execve("/proc/self/exe", argv.data(), envp.data());
    return -1;
}

// The DNS servers of the factory: none. Other lines of resolv.conf stay; a
// file without servers is left as it is.
int fw_clear_dns_servers()
{
    std::ifstream in(vell_root_path("/etc/resolv.conf"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("nameserver", 0) == 0)
            return fw_resolv_set_servers({});
    return 0;
}

} // namespace

void fw_restart_capture(bool on)
{
    g_fwRestartCapture = on;
    g_fwRestartCount = 0;
}

int fw_restart_captured()
{
    return g_fwRestartCount;
}

void fw_apply_kept_settings(fw_device &dev)
{
    if (!fw_persistent())
        return;
    const std::string path = vell_root_path("/mnt/usr-default");
    std::ifstream in(path);
    if (!in)
        return;
    std::string line;
    while (std::getline(in, line))
        fw_load_ip_line(dev, line);
    in.close();
    // The file goes only once the settings are saved, so that they are never
    // lost; a failed save tries again at the next start.
    if (fw_save_startup_config(dev) == 0)
        std::remove(path.c_str());
}

extern "C" int sal_sys_reboot(void)
{
    if (fw_fail(__func__))
        return -1;
    const long boot = fw_boot_seconds();
    fw_journal(__func__, boot > 0 ? "boot " + std::to_string(boot) + " s" : "");
    if (g_fwRestartCapture) {
        ++g_fwRestartCount;
        return 0;
    }
    return fw_restart_exec(boot);
}

// Replaces the startup configuration with the profile's factory values and
// restores the factory DNS servers; the running state is left as it is until
// the restart. A device without a root of its own has nothing to restore
// into, and refuses.
extern "C" int sal_sys_restore_defaults(int keep)
{
    (void)keep;
    if (fw_fail(__func__) || !fw_persistent())
        return -1;
    std::lock_guard lock(fw_mutex());
    if (fw_save_startup_config(fw_factory_device()) != 0)
        return -1;
    if (fw_clear_dns_servers() != 0)
        return -1;
    fw_journal(__func__);
    return 0;
}
