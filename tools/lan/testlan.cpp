/*
 * Builds a two-namespace network with the ip tool and runs velld inside it. The TestLan
 * constructor works from namespaces and veth links to addresses, then writes configuration files
 * under a root of its own, and starts the daemon last, because the daemon needs all of these. pid_
 * links the daemon methods: a start sets it and stop_daemon resets it, so stop one daemon before
 * starting another. Output from successive starts collects in one file, and out_mark_ tells
 * wait_output where the latest start begins.
 */
#include "testlan.h"
#include "testlan_pidns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef VELLD_BINARY
#error "VELLD_BINARY must name the velld under test"
#endif

// VELLD_UNDER_TEST names another build of velld (a sanitizer build, say).
const char *velld_binary()
{
    const char *other = std::getenv("VELLD_UNDER_TEST");
    // An empty VELLD_UNDER_TEST counts as unset.
    return other && *other ? other : VELLD_BINARY;
}

NetnsGuard::NetnsGuard(const std::string &netns)
{
    // A network namespace belongs to a thread, hence thread-self, and the guard must be destroyed
    // on the thread that made it. This descriptor has to be opened before setns, since afterwards
    // the same path names the new namespace.
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot enter network namespace " + netns);
    }
    close(fd);
}

NetnsGuard::~NetnsGuard()
{
    if (home_ >= 0) {
        setns(home_, CLONE_NEWNET);
        close(home_);
    }
}

