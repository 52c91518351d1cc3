// A LAN with a liar on it, for the Python module's tests: one device (a
// real velld, 198.18.1.1) and a fake host on its link that answers in one of
// the ways of hostile_fakes.h, named on the command line. Prints
// "ready CLIENT_NAMESPACE" once up, runs until its standard input closes (or
// SIGTERM, SIGINT, SIGHUP), then prints every request the fake heard as
// "heard OPCODE MAC" and removes everything it made.
//
//   vell_fake_lan NAME
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "hostile_fakes.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace hostile_fakes;
    if (argc != 2 || !by_name().count(argv[1])) {
        std::cerr << "usage: vell_fake_lan NAME; the names:";
        for (const auto &[n, f] : by_name())
            std::cerr << " " << n;
        std::cerr << "\n";
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal; // no SA_RESTART: the read below ends
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const auto &fake = by_name().at(argv[1]);
    try {
        DeviceLan lan({profile(1)});
        if (fake.replace_device)
            lan.stop(0);
        std::vector<vc::message> heard;
        {
            FakeHost host(lan, 0, fake.addrs, fake.make());
            std::printf("ready %s\n", lan.client_ns().c_str());
            std::fflush(stdout);
            char buf[256];
            while (!g_stop) {
                const ssize_t n = read(0, buf, sizeof(buf));
                if (n == 0 || (n < 0 && errno != EINTR))
                    break;
            }
            heard = host.heard();
        }
        for (const auto &m : heard)
            std::printf("heard %u %s\n", m.hdr.opcode, vc::mac_text(m.hdr.mac.data()).c_str());
        std::fflush(stdout);
    } catch (const std::exception &e) {
        std::cerr << "vell_fake_lan: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
