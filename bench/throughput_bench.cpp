// Sustained throughput of one velld beside the models of its reply path
// (models.h) on the same veth path, in one run: short phases, one variant at
// a time, the order rotated every round, a pause before each phase. The
// client keeps a fixed window of requests in flight and sends one more per
// answer.
//
//   velld_throughput_bench [--short] [rounds=5] [phase_s=1.2] [window=8] [--perf FILE]
//
// Prints each variant's median rate over the rounds and the median (min,
// max) over the rounds of its ratio to M0 and to M2 of the same round, then
// "figure" lines for bench/goals.sh. --short: 3 rounds of 1 s. With --perf,
// velld is sampled with perf for the whole run (it runs only in its own
// phases) and the hottest system calls are printed. Needs root (network
// namespaces).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "models.h"
#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;
using clk = std::chrono::steady_clock;

namespace {

struct phase_result {
    long replies = 0;
    long stalls = 0; // windows refilled after 50 ms without an answer
    double seconds = 0;
    // 12000 replies in 1.2 s give 10000 per second; a phase that never ran gives 0 instead of
    // dividing by zero.
    double rate() const { return seconds > 0 ? replies / seconds : 0; }
};

// Keeps `window` requests in flight to the port for the duration.
phase_result run_phase(int fd, const sockaddr_in &to, std::vector<uint8_t> &req, double seconds, int window)
{
    phase_result r;
    // Numbering restarts in each phase and replies are counted without comparing numbers, so the
    // caller has to drain leftovers of the previous phase first.
    uint16_t seq = 1;
    // Writes the sequence number low byte first into the shared request: 258 becomes 2, 1. After
    // 65535 it wraps to 0. A failed send is not reported here; it shows up as a missing answer.
    auto send_one = [&] {
        req[2] = static_cast<uint8_t>(seq);
        req[3] = static_cast<uint8_t>(seq >> 8);
        seq++;
        sendto(fd, req.data(), req.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    };
    uint8_t buf[2048];
    const auto t0 = clk::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    // Fills the window once. From here each answer releases one new request, so the variant's own
    // speed sets the pace.
    for (int i = 0; i < window; i++)
        send_one();
    while (clk::now() < end && !bench::g_stop) {
        pollfd p{fd, POLLIN, 0};
        // With nothing heard for 50 ms the requests in flight are taken as lost and a full window
        // is sent again; otherwise one lost window would leave the phase idle to its end.
        if (poll(&p, 1, 50) <= 0) {
            r.stalls++;
            for (int i = 0; i < window; i++)
                send_one();
            continue;
        }
        // Takes everything already queued before polling again, which saves a poll per answer
        // under load. An empty queue returns -1 and ends the loop.
        while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
            r.replies++;
            send_one();
        }
    }
    // The measured time, not the requested one, because the last poll can run past the end.
    r.seconds = std::chrono::duration<double>(clk::now() - t0).count();
    return r;
}

// What is still on its way from the previous phase, then quiet.
void drain(int fd, int pause_ms)
{
    uint8_t buf[2048];
    // Runs for the whole pause even when the socket is already silent, so every phase starts after
    // the same quiet time.
    const auto end = clk::now() + std::chrono::milliseconds(pause_ms);
    while (clk::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0)
            while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
            }
    }
}

// Records the target in a child process, which runs sleep as its command so that sampling ends by
// itself after the given seconds. Returns the child's pid, or -1 when the fork fails; a perf that
// cannot be started exits with 127.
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

struct spread {
    double median, min, max;
};

spread spread_of(const std::vector<double> &v)
{
    if (v.empty())
        return {0, 0, 0};
    // The quantile picks by index: of five values the median is sorted[2], quantile 0 is
    // sorted[0], and quantile 1 computes index 5, which is capped to 4.
    return {bench::quantile(v, 0.5), bench::quantile(v, 0), bench::quantile(v, 1)};
}

} // namespace

