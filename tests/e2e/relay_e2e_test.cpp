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

// TestLan's device side plays the relay here and its client side the proxy, so lan->device_ns() is
// the relay's namespace and lan->client_ns() the proxy's in all that follows.
constexpr const char *kRelayIp = TestLan::kDeviceIp; // toward the proxy
constexpr const char *kProxyIp = TestLan::kClientIp;
constexpr const char *kRelayIp1 = "198.18.21.1", *kDev1Ip = "198.18.21.2";
constexpr const char *kRelayIp2 = "198.18.22.1", *kDev2Ip = "198.18.22.2";
constexpr const char *kProxyIp6 = "2001:2::2";
// The proxy files written below spell this port out as the text 7000, so the two must change
// together.
constexpr uint16_t kProxyPort = 7000;
const vc::mac_t kDev1Mac = {0x02, 0x00, 0xC6, 0x15, 0x00, 0x02};
const vc::mac_t kDev2Mac = {0x02, 0x00, 0xC6, 0x16, 0x00, 0x02};

// An IPv6 UDP socket bound to an address and port (IPv6 only).
struct udp6 {
    int fd = -1;
    // The socket belongs to the network namespace the thread is in at this moment, so construct it
    // through in_ns. The object owns the descriptor and closes it at the end; keep one object per
    // socket.
    udp6(const char *ip, uint16_t port)
    {
        fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // On dev2 this socket shares its port number with an IPv4 endpoint. Without IPV6_V6ONLY a
        // socket on "::" would claim IPv4 traffic on that port too, and the two would contend for
        // it.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, ip, &a.sin6_addr);
        // A socket that is not bound would receive nothing and let every "nothing arrives" check
        // pass, so a failed bind has to end the test.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
            throw std::runtime_error(std::string("bind6 ") + ip);
    }
    ~udp6() { close(fd); }
    // Listens for the whole window even after something has come, so a size of 1 means one
    // datagram and no duplicate. Datagrams queued before the call are returned as well, which is
    // why a 50 ms window is enough on a second socket once another one has been listened to for
    // 800 ms.
    std::vector<bytes> collect(std::chrono::milliseconds window)
    {
        std::vector<bytes> out;
        auto deadline = std::chrono::steady_clock::now() + window;
        for (;;) {
            // Worked out anew on each pass, so the window bounds the whole call and is not
            // restarted by each datagram. The cast rounds down: with less than a millisecond left
            // the count is 0 and the loop ends.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            uint8_t buf[2048];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            // An empty datagram (n == 0) is kept as an empty entry; a failed recv adds nothing and
            // the loop goes on until the deadline.
            if (n >= 0)
                out.emplace_back(buf, buf + n);
        }
        return out;
    }
};

// The message with its first two bytes replaced, low byte first: 0xFDDD becomes DD FD. It works on
// a copy, so the caller can still compare against the original. The message must hold at least two
// bytes.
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

// Each test gets three links, a relay already running and a real daemon on dev1. No process runs
// for dev2: a test opens the sockets it needs there. The relay's output keeps growing across
// restarts, so tests that restart it search only what follows a mark.
class RelayE2E : public ::testing::Test {
protected:
    static inline std::atomic<int> serial{0};
    // The pid separates test processes running side by side, the serial separates tests within one
    // process. The members below are built from it and must stay declared after it. Keep it short:
    // Linux allows 15 characters in an interface name, and "ra" + id + ":1" is used as an address
    // label.
    std::string id = std::to_string(getpid()) + "r" + std::to_string(++serial);
    fs::path conf = fs::temp_directory_path() / ("velld-relay-" + id + ".conf");
    fs::path dev1_root = fs::temp_directory_path() / ("velld-relay-dev1-" + id);
    std::string dev1_ns = "velld-dev-" + id + "a", dev2_ns = "velld-dev-" + id + "b";
    std::unique_ptr<TestLan> lan;
    // Stays at -1 until SetUp has forked, so that TearDown signals nothing when the setup failed
    // earlier.
    pid_t dev1_pid = -1;

