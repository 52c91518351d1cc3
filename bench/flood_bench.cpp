// Memory of velld under a flood of 1200-byte discovery requests, sent as
// fast as one socket takes them, over a veth.
//
//   velld_flood_bench [seconds]
//
// Prints the datagrams sent and their rate, the daemon's resident memory
// before, at its peak and once the backlog has drained, and the replies
// received. Needs root (network namespaces).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;
using clk = std::chrono::steady_clock;

namespace {

long status_kib(pid_t pid, const char *key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0)
            return std::atol(line.c_str() + k.size());
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    TestLanOptions o;
    o.vell_conf = "enable = 1\ntimer = 0\ndebug = 0\n";
    TestLan lan(o);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t pid = lan.daemon_pid();
    const long before = status_kib(pid, "VmRSS");

    long sent = 0;
    size_t replies = 0;
    {
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.opcode = 0x00A1;
        const auto dgram = vc::encode(h, std::vector<uint8_t>(1200 - 22, 0x5A));
        const auto t0 = clk::now();
        const auto end = t0 + std::chrono::seconds(seconds);
        while (clk::now() < end && sent < 100000000L) {
            for (int i = 0; i < 256; i++)
                sent += ep.send(TestLan::kDeviceIp, vc::kPortRequest, dgram) ? 1 : 0;
            for (int i = 0; i < 256 && ep.receive(std::chrono::milliseconds(0)); i++)
                replies++;
        }
        const double took = std::chrono::duration<double>(clk::now() - t0).count();
        const long peak = status_kib(pid, "VmHWM");
        replies += ep.collect(std::chrono::milliseconds(3000)).size();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long after = status_kib(pid, "VmRSS");
        std::printf("sent %ld datagrams of 1200 bytes in %.1f s (%.0f per second)\n", sent, took, sent / took);
        std::printf("velld RSS: %.1f MiB before, %.1f MiB peak, %.1f MiB after the backlog drained\n",
                    before / 1024.0, peak / 1024.0, after / 1024.0);
        std::printf("replies received: %zu\n", replies);
    }
    return 0;
}
