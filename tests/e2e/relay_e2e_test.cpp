// The server role end to end: a proxy, a relay running `velld -m`, and two
// devices behind the relay, each on a link of its own.
//
//   proxy 198.18.0.2 / 2001:2::2 ---- 198.18.0.1 / 2001:2::1  relay (velld -m)
//   dev1  198.18.21.2 (velld)   ---- 198.18.21.1              relay
//   dev2  198.18.22.2 (sockets) ---- 198.18.22.1              relay
//
// dev1 runs a real daemon; dev2 is played by the test's own sockets, so that
// what reaches it and what it answers are known to the byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

#ifndef VELLD_SHELL_BINARY
#error "VELLD_SHELL_BINARY must name the shell tool under test"
#endif

namespace vc = vell_client;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bytes = std::vector<uint8_t>;

namespace {

constexpr const char *kRelayIp = TestLan::kDeviceIp; // toward the proxy
constexpr const char *kProxyIp = TestLan::kClientIp;
constexpr const char *kRelayIp1 = "198.18.21.1", *kDev1Ip = "198.18.21.2";
constexpr const char *kRelayIp2 = "198.18.22.1", *kDev2Ip = "198.18.22.2";
constexpr const char *kProxyIp6 = "2001:2::2";
constexpr uint16_t kProxyPort = 7000;
const vc::mac_t kDev1Mac = {0x02, 0x00, 0xC6, 0x15, 0x00, 0x02};
const vc::mac_t kDev2Mac = {0x02, 0x00, 0xC6, 0x16, 0x00, 0x02};

// An IPv6 UDP socket bound to an address and port (IPv6 only).
struct udp6 {
    int fd = -1;
    udp6(const char *ip, uint16_t port)
    {
        fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, ip, &a.sin6_addr);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
            throw std::runtime_error(std::string("bind6 ") + ip);
    }
    ~udp6() { close(fd); }
    std::vector<bytes> collect(std::chrono::milliseconds window)
    {
        std::vector<bytes> out;
        auto deadline = std::chrono::steady_clock::now() + window;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            uint8_t buf[2048];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n >= 0)
                out.emplace_back(buf, buf + n);
        }
        return out;
    }
};

