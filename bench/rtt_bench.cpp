// Round-trip time of a discovery request to velld against the floor of a
// minimal UDP echo, over the same veth path, in one run.
//
//   velld_rtt_bench [rounds]
//
// Prints the median of each and their ratio. Rounds are interleaved so that
// both see the same machine load. Needs root (network namespaces).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;
using clk = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    if (geteuid() != 0) {
        std::fprintf(stderr, "needs root (network namespaces)\n");
        return 1;
    }
    TestLanOptions opts;
    opts.vell_conf = "enable = 1\ntimer = 0\ndebug = 0\n";
    TestLan lan(opts);
    std::atomic<bool> stop{false}, ready{false};
    std::thread echo([&] { bench::echo_server(lan.device_ns(), stop, ready); });
    while (!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<double> disc, floor, idle;
    int lost = 0;
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::endpoint echo_ep(TestLan::kClientIp, 0);
        vc::header h;
        h.opcode = 0x00A1;
        const auto payload = vc::encode(h, {});
        for (int i = 0; i < rounds; i++) {
            h.seq = static_cast<uint16_t>(i + 1);
            // An idle pause before some rounds: the daemon must answer at
            // once even when its worker was waiting.
            if (i % 100 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto t0 = clk::now();
            auto m = vc::request(ep, TestLan::kDeviceIp, h, {}, std::chrono::seconds(4));
            auto t1 = clk::now();
            if (m) {
                disc.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                if (i % 100 == 0)
                    idle.push_back(disc.back());
            } else {
                lost++;
            }

            auto t2 = clk::now();
            echo_ep.send(TestLan::kDeviceIp, bench::kEchoPort, payload);
            auto e = echo_ep.receive(std::chrono::seconds(1));
            auto t3 = clk::now();
            if (e)
                floor.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
        }
    }
    stop = true;
    echo.join();

    const double d = median(disc), f = median(floor);
    std::printf("rounds                 %d (lost %d)\n", rounds, lost);
    std::printf("discovery RTT median   %.1f us (max %.1f us)\n", d,
                disc.empty() ? 0 : *std::max_element(disc.begin(), disc.end()));
    std::printf("after an idle pause    %.1f us max over %zu rounds\n",
                idle.empty() ? 0 : *std::max_element(idle.begin(), idle.end()), idle.size());
    std::printf("UDP echo RTT median    %.1f us\n", f);
    std::printf("ratio                  %.2f\n", f > 0 ? d / f : 0);
    return 0;
}
