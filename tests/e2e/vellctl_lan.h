// A LAN for the vellctl end-to-end tests: one client namespace and several
// device namespaces, each device a real velld on a veth pair of its own
// (device n: 198.18.n.1, MAC 02:00:c6:12:0n:01; the client 198.18.n.2), and
// a runner for vellctl inside the client namespace with a bounded run time.
// Every namespace and file goes away with the object.
#pragma once

#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testlan.h"
#include "testlan_snmpd.h"
#include "testlan_tftpd.h"
#include "vell_client.h"

#ifndef VELLCTL_BINARY
#error "VELLCTL_BINARY must name the vellctl under test"
#endif

struct vellctl_result {
    // It is also -1 when a signal ended the process, and 127 when the exec in the child failed.
    int status = -1; // exit status; -1 when killed at the time limit
    std::string out, err;
    // The process has been reaped by the time the result is returned, so this number must not be
    // used to signal it.
    pid_t pid = -1;
};

// The constructor builds all links, starts each velld and returns once all of them report that
// they receive. Methods take an index from 0, while names and addresses count from 1: index 0 is
// 198.18.1.1. Tests may stop and start single devices in between, and the destructor takes down
// whatever is left.
class DeviceLan {
public:
    struct device {
        std::string ns;
        std::filesystem::path root;
        // -1 while no velld runs for this device; start() sets it and stop() resets it.
        pid_t pid = -1;
        std::string ip, mac;
    };

    // device_conf[i] is the profile of device i + 1.
    explicit DeviceLan(const std::vector<std::string> &device_conf,
                       const std::string &vell_conf = "enable = 1\ntimer = 0\ndebug = 1\n")
    {
        static std::atomic<int> serial;
        // The process id separates test programs running at once, and the serial separates LANs
        // within one program. The first LAN of process 4711 gets "4711v1" and the client namespace
        // "velld-cli-4711v1".
        id_ = std::to_string(getpid()) + "v" + std::to_string(++serial);
        cli_ns_ = "velld-cli-" + id_;
        // A constructor that throws gets no destructor call, so the catch block has to remove what
        // was already made.
        try {
            must(TestLan::run_in("", {"ip", "netns", "add", cli_ns_}), "netns add");
            must(TestLan::run_in(cli_ns_, {"ip", "link", "set", "lo", "up"}), "lo up");
            for (size_t i = 0; i < device_conf.size(); i++) {
                // The MAC puts a single 0 before this number, so it has to stay one digit: 1 to 9
                // devices.
                const std::string n = std::to_string(i + 1);
                device d;
                d.ns = "velld-dev-" + id_ + "d" + n;
                d.ip = "198.18." + n + ".1";
                d.mac = "02:00:c6:12:0" + n + ":01";
                d.root = std::filesystem::temp_directory_path() / ("vellctl-e2e-" + id_ + "d" + n);
                // Recorded before anything is created for the device, so that cleanup() also finds
                // one whose set-up fails halfway.
                devs_.push_back(d);
                must(TestLan::run_in("", {"ip", "netns", "add", d.ns}), "netns add");
                // Makes both ends at once, with the device's end placed straight into its
                // namespace, which must therefore exist already. Each namespace can call its end
                // eth0, while the client's ends need different names: vc1, vc2 and so on.
                must(TestLan::run_in(cli_ns_, {"ip", "link", "add", "vc" + n, "type", "veth", "peer", "name", "eth0",
                                               "netns", d.ns}),
                     "veth");
                // Set while the link is still down, so nothing goes out under the random MAC that
                // the kernel gives a new veth.
                must(TestLan::run_in(d.ns, {"ip", "link", "set", "eth0", "address", d.mac}), "mac");
                must(TestLan::run_in(d.ns, {"ip", "addr", "add", d.ip + "/24", "brd", "+", "dev", "eth0"}), "addr");
                must(TestLan::run_in(cli_ns_, {"ip", "addr", "add", "198.18." + n + ".2/24", "brd", "+", "dev",
                                               "vc" + n}),
                     "addr");
                must(TestLan::run_in(d.ns, {"ip", "link", "set", "lo", "up"}), "lo up");
                must(TestLan::run_in(d.ns, {"ip", "link", "set", "eth0", "up"}), "link up");
                must(TestLan::run_in(cli_ns_, {"ip", "link", "set", "vc" + n, "up"}), "link up");
                std::filesystem::create_directories(d.root / "etc/velld");
                write(i, "etc/velld/device.conf", device_conf[i]);
                write(i, "etc/velld/vell.conf", vell_conf);
                write(i, "etc/resolv.conf", "nameserver 198.18.0.53\n");
                std::filesystem::create_directories(d.root / "usr/bin");
                std::filesystem::create_symlink(velld_tftp_binary(), d.root / "usr/bin/tftp");
                // A device whose profile asks for the SNMP agent gets its program.
                if (device_conf[i].find("snmp_agent = 1") != std::string::npos && !link_snmpd(d.root))
                    throw std::runtime_error("snmpd could not be unpacked");
            }
            // All are started before any is waited for, so their start-up times overlap.
            for (size_t i = 0; i < devs_.size(); i++)
                start(i);
            for (size_t i = 0; i < devs_.size(); i++)
                if (!wait_output(i, "Recv thread runs\n"))
                    throw std::runtime_error("velld did not start: " + output(i));
        } catch (...) {
            cleanup();
            throw;
        }
    }

