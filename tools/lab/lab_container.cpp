// velld-lab: switches as containers of the velld image (see lab_container.h).
//
// podman runs with the project's settings when velld-lab runs from the build
// tree (BUILD/containers/containers.conf and storage.conf beside it, the
// store under BUILD/containers/podman, the runc runtime and cgroupfs), else
// with the engine's own. Every engine command has a time limit: an engine
// that does not answer is an error, not a hang.
#include "lab_container.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "lab_net.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long a container's entry point waits for velld-lab to wire it: the
// containers of a big lab are all started before the first is wired.
constexpr int kWaitSeconds = 600;

// The directory of the running program, read from the /proc/self/exe link so that it does not
// depend on where velld-lab is started; the current directory stands in when the link cannot be
// read.
fs::path self_dir()
{
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : p.parent_path();
}

struct result {
    int status = -1; // exit status; -1 when it did not end in time
    std::string out; // standard output and error
};

// Runs the engine with args, its output captured, for at most limit.
result engine(const lab_runtime &rt, const std::vector<std::string> &args, std::chrono::milliseconds limit = 60s)
{
    std::vector<std::string> argv = rt.argv;
    argv.insert(argv.end(), args.begin(), args.end());
    int fds[2];
    // Close-on-exec matters because lab_containers_start calls this from several threads: a write
    // end inherited by another thread's engine would hold off the end of file here. The dup2
    // copies in the child lose the flag and so survive the exec.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child leads its own group, so the kill(-pid) at a timeout also reaches the helpers
        // it has forked and that stayed in the group.
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        // putenv keeps the pointer rather than a copy; the strings belong to the child's copy of
        // rt, which lasts until the exec. The parent's environment is not touched.
        for (const auto &e : rt.env)
            putenv(const_cast<char *>(e.c_str()));
        lab_execvp(argv);
        // Reached only when the exec failed. lab_runtime_open takes 127 as "not installed".
        _exit(127);
    }
    // The parent must drop its write end, or the read below would never see end of file.
    close(fds[1]);
    result r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    for (;;) {
        // The time left is worked out afresh in each round, so neither a signal nor an engine that
        // keeps printing a little can stretch the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            timed_out = n == 0;
            break;
        }
        char buf[1024];
        const ssize_t got = read(fds[0], buf, sizeof(buf));
        if (got <= 0)
            break;
        r.out.append(buf, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (timed_out)
        kill(-pid, SIGKILL);
    // The child is reaped after a kill too, so no zombie is left; the wait is repeated when a
    // signal interrupts it.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Trailing newlines go so that last_line finds the final message and not an empty string after
    // it.
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' '))
        r.out.pop_back();
    r.status = timed_out ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The text after the last newline, or all of it when there is none: "a\nb" gives "b". It keeps an