int main(int argc, char **argv)
{
    bool brief = false;
    std::string perf_out;
    std::vector<std::string> pos;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--perf") == 0 && i + 1 < argc)
            perf_out = argv[++i];
        else if (std::strcmp(argv[i], "--short") == 0)
            brief = true;
        else
            pos.push_back(argv[i]);
    }
    // Defaults are chosen after all arguments are read, so --short may stand anywhere and
    // positional values still override it. Those are clamped: 0 rounds becomes 1, and 500 becomes
    // 100.
    int rounds = brief ? 3 : 5;
    double phase_s = brief ? 1.0 : 1.2;
    int window = 8;
    if (pos.size() > 0)
        rounds = std::max(1, std::min(100, std::atoi(pos[0].c_str())));
    if (pos.size() > 1)
        phase_s = std::max(0.2, std::min(10.0, std::atof(pos[1].c_str())));
    if (pos.size() > 2)
        window = std::max(1, std::min(64, std::atoi(pos[2].c_str())));
    constexpr int kPauseMs = 100;
    if (geteuid() != 0) {
        std::fprintf(stderr, "needs root (network namespaces)\n");
        return 1;
    }
    // Installed before the namespaces and models exist, so an interrupt ends the loops and main
    // still returns through its cleanup.
    bench::stop_on_signals();
    std::printf("load average           %s (%u cpus)\n", bench::loadavg().c_str(),
                std::thread::hardware_concurrency());

    TestLanOptions opts;
    opts.vell_conf = "enable = 1\ntimer = 0\ndebug = 0\n";
    TestLan lan(opts);
    const bench::model models[] = {bench::model::m0_echo, bench::model::m1_fresh_socket, bench::model::m2_hand_off};
    std::vector<pid_t> pids;
    for (bench::model m : models)
        pids.push_back(bench::start_model(m, lan.device_ns()));

    struct variant {
        const char *name;
        uint16_t port;
        std::vector<phase_result> phases;
    };
    // The order is relied on below: index 0 is velld, 1 is M0, 2 is M1 and 3 is M2.
    std::vector<variant> v = {{"velld discovery", vc::kPortRequest, {}}};
    for (bench::model m : models)
        v.push_back({bench::model_name(m), bench::model_port(m), {}});
    uint64_t velld_cpu = 0;
    pid_t perf = -1;
    int rc = 0;
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.opcode = 0x00A1;
        std::vector<uint8_t> req = vc::encode(h, {});
        auto addr_of = [](uint16_t port) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            inet_pton(AF_INET, TestLan::kDeviceIp, &a.sin_addr);
            return a;
        };
        // Each variant must answer before the clock starts.
        for (auto &var : v) {
            phase_result warm = run_phase(ep.fd(), addr_of(var.port), req, 0.2, 1);
            // One reply is enough to pass. The loop goes on after a failure, so each silent
            // variant is named before the run is given up.
            if (warm.replies == 0) {
                std::fprintf(stderr, "%s does not answer\n", var.name);
                rc = 1;
            }
        }
        // Covers every phase with its pause plus one second: with the defaults, 5 rounds x 4
        // variants x (1.2 + 0.1) s + 1 s = 27 s.
        if (rc == 0 && !perf_out.empty())
            perf = start_perf(lan.daemon_pid(), perf_out, rounds * v.size() * (phase_s + kPauseMs / 1000.0) + 1);
        for (int r = 0; r < rounds && rc == 0 && !bench::g_stop; r++) {
            for (int k : bench::round_order(static_cast<int>(v.size()), r)) {
                drain(ep.fd(), kPauseMs);
                // Read after the drain and again right after the phase, so the time velld spends
                // during the models' phases is left out.
                const uint64_t c0 = k == 0 ? bench::cpu_ns(lan.daemon_pid()) : 0;
                v[k].phases.push_back(run_phase(ep.fd(), addr_of(v[k].port), req, phase_s, window));
                if (k == 0)
                    velld_cpu += bench::cpu_ns(lan.daemon_pid()) - c0;
            }
        }
    }
    bench::stop_models(pids);
    // Tested only after the models are reaped. An interrupted run prints no table and exits with
    // 130, the shell's usual code for SIGINT (128 + 2).
    if (rc != 0 || bench::g_stop)
        return rc ? rc : 130;

    std::printf("rounds                 %d of %.1f s phases, %d requests in flight, %d ms pause before each\n",
                rounds, phase_s, window, kPauseMs);
    std::printf("%-18s %12s %22s %22s %7s\n", "variant", "replies/s", "ratio to M0 (min-max)", "ratio to M2 (min-max)",
                "stalls");
    std::vector<spread> to_m0, to_m2;
    for (const auto &var : v) {
        std::vector<double> rates, r0, r2;
        long stalls = 0;
        for (size_t i = 0; i < var.phases.size(); i++) {
            rates.push_back(var.phases[i].rate());
            // Divides by the rate of the same round, so a change in machine load between rounds
            // affects both sides alike: 9000 against 20000 replies per second gives 0.45. Index i
            // is valid for each variant because a round, once begun, adds one phase to all of
            // them.
            r0.push_back(var.phases[i].rate() / v[1].phases[i].rate());
            r2.push_back(var.phases[i].rate() / v[3].phases[i].rate());
            stalls += var.phases[i].stalls;
        }
        const spread a = spread_of(r0), b = spread_of(r2);
        to_m0.push_back(a);
        to_m2.push_back(b);
        char ra[40], rb[40];
        std::snprintf(ra, sizeof(ra), "%.2f (%.2f-%.2f)", a.median, a.min, a.max);
        std::snprintf(rb, sizeof(rb), "%.2f (%.2f-%.2f)", b.median, b.min, b.max);
        std::printf("%-18s %12.0f %22s %22s %7ld\n", var.name, spread_of(rates).median, ra, rb, stalls);
    }
    long replies = 0;
    double secs = 0;
    for (const auto &p : v[0].phases) {
        replies += p.replies;
        secs += p.seconds;
    }
    // Nanoseconds summed over velld's threads, so the share of one core can exceed 100%. As an
    // example, 1.2 s of CPU for 60000 replies is 20 us per reply.
    const double cpu_s = velld_cpu / 1e9;
    std::printf("velld CPU              %.2f s over %.1f s (%.0f%% of one core), %.1f us per reply\n", cpu_s, secs,
                100 * cpu_s / secs, replies ? 1e6 * cpu_s / replies : 0);
    std::printf("velld %.2f x M0 (goal >= 0.45), %.2f x M2 (goal >= 0.9)\n", to_m0[0].median, to_m2[0].median);
    std::printf("load average           %s\n", bench::loadavg().c_str());
    // The last two figures compare the models with each other: M1 to M0 is the cost of a fresh
    // socket, M2 to M0 adds the hand-off.
    std::printf("figure tput_m0 %.3f\nfigure tput_m2 %.3f\nfigure tput_m1_m0 %.3f\nfigure tput_m2_m0 %.3f\n",
                to_m0[0].median, to_m2[0].median, to_m0[2].median, to_m0[3].median);
    // Flushed before the shell commands write to the same output, or their lines could appear
    // ahead of these.
    std::fflush(stdout);

    if (perf > 0) {
        // The recording has to be finished before perf report opens its file, so this waits out
        // whatever remains of the sleep.
        waitpid(perf, nullptr, 0);
        std::printf("\nperf: velld's samples by object, then the system calls and scheduling under them\n");
        std::fflush(stdout);
        const std::string report = "perf report -i '" + perf_out + "' --stdio -g none ";
        // The first report counts samples by the object they fell in; the second uses --children,
        // so a system call's share includes the kernel work beneath it.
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
