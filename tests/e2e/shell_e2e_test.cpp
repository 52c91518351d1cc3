// The debug shell of a real daemon: commands through the velld-shell tool and
// through raw datagrams, the run state they switch, the socket's life.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

#ifndef VELLD_SHELL_BINARY
#error "VELLD_SHELL_BINARY must name the shell tool under test"
#endif

namespace vc = vell_client;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Drives the daemon's debug shell two ways: run_tool executes the shell tool as a child process,
// while raw_command puts bytes of the test's choosing straight on the datagram socket. Both meet
// the daemon in tmp/vell under the device root, where usock is the daemon's end and csock the
// sender's. The ShellE2E fixture holds each test back until the shell thread has announced itself;
// the ShellE2EStart tests lay out their own root first, to control what is there beforehand.
// Because csock is one fixed name, commands go out one after another.
struct ToolResult {
    int status = -1;
    std::string out;
};

// Runs velld-shell with the arguments; its exit status and standard output.
ToolResult run_tool(const std::vector<std::string> &args)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        // The tool's output goes into the pipe. Both original descriptors are then closed, leaving
        // descriptor 1 as the child's sole write end, so the parent sees end of file once the tool
        // exits.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<std::string> full = {VELLD_SHELL_BINARY};
        full.insert(full.end(), args.begin(), args.end());
        // The pointers refer into full, which therefore must not change until execv has run.
        std::vector<char *> av;
        for (auto &s : full)
            av.push_back(const_cast<char *>(s.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        // Reached only if execv failed. _exit skips the exit handlers and the stdio buffers the
        // child inherited from the test process.
        _exit(127);
    }
    // While the parent held its own write end, the read loop below would never see end of file.
    close(fds[1]);
    ToolResult r;
    char buf[256];
    ssize_t n;
    // Drained before waitpid: a tool that filled the pipe would block in write and never exit.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool killed by a signal gives -1, which no exit status can equal, since those run from 0
    // to 255.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Fills len with the exact address length: the offset of the path, its characters and the closing
// NUL. On Linux "/tmp/vell/usock" gives 2 + 15 + 1 = 18. The copy stops one byte short of the
// zeroed array, so strlen finds a terminator.
sockaddr_un unix_addr(const fs::path &p, socklen_t &len)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, p.c_str(), sizeof(a.sun_path) - 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(a.sun_path) + 1);
    return a;
}

