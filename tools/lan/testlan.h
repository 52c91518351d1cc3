// A small LAN of network namespaces for end-to-end tests: a device namespace
// running a real velld with its own device root, and a client namespace on
// the other end of a veth pair. Addresses come from 198.18.0.0/15. Every
// namespace and file is removed when the TestLan goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Moves the calling thread into a network namespace for its lifetime and
// back afterwards. Sockets opened meanwhile stay in that namespace.
class NetnsGuard {
public:
    explicit NetnsGuard(const std::string &netns);
    ~NetnsGuard();
    NetnsGuard(const NetnsGuard &) = delete;
    NetnsGuard &operator=(const NetnsGuard &) = delete;

private:
    int home_ = -1;
};

struct TestLanOptions {
    std::string device_conf;     // etc/velld/device.conf
    std::string vell_conf = "enable = 1\ntimer = 0\ndebug = 1\n"; // etc/velld/vell.conf
    std::string resolv_conf;     // etc/resolv.conf
    std::vector<std::string> args; // velld arguments
    std::vector<std::string> env;  // extra "NAME=value" settings of the daemon's environment
    bool start = true;
    bool second_link = false;    // a second veth pair, 198.19.0.1 - 198.19.0.2
    bool second_address = false; // a second address on the device end of the first link, 198.18.0.11
    // The daemon in a PID namespace of its own (testlan_pidns.h), whose PID 1
    // stays in the initial network namespace, or joins the device's
    // (so that the device's namespace looks like the initial one).
    enum class pid_ns { none, own, init_in_device };
    pid_ns pid_namespace = pid_ns::none;
};

class TestLan {
public:
    static constexpr const char *kDeviceIp = "198.18.0.1";
    static constexpr const char *kClientIp = "198.18.0.2";
    static constexpr const char *kDeviceMac = "02:00:c6:12:00:01";
    static constexpr const char *kClientMac = "02:00:c6:12:00:02";
    static constexpr const char *kDeviceIp2 = "198.19.0.1";
    static constexpr const char *kClientIp2 = "198.19.0.2";
    static constexpr const char *kDeviceMac2 = "02:00:c6:13:00:01";
    static constexpr const char *kDeviceIpAlt = "198.18.0.11";

    explicit TestLan(const TestLanOptions &opts = {});
    ~TestLan();
    TestLan(const TestLan &) = delete;
    TestLan &operator=(const TestLan &) = delete;

    const std::string &device_ns() const { return dev_ns_; }
    const std::string &client_ns() const { return cli_ns_; }
    const std::string &device_if() const { return dev_if_; }
    const std::string &client_if() const { return cli_if_; }
    const std::filesystem::path &root() const { return root_; }
    int device_ifindex() const { return dev_ifindex_; }

    // Runs a command in a namespace (argv form, no shell); its exit status.
    static int run_in(const std::string &netns, const std::vector<std::string> &argv);

    // Starts velld in the device namespace; stdout and stderr go to velld.out.
    void start_daemon();
    // Replaces the extra environment settings of the next start.
    void set_env(std::vector<std::string> env) { env_ = std::move(env); }
    // SIGTERM, then waits; SIGKILL after the timeout. The exit status, or -1.
    int stop_daemon(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool daemon_running();
    // The process started (in a PID namespace of its own: its starter).
    pid_t daemon_pid() const { return pid_; }

    // The daemon's output so far.
    std::string output() const;
    // Waits until the output of the latest start contains the text; false on timeout.
    bool wait_output(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    void write_file(const std::string &rel, const std::string &text) const;
    std::string read_file(const std::string &rel) const;

private:
    void cleanup();

    std::string id_;
    std::string dev_ns_, cli_ns_, dev_if_, cli_if_;
    std::filesystem::path root_;
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    TestLanOptions::pid_ns pid_ns_ = TestLanOptions::pid_ns::none;
    int dev_ifindex_ = 0;
    pid_t pid_ = -1;
    size_t out_mark_ = 0; // output size at the latest start
};

// Path of the velld under test.
const char *velld_binary();
