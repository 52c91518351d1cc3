/*
 * Runs a program in a new PID namespace through a chain of three processes: a starter in the
 * caller's PID namespace, an init that is PID 1 in the new one, and the program as the init's
 * child. SIGTERM and SIGINT sent to the starter pass down the chain, and the exit status comes
 * back up it. The starter reports the program's pid over a pipe, and the caller must wait for the
 * starter, its only direct child.
 */
#include "testlan_pidns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace {

// Forwards SIGTERM and SIGINT to the child and waits for it; reaps every
// other child meanwhile (as PID 1 must). Returns the child's exit status.
int forward_and_wait(pid_t child)
{
    // Both signals must already be blocked, or they would act on this process instead of waiting
    // for sigtimedwait. spawn_in_pidns blocks them before forking, and the init inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    const timespec tick = {0, 100 * 1000 * 1000};
    for (;;) {
        // SIGCHLD is not in the set, so the tick is what gets a child's exit noticed, within about
        // 100 ms.
        const int sig = sigtimedwait(&set, nullptr, &tick);
        if (sig > 0)
            kill(child, sig);
        int status = 0;
        pid_t got;
        // A death by signal becomes 128 plus its number, as in a shell: SIGTERM (15) gives 143.
        while ((got = waitpid(-1, &status, WNOHANG)) > 0)
            if (got == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (got < 0 && errno == ECHILD)
            return 127;
    }
}

// The first child of a process, read from the caller's /proc (system
// calls only: it runs in a child of a process that may have threads).
pid_t first_child(pid_t parent)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/task/%d/children", static_cast<int>(parent), static_cast<int>(parent));
    // The list stays empty until the init has forked, so this retries 400 times at 5 ms, about two
    // seconds, before giving up with -1.
    for (int i = 0; i < 400; i++) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        char buf[32] = {};
        const ssize_t n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
        if (fd >= 0)
            close(fd);
        if (n > 0) {
            long pid = 0;
            // The pids are separated by spaces, so parsing stops after the first: "812 " gives
            // 812.
            for (ssize_t k = 0; k < n && buf[k] >= '0' && buf[k] <= '9'; k++)
                pid = pid * 10 + (buf[k] - '0');
            if (pid > 0)
                return static_cast<pid_t>(pid);
        }
        const timespec wait = {0, 5 * 1000 * 1000};
        nanosleep(&wait, nullptr);
    }
    return -1;
}

} // namespace

// Blocks until the pid is reported or the starter fails. Problems up to the first fork throw;
// later ones show only in the starter's exit status, 126 for set-up and 127 for a failed exec.
pidns_child spawn_in_pidns(const pidns_spawn &s)
{
    if (s.argv.empty())
        throw std::runtime_error("spawn_in_pidns: no program");
    // Everything the children need is made before the fork.
    const std::string ns_path = "/run/netns/" + s.netns;
    std::vector<std::string> env_text = s.env;
    for (char **e = environ; e && *e; e++) {
        const char *eq = std::strchr(*e, '=');
        // The length includes the "=", so an override of PATH does not also drop PATHEXT: for
        // "PATH=/bin" the five characters "PATH=" are compared.
        const size_t n = eq ? static_cast<size_t>(eq - *e) + 1 : std::strlen(*e);
        bool overridden = false;
        for (const auto &x : s.env)
            overridden = overridden || x.compare(0, n, *e, n) == 0;
        if (!overridden)
            env_text.emplace_back(*e);
    }
    // The pointers are taken only once env_text is complete, since growing it could move the
    // strings.
    std::vector<char *> envp, argv;
    for (auto &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = s.argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = s.output.empty() ? "/dev/null" : s.output;

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("spawn_in_pidns: pipe");
    const pid_t starter = fork();
    if (starter < 0) {
        close(report[0]);
        close(report[1]);
        throw std::runtime_error("spawn_in_pidns: fork");
    }
    if (starter == 0) {
        close(report[0]);
        if (s.new_session)
            setsid();
        const int in = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || o < 0)
            _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(o, 2);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        // Blocked before the next fork, so a signal arriving early stays pending until
        // forward_and_wait takes it.
        sigprocmask(SIG_BLOCK, &set, nullptr);
        // This leaves the starter in its old PID namespace; only its next child enters the new
        // one, as PID 1.
        if (unshare(CLONE_NEWPID) != 0)
            _exit(126);
        const pid_t init = fork();
        if (init < 0)
            _exit(126);
        // Mounts are made private before /proc is mounted, or the new /proc could spread to the
        // caller's mount namespace, where first_child reads.
        if (init == 0) {
            // PID 1: a mount namespace of its own with a /proc of the new
            // PID namespace, which the program inherits.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                _exit(126);
            const int nsfd = open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (nsfd < 0 || (s.init_in_netns && setns(nsfd, CLONE_NEWNET) != 0))
                _exit(126);
            const pid_t prog = fork();
            if (prog < 0)
                _exit(126);
            if (prog == 0) {
                if (setns(nsfd, CLONE_NEWNET) != 0)
                    _exit(126);
                // The signal mask survives exec, so without this the program would start with
                // SIGTERM blocked.
                sigprocmask(SIG_UNBLOCK, &set, nullptr);
                execvpe(argv[0], argv.data(), envp.data());
                _exit(127);
            }
            close(nsfd);
            // When PID 1 exits, the kernel kills whatever is left in its namespace, so leftover
            // children of the program end with it.
            _exit(forward_and_wait(prog));
        }
        // The program's pid as the caller sees it: the init's child.
        const pid_t prog = first_child(init);
        ssize_t w = write(report[1], &prog, sizeof(prog));
        (void)w;
        close(report[1]);
        _exit(forward_and_wait(init));
    }
    // While the caller held this end open, read could not see end of file if the starter died
    // without reporting.
    close(report[1]);
    pidns_child c;
    c.starter = starter;
    ssize_t n;
    while ((n = read(report[0], &c.program, sizeof(c.program))) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // A short read means the starter ended before reporting; starter is still valid and has to be
    // waited for.
    if (n != sizeof(c.program))
        c.program = -1;
    return c;
}