// engine's long output down to one line of an error message.
std::string last_line(const std::string &text)
{
    const auto nl = text.find_last_of('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Binds the network namespace of process pid at the lab handle of ns.
void bind_netns(pid_t pid, const std::string &ns)
{
    const std::string handle = lab_netns_path(ns);
    fs::create_directories(fs::path(handle).parent_path());
    // The file is only a mount point. O_EXCL makes a handle that already exists an error, so a
    // namespace bound there earlier is not covered by a second mount.
    const int fd = open(handle.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("cannot make " + handle + ": " + std::strerror(errno));
    close(fd);
    const std::string target = "/proc/" + std::to_string(pid) + "/ns/net";
    // The bind mount keeps the namespace in being and reachable by name even after process pid has
    // ended.
    if (mount(target.c_str(), handle.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        // errno is saved first, since unlink may change it before the message is made. The empty
        // mount point is removed so that the name can be used again.
        const int err = errno;
        unlink(handle.c_str());
        throw std::runtime_error("cannot bind " + target + " at " + handle + ": " + std::strerror(err));
    }
}

} // namespace

std::string lab_default_image()
{
    return std::string("velld:") + VELLD_VERSION;
}

lab_runtime lab_runtime_of(const std::string &kind)
{
    lab_runtime rt;
    rt.kind = kind;
    if (kind == "podman") {
        rt.argv = {"podman"};
        const fs::path conf = self_dir() / "containers";
        std::ifstream storage(conf / "storage.conf");
        std::string line, dir;
        // Takes the quoted path and goes one directory up. The prefix is 13 characters and the
        // closing quote one more, so graphroot = "/b/podman/storage" (31 characters) gives
        // substr(13, 17), and dir becomes /b/podman. An empty path, 14 characters long, is passed
        // over.
        while (std::getline(storage, line))
            if (line.rfind("graphroot = \"", 0) == 0 && line.size() > 14)
                dir = fs::path(line.substr(13, line.size() - 14)).parent_path().string();
        // Both files must be there, else podman keeps the engine's own settings. Down comes
        // through this function too, so it looks in the same store that up used, provided it runs
        // from the same place.
        if (!dir.empty() && fs::exists(conf / "containers.conf")) {
            rt.env = {"CONTAINERS_CONF=" + (conf / "containers.conf").string(),
                      "CONTAINERS_STORAGE_CONF=" + (conf / "storage.conf").string()};
            rt.argv.insert(rt.argv.end(), {"--root", dir + "/storage", "--runroot", dir + "/run", "--runtime",
                                           (conf / "runc").string(), "--cgroup-manager", "cgroupfs"});
        }
    } else if (kind == "docker") {
        rt.argv = {"docker"};
    }
    return rt;
}

lab_runtime lab_runtime_open(const std::string &kind, const std::string &image)
{
    lab_runtime rt = lab_runtime_of(kind);
    rt.image = image.empty() ? lab_default_image() : image;
    // Plain namespaces need no engine: argv is empty for them and must not reach engine().
    if (!rt.containers())
        return rt;
    // docker's client answers on its own; the engine is its server.
    const result v =
        engine(rt, {"version", "--format", kind == "docker" ? "{{.Server.Version}}" : "{{.Client.Version}}"}, 15s);
    if (v.status == 127)
        throw std::runtime_error(kind + " is not installed");
    if (v.status != 0)
        throw std::runtime_error(kind + ": no engine answers" +
                                 (v.status < 0 ? std::string(" within 15 s") : ": " + last_line(v.out)) +
                                 (kind == "docker" ? " (start dockerd, or use --runtime podman)" : ""));
    if (engine(rt, {"image", "inspect", "--format", "{{.Id}}", rt.image}, 30s).status != 0)
        throw std::runtime_error(kind + " has no image " + rt.image +
                                 (kind == "podman" ? ": make image builds it" : ": load it (make image ARCHIVE=FILE)"));
    return rt;
}

std::vector<pid_t> lab_containers_start(const lab_runtime &rt, const fs::path &dir,
                                        const std::vector<lab_container_req> &reqs)
{
    // All names are journaled before any thread starts, so an up that fails or is killed midway
    // leaves a record from which lab_containers_remove can clear whatever was made.
    for (const auto &r : reqs)
        lab_record(dir, "container " + rt.kind + " " + r.name);
    std::vector<pid_t> pids(reqs.size(), -1);
    std::vector<std::string> errors(reqs.size());
    // Worker w takes requests w, w + workers and so on: with 4 workers, worker 1 takes 1, 5, 9.
    // Each index belongs to one thread, so pids and errors need no lock. No requests means no
    // threads and an empty result.
    const size_t workers = std::min<size_t>(4, reqs.size());
    std::vector<std::thread> pool;
    for (size_t w = 0; w < workers; w++)
        pool.emplace_back([&, w] {
            for (size_t i = w; i < reqs.size(); i += workers) {
                const auto &r = reqs[i];
                const std::string pidfile = (dir / (r.name + ".pid")).string();
                std::vector<std::string> args = {"run",       "-d",     "--name", r.name,          "--hostname",
                                                 r.hostname,  "--network", "none", "--stop-timeout", "3",
                                                 "--cap-add", "NET_ADMIN,NET_RAW",
                                                 "-v",        r.root + ":/device", "-e", "VELLD_WAIT_IF=" + r.wait_ifs,
                                                 "-e",        "VELLD_WAIT_SECONDS=" + std::to_string(kWaitSeconds)};
                if (rt.kind == "podman")
                    args.insert(args.end(), {"--pidfile", pidfile});
                args.push_back(rt.image);
                const result run = engine(rt, args);
                if (run.status != 0) {
                    errors[i] = rt.kind + " run " + r.name + " failed: " + last_line(run.out);
                    continue;
                }
                pid_t pid = -1;
                // Only podman is asked for a pid file; for docker, or when the file gives no
                // usable number, the engine is asked. atol makes 0 of text that is not a number,
                // which the check below rejects.
                if (!(std::ifstream(pidfile) >> pid) || pid <= 0) {
                    const result in = engine(rt, {"inspect", "--format", "{{.State.Pid}}", r.name});
                    pid = in.status == 0 ? static_cast<pid_t>(std::atol(in.out.c_str())) : -1;
                }
                if (pid <= 0) {
                    errors[i] = r.name + ": the container has no process";
                    continue;
                }
                // The handle at once: the namespace is the lab's from here on.
                try {
                    bind_netns(pid, r.name);
                } catch (const std::exception &e) {
                    errors[i] = e.what();
                    continue;
                }
                pids[i] = pid;
            }
        });
    for (auto &t : pool)
        t.join();
    // A failed request does not stop the others; once all threads are done, the first error in
    // request order is thrown. Containers already started stay, and the journal names them.
    for (const auto &e : errors)
        if (!e.empty())
            throw std::runtime_error(e);
    return pids;
}

namespace {

// Waits until no engine process is making one of the named containers (the
// "run" of an up that was killed goes on: an engine killed halfway leaves a
// container its own removal misses), at most limit.
void wait_for_runs(const std::set<std::string> &names, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool busy = false;
        std::error_code ec;
        // A process that ends during the scan gives an empty cmdline and is skipped. Arguments
        // there are separated by NUL bytes, hence the getline delimiter.
        for (const auto &e : fs::directory_iterator("/proc", ec)) {
            const std::string pid = e.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream in(e.path() / "cmdline");
            std::vector<std::string> args;
            for (std::string a; std::getline(in, a, '\0');)
                args.push_back(a);
            if (args.empty() || std::find(args.begin(), args.end(), "run") == args.end())
                continue;
            const std::string prog = fs::path(args[0]).filename();
            if (prog != "podman" && prog != "docker")
                continue;
            // Looks for "--name" followed directly by one of the names, the form in which
            // lab_containers_start passes it.
            for (size_t i = 0; i + 1 < args.size() && !busy; i++)
                busy = args[i] == "--name" && names.count(args[i + 1]);
            if (busy)
                break;
        }
        if (!busy || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(100ms);
    }
}

} // namespace

int lab_containers_remove(const std::vector<std::pair<std::string, std::string>> &journal)
{
    std::map<std::string, std::vector<std::string>> by_kind;
    for (const auto &[what, text] : journal) {
        if (what != "container")
            continue;
        // "podman vlab-a-s1" is split at its first space into the engine and the container's name.
        const auto sp = text.find(' ');
        if (sp != std::string::npos)
            by_kind[text.substr(0, sp)].push_back(text.substr(sp + 1));
    }
    std::set<std::string> all;
    for (const auto &[kind, names] : by_kind)
        all.insert(names.begin(), names.end());
    if (!all.empty())
        wait_for_runs(all, 60s);
    int failed = 0;
    for (const auto &[kind, names] : by_kind) {
        // 60 names make three calls: 0 to 24, 25 to 49 and 50 to 59. podman's -i passes over names
        // that do not exist, as when an up stopped before making them.
        const lab_runtime rt = lab_runtime_of(kind);
        // A few at a time: one engine call per batch of names.
        for (size_t i = 0; i < names.size(); i += 25) {
            std::vector<std::string> args = {"rm", "-f"};
            if (kind == "podman")
                args.insert(args.end(), {"-i", "-t", "3"});
            args.insert(args.end(), names.begin() + static_cast<long>(i),
                        names.begin() + static_cast<long>(std::min(names.size(), i + 25)));
            engine(rt, args, 120s); // what is left is counted below
        }
        // A container whose making was cut short may need a second try.
        for (const auto &n : names)
            for (int attempt = 0;; attempt++) {
                // A successful inspect means the container is still there. Attempts 0 to 2 each
                // pause and remove it again; if the fourth inspect still finds it, it counts as
                // failed.
                if (engine(rt, {"container", "inspect", "--format", "{{.Id}}", n}, 30s).status != 0)
                    break;
                if (attempt == 3) {
                    failed++;
                    break;
                }
                std::this_thread::sleep_for(500ms);
                engine(rt, {"rm", "-f", n}, 60s);
            }
    }
    return failed;
}