    static TestLanOptions relay_options(const fs::path &conf)
    {
        TestLanOptions o;
        // The device links can only be added once the TestLan exists, and the relay is to start
        // with all of them up. So start_relay starts it, not the TestLan.
        o.start = false;
        o.args = {"-m", conf.string()};
        return o;
    }

    // A failed ASSERT leaves only this helper, not its caller, so the remaining commands still
    // run; SetUp looks at HasFatalFailure afterwards. The failure message prints three words of
    // argv, so pass at least three.
    void must(const std::string &ns, const std::vector<std::string> &argv)
    {
        ASSERT_EQ(TestLan::run_in(ns, argv), 0) << argv[0] << " " << argv[1] << " " << argv[2];
    }

    // One link from the relay to a device namespace of its own.
    void add_device_link(const std::string &ns, char tag, const char *relay_ip, const char *dev_ip, const vc::mac_t &mac,
                         const std::string &net6)
    {
        // With tag 'a' and id "4242r1" the relay's end is "ra4242r1" and the device's end
        // "da4242r1". SecondAddressesDoNotDuplicateTheRelay builds the relay-side names again from
        // the same parts.
        const std::string r = std::string("r") + tag + id, d = std::string("d") + tag + id;
        char m[32];
        std::snprintf(m, sizeof(m), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        must("", {"ip", "netns", "add", ns});
        must("", {"ip", "link", "add", r, "netns", lan->device_ns(), "type", "veth", "peer", "name", d, "netns", ns});
        // Set before the link comes up and before a daemon runs there, so that dev1's replies
        // carry the address that from_mac looks for.
        must(ns, {"ip", "link", "set", d, "address", m});
        must(lan->device_ns(), {"ip", "addr", "add", std::string(relay_ip) + "/24", "brd", "+", "dev", r});
        must(ns, {"ip", "addr", "add", std::string(dev_ip) + "/24", "brd", "+", "dev", d});
        // net6 ends in "::", so "2001:2:0:21::" gives 2001:2:0:21::1/64 here and ::2 on the
        // device. With nodad the address is usable at once; during duplicate address detection a
        // bind to it could fail.
        must(lan->device_ns(), {"ip", "-6", "addr", "add", net6 + "1/64", "dev", r, "nodad"});
        must(ns, {"ip", "-6", "addr", "add", net6 + "2/64", "dev", d, "nodad"});
        must(ns, {"ip", "link", "set", "lo", "up"});
        must(lan->device_ns(), {"ip", "link", "set", r, "up"});
        must(ns, {"ip", "link", "set", d, "up"});
    }

    // The temporary stream is destroyed at the end of the statement, so the file is complete and
    // closed before a daemon is started on it.
    void write_conf(const std::string &text) { std::ofstream(conf) << text; }

    // Restarts the relay with another proxy file; the size of the relay's
    // output before the start, for out_since.
    size_t restart_relay(const std::string &text)
    {
        // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a
        // value. The mark is taken after the stop, so the old relay's last words stay out of
        // out_since and all of the new one's are in it.
        EXPECT_EQ(lan->stop_daemon(), 0);
        write_conf(text);
        size_t mark = lan->output().size();
        start_relay();
        return mark;
    }

    std::string out_since(size_t mark) const { return lan->output().substr(mark); }

    void start_relay()
    {
        lan->start_daemon();
        // Both threads have to be up before a test sends: a datagram that arrives before its
        // socket is open is lost, and nothing here sends it again.
        ASSERT_TRUE(lan->wait_output("Srv thread runs\n")) << lan->output();
        ASSERT_TRUE(lan->wait_output("Recv thread runs\n")) << lan->output();
    }

    void SetUp() override
    {
        write_conf("# the proxy of this LAN\nProxyIP = " + std::string(kProxyIp) + "\nProxyPort = 7000\n");
        lan = std::make_unique<TestLan>(relay_options(conf));
        // The proxy link gets IPv6 addresses by hand; a udp6 socket bound to kProxyIp6 needs the
        // second one to exist.
        must(lan->device_ns(), {"ip", "-6", "addr", "add", "2001:2::1/64", "dev", lan->device_if(), "nodad"});
        must(lan->client_ns(), {"ip", "-6", "addr", "add", "2001:2::2/64", "dev", lan->client_if(), "nodad"});
        add_device_link(dev1_ns, 'a', kRelayIp1, kDev1Ip, kDev1Mac, "2001:2:0:21::");
        add_device_link(dev2_ns, 'b', kRelayIp2, kDev2Ip, kDev2Mac, "2001:2:0:22::");
        // Stops before the fork when a link could not be built, since the must calls above only
        // returned from themselves.
        if (HasFatalFailure())
            return;

        // A real device behind the relay.
        fs::create_directories(dev1_root / "etc/velld");
        std::ofstream(dev1_root / "etc/velld/vell.conf") << "enable = 1\ntimer = 0\ndebug = 1\n";
        std::ofstream(dev1_root / "etc/velld/device.conf") << "system_name = Dev-1\n";
        // "ip netns exec" replaces itself with the command it runs, so dev1_pid is the daemon's
        // own pid and the signals in TearDown reach it directly.
        dev1_pid = fork();
        if (dev1_pid == 0) {
            int fd = open((dev1_root / "velld.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            // Set in the child alone: dev1 gets a root of its own while the environment of the
            // test, and of the relay started from it, stays as it was.
            setenv("VELLD_ROOT", dev1_root.c_str(), 1);
            execlp("ip", "ip", "netns", "exec", dev1_ns.c_str(), velld_binary(), static_cast<char *>(nullptr));
            _exit(127);
        }
        start_relay();
        // dev1 is not run by TestLan, so its start is polled from its output file: 250 rounds of
        // 20 ms, about 5 seconds at most.
        for (int i = 0; i < 250 && dev1_output().find("Recv thread runs\n") == std::string::npos; i++)
            std::this_thread::sleep_for(20ms);
        ASSERT_NE(dev1_output().find("Recv thread runs\n"), std::string::npos) << dev1_output();
    }

    void TearDown() override
    {
        // dev1 goes before its namespace is deleted. It has 150 rounds of 20 ms, about 3 seconds,
        // to leave on SIGTERM. If got is still 0 it is running yet, so it is killed and then
        // reaped with a blocking wait.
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
        // The results are ignored, because after a failed setup these namespaces may not exist.
        // The error_code forms below likewise keep a failed removal from throwing.
        TestLan::run_in("", {"ip", "netns", "del", dev1_ns});
        TestLan::run_in("", {"ip", "netns", "del", dev2_ns});
        std::error_code ec;
        fs::remove_all(dev1_root, ec);
        fs::remove(conf, ec);
    }

    // Gives an empty string while the file does not exist yet, so SetUp can poll before the child
    // has opened it.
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
        // The guard is needed only while T is constructed. A socket stays in the namespace it was
        // created in, so the caller can use the result from its own.
        NetnsGuard g(ns);
        return std::make_unique<T>(std::forward<A>(args)...);
    }

    // The ident chooses the form: 0xFDDD is a proxy request in IPv4 form, 0x0DDD one in IPv6 form.
    // The IPv4 form keeps the header's default address, which the tests see relayed as a
    // broadcast; the IPv6 form is sent with a zero address.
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

    // Runs outside the relay's namespace; the root directory given here is what ties the command
    // to this relay.
    int shell(const char *cmd)
    {
        return TestLan::run_in("", {VELLD_SHELL_BINARY, "--root", lan->root().string(), cmd});
    }
};

// Replies from a device, as the proxy sees them.
std::vector<vc::message> from_mac(const std::vector<vc::message> &all, const vc::mac_t &mac)
{
    // The sender's address cannot tell the devices apart, since relayed replies come from the
    // relay. The MAC in the header can, and filtering by it keeps the real dev1's answers out of
    // checks on dev2.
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
    // Proxy requests go to the relay's reply port, the same port the devices answer to. The zero
    // byte inside the body shows that the relay copies by length.
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, req));

