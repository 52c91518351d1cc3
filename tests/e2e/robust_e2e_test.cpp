// Robustness of a real daemon: floods of hostile datagrams, firmware calls
// that fail, and kill -9 while the configuration is being saved.
//
// Sizes: the defaults keep the suite fast; VELLD_ROBUST_FULL=1 runs the full
// flood (10^6 random and 10^5 structured datagrams) and the printed rates
// are the figures to report.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;
using namespace std::chrono_literals;

namespace {

constexpr const char *kUser = "admin";
constexpr const char *kPassword = "Adm1n-pw";

bool full_size()
{
    const char *v = std::getenv("VELLD_ROBUST_FULL");
    return v && *v && std::strcmp(v, "0") != 0;
}

TestLanOptions quiet_options()
{
    TestLanOptions o;
    o.device_conf = std::string("system_name = Lab-Sw\nuser = ") + kUser + "\npassword = " + kPassword + "\n";
    o.resolv_conf = "nameserver 198.18.0.53\n";
    // The flood would fill the output with traces.
    o.vell_conf = "enable = 1\ntimer = 0\ndebug = 0\n";
    return o;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> field64(const std::string &text)
{
    std::vector<uint8_t> f(64, 0);
    std::memcpy(f.data(), text.data(), std::min<size_t>(text.size(), 64));
    return f;
}

// The credentials and the typed body of set IPv4 address / set device info.
std::vector<uint8_t> typed(uint8_t type, const std::vector<uint8_t> &data)
{
    auto b = vc::credentials(kUser, kPassword);
    b.push_back(type);
    return cat(b, data);
}

std::vector<uint8_t> new_account(const std::string &user, const std::string &password)
{
    return cat(field64(vc::base64(user)), field64(vc::base64(password)));
}

// Asks once from the client namespace; the reply or nullopt.
std::optional<vc::message> ask(TestLan &lan, uint16_t opcode, const std::vector<uint8_t> &body, uint16_t seq,
                               std::chrono::milliseconds timeout = 3s)
{
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    vc::header h;
    h.seq = seq;
    h.opcode = opcode;
    return vc::request(ep, TestLan::kDeviceIp, h, body, timeout);
}

// Waits until the daemon answers a discovery (its debug output may be off).
bool wait_answering(TestLan &lan, std::chrono::milliseconds within = 15s)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
        auto m = ask(lan, 0xA1, {}, 0x7E7E, 300ms);
        if (m && m->hdr.ret == 0)
            return true;
    } while (std::chrono::steady_clock::now() < deadline && lan.daemon_running());
    return false;
}

long rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// UDP receive-buffer drops counted by the kernel of the calling thread's
// network namespace.
long udp_rcvbuf_errors()
{
    std::ifstream in("/proc/thread-self/net/snmp");
    std::string names, values, line;
    while (std::getline(in, line)) {
        if (line.rfind("Udp:", 0) != 0)
            continue;
        if (names.empty()) {
            names = line;
        } else {
            values = line;
            break;
        }
    }
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
        if (name == "RcvbufErrors")
            return std::atol(value.c_str());
    return 0;
}

// The operation table's opcodes and a few that are not in it.
const uint16_t kOpcodes[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x200, 0xD4, 0xDA, 0x100, 0x101, 0x102, 0x103,
                             0xAC, 0xAD, 0xD0, 0xD2, 0xDC, 0xD3, 0xDB, 0xD5, 0xD6, 0xD7, 0xD1, 0xD8, 0xAA,
                             0xAB, 0xE0, 0xE1, 0xE3, 0xE4, 0xE5, 0x00, 0xD9, 0xFFFF};

// ---------------------------------------------------------------------------
// Flood

