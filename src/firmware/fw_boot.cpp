// Emulated firmware: the time a restart takes.
//
// A switch that restarts is gone for a while: its boot loader and kernel
// come up before the daemon answers again. The profile key boot_seconds
// (default 0) gives that time. A restart hands it to the new image in its
// environment (VELLD_FW_BOOT); the new image waits that long before the
// program starts, with no socket, no thread and no timer, so that nothing
// answers and nothing is reported, and marks the time in var/run/booting
// until it ends. A cold start (no VELLD_FW_BOOT) does not wait. A
// termination signal during the wait ends the device as a stop would.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fw_emul.h"
#include "vell_root.h"

extern char **environ;

namespace {

constexpr const char *FW_BOOT_ENV = "VELLD_FW_BOOT";
constexpr const char *FW_BOOT_STATE = "/var/run/booting";
// The longest boot a profile may ask for: an hour.
constexpr long FW_BOOT_MAX = 3600;

// Whole seconds from 0 to FW_BOOT_MAX; -1 for any other text.
long parse_seconds(const std::string &text)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    return v <= FW_BOOT_MAX ? v : -1;
}

// Waits the boot time handed over by the restart, before main.
void fw_boot_wait()
{
    const char *handed = std::getenv(FW_BOOT_ENV);
    if (!handed)
        return;
    const long seconds = parse_seconds(handed);
    // Not passed on: the device's own programs, and a later cold start of
    // one of them, never see it.
    unsetenv(FW_BOOT_ENV);
    if (seconds <= 0)
        return;

    const bool marked = fw_persistent();
    if (marked) {
        if (FILE *f = vell_root_fopen_write(FW_BOOT_STATE, "w")) {
            std::fprintf(f, "%lld\n", static_cast<long long>(time(nullptr)) + seconds);
            std::fclose(f);
        }
    }
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, &old);
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    int got = -1;
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec--;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0)
            break;
        got = sigtimedwait(&stop, nullptr, &left);
        if (got > 0 || (got < 0 && errno != EINTR))
            break;
    }
    if (marked)
        std::remove(vell_root_path(FW_BOOT_STATE).c_str());
    if (got > 0)
        _exit(0);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Runs when the program is loaded, before main.
struct fw_boot_at_load {
    fw_boot_at_load() { fw_boot_wait(); }
} g_fwBootAtLoad;

} // namespace

long fw_boot_seconds()
{
    auto kv = fw_read_keyvals(vell_root_path("/etc/velld/device.conf"));
    auto it = kv.find("boot_seconds");
    if (it == kv.end())
        return 0;
    const long v = parse_seconds(it->second);
    return v < 0 ? 0 : v;
}

std::vector<std::string> fw_boot_environment(long seconds)
{
    std::vector<std::string> env;
    const size_t prefix = std::strlen(FW_BOOT_ENV);
    for (char **e = environ; e && *e; e++)
        if (!(std::strncmp(*e, FW_BOOT_ENV, prefix) == 0 && (*e)[prefix] == '='))
            env.emplace_back(*e);
    if (seconds > 0)
        env.push_back(std::string(FW_BOOT_ENV) + "=" + std::to_string(seconds));
    return env;
}
