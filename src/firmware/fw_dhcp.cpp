// Emulated firmware: the DHCP client of the management interface.
//
// busybox udhcpc runs in the foreground as a child of the daemon, with an
// event script of the emulation's own: the script writes each event and its
// lease whole into one file, which the firmware picks up.
//
// Files, all under VELLD_ROOT:
//   var/lib/velld/udhcpc.script  the event script (written at each start)
//   var/lib/velld/dhcp.lease     the last event: "event", "ip", "subnet",
//                                "router" and "dns" lines
//   var/run/udhcpc.pid           the client's pid
//   var/log/udhcpc.log           the client's output
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "fw_emul.h"
#include "fw_net.h"
#include "vell_root.h"

extern char **environ;

namespace {

constexpr const char *kScript = "/var/lib/velld/udhcpc.script";
constexpr const char *kLease = "/var/lib/velld/dhcp.lease";
constexpr const char *kPidFile = "/var/run/udhcpc.pid";
constexpr const char *kLog = "/var/log/udhcpc.log";

// Values a DHCP server sent are printed with printf, never interpreted; the
// file is renamed into place, so that it is read whole or not at all.
constexpr const char *kScriptText = R"(#!/bin/sh
# DHCP events of udhcpc for the emulated switch: each event and its lease go
# to the firmware as one file ($VELLD_DHCP_LEASE), written whole.
out="$VELLD_DHCP_LEASE"
[ -n "$out" ] || exit 1
printf 'event %s\nip %s\nsubnet %s\nrouter %s\ndns %s\n' "$1" "$ip" "$subnet" "$router" "$dns" > "$out.tmp" &&
    mv -f "$out.tmp" "$out"
)";

std::mutex g_dhcpMutex;
pid_t g_dhcpPid = -1;
struct stat g_leaseSeen {};

uint32_t parse_addr(const std::string &text)
{
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1 ? a.s_addr : 0;
}

bool exists(pid_t pid)
{
    return pid > 0 && kill(pid, 0) == 0;
}

// Ends a process: SIGTERM, then SIGKILL after two seconds. A child of this
// process (the client, or one an earlier image of it started) is reaped.
void end_process(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const pid_t got = waitpid(pid, nullptr, WNOHANG);
        if (got == pid || (got < 0 && !exists(pid)))
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, WNOHANG);
}