    // Once through every relay interface, only the ident rewritten.
    const bytes relayed = with_ident(req, 0xFDFD);
    auto at_dev2 = dev2->collect(800ms);
    ASSERT_EQ(at_dev2.size(), 1u) << lan->output();
    EXPECT_EQ(at_dev2[0].raw, relayed);
    EXPECT_EQ(at_dev2[0].from.sin_port, htons(vc::kPortReply)) << "sent from the server socket";
    // The proxy's own link is a relay interface too, so the broadcast comes back there. It was
    // queued during the 800 ms above, so a short window is enough.
    auto at_proxy_lan = proxy_lan->collect(50ms);
    ASSERT_EQ(at_proxy_lan.size(), 1u) << lan->output();
    EXPECT_EQ(at_proxy_lan[0].raw, relayed);
    EXPECT_EQ(count_of(lan->output(), "SENDTO 255.255.255.255 62976, through if"), 3u) << lan->output();

    // dev1, a real device, answered once; its reply reached the proxy.
    // dev2 answers with bytes of its own.
    bytes reply = vc::encode(vc::header{.ident = 0xFEEE, .seq = 0x1234, .opcode = 0x00A1, .mac = kDev2Mac,
                                        .ip = {198, 18, 22, 2}, .ret = 1},
                             {0x00, 0xFF, 0xEE, 0xFE, 0x42});
    // The body contains EE FE, the reply ident as it stands on the wire, so a rewrite anywhere but
    // in the first two bytes would show in the comparison below.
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

// One relay run takes the other paths in turn: a single target, an ident it must ignore, a wrong
// sender, and the IPv6 form. The checks count log lines over the whole output, so each kind of
// send has its own text to count.
TEST_F(RelayE2E, RequestsOfOtherKindsAndSenders)
{
    auto proxy = in_ns<vc::endpoint>(lan->client_ns(), kProxyIp, kProxyPort);
    auto dev2 = in_ns<vc::endpoint>(dev2_ns, "0.0.0.0", vc::kPortRequest);
    auto dev2_6 = in_ns<udp6>(dev2_ns, "::", vc::kPortRequest);

    // A specific target goes to the header's address.
    vc::header one = proxy_header(2);
    one.mac = kDev2Mac;
    one.ip = {198, 18, 22, 2};
    // An unusual value in a field the relay has no need of: the comparison below shows that it
    // passes unchanged.
    one.ret = 0x7777;
    const bytes req = vc::encode(one, {});
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, req));
    auto at_dev2 = dev2->collect(800ms);
    ASSERT_EQ(at_dev2.size(), 1u) << lan->output();
    EXPECT_EQ(at_dev2[0].raw, with_ident(req, 0xFDFD));
    // Even a single target is sent out through all three interfaces; it lives on one link, so dev2
    // still gets one copy.
    EXPECT_EQ(count_of(lan->output(), "SENDTO 198.18.22.2 62976, through if"), 3u) << lan->output();

    // A request ident on the server socket is ignored.
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, vc::encode(proxy_header(3, 0xFDFD), {})));
    // A proxy request from a sender that is not the proxy is dropped.
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, vc::encode(proxy_header(4), {})));
    EXPECT_TRUE(dev2->collect(800ms).empty()) << lan->output();
    EXPECT_TRUE(lan->wait_output("Drop proxy request from 198.18.22.2: not the proxy\n")) << lan->output();

    // The IPv6 form is multicast to FF02::1, once per interface.
    const bytes req6 = vc::encode(proxy_header(5, 0x0DDD), {0x01, 0x02});
    // The IPv4-form header is 22 bytes with a 4-byte address. With a 16-byte address it is 22 - 4
    // + 16 = 34, and the two body bytes make 36.
    ASSERT_EQ(req6.size(), 36u);
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, req6));
    auto at_dev2_6 = dev2_6->collect(800ms);
    ASSERT_EQ(at_dev2_6.size(), 1u) << lan->output();
    EXPECT_EQ(at_dev2_6[0], with_ident(req6, 0x0DFD));
    EXPECT_EQ(count_of(lan->output(), "SENDTO v6 ff02::1 62976, through if"), 3u) << lan->output();
    EXPECT_EQ(lan->output().find("sendmsg err"), std::string::npos) << lan->output();

    // An IPv6-form reply has no IPv6 proxy address to go to here: dropped.
    vc::header r6{.ident = 0x0EEE, .seq = 5, .opcode = 0x00A1, .mac = kDev2Mac, .ip = {}};
    // Seq 5 and the opcode match the request relayed just before, so the missing proxy address is
    // what gets this reply dropped, not its being unsolicited.
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, vc::encode(r6, {0x07})));
    EXPECT_TRUE(from_mac(proxy->collect(800ms), kDev2Mac).empty());
    EXPECT_TRUE(lan->wait_output("Drop IPv6 reply: no IPv6 proxy address\n")) << lan->output();
}

