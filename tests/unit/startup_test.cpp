// Command line, roles, run state, sequence counter and the start-up that
// ends before any thread or socket exists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <csignal>
#include <pthread.h>
#include <thread>

#include "fw_fixture.h"
#include "netns_fixture.h"
#include "vell.h"
#include "vell_srv.h"

namespace {

// Two tests compare the captured standard output with this text as a whole, so one changed space
// or newline, or one extra line printed before the menu, fails both.
const char *kMenu = "velld [-h] [-c] [-s <file>] [-m <file>]\n"
                    "    -h: display this menu.\n"
                    "    -c: client mode only.\n"
                    "    -s: server mode only.\n"
                    "    -m: client / server mixed mode\n"
                    "    <file>: server config file, which contains proxy address\n";

// argv storage for one call.
struct Args {
    // The strings own the bytes and ptrs points into them, so an Args must not be copied: the
    // copy's pointers would still lead to the strings of its source.
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    Args(std::initializer_list<std::string> w) : Args(std::vector<std::string>(w)) {}
    explicit Args(std::vector<std::string> w) : words(std::move(w))
    {
        // The loop takes references, and runs once words is complete; pointers into loop copies,
        // or into a vector that still grows, would dangle.
        for (auto &s : words)
            ptrs.push_back(s.data());
        // C gives argv a null pointer after the last argument. argc() counts words and so leaves
        // this entry out.
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return ptrs.data(); }
};

// The option parser and the configuration reader leave their results in process-wide globals, so
// the fixture sets debug and role to known values before a test, and clears debug and removes the
// directory after it.
class StartupTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        g_debugFlag = 0;
        g_role = VELL_ROLE_CLIENT;
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        dir = std::filesystem::temp_directory_path() / ("velld-startup-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        g_debugFlag = 0;
        std::filesystem::remove_all(dir);
    }
    // A second call replaces the same proxy.conf. The stream is a temporary that closes at the end
    // of its statement, so the text is on disk before the path is returned.
    std::string write_config(const std::string &text)
    {
        auto p = dir / "proxy.conf";
        std::ofstream(p) << text;
        return p.string();
    }
};

