// The demo: an emulated switch in a small LAN of network namespaces, found
// by a discovery request from the other end of the wire.
//
//   velld_demo [--keep]
//
// --keep leaves the LAN and the device running until Ctrl-C.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;

namespace {

// Starts an emulated switch in a small LAN, broadcasts one discovery request from the client's
// side and prints the fields of the reply. main() checks the arguments and the user, blocks the
// stop signals, builds the TestLan and passes the reply to print_discovery(), which reads fixed
// offsets of the body. The LAN lives inside the try block, so a return, an exception or the normal
// end all destroy it before the program exits.
std::string ip_text(const std::vector<uint8_t> &b, size_t off)
{
    char s[16];
    std::snprintf(s, sizeof(s), "%u.%u.%u.%u", b[off], b[off + 1], b[off + 2], b[off + 3]);
    return s;
}

// Offsets count from the start of the body, not of the datagram. Several fields adjoin: the model
// at 128 takes 32 bytes and the firmware follows at 160; the MAC's six bytes from 198 end where
// the system name starts, at 204.
void print_discovery(const vc::message &m)
{
    const auto &b = m.body;
    std::printf("Reply from %s: %zu bytes, ret %u, protocol version %u\n", inet_ntoa(m.from.sin_addr), m.raw.size(),
                m.hdr.ret, m.hdr.proto_ver);
    std::printf("  system name   %s\n", vc::text(b, 204, 64).c_str());
    std::printf("  category      %s\n", vc::text(b, 312, 32).c_str());
    std::printf("  model         %s\n", vc::text(b, 128, 32).c_str());
    std::printf("  firmware      %s\n", vc::text(b, 160, 32).c_str());
    std::printf("  hardware      %s\n", vc::text(b, 344, 32).c_str());
    std::printf("  serial        %s\n", vc::text(b, 376, 32).c_str());
    std::printf("  MAC           %02X-%02X-%02X-%02X-%02X-%02X\n", b[198], b[199], b[200], b[201], b[202], b[203]);
    // ip_text() returns a string of its own for each address, so three fit in one call;
    // inet_ntoa() would overwrite its single static buffer.
    std::printf("  IPv4          %s / %s, gateway %s\n", ip_text(b, 268).c_str(), ip_text(b, 276).c_str(),
                ip_text(b, 280).c_str());
    std::printf("  DNS           %s, %s\n", ip_text(b, 284).c_str(), ip_text(b, 288).c_str());
    std::printf("  DHCP          %s\n", b[292] ? "on" : "off");
    // Stored low byte first: the bytes 0x50 0x00 give port 80.
    std::printf("  web port      %u\n", vc::le16(b.data() + 272));
    std::printf("  interface     %s\n", vc::text(b, 408, 8).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    bool keep = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: velld_demo [--keep]\n");
            return 0;
        } else {
            std::fprintf(stderr, "usage: velld_demo [--keep]\n");
            return 2;
        }
    }
    // Checked after the arguments, so --help works for any user.
    if (geteuid() != 0) {
        std::fprintf(stderr, "the demo builds network namespaces: run it as root\n");
        return 1;
    }
    // Ctrl-C and SIGTERM end the wait below; the LAN is then torn down.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the LAN is built, so threads started later inherit the mask. Ctrl-C during
    // the run stays pending instead of killing the process before the teardown, and sigwait()
    // needs its signals blocked.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    TestLanOptions opts;
    opts.device_conf = "model = VS-2010\nfirmware = 1.4.2\nhardware = A1\nserial = DEMO000001\n"
                       "system_name = Demo-Switch\nnetmask = 255.255.255.0\ngateway = 198.18.0.254\n"
                       "apply_network = 1\nip = 198.18.0.1\n";
    // Its settings take effect: a PID namespace of its own, whose PID 1
    // stays in the initial network namespace.
    opts.pid_namespace = TestLanOptions::pid_ns::own;
    opts.vell_conf = "enable = 1\ntimer = 30\ndebug = 0\n";
    opts.resolv_conf = "nameserver 198.18.0.53\n";
    try {
        TestLan lan(opts);
        std::printf("Demo LAN: device namespace %s (%s on %s), client namespace %s (%s)\n", lan.device_ns().c_str(),
                    TestLan::kDeviceIp, lan.device_if().c_str(), lan.client_ns().c_str(), TestLan::kClientIp);
        std::printf("Device root: %s\n\n", lan.root().c_str());
        if (!lan.wait_output("", std::chrono::milliseconds(300)) || !lan.daemon_running()) {
            std::fprintf(stderr, "velld did not start:\n%s", lan.output().c_str());
            return 1;
        }
        // A datagram that arrives before the daemon has opened its socket is lost, hence a pause
        // before the request.
        usleep(300 * 1000);

        std::optional<vc::message> reply;
        {
            // The guard covers just the request; the reply is declared outside so that it outlives
            // this block.
            NetnsGuard in(lan.client_ns());
            vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
            vc::header h;
            h.opcode = 0x00A1; // discovery, to every device
            std::printf("Client broadcasts a discovery request to 255.255.255.255:%u ...\n", vc::kPortRequest);
            reply = vc::request(ep, "255.255.255.255", h, {});
        }
        if (!reply) {
            std::fprintf(stderr, "no reply; device output:\n%s", lan.output().c_str());
            return 1;
        }
        print_discovery(*reply);

        if (keep) {
            std::printf("\nThe LAN stays up. Try, for example:\n  ip netns exec %s ping -c1 %s\n"
                        "Device files are under %s. Ctrl-C ends the demo.\n",
                        lan.client_ns().c_str(), TestLan::kDeviceIp, lan.root().c_str());
            int sig;
            // Returns at once if a stop signal has been pending since before the wait.
            sigwait(&stop, &sig);
        }
        std::printf("\nTearing the demo LAN down.\n");
    } catch (const std::exception &e) {
        // By the time this runs, unwinding has already destroyed the LAN, if it was built.
        std::fprintf(stderr, "demo failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
