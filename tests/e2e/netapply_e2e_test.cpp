// The emulated switch's addressing takes effect: a real velld in a device
// namespace (and a PID namespace of its own, whose PID 1 stays in the
// initial network namespace) changes its interface's address and default
// route as the protocol sets them, at start from its saved settings, and
// with DHCP on leases them from a dnsmasq in the client namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testlan.h"
#include "vell_client.h"
#include "vell_ops.h"

namespace vc = vell_client;
using namespace std::chrono_literals;

namespace {

const vc::mac_t kDeviceMac = {0x02, 0x00, 0xC6, 0x12, 0x00, 0x01};
constexpr uint16_t kSetIpv4 = 0x00E1, kDiscovery = 0x00A1, kReboot = 0x0103;
constexpr const char *kPassword = "Adm1n-pw";

TestLanOptions net_options(const std::string &extra = "apply_network = 1\nip = 198.18.0.1\n",
                           TestLanOptions::pid_ns pid_ns = TestLanOptions::pid_ns::own)
{
    TestLanOptions o;
    o.device_conf = "user = admin\npassword = " + std::string(kPassword) + "\nnetmask = 255.255.255.0\n" + extra;
    o.resolv_conf = "nameserver 198.18.0.53\n";
    o.pid_namespace = pid_ns;
    return o;
}

vc::ipv4_t v4(const std::string &text)
{
    vc::ipv4_t a{};
    inet_pton(AF_INET, text.c_str(), a.data());
    return a;
}

std::string text(const vc::ipv4_t &a)
{
    return vc::ipv4_text(a.data());
}

// Output of a command (argv form, no shell).
std::string capture(const std::vector<std::string> &argv)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        std::vector<char *> av;
        for (const auto &a : argv)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

// The device interface's IPv4 addresses, "198.18.0.1/24" each, in order.
std::vector<std::string> addresses(const TestLan &lan)
{
    std::istringstream in(capture({"ip", "-n", lan.device_ns(), "-4", "-o", "addr", "show", "dev", lan.device_if()}));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string word;
        while (w >> word)
            if (word == "inet" && (w >> word))
                out.push_back(word);
    }
    return out;
}

// The device namespace's default route, "" when it has none.
std::string default_route(const TestLan &lan)
{
    std::string r = capture({"ip", "-n", lan.device_ns(), "-4", "route", "show", "default"});
    while (!r.empty() && (r.back() == '\n' || r.back() == ' '))
        r.pop_back();
    return r;
}

// The udhcpc processes living in the device namespace.
int udhcpc_count(const TestLan &lan)
{
    std::istringstream ids(capture({"ip", "netns", "pids", lan.device_ns()}));
    int n = 0;
    long pid;
    while (ids >> pid) {
        std::ifstream cl("/proc/" + std::to_string(pid) + "/cmdline");
        std::string cmd((std::istreambuf_iterator<char>(cl)), std::istreambuf_iterator<char>());
        n += cmd.find("udhcpc") != std::string::npos;
    }
    return n;
}

bool eventually(const std::function<bool()> &ok, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        if (ok())
            return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return ok();
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

class NetApplyE2E : public ::testing::Test {
protected:
    // The discovery reply of the device, asked by broadcast from a client
    // address; nullopt when none comes.
    static std::optional<vc::discovery_info> discover(const TestLan &lan, const std::string &from = TestLan::kClientIp)
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(from, vc::kPortReply);
        vc::header h;
        h.seq = 0x0D15;
        h.opcode = kDiscovery;
        auto m = vc::request(ep, "255.255.255.255", h, {}, 2s);
        if (!m)
            return std::nullopt;
        return vc::decode_discovery(m->body);
    }

    // A set IPv4 address request (type 0); the reply, checked to the byte.
    static void set_ipv4(const TestLan &lan, bool dhcp, const std::string &ip, const std::string &mask,
                         const std::string &gateway, uint16_t seq, const std::string &reply_from = "198.18.0.1")
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.seq = seq;
        h.opcode = kSetIpv4;
        h.mac = kDeviceMac;
        auto body = vc::body_set_ipv4(vc::credentials("admin", kPassword), dhcp, v4(ip), v4(mask), v4(gateway));
        auto m = vc::request(ep, "255.255.255.255", h, body);
        ASSERT_TRUE(m) << "no reply to the set request\n" << lan.output();
        EXPECT_EQ(m->hdr.ret, 0);
        ASSERT_EQ(m->body.size(), 129u);
        EXPECT_EQ(m->body[0], 0) << vc::text(m->body, 1, 128);
        // The reply leaves from the address the device had.
        const auto from = v4(reply_from);
        EXPECT_EQ(std::vector<uint8_t>(m->raw.begin() + 12, m->raw.begin() + 16),
                  std::vector<uint8_t>(from.begin(), from.end()));
    }
};