TEST_F(StartupTest, HelpPrintsMenuAndStopsParsing)
{
    // The -s after -h is the probe: had parsing gone on, the role would have become 2 even though
    // the file cannot be opened, as the Roles table shows.
    Args a{"velld", "-h", "-s", "/nonexistent"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_parse_options(a.argc(), a.argv()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kMenu);
    EXPECT_EQ(g_role, 1) << "-h stops before -s is read";
}

TEST_F(StartupTest, Roles)
{
    std::string good = write_config("ProxyIP = 198.18.0.5\n# proxy port\nProxyPort = 7000\n");
    // The last role option wins: -m followed by -s ends as 2. An unreadable file gives -1 for -s
    // and -2 for -m, but the role is already changed by then. The unknown -x is passed over and
    // the -c after it still counts.
    struct Case {
        std::vector<std::string> opts;
        int status;
        int role;
    } cases[] = {
        {{}, 0, 1},
        {{"-c"}, 0, 1},
        {{"-c", "-s", good}, 0, 2},
        {{"-m", good}, 0, 3},
        {{"-m", good, "-s", good}, 0, 2},
        {{"-s", "/nonexistent/proxy.conf"}, -1, 2},
        {{"-m", "/nonexistent/proxy.conf"}, -2, 3},
        {{"-x", "-c"}, 0, 1},
    };
    for (auto &c : cases) {
        g_role = 1;
        std::vector<std::string> words{"velld"};
        words.insert(words.end(), c.opts.begin(), c.opts.end());
        // All cases parse a new argv in one process, so the parser has to begin again at the first
        // option on each call.
        Args a(words);
        testing::internal::CaptureStdout();
        EXPECT_EQ(vell_parse_options(a.argc(), a.argv()), c.status) << c.opts.size();
        // The text is dropped, but the call is needed: it ends the capture, and the next case
        // starts another one.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_role, c.role);
    }
}

TEST_F(StartupTest, ServerConfigFile)
{
    // The order matters. The first case leaves port 7000 and the next fails with -3 yet expects 0,
    // so a call must clear the port before it reads. Unknown keys and blank lines are skipped, and
    // text after # on a value line is ignored.
    struct Case {
        const char *text;
        int status;
        int port;
    } cases[] = {
        {"  ProxyIP   =   198.18.0.5  \n# comment\nProxyPort = 7000\n", 0, 7000},
        {"ProxyPort = seven\n", -3, 0},
        {"ProxyPort = 0\n", -3, 0},
        {"ProxyIP = 300.1.1.1\n", -2, 0},
        {"ProxyIPv6 = fe80::zz\n", -4, 0},
        {"Unknown = 1\n\nProxyPort = 62992 # trailing comment\n", 0, 62992},
        {"ProxyIPv6 = 2001:db8::1\n", 0, 0},
    };
    for (auto &c : cases) {
        std::string path = write_config(c.text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(vell_srv_process_config(path.c_str()), c.status) << c.text;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_proxyPort, c.port) << c.text;
    }

    // Both keys write the one 16-byte address, and the echo on standard output follows the order
    // of the lines in the file.
    write_config("ProxyIPv6 = 2001:db8::1\nProxyIP = 198.18.0.5\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(vell_srv_process_config((dir / "proxy.conf").c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ProxyIPv6 = 2001:db8::1\nProxyIP = 198.18.0.5\n");
    // The twelve bytes not listed are zero. The IPv6 address read first ends in a byte of 1, so
    // the comparison fails if the IPv4 key writes just its four bytes.
    const uint8_t expect[16] = {198, 18, 0, 5};
    EXPECT_EQ(0, memcmp(g_proxyIP, expect, 16)) << "a later key overwrites the whole address";

    EXPECT_EQ(vell_srv_process_config("/nonexistent/proxy.conf"), -1);
}

TEST_F(StartupTest, RunState)
{
    // The results fit a setter that returns the old state: (1, 0) answers 1 and (1, 1) then
    // answers 0. The value 2 is refused with -1 and changes nothing. A first argument of 5 reads:
    // had it stored its 1, the following call would have answered 1. The test needs state 1 at its
    // start and leaves it so.
    EXPECT_EQ(vell_run_state(0, 0), 1);
    EXPECT_EQ(vell_run_state(1, 2), -1);
    EXPECT_EQ(vell_run_state(0, 0), 1);
    EXPECT_EQ(vell_run_state(1, 0), 1);
    EXPECT_EQ(vell_run_state(5, 1), 0);
    EXPECT_EQ(vell_run_state(1, 1), 0);
    EXPECT_EQ(vell_run_state(0, 0), 1);
}

TEST_F(StartupTest, SequenceCounterWraps)
{
    g_uiSeqCounter = 0;
    EXPECT_EQ(vell_get_seq_count(), 1);
    EXPECT_EQ(vell_get_seq_count(), 2);
    // Two steps before the wrap: the calls give 65535, then 0, then 1. Zero is therefore handed
    // out like any other number.
    g_uiSeqCounter = 0xFFFE;
    EXPECT_EQ(vell_get_seq_count(), 0xFFFF);
    EXPECT_EQ(vell_get_seq_count(), 0);
    EXPECT_EQ(vell_get_seq_count(), 1);
    EXPECT_EQ(vell_get_op_number(), 33);
}

TEST_F(StartupTest, EndianDetection)
{
    g_debugFlag = 1;
    testing::internal::CaptureStdout();
    vell_detect_endian();
    std::string out = testing::internal::GetCapturedStdout();
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The detection at run time is checked against the byte order the compiler reports. The text
    // shows the number 1 in four bytes from the lowest address, so the low byte comes first here
    // and last in the other branch.
    EXPECT_EQ(g_iMachEndian, 1);
    EXPECT_EQ(out, "01 00 00 00 -> Little Endian machine\n");
#else
    EXPECT_EQ(g_iMachEndian, 0);
    EXPECT_EQ(out, "00 00 00 01 -> Big Endian machine\n");
#endif
}

// The whole entrance with options that end start-up before sockets,
// threads or timers: it returns 0 after the tear-down.
TEST_F(StartupTest, EntranceEndsEarly)
{
    Args help{"velld", "-h"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_entrance(help.argc(), help.argv()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kMenu);
    EXPECT_LT(vell_get_loop_flag(), 0) << "the failed start-up requested a stop";
    EXPECT_EQ(g_mq, nullptr);

    // The debug switch of the device configuration is read at start.
    DeviceRoot root;
    // The file has to exist before the entrance is called, as it is read during start-up.
    root.write("etc/velld/vell.conf", "debug = 1\n");
    // The -c after the failing -s does not rescue the start: the whole start-up ends with the
    // configuration error.
    Args bad{"velld", "-s", "/nonexistent/proxy.conf", "-c"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_entrance(bad.argc(), bad.argv()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Config file : /nonexistent/proxy.conf\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" : open config file fail\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" : process config file fail\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Server mode"), std::string::npos) << "start-up ended before the role was announced";
    EXPECT_EQ(g_iSockfd, 0);
    EXPECT_EQ(g_srvSockfd, 0);
}

// Two whole runs of the daemon in one process (in a network namespace of
// the test's own, with only a loopback interface): the second starts with
// no stop requested, finds its locks usable, and each run gives its caller
// the signal mask back. The second run is ended by the device configuration
// with no process id recorded: it must not signal the process group.
TEST_F(StartupTest, TwoRunsInOneProcess)
{
    if (std::getenv("VELLD_UNDER_EMULATION"))
        GTEST_SKIP() << "qemu-user";
    if (!vell_enter_private_netns())
        GTEST_SKIP() << "needs a private network namespace (root)";
    // Whatever happens, a signal to our process group reaches no one else.
    setpgid(0, 0);
    DeviceRoot root;
    root.write("etc/velld/vell.conf", "enable = 1\ntimer = 0\ndebug = 1\n");
    const pid_t saved_pid = g_vellExePID;
    // Zero stands for "no process id recorded". In kill(), a process id of 0 means the caller's
    // whole process group, which is why the group was separated above.
    g_vellExePID = 0;

    struct Run {
        // Both defaults are failing values, so a run that never reaches its assignments cannot
        // pass.
        int result = -1;
        bool usr2_blocked_after = true;
    };
    // The daemon's signals go to the threads of the runs alone: this thread
    // blocks them, each run starts with them unblocked.
    sigset_t sigs, test_mask;
    sigemptyset(&sigs);
    for (int sig : {SIGTERM, SIGINT, SIGUSR2, SIGALRM})
        sigaddset(&sigs, sig);
    // A signal sent to the process goes to some thread that does not block it. New threads inherit
    // this mask, so the lambda has to unblock the set for its own thread.
    pthread_sigmask(SIG_BLOCK, &sigs, &test_mask);
    auto run = [&sigs](Run *r) {
        pthread_sigmask(SIG_UNBLOCK, &sigs, nullptr);
        Args a{"velld"};
        r->result = vell_entrance(a.argc(), a.argv());
        sigset_t now;
        // With a null set this call changes nothing and just reads the mask that the entrance left
        // behind.
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        r->usr2_blocked_after = sigismember(&now, SIGUSR2) == 1;
    };
    auto wait_running = [] {
        // Waits at most 300 times 10 ms, about three seconds, for the receive bit, then reads the
        // flag once more for the answer.
        for (int i = 0; i < 300 && (vell_get_loop_flag() & VELL_LOOP_RECV) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return (vell_get_loop_flag() & VELL_LOOP_RECV) != 0;
    };

    testing::internal::CaptureStdout();
    Run first;
    std::thread t1(run, &first);
    // The result is kept and checked after the join. A fatal assertion here would leave the
    // function with a joinable std::thread, whose destructor ends the process.
    const bool first_ran = wait_running();
    vell_terminate();
    t1.join();
    EXPECT_TRUE(first_ran);
    EXPECT_EQ(first.result, 0);
    EXPECT_FALSE(first.usr2_blocked_after);

    Run second;
    std::thread t2(run, &second);
    const bool second_ran = wait_running();
    EXPECT_TRUE(second_ran) << "a stop of the first run does not end the second";
    // Only enable changes. The join below has no limit of its own, so it relies on the poll to see
    // this value.
    root.write("etc/velld/vell.conf", "enable = 0\ntimer = 0\ndebug = 1\n");
    t2.join(); // the poll stops the run within about a second
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(second.result, 0);
    EXPECT_FALSE(second.usr2_blocked_after);
    EXPECT_NE(out.find("kill pid "), std::string::npos) << "no process to kill: reported, not sent to the group";
    g_vellExePID = saved_pid;
    // Restored once both threads are joined, so the mask of this thread stays in force for as long
    // as a run could receive a signal.
    pthread_sigmask(SIG_SETMASK, &test_mask, nullptr);
}

} // namespace