bytes with_ident(bytes b, uint16_t ident)
{
    b[0] = static_cast<uint8_t>(ident & 0xFF);
    b[1] = static_cast<uint8_t>(ident >> 8);
    return b;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

class RelayE2E : public ::testing::Test {
protected:
    static inline std::atomic<int> serial{0};
    std::string id = std::to_string(getpid()) + "r" + std::to_string(++serial);
    fs::path conf = fs::temp_directory_path() / ("velld-relay-" + id + ".conf");
    fs::path dev1_root = fs::temp_directory_path() / ("velld-relay-dev1-" + id);
    std::string dev1_ns = "velld-dev-" + id + "a", dev2_ns = "velld-dev-" + id + "b";
    std::unique_ptr<TestLan> lan;
    pid_t dev1_pid = -1;

    static TestLanOptions relay_options(const fs::path &conf)
    {
        TestLanOptions o;
        o.start = false;
        o.args = {"-m", conf.string()};
        return o;
    }

    void must(const std::string &ns, const std::vector<std::string> &argv)
    {
        ASSERT_EQ(TestLan::run_in(ns, argv), 0) << argv[0] << " " << argv[1] << " " << argv[2];
    }

    // One link from the relay to a device namespace of its own.
    void add_device_link(const std::string &ns, char tag, const char *relay_ip, const char *dev_ip, const vc::mac_t &mac,
                         const std::string &net6)
    {
        const std::string r = std::string("r") + tag + id, d = std::string("d") + tag + id;
        char m[32];
        std::snprintf(m, sizeof(m), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        must("", {"ip", "netns", "add", ns});
        must("", {"ip", "link", "add", r, "netns", lan->device_ns(), "type", "veth", "peer", "name", d, "netns", ns});
        must(ns, {"ip", "link", "set", d, "address", m});
        must(lan->device_ns(), {"ip", "addr", "add", std::string(relay_ip) + "/24", "brd", "+", "dev", r});
        must(ns, {"ip", "addr", "add", std::string(dev_ip) + "/24", "brd", "+", "dev", d});
        must(lan->device_ns(), {"ip", "-6", "addr", "add", net6 + "1/64", "dev", r, "nodad"});
        must(ns, {"ip", "-6", "addr", "add", net6 + "2/64", "dev", d, "nodad"});
        must(ns, {"ip", "link", "set", "lo", "up"});
        must(lan->device_ns(), {"ip", "link", "set", r, "up"});
        must(ns, {"ip", "link", "set", d, "up"});
    }

    void write_conf(const std::string &text) { std::ofstream(conf) << text; }

    void start_relay()
    {
        lan->start_daemon();
        ASSERT_TRUE(lan->wait_output("Srv thread runs\n")) << lan->output();
        ASSERT_TRUE(lan->wait_output("Recv thread runs\n")) << lan->output();
    }

    void SetUp() override
    {
        write_conf("# the proxy of this LAN\nProxyIP = " + std::string(kProxyIp) + "\nProxyPort = 7000\n");
        lan = std::make_unique<TestLan>(relay_options(conf));
        must(lan->device_ns(), {"ip", "-6", "addr", "add", "2001:2::1/64", "dev", lan->device_if(), "nodad"});
        must(lan->client_ns(), {"ip", "-6", "addr", "add", "2001:2::2/64", "dev", lan->client_if(), "nodad"});
        add_device_link(dev1_ns, 'a', kRelayIp1, kDev1Ip, kDev1Mac, "2001:2:0:21::");
        add_device_link(dev2_ns, 'b', kRelayIp2, kDev2Ip, kDev2Mac, "2001:2:0:22::");
        if (HasFatalFailure())
            return;

        // A real device behind the relay.
        fs::create_directories(dev1_root / "etc/velld");
        std::ofstream(dev1_root / "etc/velld/vell.conf") << "enable = 1\ntimer = 0\ndebug = 1\n";
        std::ofstream(dev1_root / "etc/velld/device.conf") << "system_name = Dev-1\n";
        dev1_pid = fork();
        if (dev1_pid == 0) {
            int fd = open((dev1_root / "velld.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("VELLD_ROOT", dev1_root.c_str(), 1);
            execlp("ip", "ip", "netns", "exec", dev1_ns.c_str(), velld_binary(), static_cast<char *>(nullptr));
            _exit(127);
        }
        start_relay();
        for (int i = 0; i < 250 && dev1_output().find("Recv thread runs\n") == std::string::npos; i++)
            std::this_thread::sleep_for(20ms);
        ASSERT_NE(dev1_output().find("Recv thread runs\n"), std::string::npos) << dev1_output();
    }

    void TearDown() override
    {
        if (dev1_pid > 0) {
            kill(dev1_pid, SIGTERM);
            int status;
            pid_t got = 0;
            for (int i = 0; i < 150 && (got = waitpid(dev1_pid, &status, WNOHANG)) == 0; i++)
                std::this_thread::sleep_for(20ms);
            if (got == 0) {
                kill(dev1_pid, SIGKILL);
                waitpid(dev1_pid, &status, 0);
            }
        }
        lan.reset(); // the relay and proxy namespaces
        TestLan::run_in("", {"ip", "netns", "del", dev1_ns});
        TestLan::run_in("", {"ip", "netns", "del", dev2_ns});
        std::error_code ec;
        fs::remove_all(dev1_root, ec);
        fs::remove(conf, ec);
    }

    std::string dev1_output() const
    {
        std::ifstream in(dev1_root / "velld.out");
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Sockets of the proxy and of dev2, each opened in its own namespace.
    template <class T, class... A>
    std::unique_ptr<T> in_ns(const std::string &ns, A &&...args)
    {
        NetnsGuard g(ns);
        return std::make_unique<T>(std::forward<A>(args)...);
    }

    static vc::header proxy_header(uint16_t seq, uint16_t ident = 0xFDDD)
    {
        vc::header h;
        h.ident = ident;
        h.seq = seq;
        h.opcode = 0x00A1; // discovery
        if (h.v6())
            h.ip.fill(0);
        return h;
    }

    int shell(const char *cmd)
    {
        return TestLan::run_in("", {VELLD_SHELL_BINARY, "--root", lan->root().string(), cmd});
    }
};

// Replies from a device, as the proxy sees them.
std::vector<vc::message> from_mac(const std::vector<vc::message> &all, const vc::mac_t &mac)
{
    std::vector<vc::message> out;
    for (const auto &m : all)
        if (m.hdr.mac == mac)
            out.push_back(m);
    return out;
}

TEST_F(RelayE2E, BroadcastRequestReachesEveryLinkAndRepliesReachTheProxy)
{
    auto proxy = in_ns<vc::endpoint>(lan->client_ns(), kProxyIp, kProxyPort);
    auto proxy_lan = in_ns<vc::endpoint>(lan->client_ns(), "0.0.0.0", vc::kPortRequest);
    auto dev2 = in_ns<vc::endpoint>(dev2_ns, "0.0.0.0", vc::kPortRequest);

    const bytes req = vc::encode(proxy_header(0x1234), {0xAB, 0x00, 0xCD});
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, req));

    // Once through every relay interface, only the ident rewritten.
    const bytes relayed = with_ident(req, 0xFDFD);
    auto at_dev2 = dev2->collect(800ms);
    ASSERT_EQ(at_dev2.size(), 1u) << lan->output();
    EXPECT_EQ(at_dev2[0].raw, relayed);
    EXPECT_EQ(at_dev2[0].from.sin_port, htons(vc::kPortReply)) << "sent from the server socket";
    auto at_proxy_lan = proxy_lan->collect(50ms);
    ASSERT_EQ(at_proxy_lan.size(), 1u) << lan->output();
    EXPECT_EQ(at_proxy_lan[0].raw, relayed);
    EXPECT_EQ(count_of(lan->output(), "SENDTO 255.255.255.255 62976, through if"), 3u) << lan->output();

    // dev1, a real device, answered once; its reply reached the proxy.
    // dev2 answers with bytes of its own.
    bytes reply = vc::encode(vc::header{.ident = 0xFEEE, .seq = 0x1234, .opcode = 0x00A1, .mac = kDev2Mac,
                                        .ip = {198, 18, 22, 2}, .ret = 1},
                             {0x00, 0xFF, 0xEE, 0xFE, 0x42});
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, reply));
    auto got = proxy->collect(1500ms);
    auto d1 = from_mac(got, kDev1Mac);
    ASSERT_EQ(d1.size(), 1u) << lan->output();
    EXPECT_EQ(d1[0].raw[0], 0xDD);
    EXPECT_EQ(d1[0].raw[1], 0xFD);
    EXPECT_EQ(d1[0].hdr.seq, 0x1234);
    EXPECT_EQ(d1[0].hdr.opcode, 0x00A1);
    EXPECT_EQ(count_of(dev1_output(), "<<<<<<<<< Recv v4 packet"), 1u) << "dev1 received it once";
    auto d2 = from_mac(got, kDev2Mac);
    ASSERT_EQ(d2.size(), 1u);
    EXPECT_EQ(d2[0].raw, with_ident(reply, 0xFDDD));
    EXPECT_EQ(d2[0].from.sin_addr.s_addr, inet_addr(kRelayIp));
}

TEST_F(RelayE2E, RequestsOfOtherKindsAndSenders)
{
    auto proxy = in_ns<vc::endpoint>(lan->client_ns(), kProxyIp, kProxyPort);
    auto dev2 = in_ns<vc::endpoint>(dev2_ns, "0.0.0.0", vc::kPortRequest);
    auto dev2_6 = in_ns<udp6>(dev2_ns, "::", vc::kPortRequest);

    // A specific target goes to the header's address.
    vc::header one = proxy_header(2);
    one.mac = kDev2Mac;
    one.ip = {198, 18, 22, 2};
    one.ret = 0x7777;
    const bytes req = vc::encode(one, {});
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, req));
    auto at_dev2 = dev2->collect(800ms);
    ASSERT_EQ(at_dev2.size(), 1u) << lan->output();
    EXPECT_EQ(at_dev2[0].raw, with_ident(req, 0xFDFD));
    EXPECT_EQ(count_of(lan->output(), "SENDTO 198.18.22.2 62976, through if"), 3u) << lan->output();

    // A request ident on the server socket is ignored.
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, vc::encode(proxy_header(3, 0xFDFD), {})));
    // A proxy request from a sender that is not the proxy is dropped.
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, vc::encode(proxy_header(4), {})));
    EXPECT_TRUE(dev2->collect(800ms).empty()) << lan->output();
    EXPECT_TRUE(lan->wait_output("Drop proxy request from 198.18.22.2: not the proxy\n")) << lan->output();

    // The IPv6 form is multicast to FF02::1, once per interface.
    const bytes req6 = vc::encode(proxy_header(5, 0x0DDD), {0x01, 0x02});
    ASSERT_EQ(req6.size(), 36u);
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, req6));
    auto at_dev2_6 = dev2_6->collect(800ms);
    ASSERT_EQ(at_dev2_6.size(), 1u) << lan->output();
    EXPECT_EQ(at_dev2_6[0], with_ident(req6, 0x0DFD));
    EXPECT_EQ(count_of(lan->output(), "SENDTO v6 ff02::1 62976, through if"), 3u) << lan->output();
    EXPECT_EQ(lan->output().find("sendmsg err"), std::string::npos) << lan->output();

    // An IPv6-form reply has no IPv6 proxy address to go to here: dropped.
    vc::header r6{.ident = 0x0EEE, .seq = 5, .opcode = 0x00A1, .mac = kDev2Mac, .ip = {}};
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, vc::encode(r6, {0x07})));
    EXPECT_TRUE(from_mac(proxy->collect(800ms), kDev2Mac).empty());
    EXPECT_TRUE(lan->wait_output("Drop IPv6 reply: no IPv6 proxy address\n")) << lan->output();
}