// A DHCP server in the client namespace, for as long as the object lives.
class Dnsmasq {
public:
    explicit Dnsmasq(const TestLan &lan) : log_(lan.root() / "dnsmasq.log")
    {
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const std::string leases = "--dhcp-leasefile=" + (lan.root() / "dnsmasq.leases").string();
            const std::string log = "--log-facility=" + log_.string();
            const std::string iface = "--interface=" + lan.client_if();
            execlp("ip", "ip", "netns", "exec", lan.client_ns().c_str(), "dnsmasq", "--keep-in-foreground",
                   "--conf-file=/dev/null", "--port=0", iface.c_str(), "--bind-interfaces", "--user=root",
                   "--dhcp-range=198.18.0.100,198.18.0.110,255.255.255.0,1h", "--dhcp-option=option:router,198.18.0.2",
                   "--dhcp-option=option:dns-server,198.18.0.61,198.18.0.62", leases.c_str(), "--pid-file",
                   log.c_str(), "--log-dhcp", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Dnsmasq()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const auto end = std::chrono::steady_clock::now() + 3s;
            while (waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
        }
    }
    Dnsmasq(const Dnsmasq &) = delete;
    Dnsmasq &operator=(const Dnsmasq &) = delete;

    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string log() const
    {
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

struct move_case {
    const char *name;
    const char *ip, *mask, *gateway;
    const char *client_extra; // a client address in the new subnet, or nullptr
    const char *cidr;
};

void PrintTo(const move_case &c, std::ostream *os)
{
    *os << c.name;
}

class NetApplyMoves : public NetApplyE2E, public ::testing::WithParamInterface<move_case> {};

// The new address replaces the old one, the gateway becomes the default
// route, and the device answers at its new address; the requester hears the
// reply even when the new address is in another subnet.
TEST_P(NetApplyMoves, SetIpTakesEffect)
{
    const move_case &c = GetParam();
    TestLan lan{net_options()};
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    ASSERT_EQ(addresses(lan), std::vector<std::string>{"198.18.0.1/24"});
    EXPECT_EQ(default_route(lan), "");

    set_ipv4(lan, false, c.ip, c.mask, c.gateway, 0x5101);
    ASSERT_TRUE(eventually([&] { return addresses(lan) == std::vector<std::string>{c.cidr}; }))
        << testing::PrintToString(addresses(lan)) << "\n" << lan.read_file("var/log/firmware.log");
    EXPECT_EQ(default_route(lan), std::string("default via ") + c.gateway + " dev " + lan.device_if());

    std::string from = TestLan::kClientIp;
    if (c.client_extra) {
        ASSERT_EQ(TestLan::run_in(lan.client_ns(), {"ip", "addr", "add", std::string(c.client_extra) + "/24", "dev",
                                                    lan.client_if()}),
                  0);
        from = c.client_extra;
    }
    auto d = discover(lan, from);
    ASSERT_TRUE(d) << lan.output();
    EXPECT_EQ(text(d->ipv4), c.ip);
    EXPECT_EQ(text(d->mask), c.mask);
    EXPECT_EQ(text(d->gateway), c.gateway);
    EXPECT_EQ(d->dhcp, 0);
    // A unicast request to the new address is answered from it.
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(from, vc::kPortReply);
        vc::header h;
        h.seq = 0x5102;
        h.opcode = kDiscovery;
        auto m = vc::request(ep, c.ip, h, {});
        ASSERT_TRUE(m);
        EXPECT_EQ(inet_ntoa(m->from.sin_addr), std::string(c.ip));
    }
    const std::string journal = lan.read_file("var/log/firmware.log");
    EXPECT_NE(journal.find(std::string("fw_netif_set_address ") + lan.device_if() + " " + c.cidr + "\n"),
              std::string::npos)
        << journal;
    // The settings of one request are applied once, together.
    EXPECT_EQ(count_of(journal, "fw_netif_set_address "), 1u) << journal;

    // Gateway 0.0.0.0 removes the default route; the address stays.
    if (c.client_extra == nullptr) {
        set_ipv4(lan, false, c.ip, c.mask, "0.0.0.0", 0x5103, c.ip);
        EXPECT_TRUE(eventually([&] { return default_route(lan).empty(); })) << default_route(lan);
        EXPECT_EQ(addresses(lan), std::vector<std::string>{c.cidr});
        EXPECT_NE(lan.read_file("var/log/firmware.log").find("fw_netif_set_gateway " + lan.device_if() + " none\n"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetApplyMoves,
    ::testing::Values(move_case{"SameSubnet", "198.18.0.77", "255.255.255.0", "198.18.0.2", nullptr, "198.18.0.77/24"},
                      move_case{"OtherSubnet", "198.18.5.9", "255.255.255.0", "198.18.5.1", "198.18.5.2",
                                "198.18.5.9/24"},
                      move_case{"NarrowerMask", "198.18.0.1", "255.255.255.128", "198.18.0.126", nullptr,
                                "198.18.0.1/25"}),
    [](const auto &p) { return std::string(p.param.name); });

// At start the saved settings are applied, before the daemon lists its
// interfaces; a restart (the protocol's reboot) keeps them.
TEST_F(NetApplyE2E, SavedSettingsAreAppliedAtStart)
{
    TestLan lan{net_options()};
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    set_ipv4(lan, false, "198.18.0.77", "255.255.255.0", "198.18.0.254", 0x5201);
    ASSERT_TRUE(eventually([&] { return addresses(lan) == std::vector<std::string>{"198.18.0.77/24"}; }));
    ASSERT_EQ(lan.stop_daemon(), 0);

    // The namespace as it was before: its own address, no route.
    ASSERT_EQ(TestLan::run_in(lan.device_ns(), {"ip", "addr", "flush", "dev", lan.device_if()}), 0);
    ASSERT_EQ(TestLan::run_in(lan.device_ns(),
                              {"ip", "addr", "add", "198.18.0.1/24", "brd", "+", "dev", lan.device_if()}),
              0);
    ASSERT_EQ(default_route(lan), "");
    lan.start_daemon();
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    // Applied before the interface list was built: already in place.
    EXPECT_EQ(addresses(lan), std::vector<std::string>{"198.18.0.77/24"});
    EXPECT_EQ(default_route(lan), "default via 198.18.0.254 dev " + lan.device_if());
    auto d = discover(lan);
    ASSERT_TRUE(d) << lan.output();
    EXPECT_EQ(text(d->ipv4), "198.18.0.77");
    EXPECT_EQ(text(d->gateway), "198.18.0.254");

    // A reboot through the protocol re-executes the daemon: the same.
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.seq = 0x5202;
        h.opcode = kReboot;
        h.mac = kDeviceMac;
        h.ret = 0x7777;
        auto body = vc::credentials("admin", kPassword);
        vc::put_le32(body, 0);
        ASSERT_TRUE(vc::request(ep, "198.18.0.77", h, body));
    }
    ASSERT_TRUE(eventually([&] { return count_of(lan.output(), "Recv thread runs\n") >= 3; })) << lan.output();
    d = discover(lan);
    ASSERT_TRUE(d) << lan.output();
    EXPECT_EQ(text(d->ipv4), "198.18.0.77");
    EXPECT_EQ(addresses(lan), std::vector<std::string>{"198.18.0.77/24"});
}

struct unchanged_case {
    const char *name;
    const char *conf;
    TestLanOptions::pid_ns pid_ns;
    const char *said; // what the daemon says once, or ""
};

void PrintTo(const unchanged_case &c, std::ostream *os)
{
    *os << c.name;
}

class NetApplyUnchanged : public NetApplyE2E, public ::testing::WithParamInterface<unchanged_case> {};

// Without apply_network, in a namespace that looks like the initial one, or
// with an unset address, the interface keeps what it has.
TEST_P(NetApplyUnchanged, InterfaceKeepsItsAddress)
{
    const unchanged_case &c = GetParam();
    TestLan lan{net_options(c.conf, c.pid_ns)};
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    EXPECT_EQ(addresses(lan), std::vector<std::string>{"198.18.0.1/24"});
    if (*c.said) {
        EXPECT_EQ(count_of(lan.output(), c.said), 1u) << lan.output();
        set_ipv4(lan, false, "198.18.0.77", "255.255.255.0", "198.18.0.2", 0x5301);
        // Three settle periods and more: nothing happens.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(addresses(lan), std::vector<std::string>{"198.18.0.1/24"});
        EXPECT_EQ(default_route(lan), "");
        // The setting is the emulation's own state, saved as before.
        EXPECT_NE(lan.read_file("mnt/startup-config").find("ip address 198.18.0.77 255.255.255.0\n"),
                  std::string::npos);
        EXPECT_EQ(count_of(lan.output(), c.said), 1u) << lan.output();
    }
    auto d = discover(lan);
    ASSERT_TRUE(d) << lan.output();
    EXPECT_EQ(text(d->ipv4), "198.18.0.1");
    EXPECT_EQ(lan.read_file("var/log/firmware.log").find("fw_netif_"), std::string::npos)
        << lan.read_file("var/log/firmware.log");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetApplyUnchanged,
    ::testing::Values(unchanged_case{"NoApplyNetwork", "ip = 198.18.0.1\n", TestLanOptions::pid_ns::own, ""},
                      unchanged_case{"InitialLookalike", "apply_network = 1\nip = 198.18.0.1\n",
                                     TestLanOptions::pid_ns::init_in_device,
                                     "velld: apply_network is set, but it runs in the initial network namespace: the "
                                     "IP settings stay the emulation's own\n"},
                      unchanged_case{"UnsetAddress", "apply_network = 1\n", TestLanOptions::pid_ns::own, ""}),
    [](const auto &p) { return std::string(p.param.name); });

// DHCP on: udhcpc leases address, mask, router and DNS servers from the
// dnsmasq of the client namespace, and discovery reports them; a restart
// leaves one client; DHCP off: the static settings again, the client gone.
TEST_F(NetApplyE2E, DhcpLeaseAndBackToStatic)
{
    TestLan lan{net_options()};
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    Dnsmasq server(lan);
    ASSERT_TRUE(eventually([&] { return server.log().find("DHCP, IP range") != std::string::npos; }, 5s))
        << server.log();

    set_ipv4(lan, true, "0.0.0.0", "0.0.0.0", "0.0.0.0", 0x5401);
    std::optional<vc::discovery_info> d;
    ASSERT_TRUE(eventually(
        [&] {
            d = discover(lan);
            return d && text(d->ipv4).rfind("198.18.0.1", 0) == 0 && text(d->ipv4) != "198.18.0.1";
        },
        20s))
        << lan.read_file("var/log/firmware.log") << lan.read_file("var/log/udhcpc.log") << server.log();
    const std::string leased = text(d->ipv4);
    const int last = std::stoi(leased.substr(leased.rfind('.') + 1));
    EXPECT_GE(last, 100);
    EXPECT_LE(last, 110);
    EXPECT_EQ(text(d->mask), "255.255.255.0");
    EXPECT_EQ(text(d->gateway), "198.18.0.2");
    EXPECT_EQ(text(d->dns1), "198.18.0.61");
    EXPECT_EQ(text(d->dns2), "198.18.0.62");
    EXPECT_EQ(d->dhcp, 1);
    EXPECT_EQ(addresses(lan), std::vector<std::string>{leased + "/24"});
    EXPECT_EQ(default_route(lan), "default via 198.18.0.2 dev " + lan.device_if());
    EXPECT_EQ(lan.read_file("etc/resolv.conf"), "nameserver 198.18.0.61\nnameserver 198.18.0.62\n");
    EXPECT_EQ(udhcpc_count(lan), 1);
    // The static settings stay saved.
    EXPECT_NE(lan.read_file("mnt/startup-config").find("ip address 198.18.0.1 255.255.255.0\nip default-gateway "
                                                       "0.0.0.0\nip dhcp enable\n"),
              std::string::npos);

    // A reboot re-executes the daemon: the new image starts one client.
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.seq = 0x5402;
        h.opcode = kReboot;
        h.mac = kDeviceMac;
        h.ret = 0x7777;
        auto body = vc::credentials("admin", kPassword);
        vc::put_le32(body, 0);
        ASSERT_TRUE(vc::request(ep, "255.255.255.255", h, body));
    }
    ASSERT_TRUE(eventually([&] { return count_of(lan.read_file("var/log/firmware.log"), "fw_dhcp_lease bound") >= 2; },
                           20s))
        << lan.read_file("var/log/firmware.log");
    EXPECT_EQ(udhcpc_count(lan), 1);
    EXPECT_EQ(addresses(lan), std::vector<std::string>{leased + "/24"});

    // DHCP off with a static address: applied, and the client stops.
    set_ipv4(lan, false, "198.18.0.1", "255.255.255.0", "0.0.0.0", 0x5403, leased);
    EXPECT_TRUE(eventually([&] { return addresses(lan) == std::vector<std::string>{"198.18.0.1/24"}; }))
        << testing::PrintToString(addresses(lan));
    EXPECT_TRUE(eventually([&] { return udhcpc_count(lan) == 0; }));
    EXPECT_EQ(default_route(lan), "");
    d = discover(lan);
    ASSERT_TRUE(d);
    EXPECT_EQ(text(d->ipv4), "198.18.0.1");
    EXPECT_EQ(text(d->gateway), "0.0.0.0");
    EXPECT_EQ(d->dhcp, 0);

    // DHCP on again, then the daemon stops: its client goes with it.
    set_ipv4(lan, true, "0.0.0.0", "0.0.0.0", "0.0.0.0", 0x5404);
    ASSERT_TRUE(eventually([&] { return udhcpc_count(lan) == 1; }));
    EXPECT_EQ(lan.stop_daemon(), 0);
    EXPECT_EQ(udhcpc_count(lan), 0);
    EXPECT_NE(lan.read_file("var/log/firmware.log").rfind("fw_dhcp_stop pid "), std::string::npos);
}

} // namespace