// With both addresses in the file, in either order, each form of reply goes
// to the proxy address of its own family, and proxy requests are taken.
TEST_F(RelayE2E, BothProxyAddressesInOneFile)
{
    const std::string v4 = "ProxyIP = " + std::string(kProxyIp) + "\n";
    const std::string v6 = "ProxyIPv6 = " + std::string(kProxyIp6) + "\n";
    struct Case {
        const char *name;
        std::string file;
        uint16_t seq;
    } cases[] = {
        {"ProxyIP first", v4 + v6 + "ProxyPort = 7000\n", 0x4100},
        {"ProxyIPv6 first", v6 + "ProxyPort = 7000\n" + v4, 0x4200},
    };
    auto proxy6 = in_ns<udp6>(lan->client_ns(), kProxyIp6, kProxyPort);
    auto proxy = in_ns<vc::endpoint>(lan->client_ns(), kProxyIp, kProxyPort);
    auto dev2 = in_ns<vc::endpoint>(dev2_ns, "0.0.0.0", vc::kPortRequest);
    auto dev2_6 = in_ns<udp6>(dev2_ns, "::", vc::kPortRequest);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The sockets above live in the proxy's and dev2's namespaces, so they stay open across
        // the restart.
        restart_relay(c.file);

        // The IPv4 form: the request is relayed, the reply reaches the IPv4 proxy.
        const bytes req = vc::encode(proxy_header(c.seq), {});
        ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, req));
        auto at_dev2 = dev2->collect(800ms);
        ASSERT_EQ(at_dev2.size(), 1u) << lan->output();
        EXPECT_EQ(at_dev2[0].raw, with_ident(req, 0xFDFD));
        const bytes reply =
            vc::encode(vc::header{.ident = 0xFEEE, .seq = c.seq, .opcode = 0x00A1, .mac = kDev2Mac}, {0x04});
        ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, reply));
        auto got = from_mac(proxy->collect(800ms), kDev2Mac);
        ASSERT_EQ(got.size(), 1u) << lan->output();
        EXPECT_EQ(got[0].raw, with_ident(reply, 0xFDDD));

        // The IPv6 form: the request, sent by the proxy over IPv4, is
        // relayed; the reply reaches the IPv6 proxy.
        const uint16_t seq6 = c.seq + 1;
        const bytes req6 = vc::encode(proxy_header(seq6, 0x0DDD), {});
        ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, req6));
        auto at_dev2_6 = dev2_6->collect(800ms);
        ASSERT_EQ(at_dev2_6.size(), 1u) << lan->output();
        EXPECT_EQ(at_dev2_6[0], with_ident(req6, 0x0DFD));
        vc::header r6{.ident = 0x0EEE, .seq = seq6, .opcode = 0x00A1, .mac = kDev2Mac, .ip = {0xFE, 0x80}};
        const bytes reply6 = vc::encode(r6, {0xEE, 0x0E, 0x00});
        // The seq has to be that of the request just relayed, or the relay would drop the reply as
        // unsolicited. This body too starts with its own ident's wire bytes, EE 0E.
        ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, reply6));
        auto got6 = proxy6->collect(800ms);
        ASSERT_EQ(got6.size(), 1u) << lan->output();
        EXPECT_EQ(got6[0], with_ident(reply6, 0x0DDD));
        EXPECT_TRUE(from_mac(proxy->collect(50ms), kDev2Mac).empty()) << "each form only to its own address";
    }
}