TEST(RobustE2E, FloodLeavesTheDaemonAnsweringWithinItsMemory)
{
    // Under sanitizers (tools/sanitize-run.sh) the daemon is slower and its
    // allocator keeps freed memory aside: a tenth of the flood, no RSS bound.
    const bool sanitized = std::getenv("VELLD_SANITIZED") != nullptr;
    const long scale = sanitized ? 10 : 1;
    const long random_count = (full_size() ? 1000000 : 100000) / scale;
    const long structured_count = (full_size() ? 100000 : 10000) / scale;
    TestLan lan(quiet_options());
    ASSERT_TRUE(wait_answering(lan)) << lan.output();
    const std::string startup_before = lan.read_file("mnt/startup-config");
    const std::string journal_before = lan.read_file("var/log/firmware.log");

    std::mt19937 rng(19);
    auto random_bytes = [&](size_t n) {
        std::vector<uint8_t> b(n);
        for (auto &x : b)
            x = static_cast<uint8_t>(rng());
        return b;
    };
    // A valid header of either form for any opcode, a random body of random
    // length, and a body_len that matches it or not.
    auto structured = [&]() {
        vc::header h;
        const bool v6 = rng() & 1;
        const uint32_t kind = rng() % 8;
        h.ident = kind == 0 ? (v6 ? vc::kIdentReport6 : vc::kIdentReport) : (v6 ? vc::kIdentRequest6 : vc::kIdentRequest);
        h.seq = static_cast<uint16_t>(rng());
        h.opcode = kOpcodes[rng() % std::size(kOpcodes)];
        if (kind == 1)
            h.ret = 0x7777;
        if (kind == 0)
            for (auto &m : h.mac)
                m = static_cast<uint8_t>(rng());
        auto body = random_bytes(rng() % (1200 - h.size() + 1));
        const bool keep = rng() & 1;
        if (keep)
            h.body_len = static_cast<uint16_t>(rng());
        return vc::encode(h, body, keep);
    };

    NetnsGuard cli(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, 0);
    auto send_mix = [&](long randoms, long structs) {
        long sent = 0;
        for (long i = 0; i < randoms; i++)
            sent += ep.send(TestLan::kDeviceIp, vc::kPortRequest, random_bytes(rng() % 1300)) ? 1 : 0;
        for (long i = 0; i < structs; i++)
            sent += ep.send(TestLan::kDeviceIp, vc::kPortRequest, structured()) ? 1 : 0;
        return sent;
    };
    auto discovery_answered = [&](std::chrono::milliseconds within) {
        vc::endpoint rep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.seq = 0x5151;
        h.opcode = 0xA1;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            auto m = vc::request(rep, TestLan::kDeviceIp, h, {}, 1s);
            if (m && m->hdr.ret == 0 && m->raw.size() == 505)
                return true;
        }
        return false;
    };

    // Warm-up, so that the baseline holds the daemon's steady allocations.
    send_mix(2000, 2000);
    ASSERT_TRUE(discovery_answered(20s)) << lan.output();
    std::this_thread::sleep_for(500ms);
    const long rss_before = rss_kib(lan.daemon_pid());
    ASSERT_GT(rss_before, 0);
    long drops_before;
    {
        NetnsGuard dev(lan.device_ns());
        drops_before = udp_rcvbuf_errors();
    }

    const auto start = std::chrono::steady_clock::now();
    const long sent = send_mix(random_count, structured_count);
    const auto sent_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(discovery_answered(60s)) << "the daemon stopped answering after the flood\n" << lan.output();
    const auto answered_at = std::chrono::steady_clock::now();
    long drops;
    {
        NetnsGuard dev(lan.device_ns());
        drops = udp_rcvbuf_errors() - drops_before;
    }
    std::this_thread::sleep_for(500ms);
    const long rss_after = rss_kib(lan.daemon_pid());

    const double send_s = std::chrono::duration<double>(sent_at - start).count();
    const double total_s = std::chrono::duration<double>(answered_at - start).count();
    std::printf("flood: %ld sent in %.2f s (%.0f/s); %ld dropped by the kernel; %ld read by the daemon, "
                "%.0f/s until it answered again; RSS %ld -> %ld KiB\n",
                sent, send_s, sent / send_s, drops, sent - drops, (sent - drops) / total_s, rss_before, rss_after);
    EXPECT_EQ(sent, random_count + structured_count);
    if (!sanitized) {
        EXPECT_LE(rss_after - rss_before, 1024) << "RSS grew by more than 1 MiB";
    }
    EXPECT_TRUE(lan.daemon_running());
    EXPECT_EQ(lan.read_file("mnt/startup-config"), startup_before) << "the startup configuration changed";
    EXPECT_EQ(lan.read_file("var/log/firmware.log"), journal_before) << "a firmware call changed the device";
}

// ---------------------------------------------------------------------------
// Failing firmware calls