// Sends raw bytes to the daemon's socket from csock; the raw answer, if any
// arrives within the wait.
std::optional<std::string> raw_command(const fs::path &root, const std::string &bytes,
                                       std::chrono::milliseconds wait = 3s)
{
    const fs::path dir = root / "tmp/vell";
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t me_len, to_len;
    sockaddr_un me = unix_addr(dir / "csock", me_len), to = unix_addr(dir / "usock", to_len);
    // bind fails if the name already exists, even when it was left by a socket since closed.
    unlink(me.sun_path);
    std::optional<std::string> answer;
    // Binding comes before sending, so that csock exists by the time the daemon answers there.
    if (bind(fd, reinterpret_cast<sockaddr *>(&me), me_len) == 0 &&
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), to_len) ==
            static_cast<ssize_t>(bytes.size())) {
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        if (poll(&p, 1, static_cast<int>(wait.count())) > 0) {
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            // An empty datagram counts as an answer of "", distinct from no answer at all, which
            // stays nullopt.
            if (n >= 0)
                answer = std::string(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    // Closing a bound socket leaves its file behind.
    unlink(me.sun_path);
    return answer;
}

class ShellE2E : public ::testing::Test {
protected:
    // Static because the initializer of lan calls it while the fixture is still under
    // construction.
    static TestLanOptions options()
    {
        TestLanOptions o;
        o.vell_conf = "enable = 1\ntimer = 1\ndebug = 1\n";
        return o;
    }
    TestLan lan{options()};

    void SetUp() override { ASSERT_TRUE(lan.wait_output("Shell thread runs\n")) << lan.output(); }
    ToolResult tool(const std::string &cmd) { return run_tool({"--root", lan.root().string(), cmd}); }
};

TEST_F(ShellE2E, CommandsAndTheirAnswers)
{
    // A command must match in every byte and in length: a trailing newline, blank or NUL makes it
    // unknown. The empty case is a real datagram of zero bytes, and it is answered too.
    struct Case {
        std::string sent;
        std::string answer;
    } cases[] = {
        {"v", "0.1.22029"},
        {"e", "Enable OK"}, // already enabled
        {"x", "Unknown command"},
        {"E", "Unknown command"},
        {"e\n", "Unknown command"},
        {"e ", "Unknown command"},
        {std::string("e\0", 2), "Unknown command"},
        {"", "Unknown command"},
        {"ee", "Unknown command"},
        {std::string(99, 'e'), "Unknown command"},
        {std::string(100, 'e'), "Unknown command"},
        {"v" + std::string(200, ' '), "Unknown command"},
    };
    for (const auto &c : cases) {
        auto a = raw_command(lan.root(), c.sent);
        ASSERT_TRUE(a) << c.sent.size() << "\n" << lan.output();
        EXPECT_EQ(*a, c.answer) << "sent " << c.sent.size() << " bytes"; // exact bytes, no NUL
    }
    EXPECT_TRUE(lan.wait_output("recv msg read_len:1, buf:v\n")) << lan.output();
    EXPECT_TRUE(lan.wait_output("Shell reply: 0.1.22029\n")) << lan.output();
    EXPECT_NE(lan.output().find("recv msg read_len:100, buf:" + std::string(100, 'e') + "\n"), std::string::npos);

    auto v = tool("v");
    EXPECT_EQ(v.status, 0);
    // The newline is the tool's own; the raw answer above has none.
    EXPECT_EQ(v.out, "0.1.22029\n");
    EXPECT_FALSE(fs::exists(lan.root() / "tmp/vell/csock")) << "the tool removes its socket";

    struct stat st {};
    ASSERT_EQ(stat((lan.root() / "tmp/vell/usock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ShellE2E, DisableSilencesTheDeviceUntilEnabled)
{
    // Entered before the endpoints are made, as a socket belongs to the network namespace it was
    // created in. The tool still reaches the daemon from here, since named Unix sockets are found
    // through the file system.
    NetnsGuard in(lan.client_ns());
    vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
    vc::endpoint reports("0.0.0.0", vc::kPortRequest);
    vc::header h;
    h.opcode = 0x00A1;

    h.seq = 1;
    // Shows that the device answers while enabled; without this the silence checked below would
    // prove nothing.
    ASSERT_TRUE(vc::request(ep, TestLan::kDeviceIp, h, {})) << lan.output();

    auto d = tool("d");
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, "Disable OK\n");
    reports.collect(300ms); // a report already on its way
    h.seq = 2;
    EXPECT_FALSE(vc::request(ep, TestLan::kDeviceIp, h, {}, 1500ms)) << "a disabled device answers nothing";
    for (auto &m : reports.collect(1500ms))
        EXPECT_NE(m.hdr.ident, vc::kIdentReport) << "and sends no reports";

    auto e = tool("e");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, "Enable OK\n");
    h.seq = 3;
    EXPECT_TRUE(vc::request(ep, TestLan::kDeviceIp, h, {})) << lan.output();
    bool report = false;
    for (auto &m : reports.collect(2500ms))
        report = report || m.hdr.ident == vc::kIdentReport;
    EXPECT_TRUE(report) << "reports resume";
    EXPECT_TRUE(lan.daemon_running());
}

TEST_F(ShellE2E, NoListenerAtTheReplyAddressLeavesTheDaemonRunning)
{
    // A command sent from an unbound socket: the answer has nowhere to go.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t len;
    sockaddr_un to = unix_addr(lan.root() / "tmp/vell/usock", len);
    ASSERT_EQ(sendto(fd, "v", 1, 0, reinterpret_cast<sockaddr *>(&to), len), 1);
    close(fd);
    EXPECT_TRUE(lan.wait_output("send failed, errno:")) << lan.output();
    // The address logged is csock although the sender had no name: the daemon answers at that
    // fixed path.
    EXPECT_TRUE(lan.wait_output("addr:" + (lan.root() / "tmp/vell/csock").string() + ", len:")) << lan.output();
    EXPECT_TRUE(lan.daemon_running());
    EXPECT_EQ(tool("v").out, "0.1.22029\n");
}

TEST(ShellE2EStart, StaleSocketIsReplacedAndBlanksInTheRootWork)
{
    TestLanOptions o;
    o.start = false;
    TestLan lan(o);
    // A device root with a blank in its path, holding a stale socket file.
    const fs::path root = fs::temp_directory_path() / ("velld shell " + std::to_string(getpid()));
    // Clears the root on every way out of the test, including a failed ASSERT, which returns
    // early. The error_code overload keeps remove_all from reporting failures by exception inside
    // a destructor.
    struct Remove {
        fs::path p;
        ~Remove()
        {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } remove{root};
    fs::create_directories(root / "tmp/vell");
    // An ordinary file under the socket's name would make bind fail if it were not removed first.
    std::ofstream(root / "tmp/vell/usock") << "stale";
    fs::create_directories(root / "etc/velld");
    std::ofstream(root / "etc/velld/vell.conf") << "enable = 1\ntimer = 0\ndebug = 1\n";
    lan.set_env({"VELLD_ROOT=" + root.string()});
    lan.start_daemon();
    ASSERT_TRUE(lan.wait_output("Shell thread runs\n")) << lan.output();

    struct stat st {};
    ASSERT_EQ(stat((root / "tmp/vell/usock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << "the stale file was replaced by the socket";
    auto v = run_tool({"--root", root.string(), "v"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "0.1.22029\n");

    EXPECT_EQ(lan.stop_daemon(), 0);
    EXPECT_FALSE(fs::exists(root / "tmp/vell/usock")) << "the socket goes at stop";

    // No daemon: the tool gives up with a message and a failure status.
    auto none = run_tool({"--root", root.string(), "v"});
    EXPECT_NE(none.status, 0);
    EXPECT_EQ(none.out, "");
    // Only e, d and v are commands of the tool.
    EXPECT_EQ(run_tool({"--root", root.string(), "x"}).status, 2);
}

// A daemon that does not answer: the tool waits two seconds, then fails.
TEST(ShellE2EStart, ToolTimesOutWhenNobodyAnswers)
{
    const fs::path root = fs::temp_directory_path() / ("velld-shell-mute-" + std::to_string(getpid()));
    fs::create_directories(root / "tmp/vell");
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t len;
    sockaddr_un a = unix_addr(root / "tmp/vell/usock", len);
    // Bound but never read: the tool's send succeeds, so the test measures its wait for an answer
    // and not a failure to send.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), len), 0);
    auto t0 = std::chrono::steady_clock::now();
    auto r = run_tool({"--root", root.string(), "v"});
    auto took = std::chrono::steady_clock::now() - t0;
    close(fd);
    std::error_code ec;
    fs::remove_all(root, ec);
    EXPECT_NE(r.status, 0);
    // The lower bound leaves 100 ms of slack under the two seconds; the upper one allows for a
    // slow machine.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 5s);
}

} // namespace