// An IPv6 proxy address alone: no IPv4 proxy, so no request is taken from
// anyone and no reply is solicited; an IPv4-form reply is never sent to the
// first bytes of the IPv6 address.
TEST_F(RelayE2E, Ipv6ProxyAloneRelaysNothing)
{
    const size_t mark = restart_relay("ProxyIPv6 = " + std::string(kProxyIp6) + "\nProxyPort = 7000\n");
    auto proxy6 = in_ns<udp6>(lan->client_ns(), kProxyIp6, kProxyPort);
    auto proxy = in_ns<vc::endpoint>(lan->client_ns(), kProxyIp, kProxyPort);
    auto dev2 = in_ns<vc::endpoint>(dev2_ns, "0.0.0.0", vc::kPortRequest);

    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, vc::encode(proxy_header(9, 0x0DDD), {})));
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, vc::encode(proxy_header(10), {})));
    vc::header r6{.ident = 0x0EEE, .seq = 9, .opcode = 0x00A1, .mac = kDev2Mac, .ip = {0xFE, 0x80}};
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, vc::encode(r6, {0xEE, 0x0E, 0x00})));
    vc::header r4{.ident = 0xFEEE, .seq = 10, .opcode = 0x00A1, .mac = kDev2Mac};
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, vc::encode(r4, {})));
    // Not filtered by MAC: dev1 must be silent as well, because no request reached it.
    EXPECT_TRUE(proxy->collect(800ms).empty());
    EXPECT_TRUE(proxy6->collect(50ms).empty());
    EXPECT_TRUE(dev2->collect(50ms).empty());
    EXPECT_TRUE(lan->wait_output("Drop IPv4 reply: no IPv4 proxy address\n")) << lan->output();
    // The count is 1 although two replies were sent: the IPv4-form one was dropped earlier for
    // want of an address and is not counted here.
    EXPECT_TRUE(lan->wait_output("Drop unsolicited IPv6 reply (seq 9, opcode 0x00A1): 1 dropped\n"))
        << out_since(mark);
}