enum class Expect {
    Text,       // text-result reply: ret 1, byte 0 = 1, message starting with the given text
    Status,     // execution-status reply: ret 1 and a non-zero error no
    AuthFail,   // ret 2: the account could not be checked
    Answered,   // ret 0: the operation does without the value
    Exact,      // the given ret and exactly the given body
    Zeroed,     // ret 0, a body of the given length, the value that failed left zero
    Silent,     // no reply at all (the device restarts), checked over a bounded wait
    Starts,     // a call made only while starting: the daemon starts and answers
};

// A request: opcode and body.
struct Request {
    uint16_t opcode;
    std::vector<uint8_t> body;
};

struct FaultCase {
    const char *function;
    uint16_t opcode;
    std::vector<uint8_t> body;
    Expect expect;
    const char *text = "";            // Text: the reply's message; otherwise a line the daemon prints
    bool earlier_writes = false; // writes before the failing one stand (and are saved)
    uint16_t ret = 0;                 // Exact
    std::vector<uint8_t> reply = {};  // Exact: the body; Zeroed: its length
    int zero_off = 0, zero_len = 0;   // Zeroed: the bytes left zero
    std::vector<Request> before = {}; // sent first, to reach the call (must answer ret 0)
    std::optional<Request> probe = {}; // answered alike before and after the failing request
    std::vector<Request> undo = {};   // sent to a daemon without the failure afterwards
};

FaultCase exact(const char *function, Request r, uint16_t ret, std::vector<uint8_t> reply, bool earlier = false)
{
    FaultCase c{function, r.opcode, std::move(r.body), Expect::Exact};
    c.ret = ret;
    c.reply = std::move(reply);
    c.earlier_writes = earlier;
    return c;
}

FaultCase zeroed(const char *function, Request r, size_t length, int off, int n)
{
    FaultCase c{function, r.opcode, std::move(r.body), Expect::Zeroed};
    c.reply.resize(length);
    c.zero_off = off;
    c.zero_len = n;
    return c;
}

FaultCase silent(const char *function, Request r)
{
    return FaultCase{function, r.opcode, std::move(r.body), Expect::Silent};
}

FaultCase starts(const char *function)
{
    return FaultCase{function, 0, {}, Expect::Starts};
}

FaultCase traced(FaultCase c, const char *line)
{
    c.text = line;
    return c;
}

FaultCase probed(FaultCase c, Request probe, std::vector<Request> before = {}, std::vector<Request> undo = {})
{
    c.probe = std::move(probe);
    c.before = std::move(before);
    c.undo = std::move(undo);
    return c;
}

// The 16-byte execution status with an error number.
std::vector<uint8_t> exe(int32_t error_no)
{
    std::vector<uint8_t> s(16, 0);
    for (int i = 0; i < 4; i++)
        s[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(error_no) >> (8 * i));
    return s;
}

std::vector<uint8_t> be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

std::vector<uint8_t> text_field(const std::string &text, size_t width)
{
    std::vector<uint8_t> f(width, 0);
    std::memcpy(f.data(), text.data(), std::min(text.size(), width));
    return f;
}

// Set device date and time, clock settings (217 bytes): NTP, its server
// record, the date, the zone format and the GMT offset.
Request device_clock(uint8_t ntp, const std::vector<uint8_t> &server, const std::string &date, uint8_t format,
                     const std::vector<uint8_t> &gmt)
{
    auto b = vc::credentials(kUser, kPassword);
    b.push_back(0);
    b.push_back(ntp);
    auto s = server;
    s.resize(65, 0);
    b = cat(cat(b, s), text_field(date, 16));
    b.push_back(format);
    auto g = gmt;
    g.resize(5, 0); // the offset and the zone identifier
    return {0xE5, cat(b, g)};
}

// Set system date and time (228 bytes), NTP off: the date, zone 0 and DST off.
Request sys_date(const std::string &date)
{
    auto b = cat(vc::credentials(kUser, kPassword), text_field(date, 16));
    b.resize(228, 0);
    b[146] = 4;
    return {0xAD, b};
}

// SNMP configure: the state byte and the four names.
Request snmp_cfg(uint8_t state, const std::string &ro, const std::string &rw, const std::string &view_ro,
                 const std::string &view_rw)
{
    auto b = vc::credentials(kUser, kPassword);
    b.push_back(state);
    for (const std::string *name : {&ro, &rw, &view_ro, &view_rw})
        b = cat(b, text_field(*name, 32));
    return {0xD4, b};
}