// The client a previous image of the daemon left, from its pid file: only
// a udhcpc that runs this device's script.
pid_t leftover_client()
{
    std::ifstream pf(vell_root_path(kPidFile));
    long pid = 0;
    if (!(pf >> pid) || pid <= 1)
        return -1;
    std::ifstream cl("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(cl)), std::istreambuf_iterator<char>());
    if (cmdline.find("udhcpc") == std::string::npos || cmdline.find(vell_root_path(kScript)) == std::string::npos)
        return -1;
    return static_cast<pid_t>(pid);
}

bool write_script()
{
    const std::string path = vell_root_path(kScript);
    if (vell_root_make_parents(path) != 0)
        return false;
    const std::string tmp = path + FW_TMP_SUFFIX;
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    const size_t n = std::strlen(kScriptText);
    const bool ok = write(fd, kScriptText, n) == static_cast<ssize_t>(n) && fchmod(fd, 0700) == 0;
    if (close(fd) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace

bool fw_dhcp_parse(const std::string &text, fw_dhcp_lease &lease)
{
    lease = fw_dhcp_lease{};
    std::istringstream in(text);
    std::string line;
    bool seen_ip = false, seen_subnet = false, seen_router = false, seen_dns = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key;
        // Each key counts once: a value cannot add a line of its own.
        if (key == "event" && lease.event.empty()) {
            words >> lease.event;
        } else if (key == "ip" && !seen_ip) {
            seen_ip = true;
            if (words >> value)
                lease.ip = parse_addr(value);
        } else if (key == "subnet" && !seen_subnet) {
            seen_subnet = true;
            if (words >> value)
                lease.mask = parse_addr(value);
        } else if (key == "router" && !seen_router) {
            seen_router = true;
            if (words >> value) // the first router
                lease.router = parse_addr(value);
        } else if (key == "dns" && !seen_dns) {
            seen_dns = true;
            while (words >> value && lease.dns.size() < 2)
                if (uint32_t a = parse_addr(value))
                    lease.dns.push_back(a);
        }
    }
    return !lease.event.empty();
}

int fw_dhcp_start(const std::string &ifname)
{
    std::lock_guard lock(g_dhcpMutex);
    if (g_dhcpPid > 0 && waitpid(g_dhcpPid, nullptr, WNOHANG) == 0)
        return 0;
    g_dhcpPid = -1;
    if (!fw_persistent() || ifname.empty()) {
        fw_journal("fw_dhcp_start", ifname + " refused: no device root or no interface");
        return -1;
    }
    if (pid_t old = leftover_client(); old > 0)
        end_process(old);
    if (!write_script()) {
        fw_journal("fw_dhcp_start", ifname + " failed: cannot write the script");
        return -1;
    }
    const std::string lease = vell_root_path(kLease);
    std::remove(lease.c_str());
    g_leaseSeen = {};
    const std::string pidfile = vell_root_path(kPidFile);
    const std::string log = vell_root_path(kLog);
    vell_root_make_parents(pidfile);
    vell_root_make_parents(log);

    // Everything the child needs is made before the fork.
    const std::string script = vell_root_path(kScript);
    std::vector<std::string> args = {"busybox", "udhcpc", "-f", "-i", ifname, "-s", script, "-p", pidfile,
                                     "-t", "3", "-T", "2", "-A", "5"};
    std::vector<char *> av;
    for (auto &a : args)
        av.push_back(a.data());
    av.push_back(nullptr);
    std::vector<std::string> env_text = {"VELLD_DHCP_LEASE=" + lease};
    for (char **e = environ; e && *e; e++)
        if (std::strncmp(*e, "VELLD_DHCP_LEASE=", 17) != 0)
            env_text.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // The client ends with the thread that started it, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        const int null = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null >= 0)
            dup2(null, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // No descriptor of the daemon (its sockets above all) outlives it.
        for (int fd = 3; fd < 1024; fd++)
            if (fd != report[1])
                close(fd);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvpe(av[0], av.data(), envp.data());
        const int err = errno;
        ssize_t w = write(report[1], &err, sizeof(err));
        (void)w;
        _exit(127);
    }
    close(report[1]);
    int err = 0;
    ssize_t n;
    while ((n = read(report[0], &err, sizeof(err))) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        fw_journal("fw_dhcp_start", ifname + " failed: busybox: " + std::strerror(err));
        return -1;
    }
    g_dhcpPid = pid;
    fw_journal("fw_dhcp_start", ifname + " pid " + std::to_string(pid));
    return 0;
}

void fw_dhcp_stop()
{
    std::lock_guard lock(g_dhcpMutex);
    if (g_dhcpPid > 0) {
        end_process(g_dhcpPid);
        fw_journal("fw_dhcp_stop", "pid " + std::to_string(g_dhcpPid));
        g_dhcpPid = -1;
    }
    if (fw_persistent()) {
        if (pid_t old = leftover_client(); old > 0) {
            end_process(old);
            fw_journal("fw_dhcp_stop", "pid " + std::to_string(old) + " (left by an earlier start)");
        }
        std::remove(vell_root_path(kPidFile).c_str());
        std::remove(vell_root_path(kLease).c_str());
    }
    g_leaseSeen = {};
}

bool fw_dhcp_running()
{
    std::lock_guard lock(g_dhcpMutex);
    if (g_dhcpPid <= 0)
        return false;
    if (waitpid(g_dhcpPid, nullptr, WNOHANG) == g_dhcpPid) {
        fw_journal("fw_dhcp_exit", "pid " + std::to_string(g_dhcpPid));
        g_dhcpPid = -1;
        return false;
    }
    return true;
}

bool fw_dhcp_poll(fw_dhcp_lease &lease)
{
    std::lock_guard lock(g_dhcpMutex);
    const std::string path = vell_root_path(kLease);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (st.st_ino == g_leaseSeen.st_ino && st.st_dev == g_leaseSeen.st_dev && st.st_size == g_leaseSeen.st_size &&
        st.st_mtim.tv_sec == g_leaseSeen.st_mtim.tv_sec && st.st_mtim.tv_nsec == g_leaseSeen.st_mtim.tv_nsec)
        return false;
    g_leaseSeen = st;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return fw_dhcp_parse(text.substr(0, 4096), lease);
}

int fw_dhcp_write_dns(const std::vector<uint32_t> &dns)
{
    if (!fw_persistent())
        return 0;
    std::vector<std::string> servers;
    for (uint32_t a : dns)
        servers.push_back(fw_ip_text(a));
    return fw_resolv_set_servers(servers);
}
