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

#include "fault_table.h"
#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;
namespace ft = fault_table;
using namespace std::chrono_literals;

namespace {

// quiet_options writes these two into the device's configuration, and the kill test uses them as
// its first account, so both must read the same constants.
constexpr const char *kUser = "admin";
constexpr const char *kPassword = "Adm1n-pw";

// Unset, empty and exactly "0" mean no. Other values count as yes, even "00" or "no", because only
// the whole string "0" is compared.
bool full_size()
{
    const char *v = std::getenv("VELLD_ROBUST_FULL");
    return v && *v && std::strcmp(v, "0") != 0;
}

// Tests that use these options cannot wait for a start-up trace, since debug is 0. They call
// wait_answering instead. run_fault_cases keeps only the defaults and replaces all three
// configuration texts.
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

// Shorter text is padded with zeros. Text of 64 bytes or more fills the field, is cut there and
// leaves no terminating zero.
std::vector<uint8_t> field64(const std::string &text)
{
    std::vector<uint8_t> f(64, 0);
    std::memcpy(f.data(), text.data(), std::min<size_t>(text.size(), 64));
    return f;
}

// Gives 128 bytes: the base64 user name in bytes 0 to 63 and the base64 password in bytes 64 to
// 127.
std::vector<uint8_t> new_account(const std::string &user, const std::string &password)
{
    return cat(field64(vc::base64(user)), field64(vc::base64(password)));
}

// Asks once from the client namespace; the reply or nullopt.
std::optional<vc::message> ask(TestLan &lan, uint16_t opcode, const std::vector<uint8_t> &body, uint16_t seq,
                               std::chrono::milliseconds timeout = 3s)
{
    // The guard has to come before the endpoint: a socket belongs to the network namespace its
    // thread is in when the socket is created, and moving the thread later does not move it.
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
    // Probes at least once, even with a zero limit, and may overrun the deadline by one probe of
    // 300 ms. A daemon that has exited ends the loop early instead of using up the whole wait.
    do {
        auto m = ask(lan, 0xA1, {}, 0x7E7E, 300ms);
        if (m && m->hdr.ret == 0)
            return true;
    } while (std::chrono::steady_clock::now() < deadline && lan.daemon_running());
    return false;
}

// The kernel's line looks like "VmRSS:   1234 kB". Skipping its 6-character label leaves blanks
// and the number, and atol passes over the blanks and stops at the unit. A process that is gone
// has no status file, which gives -1.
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
    // A namespace switch made with setns affects one thread only, so the path goes through
    // thread-self. /proc/self would show the namespace of the main thread.
    std::ifstream in("/proc/thread-self/net/snmp");
    std::string names, values, line;
    while (std::getline(in, line)) {
        if (line.rfind("Udp:", 0) != 0)
            continue;
        // The kernel prints two lines starting with "Udp:", first the counter names and then their
        // values. "UdpLite:" lines do not match because the colon is part of the comparison.
        if (names.empty()) {
            names = line;
        } else {
            values = line;
            break;
        }
    }
    std::istringstream n(names), v(values);
    std::string name, value;
    // Both lines are read word by word in step, so the value found stands in the same column as
    // its name. The first pair is the "Udp:" label itself. A counter that is not listed gives 0.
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
    // By default 100000 random and 10000 structured datagrams; under sanitizers 10000 and 1000.
    // The full size multiplies either pair by ten.
    const long random_count = (full_size() ? 1000000 : 100000) / scale;
    const long structured_count = (full_size() ? 100000 : 10000) / scale;
    TestLan lan(quiet_options());
    ASSERT_TRUE(wait_answering(lan)) << lan.output();
    const std::string startup_before = lan.read_file("mnt/startup-config");
    const std::string journal_before = lan.read_file("var/log/firmware.log");