// A bitmap port list with the given logical ports.
std::vector<uint8_t> ports(std::initializer_list<int> list)
{
    std::vector<uint8_t> b(64, 0);
    for (int p : list)
        b[static_cast<size_t>(4 * (p / 32) + 3 - (p % 32) / 8)] |= uint8_t(0x80 >> (p % 8));
    return b;
}

// VLAN configure: name, id, tagged list (bitmap), untagged list (text).
Request vlan_cfg(const std::string &name, uint32_t id, const std::vector<uint8_t> &tagged, const std::string &untagged)
{
    auto b = cat(cat(vc::credentials(kUser, kPassword), text_field(name, 32)), be32(id));
    b.push_back(1);
    b = cat(b, tagged);
    b.push_back(0);
    return {0xD2, cat(b, text_field(untagged, 64))};
}

// Surveillance VLAN configure: id, priority, state, bitmap port list.
Request asv_cfg(uint32_t id, uint32_t priority, uint8_t state, const std::vector<uint8_t> &list)
{
    auto b = cat(cat(vc::credentials(kUser, kPassword), be32(id)), be32(priority));
    b.push_back(state);
    b.push_back(1);
    return {0xD3, cat(b, list)};
}

// User-defined MAC: add (0) or delete (1) an OUI entry.
Request asv_mac(uint8_t op, const std::string &name = "Axis")
{
    auto b = vc::credentials(kUser, kPassword);
    b = cat(b, {op, 1, 1, 0xAC, 0xCC, 0x8E, 0, 0, 0});
    return {0xD5, cat(b, text_field(name, 20))};
}

// Reboot (0x103), reset (0xAA), factory reset (0xAB): now, without target mode.
Request restart(uint16_t opcode)
{
    return {opcode, cat(vc::credentials(kUser, kPassword), {0, 0, 0, 0})};
}