TEST_F(RelayE2E, Ipv6FormRepliesGoToTheIpv6Proxy)
{
    ASSERT_EQ(lan->stop_daemon(), 0);
    write_conf("ProxyIPv6 = " + std::string(kProxyIp6) + "\nProxyPort = 7000\n");
    start_relay();
    auto proxy6 = in_ns<udp6>(lan->client_ns(), kProxyIp6, kProxyPort);
    auto proxy = in_ns<vc::endpoint>(lan->client_ns(), kProxyIp, kProxyPort);
    auto dev2 = in_ns<vc::endpoint>(dev2_ns, "0.0.0.0", vc::kPortRequest);

    vc::header r6{.ident = 0x0EEE, .seq = 9, .opcode = 0x00A1, .mac = kDev2Mac, .ip = {0xFE, 0x80}};
    const bytes reply6 = vc::encode(r6, {0xEE, 0x0E, 0x00});
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, reply6));
    auto got = proxy6->collect(800ms);
    ASSERT_EQ(got.size(), 1u) << lan->output();
    EXPECT_EQ(got[0], with_ident(reply6, 0x0DDD));

    // No IPv4 proxy: an IPv4-form reply is dropped, never sent to the
    // first bytes of the IPv6 address; nor are requests taken from anyone.
    vc::header r4{.ident = 0xFEEE, .seq = 10, .opcode = 0x00A1, .mac = kDev2Mac};
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, vc::encode(r4, {})));
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, vc::encode(proxy_header(11), {})));
    EXPECT_TRUE(proxy->collect(800ms).empty());
    EXPECT_TRUE(proxy6->collect(50ms).empty());
    EXPECT_TRUE(dev2->collect(50ms).empty());
    EXPECT_TRUE(lan->wait_output("Drop IPv4 reply: no IPv4 proxy address\n")) << lan->output();
}

TEST_F(RelayE2E, ShellDisableStopsTheRelay)
{
    auto proxy = in_ns<vc::endpoint>(lan->client_ns(), kProxyIp, kProxyPort);
    auto dev2 = in_ns<vc::endpoint>(dev2_ns, "0.0.0.0", vc::kPortRequest);
    const bytes req = vc::encode(proxy_header(20), {});
    const bytes reply = vc::encode(vc::header{.ident = 0xFEEE, .seq = 20, .opcode = 0x00A1, .mac = kDev2Mac}, {});

    ASSERT_EQ(shell("d"), 0);
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, req));
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, reply));
    EXPECT_TRUE(dev2->collect(800ms).empty());
    EXPECT_TRUE(proxy->collect(50ms).empty());

    ASSERT_EQ(shell("e"), 0);
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, req));
    EXPECT_EQ(dev2->collect(800ms).size(), 1u);
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, reply));
    auto got = from_mac(proxy->collect(1000ms), kDev2Mac);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, with_ident(reply, 0xFDDD));
}

} // namespace
