// Sustained throughput of one velld against a bare UDP echo on the same veth
// path, in one run: the echo for half the time, an echo that answers from a
// fresh socket per reply (as velld does) for half the time, velld answering
// discovery requests for the full time, then the echo again. The client
// keeps a fixed window of requests in flight and sends one more per reply.
//
//   velld_throughput_bench [seconds=10] [window=8] [--perf FILE]
//
// With --perf, velld is sampled with perf during its phase and the hottest
// symbols are printed. Needs root (network namespaces).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;
using clk = std::chrono::steady_clock;

namespace {

struct phase_result {
    long replies = 0;
    long stalls = 0; // windows refilled after 50 ms without a reply
    double seconds = 0;
    double rate() const { return seconds > 0 ? replies / seconds : 0; }
};

// Keeps `window` requests in flight to ip:port for the duration.
phase_result run_phase(vc::endpoint &ep, const char *ip, uint16_t port, double seconds, int window)
{
    phase_result r;
    vc::header h;
    h.opcode = 0x00A1;
    uint16_t seq = 1;
    auto send_one = [&] {
        h.seq = seq++;
        ep.send(ip, port, vc::encode(h, {}));
    };
    // Drain anything left over from an earlier phase.
    uint8_t buf[2048];
    while (recv(ep.fd(), buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
    const auto t0 = clk::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    for (int i = 0; i < window; i++)
        send_one();
    while (clk::now() < end) {
        pollfd p{ep.fd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            r.stalls++;
            for (int i = 0; i < window; i++)
                send_one();
            continue;
        }
        while (recv(ep.fd(), buf, sizeof(buf), MSG_DONTWAIT) > 0) {
            r.replies++;
            send_one();
        }
    }
    r.seconds = std::chrono::duration<double>(clk::now() - t0).count();
    return r;
}

pid_t start_perf(pid_t target, const std::string &out, double seconds)
{
    pid_t p = fork();
    if (p == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string pid = std::to_string(target), secs = std::to_string(seconds);
        execlp("perf", "perf", "record", "-q", "-F", "1999", "-g", "-p", pid.c_str(), "-o", out.c_str(), "--",
               "sleep", secs.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return p;
}

std::string loadavg()
{
    char buf[64] = {};
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(buf, sizeof(buf), f))
            buf[0] = 0;
        std::fclose(f);
    }
    std::string s(buf);
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 10;
    int window = 8;
    std::string perf_out;
    std::vector<std::string> pos;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--perf") == 0 && i + 1 < argc)
            perf_out = argv[++i];
        else
            pos.push_back(argv[i]);
    }
    if (pos.size() > 0)
        seconds = std::max(1.0, std::min(60.0, std::atof(pos[0].c_str())));
    if (pos.size() > 1)
        window = std::max(1, std::min(64, std::atoi(pos[1].c_str())));
    if (geteuid() != 0) {
        std::fprintf(stderr, "needs root (network namespaces)\n");
        return 1;
    }
    std::printf("load average           %s (%u cpus)\n", loadavg().c_str(), std::thread::hardware_concurrency());

    TestLanOptions opts;
    opts.vell_conf = "enable = 1\ntimer = 0\ndebug = 0\n";
    TestLan lan(opts);
    std::atomic<bool> stop{false}, ready{false};
    std::thread echo(bench::echo_server, lan.device_ns(), std::ref(stop), std::ref(ready), bench::kEchoPort, false);
    while (!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ready = false;
    constexpr uint16_t kFreshEchoPort = bench::kEchoPort + 1;
    std::thread fresh_echo(bench::echo_server, lan.device_ns(), std::ref(stop), std::ref(ready), kFreshEchoPort,
                           true);
    while (!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    phase_result e1, f, d, e2;
    uint64_t cpu0 = 0, cpu1 = 0;
    pid_t perf = -1;
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        // Velld must answer before the clock starts.
        vc::header h;
        h.opcode = 0x00A1;
        for (int i = 0; i < 50 && !vc::request(ep, TestLan::kDeviceIp, h, {}, std::chrono::milliseconds(200)); i++) {
        }
        e1 = run_phase(ep, TestLan::kDeviceIp, bench::kEchoPort, seconds / 2, window);
        f = run_phase(ep, TestLan::kDeviceIp, kFreshEchoPort, seconds / 2, window);
        if (!perf_out.empty())
            perf = start_perf(lan.daemon_pid(), perf_out, seconds);
        cpu0 = bench::cpu_ns(lan.daemon_pid());
        d = run_phase(ep, TestLan::kDeviceIp, vc::kPortRequest, seconds, window);
        cpu1 = bench::cpu_ns(lan.daemon_pid());
        e2 = run_phase(ep, TestLan::kDeviceIp, bench::kEchoPort, seconds / 2, window);
    }
    stop = true;
    echo.join();
    fresh_echo.join();

    const double echo_rate = (e1.replies + e2.replies) / (e1.seconds + e2.seconds);
    const double cpu_s = (cpu1 - cpu0) / 1e9;
    std::printf("window                 %d requests in flight\n", window);
    std::printf("UDP echo               %.0f replies/s (%.1f s, %ld + %ld replies, %ld stalls)\n", echo_rate,
                e1.seconds + e2.seconds, e1.replies, e2.replies, e1.stalls + e2.stalls);
    std::printf("echo, fresh socket     %.0f replies/s (%.1f s, %ld replies, %ld stalls)\n", f.rate(), f.seconds,
                f.replies, f.stalls);
    std::printf("velld discovery        %.0f replies/s (%.1f s, %ld replies, %ld stalls)\n", d.rate(), d.seconds,
                d.replies, d.stalls);
    std::printf("velld CPU              %.2f s over %.1f s (%.0f%% of one core), %.1f us per reply\n", cpu_s,
                d.seconds, 100 * cpu_s / d.seconds, d.replies ? 1e6 * cpu_s / d.replies : 0);
    std::printf("ratio velld/echo       %.2f (goal >= 0.50)\n", echo_rate > 0 ? d.rate() / echo_rate : 0);
    std::printf("ratio velld/fresh echo %.2f\n", f.rate() > 0 ? d.rate() / f.rate() : 0);
    std::printf("load average           %s\n", loadavg().c_str());
    std::fflush(stdout);

    if (perf > 0) {
        waitpid(perf, nullptr, 0);
        std::printf("\nperf: velld's samples by object, then the system calls and scheduling under them\n");
        std::fflush(stdout);
        const std::string report = "perf report -i '" + perf_out + "' --stdio -g none ";
        const std::string cmd =
            report + "--no-children --sort dso 2>/dev/null | grep '%' | grep -v '^#' | head -5 | cut -c1-60; " +
            report +
            "--children --sort symbol 2>/dev/null | grep -E '\\] (__x64_sys_[a-z0-9_]+|__sys_[a-z0-9]+|__do_sys_[a-z0-9]+|"
            "schedule) ' | awk '{printf \"  %8s  %s\\n\", $1, $4}' | head -16";
        if (std::system(cmd.c_str()) != 0)
            std::printf("(perf report failed)\n");
    }
    return 0;
}