    // The fixed seed makes the same bytes go out on each run of the same size, so a failure can be
    // repeated.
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
        // One of eight values makes a report and another puts 0x7777 into a request's ret field.
        // The remaining six leave a request with the default ret.
        const uint32_t kind = rng() % 8;
        h.ident = kind == 0 ? (v6 ? vc::kIdentReport6 : vc::kIdentReport) : (v6 ? vc::kIdentRequest6 : vc::kIdentRequest);
        h.seq = static_cast<uint16_t>(rng());
        h.opcode = kOpcodes[rng() % std::size(kOpcodes)];
        if (kind == 1)
            h.ret = 0x7777;
        if (kind == 0)
            for (auto &m : h.mac)
                m = static_cast<uint8_t>(rng());
        // The extra 1 makes the largest body possible, so that header and body together reach at
        // most 1200 bytes. With a 22-byte header the body has 0 to 1178 bytes.
        auto body = random_bytes(rng() % (1200 - h.size() + 1));
        const bool keep = rng() & 1;
        if (keep)
            h.body_len = static_cast<uint16_t>(rng());
        return vc::encode(h, body, keep);
    };

    NetnsGuard cli(lan.client_ns());
    // Port 0 lets the system choose a source port. That leaves kPortReply free for
    // discovery_answered, which opens its own endpoint while this one is still in use.
    vc::endpoint ep(TestLan::kClientIp, 0);
    // All random datagrams go first, then the structured ones. The result counts sends that
    // succeeded locally and says nothing about what the daemon received.
    auto send_mix = [&](long randoms, long structs) {
        long sent = 0;
        // Lengths run from 0 to 1299, so empty datagrams are part of the mix.
        for (long i = 0; i < randoms; i++)
            sent += ep.send(TestLan::kDeviceIp, vc::kPortRequest, random_bytes(rng() % 1300)) ? 1 : 0;
        for (long i = 0; i < structs; i++)
            sent += ep.send(TestLan::kDeviceIp, vc::kPortRequest, structured()) ? 1 : 0;
        return sent;
    };
    // Repeats the question because a discovery can itself be dropped while the daemon's receive
    // buffer is full of flood. One lost try costs up to a second and is no failure.
    auto discovery_answered = [&](std::chrono::milliseconds within) {
        vc::endpoint rep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.seq = 0x5151;
        h.opcode = 0xA1;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            auto m = vc::request(rep, TestLan::kDeviceIp, h, {}, 1s);
            // A refusal or a reply of another length does not end the wait.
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
        // The daemon's socket lives in the device namespace, so its drops are counted there. The
        // inner scope ends the switch, because the flood must leave from the client namespace. The
        // counter is cumulative, hence a value before and one after.
        NetnsGuard dev(lan.device_ns());
        drops_before = udp_rcvbuf_errors();
    }

    const auto start = std::chrono::steady_clock::now();
    const long sent = send_mix(random_count, structured_count);
    const auto sent_at = std::chrono::steady_clock::now();
    // The discovery may have to wait behind datagrams still queued, so the limit here is far
    // longer than after the warm-up.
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
    // Runs until the discovery is answered, so it covers the backlog as well as the sending. With
    // 110000 sent, 10000 dropped and 5 s in total, the printed reading rate is 20000/s.
    const double total_s = std::chrono::duration<double>(answered_at - start).count();
    std::printf("flood: %ld sent in %.2f s (%.0f/s); %ld dropped by the kernel; %ld read by the daemon, "
                "%.0f/s until it answered again; RSS %ld -> %ld KiB\n",
                sent, send_s, sent / send_s, drops, sent - drops, (sent - drops) / total_s, rss_before, rss_after);
    EXPECT_EQ(sent, random_count + structured_count);
    if (!sanitized) {
        EXPECT_LE(rss_after - rss_before, 1024) << "RSS grew by more than 1 MiB";
    }
    EXPECT_TRUE(lan.daemon_running());
    // The flood never carries the configured credentials, so neither the startup configuration nor
    // the firmware journal may differ from its copy taken before the warm-up.
    EXPECT_EQ(lan.read_file("mnt/startup-config"), startup_before) << "the startup configuration changed";
    EXPECT_EQ(lan.read_file("var/log/firmware.log"), journal_before) << "a firmware call changed the device";
}

// ---------------------------------------------------------------------------
// Failing firmware calls