// Every firmware function the daemon calls, with the requests that reach it
// and the reply the failure must give. Extend it with each new firmware call.
// Covered by suites of their own: sal_sys_time_get/_set on both setters
// (time), sal_snmp_enable_get and sal_snmp_com2sec_get on the get and
// cmd_snmp_demo_restart (snmp), sal_vlan_portAdminVlanmask_add (vlan),
// sal_sys_reboot on reboot and reset (restart), sal_sys_fwImage_write,
// cmd_conf_startupConfig_copy, cmd_configValidFileHdrCheck_ret and
// sal_sys_reboot after a completed transfer (upgrade).
// Not called by the daemon: sys_dbg, sal_util_file_getline (the backup copy
// reads with the C library), sal_surveillance_vlan1pRemarkEnable_get (the
// surveillance state is the one the daemon set).
std::vector<FaultCase> fault_cases()
{
    const std::vector<uint8_t> address = {0, 198, 18, 7, 7, 255, 255, 0, 0, 198, 18, 7, 1};
    const std::vector<uint8_t> dns = {1, 198, 18, 9, 1, 198, 18, 9, 2};
    const auto name = field64("Edge-42");
    const auto creds = vc::credentials(kUser, kPassword);
    const auto change = cat(creds, new_account("ops", "N3w-secret"));
    const Request disc{0xA1, {}};
    const Request get_sys{0xAC, std::vector<uint8_t>(128, 0)};
    const Request get_device{0xE4, {}};
    const Request ntp_on = device_clock(1, {0, 'n', 't', 'p'}, "", 0, {1, 0, 0});
    const Request clock_only = device_clock(0, {}, "20300115083000", 7, {});
    return {
        // Setters: a failure is reported, never a success.
        {"sal_sys_systemName_set", 0xE3, typed(0, name), Expect::Text, "Set device name fail (error "},
        {"cmd_conf_startupConfig_save", 0xE3, typed(0, name), Expect::Text, "Set device name fail (error "},
        {"sal_sys_dhcp_set", 0xE1, typed(0, address), Expect::Text, "Set dhcp fail (error "},
        {"sal_sys_ip_set", 0xE1, typed(0, address), Expect::Text, "Set ip fail (error ", true},
        {"sal_sys_ip_get", 0xE1, typed(0, address), Expect::Text, "Set ip fail (error ", true},
        {"sal_sys_gateway_set", 0xE1, typed(0, address), Expect::Text, "Set default gateway fail (error ", true},
        {"sal_sys_dnsNameServer_set", 0xE1, typed(1, dns), Expect::Text, "Set primary dns fail (error ", true},
        {"sal_sys_web_passwd_set", 0xA4, change, Expect::Status},
        {"sal_util_password_encrypt", 0xA4, change, Expect::Status},
        // The account cannot be read or the password's digest not formed.
        {"sal_sys_web_passwd_get", 0xA3, creds, Expect::AuthFail},
        {"sal_util_md5_hash", 0xA3, creds, Expect::AuthFail},
        {"sal_util_base64_encode", 0xA3, creds, Expect::AuthFail},
        // Getters: the reply goes out with the field left zero.
        {"sal_sys_systemName_get", 0xA1, {}, Expect::Answered},
        {"sal_sys_ip_get", 0xA1, {}, Expect::Answered},
        {"sal_sys_gateway_get", 0xA1, {}, Expect::Answered},
        {"sal_sys_dnsEnable_get", 0xA1, {}, Expect::Answered},
        {"sal_sys_dhcp_get", 0xA1, {}, Expect::Answered},
        {"sal_sys_sysinfoVar_get", 0xA1, {}, Expect::Answered},
        {"sal_sys_localUser_get", 0xA1, {}, Expect::Answered},
        {"fds_sys_devNameStr_ret", 0xA1, {}, Expect::Answered},
        {"fds_sys_firmwareversionStr_ret", 0xA1, {}, Expect::Answered},
        {"sys_logic_port_num_ret", 0xA1, {}, Expect::Answered},
        // The configuration poll: the daemon goes on as configured.
        {"cfg_vell_enable_get", 0xA1, {}, Expect::Answered},
        {"cfg_vell_timer_get", 0xA1, {}, Expect::Answered},
        {"cfg_vell_debug_get", 0xA1, {}, Expect::Answered},

        // Restarts: a refusal is answered with ret 1 and restarts nothing.
        exact("sal_sys_restore_defaults", restart(0xAA), 1, exe(0)),
        exact("sal_sys_restore_defaults", restart(0xAB), 1, exe(0)),
        exact("sal_sys_reboot", restart(0xAB), 1, exe(0)),
        exact("cmd_sys_ip_save", restart(0xAA), 1, exe(0)),
        // The reboot's save is not looked at: the device restarts unsaved,
        // without a reply.
        silent("cmd_conf_startupConfig_save", restart(0x103)),

        // Time. Getters leave the date (0 to 13) or the GMT offset zero.
        zeroed("sal_sys_clock_get", get_sys, 100, 0, 16),
        zeroed("sal_sys_clock_get", get_device, 125, 0, 16),
        zeroed("sal_sys_clock_get", disc, 483, 293, 14),
        zeroed("sal_sys_time_get", get_device, 125, 0, 21),
        zeroed("sal_sys_time_get", disc, 483, 293, 14),
        // The date step fails with 101; the zone written before it is the
        // one the device has.
        exact("sal_sys_clock_set", sys_date("20300115083000"), 1, exe(101)),
        exact("sal_sys_clock_set", clock_only, 1, exe(101)),
        exact("sys_util_str2ul_ret", sys_date("20300115083000"), 1, exe(101)),
        // The clock is set, then its text cannot be read: 101 (the clock
        // is the emulator's, not part of the configuration).
        exact("sal_sys_currentTimeStr_get", clock_only, 1, exe(101)),
        // NTP cannot be switched on: 104, and nothing after it is written.
        exact("sal_sys_time_set", ntp_on, 1, exe(104)),
    };
}

