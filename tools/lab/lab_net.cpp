// velld-lab: making and entering the lab's namespaces, links and processes.
#include "lab_net.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

// An ofstream's failed state stays set, so the one check after the flush catches a failed open as
// well as a failed write. The caller then gets an exception before it makes the object the line
// names.
void lab_record(const std::filesystem::path &dir, const std::string &line)
{
    std::ofstream out(dir / "journal", std::ios::app);
    out << line << "\n";
    out.flush();
    if (!out)
        throw std::runtime_error("cannot write the journal in " + dir.string());
}

std::string lab_netns_path(const std::string &ns)
{
    return "/run/netns/" + ns;
}

void lab_ip_batch(const std::string &ns, const std::string &commands)
{
    if (commands.empty())
        return;
    int in[2], err[2];
    // Close-on-exec keeps the pipe ends themselves out of ip; only the copies dup2 puts on
    // descriptors 0 and 2 survive. If ip inherited in[1], it would hold its own input open and
    // never see the end of it.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(err[1], 2);
        if (ns.empty())
            execlp("ip", "ip", "-batch", "-", static_cast<char *>(nullptr));
        else
            execlp("ip", "ip", "-n", ns.c_str(), "-batch", "-", static_cast<char *>(nullptr));
        // _exit skips the exit handlers and stream buffers copied from the parent by fork. The
        // parent sees 127 as a failed status and throws.
        _exit(127);
    }
    // The parent must drop its copy of err[1], or the read loop below would never reach end of
    // file.
    close(in[0]);
    close(err[1]);
    size_t off = 0;
    while (off < commands.size()) {
        const ssize_t n = write(in[1], commands.data() + off, commands.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    // Closing the pipe is what tells ip that the batch is complete.
    close(in[1]);
    std::string msg;
    char buf[512];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof(buf))) > 0)
        msg.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        while (!msg.empty() && msg.back() == '\n')
            msg.pop_back();
        throw std::runtime_error("ip" + (ns.empty() ? std::string() : " -n " + ns) + " failed: " + msg);
    }
}

pid_t lab_spawn_in(const std::string &ns, const std::vector<std::string> &argv, const std::vector<std::string> &env,
                   const std::string &out)
{
    // The parent returns here, with -1 when fork failed, so callers check for a negative pid. The
    // child never returns: it becomes the program or exits.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    setsid();
    const int fd = open(lab_netns_path(ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
        _exit(126); // never run it in the wrong namespace
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int i = open("/dev/null", O_RDONLY);
    dup2(i, 0);
    // When the log cannot be opened, the program still starts, with the output it inherited.
    if (o >= 0) {
        dup2(o, 1);
        dup2(o, 2);
    }
    for (const auto &e : env)
        putenv(const_cast<char *>(e.c_str()));
    lab_execvp(argv);
    _exit(127);
}

void lab_execvp(const std::vector<std::string> &argv)
{
    std::vector<char *> av;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    execvp(av[0], av.data());
}