    ~DeviceLan() { cleanup(); }
    // A copy would stop the same processes and delete the same namespaces a second time.
    DeviceLan(const DeviceLan &) = delete;
    DeviceLan &operator=(const DeviceLan &) = delete;

    const std::string &client_ns() const { return cli_ns_; }
    const device &dev(size_t i) const { return devs_.at(i); }
    size_t size() const { return devs_.size(); }

    void write(size_t i, const std::string &rel, const std::string &text) const
    {
        // rel must not begin with a slash: joining an absolute path would discard the root and
        // write to the real file system.
        auto p = devs_.at(i).root / rel;
        std::filesystem::create_directories(p.parent_path());
        // Replaces any earlier content. The temporary stream is closed at the end of the
        // statement, so a velld started next reads the full text.
        std::ofstream(p) << text;
    }

    std::string read(size_t i, const std::string &rel) const
    {
        // A file that cannot be opened reads as an empty string, which lets wait_output() poll
        // before velld has created its output.
        std::ifstream in(devs_.at(i).root / rel);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string output(size_t i) const { return read(i, "velld.out"); }

    bool wait_output(size_t i, const std::string &text, std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        // The text is looked for in the whole output so far, so after a restart a line from the
        // earlier run matches as well. The loop looks at least once, even with a limit of 0.
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            if (output(i).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    void start(size_t i)
    {
        auto &d = devs_.at(i);
        const std::string out = (d.root / "velld.out").string();
        d.pid = fork();
        if (d.pid < 0)
            throw std::runtime_error("fork failed");
        if (d.pid == 0) {
            // Appending keeps the output of earlier runs when a device is stopped and started
            // again.
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("VELLD_ROOT", d.root.c_str(), 1);
            // ip replaces itself with velld after entering the namespace, so the pid from fork is
            // velld's own and stop() can signal it directly.
            execlp("ip", "ip", "netns", "exec", d.ns.c_str(), velld_binary(), static_cast<char *>(nullptr));
            // Leaves a failed child at once, without running exit handlers or flushing buffers
            // inherited from the test program.
            _exit(127);
        }
    }

    void stop(size_t i)
    {
        auto &d = devs_.at(i);
        // Makes a second stop harmless, which cleanup() relies on. It also keeps -1 away from
        // kill(), where it would mean every process that may be signalled.
        if (d.pid <= 0)
            return;
        kill(d.pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status;
        // waitpid gives 0 while velld still runs. After 5 s SIGKILL follows, and the blocking
        // waitpid then reaps it so that no zombie stays.
        while (waitpid(d.pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(d.pid, SIGKILL);
                waitpid(d.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        d.pid = -1;
    }

    // Runs vellctl in the client namespace with extra environment settings;
    // killed after the limit. on_start, when given, runs while it runs.
    vellctl_result vellctl(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                           std::chrono::milliseconds limit = std::chrono::seconds(20),
                           const std::function<void(pid_t)> &on_start = {}) const
    {
        // Files of their own for every run: on_start may run vellctl too.
        static std::atomic<int> runs;
        const auto dir = std::filesystem::temp_directory_path();
        // The counter is shared by all LANs of the program, so the third run might write to
        // "vellctl-4711v1r3.out".
        const std::string tag = "vellctl-" + id_ + "r" + std::to_string(++runs);
        const std::string out = (dir / (tag + ".out")).string();
        const std::string err = (dir / (tag + ".err")).string();
        vellctl_result r;
        r.pid = fork();
        if (r.pid < 0)
            throw std::runtime_error("fork failed");
        if (r.pid == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = open("/dev/null", O_RDONLY);
            dup2(o, 1);
            dup2(e, 2);
            dup2(in, 0);
            setsid(); // no terminal: no prompt can wait for a person
            // Credentials in the environment of whoever runs the tests must not reach vellctl;
            // only those in env count.
            unsetenv("VELLCTL_USER");
            unsetenv("VELLCTL_PASSWORD");
            // Each entry has the form NAME=value. putenv keeps the pointer instead of copying,
            // which works because the strings live until the exec.
            for (const auto &kv : env)
                putenv(const_cast<char *>(kv.c_str()));
            std::vector<std::string> full = {"ip", "netns", "exec", cli_ns_, VELLCTL_BINARY};
            full.insert(full.end(), args.begin(), args.end());
            // The pointers refer to the strings in full, so full must not change from here on.
            std::vector<char *> av;
            for (auto &s : full)
                av.push_back(const_cast<char *>(s.c_str()));
            av.push_back(nullptr);
            execvp(av[0], av.data());
            _exit(127);
        }
        if (on_start)
            on_start(r.pid);
        // The clock starts after on_start has returned, so the time spent there does not count
        // against the limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t got;
        while ((got = waitpid(r.pid, &status, WNOHANG)) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(r.pid, SIGKILL);
                waitpid(r.pid, &status, 0);
                // Marks the run as killed, so that the status below becomes -1 whatever waitpid
                // stored.
                got = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        r.status = got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Read after the process was reaped, so everything it wrote is in the files.
        r.out = slurp(out);
        r.err = slurp(err);
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return r;
    }

private:
    static void must(int rc, const std::string &what)
    {
        if (rc != 0)
            throw std::runtime_error("vellctl test LAN set-up failed: " + what);
    }

    static std::string slurp(const std::string &path)
    {
        std::ifstream in(path);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    void cleanup()
    {
        // The processes go first, since a namespace whose name is deleted lives on while a process
        // is still in it.
        for (size_t i = 0; i < devs_.size(); i++)
            stop(i);
        for (const auto &d : devs_) {
            TestLan::run_in("", {"ip", "netns", "del", d.ns});
            // The overload with an error code does not throw, as is needed in code called from a
            // destructor. Results of the ip commands are ignored because after a failed set-up
            // some namespaces may not exist.
            std::error_code ec;
            std::filesystem::remove_all(d.root, ec);
        }
        TestLan::run_in("", {"ip", "netns", "del", cli_ns_});
    }

    std::string id_, cli_ns_;
    std::vector<device> devs_;
};

// A hostile host on the link of device i, inside that device's namespace. It
// owns the addresses given (added to the device's eth0, except the device's
// own address, which it takes over once velld is stopped), hears every
// broadcast vellctl sends on that link and every request to its addresses,
// and hands each datagram to its responder on a thread of its own. Every
// datagram heard is kept. The added addresses go with the object.
class FakeHost {
public:
    using responder = std::function<void(FakeHost &, const vell_client::message &)>;

    FakeHost(const DeviceLan &lan, size_t dev, const std::vector<std::string> &addrs, responder fn)
        : ns_(lan.dev(dev).ns), client_ip_("198.18." + std::to_string(dev + 1) + ".2"), fn_(std::move(fn))
    {
        try {
            for (const auto &a : addrs) {
                // The device's own address is already on eth0. Skipping it also keeps it out of
                // added_, so remove_addresses() leaves it in place.
                if (a == lan.dev(dev).ip)
                    continue;
                if (TestLan::run_in(ns_, {"ip", "addr", "add", a + "/24", "dev", "eth0"}) != 0)
                    throw std::runtime_error("cannot add " + a + " for the fake host");
                added_.push_back(a);
            }
            // A socket belongs to the namespace it was made in, so the guard is needed just while
            // the endpoints are created; the thread can use them later from outside.
            NetnsGuard in(ns_);
            // Bound to the broadcast address: broadcasts only, velld keeps
            // the unicast requests to its own address.
            bcast_ = std::make_unique<vell_client::endpoint>("255.255.255.255", vell_client::kPortRequest);
            for (const auto &a : addrs)
                own_.emplace_back(a, std::make_unique<vell_client::endpoint>(a, vell_client::kPortRequest));
        } catch (...) {
            remove_addresses();
            throw;
        }
        // Started last, because run() reads the endpoints without a lock and they must not change
        // once it runs.
        thread_ = std::thread([this] { run(); });
    }

    ~FakeHost()
    {
        stop_ = true;
        // The thread sees stop_ within about 20 ms, unless a responder is busy; a long one should
        // watch stopping(). Joining comes before the endpoints are destroyed, as the thread still
        // polls them.
        thread_.join();
        bcast_.reset();
        own_.clear();
        remove_addresses();
    }
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    // Sends a datagram from one of its addresses to vellctl's port on the
    // client side of the link.
    void send(const std::string &from, const std::vector<uint8_t> &datagram)
    {
        for (auto &[a, ep] : own_)
            if (a == from) {
                ep->send(client_ip_, vell_client::kPortReply, datagram);
                return;
            }
        // Reached for any address that was not in the constructor's list; the broadcast endpoint
        // cannot be used as a sender.
        throw std::logic_error("the fake host has no address " + from);
    }

    std::vector<vell_client::message> heard() const
    {
        // Returns a copy made under the lock, so it may be called while the thread is still adding
        // messages.
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }

    bool stopping() const { return stop_; }

private:
    void run()
    {
        std::vector<vell_client::endpoint *> eps = {bcast_.get()};
        for (auto &o : own_)
            eps.push_back(o.second.get());
        while (!stop_) {
            // Built in the same order as eps, so p[i] tells about eps[i].
            std::vector<pollfd> p;
            for (auto *e : eps)
                p.push_back(pollfd{e->fd(), POLLIN, 0});
            // The short wait bounds how long stop_ goes unnoticed. A timeout and an error both
            // lead back to the check of stop_.
            if (poll(p.data(), p.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < p.size(); i++) {
                if (!(p[i].revents & POLLIN))
                    continue;
                auto m = eps[i]->receive(std::chrono::milliseconds(0));
                // A datagram of 21 bytes or fewer is neither kept nor answered.
                if (!m || m->raw.size() < 22)
                    continue;
                {
                    // Kept before it is answered, so any request that got a forged reply is in
                    // heard(). The lock is released before the responder runs, which may then call
                    // heard() without a deadlock.
                    std::lock_guard<std::mutex> lock(mutex_);
                    heard_.push_back(*m);
                }
                // Runs on this same thread, so later datagrams wait in their sockets until the
                // responder returns.
                if (fn_)
                    fn_(*this, *m);
            }
        }
    }

    void remove_addresses()
    {
        for (const auto &a : added_)
            TestLan::run_in(ns_, {"ip", "addr", "del", a + "/24", "dev", "eth0"});
        added_.clear();
    }

    std::string ns_, client_ip_;
    responder fn_;
    std::vector<std::string> added_;
    std::unique_ptr<vell_client::endpoint> bcast_;
    std::vector<std::pair<std::string, std::unique_ptr<vell_client::endpoint>>> own_;
    // Guards heard_ alone; the endpoints are fixed before the thread starts and stop_ is atomic.
    mutable std::mutex mutex_;
    std::vector<vell_client::message> heard_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