// Only replies to a request the relay sent out within the last 10 seconds,
// of the same seq, opcode and header form, reach the proxy; the rest are
// dropped and counted.
TEST_F(RelayE2E, OnlySolicitedRepliesReachTheProxy)
{
    // Both addresses are given so that either form has somewhere to go, and a drop can only mean
    // that the reply was not solicited.
    const size_t mark = restart_relay("ProxyIP = " + std::string(kProxyIp) + "\nProxyIPv6 = " + kProxyIp6 +
                                      "\nProxyPort = 7000\n");
    auto proxy6 = in_ns<udp6>(lan->client_ns(), kProxyIp6, kProxyPort);
    auto proxy = in_ns<vc::endpoint>(lan->client_ns(), kProxyIp, kProxyPort);
    auto dev2 = in_ns<vc::endpoint>(dev2_ns, "0.0.0.0", vc::kPortRequest);

    // Forged replies with no request before them: none gets through.
    for (uint16_t seq = 0x5000; seq < 0x500A; seq++) {
        const bytes forged = vc::encode(vc::header{.ident = 0xFEEE, .seq = seq, .opcode = 0x00A1, .mac = kDev2Mac}, {});
        ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, forged));
    }
    EXPECT_TRUE(from_mac(proxy->collect(800ms), kDev2Mac).empty()) << lan->output();
    EXPECT_TRUE(lan->wait_output("): 10 dropped\n")) << out_since(mark);

    // The request of the aged case goes out first; its reply is sent last,
    // more than 10 seconds later.
    const uint16_t aged_seq = 0x5100;
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, vc::encode(proxy_header(aged_seq), {})));
    const auto aged_sent = std::chrono::steady_clock::now();

    struct Case {
        const char *name;
        uint16_t req_ident; // 0: no request
        uint16_t req_seq;
        uint16_t rep_ident, rep_seq, rep_opcode;
        bool passes;
    } cases[] = {
        {"solicited", 0xFDDD, 0x5201, 0xFEEE, 0x5201, 0x00A1, true},
        {"solicited, IPv6 form", 0x0DDD, 0x5202, 0x0EEE, 0x5202, 0x00A1, true},
        {"no request", 0, 0, 0xFEEE, 0x5203, 0x00A1, false},
        {"another seq", 0xFDDD, 0x5204, 0xFEEE, 0x5205, 0x00A1, false},
        {"another opcode", 0xFDDD, 0x5206, 0xFEEE, 0x5206, 0x00A0, false},
        {"IPv6-form reply to an IPv4-form request", 0xFDDD, 0x5207, 0x0EEE, 0x5207, 0x00A1, false},
        {"IPv4-form reply to an IPv6-form request", 0x0DDD, 0x5208, 0xFEEE, 0x5208, 0x00A1, false},
        {"IPv6 form, another seq", 0x0DDD, 0x5209, 0x0EEE, 0x520A, 0x00A1, false},
        {"aged", 0, 0, 0xFEEE, aged_seq, 0x00A1, false},
    };
    // The relay's count runs on from the ten forged replies, so "no request" is logged as 11 and
    // "aged", the seventh refused case, as 17.
    int dropped = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.req_ident) {
            ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, vc::encode(proxy_header(c.req_seq, c.req_ident), {})));
        }
        // The eight cases before this one take about 950 ms each, some 7.6 seconds together, so
        // this sleeps for the rest. The extra 500 ms covers the delay between the proxy's send and
        // the relay's own note of the request.
        if (c.rep_seq == aged_seq)
            std::this_thread::sleep_until(aged_sent + 10500ms);
        else
            std::this_thread::sleep_for(200ms); // the request is relayed before the reply is read
        vc::header h{.ident = c.rep_ident, .seq = c.rep_seq, .opcode = c.rep_opcode, .mac = kDev2Mac};
        if (h.v6())
            h.ip = {0xFE, 0x80};
        const bytes reply = vc::encode(h, {0x11, 0x22});
        ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, reply));
        auto at_proxy = from_mac(proxy->collect(700ms), kDev2Mac);
        auto at_proxy6 = proxy6->collect(50ms);
        if (!c.passes) {
            dropped++;
            EXPECT_TRUE(at_proxy.empty());
            EXPECT_TRUE(at_proxy6.empty());
            char line[96];
            // The seq is printed in decimal and the opcode in hex: for "no request", 0x5203 gives
            // "seq 20995, opcode 0x00A1".
            std::snprintf(line, sizeof(line), "Drop unsolicited IPv%d reply (seq %u, opcode 0x%04X): %d dropped\n",
                          h.v6() ? 6 : 4, c.rep_seq, c.rep_opcode, dropped);
            EXPECT_TRUE(lan->wait_output(line)) << line << out_since(mark);
        } else if (h.v6()) {
            EXPECT_TRUE(at_proxy.empty());
            ASSERT_EQ(at_proxy6.size(), 1u) << out_since(mark);
            EXPECT_EQ(at_proxy6[0], with_ident(reply, 0x0DDD));
        } else {
            EXPECT_TRUE(at_proxy6.empty());
            ASSERT_EQ(at_proxy.size(), 1u) << out_since(mark);
            EXPECT_EQ(at_proxy[0].raw, with_ident(reply, 0xFDDD));
        }
    }
    // Ten forged replies and seven refused cases make 17 lines, so each drop is logged once and no
    // passing reply is among them.
    EXPECT_EQ(count_of(out_since(mark), "Drop unsolicited "), static_cast<size_t>(dropped)) << out_since(mark);
}

