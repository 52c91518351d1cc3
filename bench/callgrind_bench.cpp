// Instruction counts of one discovery in velld, under callgrind: velld runs
// in the device namespace of a TestLan with collection only inside the
// receive step and the request processing; a first run answers one
// discovery, a second run eleven, so the difference over ten is the cost of
// a discovery once everything is warm. Instruction counts do not depend on
// the machine's load, so the figures repeat from run to run.
//
//   velld_callgrind_bench [outdir=/tmp/velld-callgrind]
//
// Needs root (network namespaces) and valgrind.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "testlan.h"
#include "vell_client.h"

#ifndef VELLD_BINARY
#error "VELLD_BINARY must name the velld under test"
#endif

namespace vc = vell_client;
using namespace std::chrono_literals;

namespace {

// True once something in the namespace holds the request port.
bool port_taken(const std::string &ns)
{
    NetnsGuard in(ns);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(vc::kPortRequest);
    const bool taken = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}

// Runs velld under callgrind, sends `count` discoveries (each answered before
// the next), stops it; the total instructions collected, or -1.
long long profile(TestLan &lan, int count, const std::string &out)
{
    std::filesystem::remove(out);
    pid_t pid = fork();
    if (pid == 0) {
        const std::string log = (lan.root() / "velld.out").string();
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("VELLD_ROOT", lan.root().c_str(), 1);
        const std::string file = "--callgrind-out-file=" + out;
        execlp("ip", "ip", "netns", "exec", lan.device_ns().c_str(), "valgrind", "--tool=callgrind", file.c_str(),
               "--collect-atstart=no", "--toggle-collect=*vell_recv_one*",
               "--toggle-collect=vell_proto_process_message*", VELLD_BINARY, static_cast<char *>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!port_taken(lan.device_ns()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    // The receive thread starts a moment after the socket is bound; a
    // datagram sent meanwhile waits in the socket.
    int answered = 0;
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.opcode = 0x00A1;
        for (int i = 0; i < count; i++) {
            h.seq = static_cast<uint16_t>(100 + i);
            if (vc::request(ep, TestLan::kDeviceIp, h, {}, 20s))
                answered++;
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(50ms);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (answered != count) {
        std::fprintf(stderr, "only %d of %d discoveries answered\n", answered, count);
        return -1;
    }
    std::ifstream in(out);
    std::string line;
    std::regex total("^(summary|totals): ([0-9]+)");
    std::smatch m;
    long long ir = -1;
    while (std::getline(in, line))
        if (std::regex_search(line, m, total))
            ir = std::atoll(m[2].str().c_str());
    return ir;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/velld-callgrind";
    if (geteuid() != 0) {
        std::fprintf(stderr, "needs root (network namespaces)\n");
        return 1;
    }
    std::filesystem::create_directories(dir);
    TestLanOptions opts;
    opts.vell_conf = "enable = 1\ntimer = 0\ndebug = 0\n";
    opts.start = false;
    TestLan lan(opts);

    const std::string one = dir + "/callgrind.one", eleven = dir + "/callgrind.eleven";
    const long long a = profile(lan, 1, one);
    const long long b = profile(lan, 11, eleven);
    if (a < 0 || b < 0)
        return 1;
    std::printf("first discovery        %lld instructions (receive + processing + reply)\n", a);
    std::printf("each later discovery   %lld instructions ((11 - 1) runs / 10)\n", (b - a) / 10);
    std::printf("profiles               %s, %s\n\n", one.c_str(), eleven.c_str());
    std::fflush(stdout);
    const std::string cmd = "callgrind_annotate --inclusive=yes --threshold=99 '" + eleven +
                            "' 2>/dev/null | grep -E '^ *[0-9,]+ ' | head -25; echo; "
                            "echo 'self instructions, eleven discoveries:'; callgrind_annotate --threshold=95 '" +
                            eleven + "' 2>/dev/null | grep -E '^ *[0-9,]+ ' | head -20";
    std::printf("inclusive instructions, eleven discoveries:\n");
    std::fflush(stdout);
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
