// Round-trip time of a discovery request to velld beside the models of its
// reply path (models.h), over the same veth path, in one run.
//
//   velld_rtt_bench [--short] [rounds=600] [batch=4] [pause_ms=2]
//
// Every round runs each variant once, in an order rotated every round: a
// pause (nothing in flight, every thread of every variant back asleep), then
// `batch` requests one after the other, each sent when the previous answer
// came. Prints p50 and p99 of each variant and their ratios to M0 and M2,
// then "figure" lines for bench/goals.sh. --short: 150 rounds. Needs root
// (network namespaces).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

struct variant {
    const char *name;
    uint16_t port;
    std::vector<double> us;
    int lost = 0;
};

// One request and its answer; the round trip in microseconds, or -1 when no
// answer with that sequence number came within the timeout.
double round_trip(int fd, const sockaddr_in &to, std::vector<uint8_t> &req, uint16_t seq)
{
    req[2] = static_cast<uint8_t>(seq);
    req[3] = static_cast<uint8_t>(seq >> 8);
    uint8_t buf[2048];
    const auto t0 = clk::now();
    if (sendto(fd, req.data(), req.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) < 0)
        return -1;
    const auto deadline = t0 + std::chrono::milliseconds(500);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clk::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left < 0 || poll(&p, 1, static_cast<int>(left) + 1) <= 0)
            return -1;
        const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        // The answer carries the request's sequence number (bytes 2 and 3).
        if (n >= 4 && buf[2] == req[2] && buf[3] == req[3])
            return std::chrono::duration<double, std::micro>(clk::now() - t0).count();
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> pos;
    bool brief = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--short") == 0)
            brief = true;
        else
            pos.push_back(std::atoi(argv[i]));
    }
    const int rounds = pos.size() > 0 ? std::max(10, std::min(100000, pos[0])) : brief ? 150 : 600;
    const int batch = pos.size() > 1 ? std::max(1, std::min(100, pos[1])) : 4;
    const int pause_ms = pos.size() > 2 ? std::max(0, std::min(1000, pos[2])) : 2;
    if (geteuid() != 0) {
        std::fprintf(stderr, "needs root (network namespaces)\n");
        return 1;
    }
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

    std::vector<variant> v = {{"velld discovery", vc::kPortRequest, {}, 0}};
    for (bench::model m : models)
        v.push_back({bench::model_name(m), bench::model_port(m), {}, 0});
    int rc = 0;
    {
        NetnsGuard in(lan.client_ns());
        // Every variant answers on the daemon's reply port of the client.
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
        uint16_t seq = 1;
        for (auto &var : v) {
            bool up = false;
            for (int i = 0; i < 100 && !up && !bench::g_stop; i++)
                up = round_trip(ep.fd(), addr_of(var.port), req, seq++) >= 0;
            if (!up) {
                std::fprintf(stderr, "%s does not answer\n", var.name);
                rc = 1;
            }
        }
        const auto run_end = clk::now() + std::chrono::minutes(10);
        for (int r = 0; r < rounds && rc == 0 && !bench::g_stop && clk::now() < run_end; r++) {
            for (int k : bench::round_order(static_cast<int>(v.size()), r)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                const sockaddr_in to = addr_of(v[k].port);
                for (int b = 0; b < batch; b++) {
                    const double us = round_trip(ep.fd(), to, req, seq++);
                    if (us < 0)
                        v[k].lost++;
                    else
                        v[k].us.push_back(us);
                }
            }
        }
    }
    bench::stop_models(pids);
    if (rc != 0 || bench::g_stop)
        return rc ? rc : 130;

    const double m0_50 = bench::quantile(v[1].us, 0.5), m0_99 = bench::quantile(v[1].us, 0.99);
    const double m2_50 = bench::quantile(v[3].us, 0.5), m2_99 = bench::quantile(v[3].us, 0.99);
    std::printf("rounds                 %d, %d requests per variant a round, %d ms pause before each\n", rounds,
                batch, pause_ms);
    std::printf("%-18s %8s %8s %8s %8s %8s %8s %6s\n", "variant", "p50 us", "p99 us", "p50/M0", "p99/M0", "p50/M2",
                "p99/M2", "lost");
    for (const auto &var : v) {
        const double p50 = bench::quantile(var.us, 0.5), p99 = bench::quantile(var.us, 0.99);
        std::printf("%-18s %8.1f %8.1f %8.2f %8.2f %8.2f %8.2f %6d\n", var.name, p50, p99, p50 / m0_50, p99 / m0_99,
                    p50 / m2_50, p99 / m2_99, var.lost);
    }
    const double d50 = bench::quantile(v[0].us, 0.5), d99 = bench::quantile(v[0].us, 0.99);
    std::printf("velld p50 %.2f x M0 (goal <= 2.0), p99 %.2f x M0 (goal <= 2.0)\n", d50 / m0_50, d99 / m0_99);
    std::printf("load average           %s\n", bench::loadavg().c_str());
    std::printf("figure rtt_p50_m0 %.3f\nfigure rtt_p99_m0 %.3f\nfigure rtt_p50_m2 %.3f\nfigure rtt_p99_m2 %.3f\n",
                d50 / m0_50, d99 / m0_99, d50 / m2_50, d99 / m2_99);
    return 0;
}