// The same for the agent and switch settings: SNMP, VLANs, surveillance VLAN.
std::vector<FaultCase> switch_fault_cases()
{
    const Request snmp_get{0xDA, {}};
    const Request community = snmp_cfg(1, "N3w-ro", "", "", "");
    // VLAN 1 keeps its name; ports 0 and 1 tagged, port 5 untagged.
    const Request vlan1 = vlan_cfg("", 1, ports({0, 1}), "5");
    const Request vlan_get{0xDC, cat({1}, be32(1))};
    const Request asv_same = asv_cfg(1, 1, 0, ports({2})); // the factory values, port 2 listed
    const Request asv_get{0xDB, {}};
    return {
        // SNMP configure: ret 1 with error no 0 for the state and the
        // communities, the setter's result for the views. The agent answers
        // the get as it did before.
        probed(exact("sal_snmp_enable_get", snmp_cfg(0, "", "", "", ""), 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_enable_set", snmp_cfg(0, "", "", "", ""), 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_stop", snmp_cfg(0, "", "", "", ""), 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_restart", snmp_cfg(1, "", "", "", ""), 1, exe(0)), snmp_get,
               {snmp_cfg(0, "", "", "", "")}, {snmp_cfg(1, "", "", "", "")}),
        probed(exact("sal_util_string_chk", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_groupIndex_get", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_com2sec_spget", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_com2sec_get", community, 1, exe(0)), {0xA1, {}}),
        probed(exact("sal_snmp_com2sec_set", community, 1, exe(0)), snmp_get),
        probed(exact("_sal_snmp_comSort_update", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_accessIndex_get", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_access_get", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_access_set", community, 1, exe(0)), snmp_get),
        probed(exact("_sal_snmp_accessSort_update", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_group_get", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_group_set", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_com2sec_add", snmp_cfg(1, "", "", "v-ro", ""), 1, exe(-1)), snmp_get),
        // Removal mode (state 3) removes the view instead.
        probed(exact("sal_snmp_com2sec_del", snmp_cfg(3, "", "", "all", ""), 1, exe(-1)), snmp_get),

        // VLAN configure: the step's error number; the VLAN as it was.
        probed(exact("sal_vlan_adminEntryExist_ret", vlan_cfg("Cams", 100, ports({0}), "5"), 1, exe(3004)), vlan_get),
        // Its result is not looked at: the VLAN is created, named by the request.
        exact("sal_vlan_nameStr_get", vlan_cfg("Cams", 200, ports({0}), "5"), 0, exe(0), true),
        probed(exact("sal_vlan_adminEntry_create", vlan_cfg("Cams", 100, ports({0}), "5"), 1, exe(3004)), vlan_get),
        probed(exact("sal_vlan_name_set", vlan_cfg("Cams", 1, ports({0}), "5"), 1, exe(3002)), vlan_get),
        // A list is kept in the record before it is applied.
        exact("sys_util_str2Vlanmask", vlan1, 1, exe(3008)),
        // A text list the switch cannot read selects no port, as an
        // unreadable text does: the tagged list before it is applied.
        exact("sys_port_uStr2lPortmask", vlan1, 0, exe(0), true),
        // Preparing a port: its result is not looked at, the membership is
        // still added.
        exact("sal_authmgr_portCfg_get", vlan1, 0, exe(0), true),
        exact("sal_vlan_portAdminMode_set", vlan1, 0, exe(0), true),
        // A port under authentication (port 9) is named for a trace only.
        traced(exact("sys_port_lPort2uStr", vlan_cfg("", 1, ports({9}), ""), 0, exe(0), true),
               "Port : 802.1x/Mac-auth/Web-auth must be disabled before changing port mode.\n"),
        // Surveillance VLAN configure and get.
        probed(exact("sal_vlan_adminEntryExist_ret", asv_same, 1, exe(3102)), asv_get),
        probed(exact("sal_surveillance_vlanVid_set", asv_same, 1, exe(3102)), asv_get),
        probed(exact("sal_surveillance_vlanPri_set", asv_same, 1, exe(3104)), asv_get),
        probed(exact("sal_surveillance_vlanState_set", asv_same, 1, exe(3106)), asv_get),
        exact("sal_surveillance_vlan_portEnable_set", asv_same, 1, exe(3110)),
        exact("sal_surveillance_vlanVid_get", asv_get, 3113, std::vector<uint8_t>(75, 0)),
        exact("sal_surveillance_vlanPri_get", asv_get, 3115, cat({0, 0, 0, 0, 1}, std::vector<uint8_t>(70, 0))),
        // User-defined MACs: 3201, the table as it was.
        probed(exact("sal_surveillance_vlanOui_add", asv_mac(0), 1, exe(3201)), {0xD6, {}}),
        probed(exact("sys_util_namestrcpy", asv_mac(0), 1, exe(3201)), {0xD6, {}}),
        probed(exact("sal_surveillance_vlanOui_del", asv_mac(1), 1, exe(3201)), {0xD6, {}}, {asv_mac(0)}),
        // Port count unknown: 3301, the body as long as it was reserved, zero.
        exact("sys_logic_port_num_ret", {0xD7, {}}, 3301, std::vector<uint8_t>(897, 0)),

        // Calls made only while the device starts: it starts on what it has.
        starts("sal_vlan_name_get"),
        starts("sal_vlan_portAdminVlanmask_get"),
        starts("sal_surveillance_vlanState_get"),
        starts("sal_surveillance_vlan_portEnable_get"),
        starts("sal_surveillance_vlanOui_get"),
    };
}

// One daemon start per case, with the case's function failing.
void run_fault_cases(const std::vector<FaultCase> &cases)
{
    TestLanOptions opts = quiet_options();
    opts.vell_conf = "enable = 1\ntimer = 0\ndebug = 1\n";
    opts.device_conf += "auth_ports = 10\n";
    opts.start = false;
    TestLan lan(opts);
    uint16_t seq = 0;
    const auto began = std::chrono::steady_clock::now();
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " opcode " + std::to_string(c.opcode));
        lan.set_env({std::string("VELLD_FW_FAIL=") + c.function});
        lan.start_daemon();
        ASSERT_TRUE(wait_answering(lan)) << lan.output();
        // Two configuration polls run with the failure in place.
        if (std::string(c.function).rfind("cfg_", 0) == 0)
            std::this_thread::sleep_for(2100ms);
        for (const Request &r : c.before) {
            auto m = ask(lan, r.opcode, r.body, ++seq);
            ASSERT_TRUE(m && m->hdr.ret == 0) << "the request that reaches the call failed\n" << lan.output();
        }
        std::optional<vc::message> probe_before;
        if (c.probe)
            probe_before = ask(lan, c.probe->opcode, c.probe->body, ++seq);
        const std::string startup_before = lan.read_file("mnt/startup-config");
        const std::string journal_before = lan.read_file("var/log/firmware.log");

        std::optional<vc::message> m;
        if (c.expect == Expect::Silent)
            m = ask(lan, c.opcode, c.body, ++seq, 1500ms);
        else if (c.expect != Expect::Starts)
            m = ask(lan, c.opcode, c.body, ++seq);
        if (c.expect != Expect::Silent && c.expect != Expect::Starts) {
            ASSERT_TRUE(m) << "no reply while " << c.function << " fails\n" << lan.output();
        }
        switch (c.expect) {
        case Expect::Text:
            EXPECT_EQ(m->hdr.ret, 1);
            ASSERT_EQ(m->body.size(), 129u);
            EXPECT_EQ(m->body[0], 1);
            EXPECT_EQ(vc::text(m->body, 1, 128).rfind(c.text, 0), 0u) << vc::text(m->body, 1, 128);
            break;
        case Expect::Status:
            EXPECT_EQ(m->hdr.ret, 1);
            ASSERT_EQ(m->body.size(), 16u);
            EXPECT_NE(vc::le32(m->body.data()), 0u) << "error no";
            break;
        case Expect::AuthFail:
            EXPECT_EQ(m->hdr.ret, 2);
            EXPECT_EQ(m->body, std::vector<uint8_t>(4, 0));
            break;
        case Expect::Answered:
            EXPECT_EQ(m->hdr.ret, 0);
            EXPECT_EQ(m->raw.size(), 505u);
            break;
        case Expect::Exact:
            EXPECT_EQ(m->hdr.ret, c.ret);
            EXPECT_EQ(m->body, c.reply);
            break;
        case Expect::Zeroed:
            EXPECT_EQ(m->hdr.ret, 0);
            ASSERT_EQ(m->body.size(), c.reply.size());
            EXPECT_EQ(std::vector<uint8_t>(m->body.begin() + c.zero_off, m->body.begin() + c.zero_off + c.zero_len),
                      std::vector<uint8_t>(static_cast<size_t>(c.zero_len), 0));
            break;
        case Expect::Silent:
            EXPECT_FALSE(m) << "ret " << (m ? m->hdr.ret : 0);
            break;
        case Expect::Starts:
            break;
        }
        if (c.expect != Expect::Text && *c.text) {
            EXPECT_NE(lan.output().find(c.text), std::string::npos) << lan.output();
        }
        // Nothing changed, and the daemon still answers.
        if (!c.earlier_writes) {
            EXPECT_EQ(lan.read_file("mnt/startup-config"), startup_before);
        }
        const std::string journal = lan.read_file("var/log/firmware.log");
        EXPECT_EQ(journal.find(c.function, journal_before.size()), std::string::npos) << journal;
        ASSERT_TRUE(wait_answering(lan, 5s)) << lan.output();
        if (c.probe) {
            auto after = ask(lan, c.probe->opcode, c.probe->body, ++seq);
            ASSERT_TRUE(probe_before && after) << lan.output();
            EXPECT_EQ(after->hdr.ret, probe_before->hdr.ret);
            EXPECT_EQ(after->body, probe_before->body) << "the failed request changed what the device answers";
        }
        EXPECT_TRUE(lan.daemon_running());
        EXPECT_EQ(lan.stop_daemon(), 0) << lan.output();
        if (!c.undo.empty()) {
            lan.set_env({});
            lan.start_daemon();
            ASSERT_TRUE(wait_answering(lan)) << lan.output();
            for (const Request &r : c.undo) {
                auto u = ask(lan, r.opcode, r.body, ++seq);
                ASSERT_TRUE(u && u->hdr.ret == 0) << lan.output();
            }
            EXPECT_EQ(lan.stop_daemon(), 0) << lan.output();
        }
    }
    std::printf("failing firmware calls: %zu cases in %.1f s\n", cases.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

TEST(RobustE2E, EachFailingFirmwareCallIsReportedAndChangesNothing)
{
    run_fault_cases(fault_cases());
}

TEST(RobustE2E, EachFailingSwitchFirmwareCallIsReportedAndChangesNothing)
{
    run_fault_cases(switch_fault_cases());
}

// ---------------------------------------------------------------------------
// kill -9 while saving

// The account a complete startup configuration holds, or "" when the file
// is missing, and "torn" when it is incomplete: an account change leaves the
// number of lines as it was (complete_lines).
std::string saved_account(const std::string &text, int complete_lines)
{
    if (text.empty())
        return "";
    std::istringstream in(text);
    std::string line, user;
    int lines = 0;
    bool header = false;
    while (std::getline(in, line)) {
        if (lines++ == 0)
            header = line == "! velld emulated switch startup configuration";
        if (line.rfind("username ", 0) == 0)
            user = line.substr(9, line.find(" secret ") - 9);
    }
    if (!header || lines != complete_lines || text.back() != '\n' || user.empty())
        return "torn";
    return user;
}

TEST(RobustE2E, KillDuringSavesLeavesTheOldOrTheNewConfiguration)
{
    const int rounds = 50;
    TestLan lan(quiet_options());
    ASSERT_TRUE(wait_answering(lan)) << lan.output();
    // A fresh device writes its whole configuration at its first start.
    const std::string first = lan.read_file("mnt/startup-config");
    const int complete_lines = static_cast<int>(std::count(first.begin(), first.end(), '\n'));
    ASSERT_GT(complete_lines, 5) << first;
    struct Account {
        const char *user, *password;
    } accounts[2] = {{kUser, kPassword}, {"ops", "N3w-secret"}};
    int current = 0;
    std::mt19937 rng(1919);
    uint16_t seq = 0;
    int killed_before_reply = 0;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int next = 1 - current;
        const auto body = cat(vc::credentials(accounts[current].user, accounts[current].password),
                              new_account(accounts[next].user, accounts[next].password));
        // Sends the change, then kills the daemon a random moment later:
        // before, during or after its save.
        {
            NetnsGuard in(lan.client_ns());
            vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
            vc::header h;
            h.seq = ++seq;
            h.opcode = 0xA4;
            ASSERT_TRUE(ep.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(h, body)));
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 12000));
            kill(lan.daemon_pid(), SIGKILL);
            killed_before_reply += ep.receive(0ms) ? 0 : 1;
        }
        lan.stop_daemon(1s);

        const std::string saved = saved_account(lan.read_file("mnt/startup-config"), complete_lines);
        ASSERT_NE(saved, "torn") << lan.read_file("mnt/startup-config");
        if (saved == accounts[next].user)
            current = next;
        else
            ASSERT_TRUE(saved == accounts[current].user || saved.empty()) << saved;

        // The daemon starts on what was saved, and it is whole.
        lan.start_daemon();
        ASSERT_TRUE(wait_answering(lan)) << lan.output();
        auto m = ask(lan, 0xA3, vc::credentials(accounts[current].user, accounts[current].password), ++seq);
        ASSERT_TRUE(m) << lan.output();
        ASSERT_EQ(m->hdr.ret, 0) << "the saved account does not log in";
    }
    std::printf("kill -9 during saves: %d rounds, %d killed before the reply\n", rounds, killed_before_reply);
}

} // namespace