// The table (tests/common/fault_table.h) runs whole in process
// (tests/unit/fault_test.cpp); here its cases marked end_to_end, a few of
// each family and those that need a real restart, against a real daemon:
// one daemon start per case, with the case's function failing.
void run_fault_cases(const std::vector<ft::FaultCase> &table)
{
    std::vector<ft::FaultCase> cases;
    for (const ft::FaultCase &c : table)
        if (c.end_to_end)
            cases.push_back(c);
    TestLanOptions opts = quiet_options();
    opts.device_conf = ft::device_conf();
    opts.vell_conf = ft::kVellConf;
    opts.resolv_conf = ft::kResolvConf;
    // The daemon must not start yet: the name of the failing function goes into its environment,
    // which is set anew before each start. The TestLan itself is shared, so files saved by one
    // case are still there for the next.
    opts.start = false;
    TestLan lan(opts);
    uint16_t seq = 0;
    const auto began = std::chrono::steady_clock::now();
    for (const ft::FaultCase &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " opcode " + std::to_string(c.opcode));
        lan.set_env({std::string("VELLD_FW_FAIL=") + c.function});
        lan.start_daemon();
        ASSERT_TRUE(wait_answering(lan)) << lan.output();
        // Two configuration polls run with the failure in place.
        if (std::string(c.function).rfind("cfg_", 0) == 0)
            std::this_thread::sleep_for(2100ms);
        for (const ft::Request &r : c.before) {
            auto m = ask(lan, r.opcode, r.body, ++seq);
            ASSERT_TRUE(m && m->hdr.ret == 0) << "the request that reaches the call failed\n" << lan.output();
        }
        // The same question is asked before and after the failing request. Equal answers show that
        // the daemon's state in memory did not change either, which the files alone could not
        // show.
        std::optional<vc::message> probe_before;
        if (c.probe)
            probe_before = ask(lan, c.probe->opcode, c.probe->body, ++seq);
        // Taken after the preparing requests, so that what they write is not blamed on the request
        // under test.
        const std::string startup_before = lan.read_file("mnt/startup-config");
        const std::string journal_before = lan.read_file("var/log/firmware.log");

        // A Silent case waits out its whole timeout, so it gets 1.5 s instead of 3 s. A Starts
        // case sends nothing here: coming up and answering discoveries with the failure in place
        // is the test.
        std::optional<vc::message> m;
        if (c.expect == ft::Expect::Silent)
            m = ask(lan, c.opcode, c.body, ++seq, 1500ms);
        else if (c.expect != ft::Expect::Starts)
            m = ask(lan, c.opcode, c.body, ++seq);
        if (c.expect != ft::Expect::Silent && c.expect != ft::Expect::Starts) {
            // The branches below dereference the reply, so a missing one has to end the test here.
            ASSERT_TRUE(m) << "no reply while " << c.function << " fails\n" << lan.output();
        }
        switch (c.expect) {
        // The body is one byte holding 1 and then a 128-byte text field. Only the beginning of the
        // text is compared, so c.text may be a prefix of the message.
        case ft::Expect::Text:
            EXPECT_EQ(m->hdr.ret, 1);
            ASSERT_EQ(m->body.size(), 129u);
            EXPECT_EQ(m->body[0], 1);
            EXPECT_EQ(vc::text(m->body, 1, 128).rfind(c.text, 0), 0u) << vc::text(m->body, 1, 128);
            break;
        case ft::Expect::Status:
            EXPECT_EQ(m->hdr.ret, 1);
            ASSERT_EQ(m->body.size(), 16u);
            EXPECT_NE(vc::le32(m->body.data()), 0u) << "error no";
            break;
        case ft::Expect::AuthFail:
            EXPECT_EQ(m->hdr.ret, 2);
            EXPECT_EQ(m->body, std::vector<uint8_t>(4, 0));
            break;
        case ft::Expect::Answered:
            EXPECT_EQ(m->hdr.ret, 0);
            EXPECT_EQ(m->raw.size(), 505u);
            break;
        case ft::Expect::Exact:
            EXPECT_EQ(m->hdr.ret, c.ret);
            EXPECT_EQ(m->body, c.reply);
            break;
        // Here c.reply supplies only the expected length. Of the content just the given range is
        // checked: zero_off 10 and zero_len 4 would mean bytes 10 to 13.
        case ft::Expect::Zeroed:
            EXPECT_EQ(m->hdr.ret, 0);
            ASSERT_EQ(m->body.size(), c.reply.size());
            EXPECT_EQ(std::vector<uint8_t>(m->body.begin() + c.zero_off, m->body.begin() + c.zero_off + c.zero_len),
                      std::vector<uint8_t>(static_cast<size_t>(c.zero_len), 0));
            break;
        case ft::Expect::Silent:
            EXPECT_FALSE(m) << "ret " << (m ? m->hdr.ret : 0);
            break;
        case ft::Expect::Starts:
            break;
        }
        // In Text cases c.text has been matched against the reply. In the others it is a line
        // expected in the daemon's output, and an empty one means there is nothing to look for.
        if (c.expect != ft::Expect::Text && *c.text) {
            EXPECT_NE(lan.output().find(c.text), std::string::npos) << lan.output();
        }
        // Nothing changed, and the daemon still answers.
        if (!c.earlier_writes) {
            EXPECT_EQ(lan.read_file("mnt/startup-config"), startup_before);
        }
        const std::string journal = lan.read_file("var/log/firmware.log");
        // The search begins where the earlier journal ended, so entries from preparing requests or
        // previous cases do not count. A new entry would mean the failing function was recorded as
        // carried out.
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
        // Undo requests need a daemon without the injected failure, hence the empty environment
        // and another start. They put back what the case left in the saved files before the next
        // case begins.
        if (!c.undo.empty()) {
            lan.set_env({});
            lan.start_daemon();
            ASSERT_TRUE(wait_answering(lan)) << lan.output();
            for (const ft::Request &r : c.undo) {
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
    run_fault_cases(ft::fault_cases());
}

TEST(RobustE2E, EachFailingSwitchFirmwareCallIsReportedAndChangesNothing)
{
    run_fault_cases(ft::switch_fault_cases());
}

// ---------------------------------------------------------------------------
// kill -9 while saving

// The account a complete startup configuration holds, or "" when the file
// is missing, and "torn" when it is incomplete: an account change leaves the
// number of lines as it was (complete_lines).
std::string saved_account(const std::string &text, int complete_lines)
{
    // An empty file is treated like a missing one and is not reported as torn.
    if (text.empty())
        return "";
    std::istringstream in(text);
    std::string line, user;
    int lines = 0;
    bool header = false;
    while (std::getline(in, line)) {
        if (lines++ == 0)
            header = line == "! velld emulated switch startup configuration";
        // "username " has 9 characters. In "username ops secret x" the text " secret " starts at
        // 12, so 12 - 9 = 3 characters are taken: "ops".
        if (line.rfind("username ", 0) == 0)
            user = line.substr(9, line.find(" secret ") - 9);
    }
    // getline also returns a last line that has no newline, so the line count alone would miss a
    // file cut just before its final newline. That is why the last character is checked
    // separately.
    if (!header || lines != complete_lines || text.back() != '\n' || user.empty())
        return "torn";
    return user;
}

// Each round asks to change from the current account to the other one. The two swap roles only
// when the file shows that the new account was saved, so the next round logs in with what is
// really on disk.
TEST(RobustE2E, KillDuringSavesLeavesTheOldOrTheNewConfiguration)
{
    const int rounds = 50;
    TestLan lan(quiet_options());
    ASSERT_TRUE(wait_answering(lan)) << lan.output();
    // A fresh device writes its whole configuration at its first start.
    const std::string first = lan.read_file("mnt/startup-config");
    // Measured on this device's own first file and valid for both accounts, since a change only
    // replaces the content of the account line.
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
            // From 0 to 11999 microseconds. The seed repeats the delays, but where in the save the
            // kill lands still depends on scheduling.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 12000));
            // SIGKILL cannot be caught, so the daemon gets no chance to finish or tidy up a write.
            kill(lan.daemon_pid(), SIGKILL);
            // Looks without waiting for a reply that has already arrived. The endpoint has to stay
            // open until here to hold it. The count is only printed, because either outcome is
            // allowed.
            killed_before_reply += ep.receive(0ms) ? 0 : 1;
        }
        // The exit status is ignored, since the daemon was killed by a signal and cannot have
        // ended normally.
        lan.stop_daemon(1s);

        const std::string saved = saved_account(lan.read_file("mnt/startup-config"), complete_lines);
        ASSERT_NE(saved, "torn") << lan.read_file("mnt/startup-config");
        // The old account is as good as the new one, and so is no file at all. Only a partial file
        // or an unknown user fails.
        if (saved == accounts[next].user)
            current = next;
        else
            ASSERT_TRUE(saved == accounts[current].user || saved.empty()) << saved;

        // The daemon starts on what was saved, and it is whole.
        lan.start_daemon();
        ASSERT_TRUE(wait_answering(lan)) << lan.output();
        // The file check compared user names only. This request also shows that the saved password
        // belongs to that user and that the restarted daemon accepts both.
        auto m = ask(lan, 0xA3, vc::credentials(accounts[current].user, accounts[current].password), ++seq);
        ASSERT_TRUE(m) << lan.output();
        ASSERT_EQ(m->hdr.ret, 0) << "the saved account does not log in";
    }
    std::printf("kill -9 during saves: %d rounds, %d killed before the reply\n", rounds, killed_before_reply);
}

} // namespace