// An empty netns runs the command where the caller is. A failed fork or wait and a death by signal
// all give -1, while a program that cannot be executed gives 127. Only stdout is discarded, so
// error messages still reach the test log.
int TestLan::run_in(const std::string &netns, const std::vector<std::string> &argv)
{
    std::vector<std::string> full;
    if (!netns.empty())
        full = {"ip", "netns", "exec", netns};
    full.insert(full.end(), argv.begin(), argv.end());
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> av;
        for (auto &s : full)
            av.push_back(const_cast<char *>(s.c_str()));
        av.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execvp(av[0], av.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

void must(int rc, const std::string &what)
{
    if (rc != 0)
        throw std::runtime_error("test LAN set-up failed: " + what);
}

} // namespace

TestLan::TestLan(const TestLanOptions &opts) : args_(opts.args), env_(opts.env), pid_ns_(opts.pid_namespace)
{
    // The pid separates concurrent test processes and the counter separates instances within one:
    // pid 4242 gives "4242x1" first, and so the interface "vd4242x1".
    static std::atomic<int> serial;
    id_ = std::to_string(getpid()) + "x" + std::to_string(++serial);
    dev_ns_ = "velld-dev-" + id_;
    cli_ns_ = "velld-cli-" + id_;
    dev_if_ = "vd" + id_;
    cli_if_ = "vc" + id_;
    // IFNAMSIZ is 16 and includes the terminating NUL, so 15 characters fit: a seven-digit pid
    // leaves room for a five-digit serial (2 + 7 + 1 + 5). This throws before anything has been
    // created, so it can stay outside the try block.
    if (dev_if_.size() >= IFNAMSIZ || cli_if_.size() >= IFNAMSIZ)
        throw std::runtime_error("interface name too long");
    root_ = std::filesystem::temp_directory_path() / ("velld-e2e-" + id_);

    // The destructor does not run for an object whose constructor throws, so the handler below has
    // to call cleanup itself.
    try {
        must(run_in("", {"ip", "netns", "add", dev_ns_}), "netns add");
        must(run_in("", {"ip", "netns", "add", cli_ns_}), "netns add");
        // Each end is created directly in its namespace, so neither name appears in the caller's.
        must(run_in("", {"ip", "link", "add", dev_if_, "netns", dev_ns_, "type", "veth", "peer", "name", cli_if_,
                         "netns", cli_ns_}),
             "veth");
        must(run_in(dev_ns_, {"ip", "link", "set", dev_if_, "address", kDeviceMac}), "mac");
        must(run_in(cli_ns_, {"ip", "link", "set", cli_if_, "address", kClientMac}), "mac");
        // "brd +" makes ip derive the broadcast address from the prefix, here 198.18.0.255.
        must(run_in(dev_ns_, {"ip", "addr", "add", std::string(kDeviceIp) + "/24", "brd", "+", "dev", dev_if_}), "addr");
        must(run_in(cli_ns_, {"ip", "addr", "add", std::string(kClientIp) + "/24", "brd", "+", "dev", cli_if_}), "addr");
        if (opts.second_address)
            must(run_in(dev_ns_, {"ip", "addr", "add", std::string(kDeviceIpAlt) + "/24", "dev", dev_if_}),
                 "second addr");
        // A new namespace starts with its loopback down, and a veth pair has carrier only once
        // both ends are up.
        for (auto *ns : {&dev_ns_, &cli_ns_}) {
            must(run_in(*ns, {"ip", "link", "set", "lo", "up"}), "lo up");
            must(run_in(*ns, {"ip", "link", "set", *ns == dev_ns_ ? dev_if_ : cli_if_, "up"}), "link up");
        }
        if (opts.second_link) {
            // These names are as long as the "vd" and "vc" ones, so the length check above covers
            // them too.
            const std::string d2 = "wd" + id_, c2 = "wc" + id_;
            must(run_in("", {"ip", "link", "add", d2, "netns", dev_ns_, "type", "veth", "peer", "name", c2, "netns",
                             cli_ns_}),
                 "veth 2");
            must(run_in(dev_ns_, {"ip", "link", "set", d2, "address", kDeviceMac2}), "mac 2");
            must(run_in(dev_ns_, {"ip", "addr", "add", std::string(kDeviceIp2) + "/24", "brd", "+", "dev", d2}),
                 "addr 2");
            must(run_in(cli_ns_, {"ip", "addr", "add", std::string(kClientIp2) + "/24", "brd", "+", "dev", c2}),
                 "addr 2");
            must(run_in(dev_ns_, {"ip", "link", "set", d2, "up"}), "link 2 up");
            must(run_in(cli_ns_, {"ip", "link", "set", c2, "up"}), "link 2 up");
        }
        {
            // if_nametoindex looks only in the calling thread's namespace. The inner block ends
            // the guard at once, so the rest of the constructor runs back in the original
            // namespace.
            NetnsGuard in(dev_ns_);
            dev_ifindex_ = static_cast<int>(if_nametoindex(dev_if_.c_str()));
        }

        std::filesystem::create_directories(root_ / "etc/velld");
        write_file("etc/velld/device.conf", opts.device_conf);
        write_file("etc/velld/vell.conf", opts.vell_conf);
        write_file("etc/resolv.conf", opts.resolv_conf);
        // The device's TFTP client.
        std::filesystem::create_directories(root_ / "usr/bin");
        std::filesystem::create_symlink(VELLD_TFTP_BINARY, root_ / "usr/bin/tftp");
        if (opts.start)
            start_daemon();
    } catch (...) {
        cleanup();
        throw;
    }
}

TestLan::~TestLan()
{
    cleanup();
}

void TestLan::cleanup()
{
    // The daemon goes first, because a namespace lives on while a process is in it, even after its
    // name is deleted.
    if (pid_ > 0)
        stop_daemon(std::chrono::seconds(3));
    // The results are ignored because after a failed set-up either namespace may not exist.
    // Deleting a namespace also destroys its veth ends, and with them their peers.
    run_in("", {"ip", "netns", "del", dev_ns_});
    run_in("", {"ip", "netns", "del", cli_ns_});
    std::error_code ec;
    // The error_code overload does not throw on file system errors, which matters because the
    // destructor calls this.
    std::filesystem::remove_all(root_, ec);
}

void TestLan::start_daemon()
{
    std::string out = (root_ / "velld.out").string();
    // The file is opened for appending, so its size now is where the new output begins. Before the
    // first start the file is missing, output() is empty and the mark is 0.
    out_mark_ = output().size();
    if (pid_ns_ != TestLanOptions::pid_ns::none) {
        pidns_spawn s;
        s.netns = dev_ns_;
        s.argv = {velld_binary()};
        s.argv.insert(s.argv.end(), args_.begin(), args_.end());
        s.env = env_;
        s.env.push_back("VELLD_ROOT=" + root_.string());
        s.output = out;
        s.init_in_netns = pid_ns_ == TestLanOptions::pid_ns::init_in_device;
        // pid_ is the starter here, not velld; it passes SIGTERM on and exits with velld's status,
        // so stop_daemon works the same for both kinds of start.
        pid_ = spawn_in_pidns(s).starter;
        return;
    }
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("VELLD_ROOT", root_.c_str(), 1);
        // These come after setenv, so a VELLD_ROOT in env_ replaces the one above. putenv keeps
        // the pointer, which stays valid because the child's copy of env_ lasts until exec.
        for (const auto &kv : env_)
            putenv(const_cast<char *>(kv.c_str()));
        // ip netns exec replaces itself with the command rather than forking, so pid_ ends up
        // being velld itself and receives the signals directly.
        std::vector<std::string> full = {"ip", "netns", "exec", dev_ns_, velld_binary()};
        full.insert(full.end(), args_.begin(), args_.end());
        std::vector<char *> av;
        for (auto &s : full)
            av.push_back(const_cast<char *>(s.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
}

bool TestLan::daemon_running()
{
    if (pid_ <= 0)
        return false;
    int status;
    // waitpid returns 0 only while the child has not exited; an error also counts as not running.
    return waitpid(pid_, &status, WNOHANG) == 0;
}

int TestLan::stop_daemon(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t got = 0;
    // Polling lets the wait have a deadline, which a blocking waitpid lacks.
    while ((got = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Still 0 means the deadline passed. SIGKILL cannot be caught, so the blocking wait that
    // follows collects the child.
    if (got == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TestLan::output() const
{
    return read_file("velld.out");
}

bool TestLan::wait_output(const std::string &text, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // The text is checked before the deadline, so even a zero timeout looks once. If earlier
        // starts wrote 1200 bytes, the search begins at offset 1200 and an old match does not
        // count.
        if (output().find(text, out_mark_) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void TestLan::write_file(const std::string &rel, const std::string &text) const
{
    // rel must not begin with a slash, because operator/ would then drop root_ and write outside
    // it. Existing content is replaced.
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::string TestLan::read_file(const std::string &rel) const
{
    // A missing file reads as an empty string, just like an empty one; start_daemon relies on this
    // before the first start.
    std::ifstream in(root_ / rel);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