// A relay whose interfaces each carry a second address sends each proxy
// request once per interface, so each device answers once.
TEST_F(RelayE2E, SecondAddressesDoNotDuplicateTheRelay)
{
    // Stopped by hand and not through restart_relay: the addresses have to be added between the
    // stop and the start, and the proxy file stays as it is.
    ASSERT_EQ(lan->stop_daemon(), 0);
    must(lan->device_ns(), {"ip", "addr", "add", "198.18.0.11/24", "dev", lan->device_if()});
    // An alias of another name, the same interface.
    must(lan->device_ns(), {"ip", "addr", "add", "198.18.21.11/24", "dev", "ra" + id, "label", "ra" + id + ":1"});
    must(lan->device_ns(), {"ip", "addr", "add", "198.18.22.11/24", "dev", "rb" + id});
    const size_t mark = lan->output().size();
    start_relay();
    auto proxy = in_ns<vc::endpoint>(lan->client_ns(), kProxyIp, kProxyPort);
    auto proxy_lan = in_ns<vc::endpoint>(lan->client_ns(), "0.0.0.0", vc::kPortRequest);
    auto dev2 = in_ns<vc::endpoint>(dev2_ns, "0.0.0.0", vc::kPortRequest);
    // dev1 keeps running through the relay's restart, so its output needs a mark of its own.
    const size_t dev1_mark = dev1_output().size();

    const bytes req = vc::encode(proxy_header(0x6001), {});
    ASSERT_TRUE(proxy->send(kRelayIp, vc::kPortReply, req));
    auto at_dev2 = dev2->collect(800ms);
    ASSERT_EQ(at_dev2.size(), 1u) << out_since(mark);
    EXPECT_EQ(at_dev2[0].raw, with_ident(req, 0xFDFD));
    EXPECT_EQ(proxy_lan->collect(50ms).size(), 1u) << out_since(mark);
    // Three interfaces with two IPv4 addresses each: a relay that sent once per address would log
    // six lines here.
    EXPECT_EQ(count_of(out_since(mark), "SENDTO 255.255.255.255 62976, through if"), 3u) << out_since(mark);

    auto got = proxy->collect(1000ms);
    EXPECT_EQ(from_mac(got, kDev1Mac).size(), 1u) << out_since(mark);
    EXPECT_EQ(count_of(dev1_output().substr(dev1_mark), "<<<<<<<<< Recv v4 packet"), 1u);
}

// The same request and reply are sent while the relay is disabled and again once it is enabled, so
// the shell command is the only difference between silence and delivery.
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
    // Waiting for the request at dev2 also makes sure that the relay has sent it out, so the reply
    // that follows counts as solicited.
    EXPECT_EQ(dev2->collect(800ms).size(), 1u);
    ASSERT_TRUE(dev2->send(kRelayIp2, vc::kPortReply, reply));
    auto got = from_mac(proxy->collect(1000ms), kDev2Mac);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, with_ident(reply, 0xFDDD));
}

} // namespace
