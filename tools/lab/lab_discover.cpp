// velld-lab: one discovery broadcast from a lab namespace and the replies.
#include "lab_discover.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;

namespace {

std::string mac_of(const uint8_t *p)
{
    // Six pairs of hex digits and five colons make 17 characters, and the terminating NUL fills
    // the 18th.
    char buf[18];
    std::snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
    return buf;
}

} // namespace

std::map<std::string, lab_answer> lab_discover(const std::string &ns,
                                               const std::vector<std::pair<std::string, std::string>> &from,
                                               size_t expected, std::chrono::milliseconds timeout)
{
    // A socket stays in the network namespace it was created in, so the guard has to come before
    // the endpoints.
    NetnsGuard in(ns);
    std::vector<std::unique_ptr<vc::endpoint>> eps;
    for (const auto &f : from) {
        eps.push_back(std::make_unique<vc::endpoint>(f.first, vc::kPortReply));
        // Hundreds of replies arrive at once: room for all of them.
        const int room = 4 << 20;
        // SO_RCVBUFFORCE may exceed the system's rmem_max but needs CAP_NET_ADMIN; without it the
        // plain option gets as much as rmem_max allows.
        if (setsockopt(eps.back()->fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room)) != 0)
            setsockopt(eps.back()->fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
    }
    vc::header h;
    // All requests of this call share one sequence number, and the loop below drops replies that
    // carry another.
    h.seq = static_cast<uint16_t>(getpid() ^ 0x5a5a);
    h.opcode = 161;
    const auto bytes = vc::encode(h, {});
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t k = 0; k < from.size(); k++)
        eps[k]->send(from[k].second, vc::kPortRequest, bytes);

    std::map<std::string, lab_answer> got;
    const auto deadline = t0 + timeout;
    std::vector<pollfd> fds;
    for (auto &ep : eps)
        fds.push_back({ep->fd(), POLLIN, 0});
    // Distinct MACs are counted, so a switch heard on two sockets does not end the wait early.
    while (got.size() < expected) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        // The cast truncates: 0.4 ms left becomes 0, which would make poll return at once, so at
        // least 1 ms is waited.
        const int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        if (poll(fds.data(), fds.size(), std::max(wait, 1)) <= 0)
            break;
        for (size_t i = 0; i < fds.size(); i++) {
            if (!(fds[i].revents & POLLIN))
                continue;
            auto m = eps[i]->receive(std::chrono::milliseconds(0));
            // The size test guards the fixed offsets below, the furthest of which ends at 376 + 32
            // = 408 bytes.
            if (!m || m->hdr.ident != vc::kIdentReply || m->hdr.opcode != 161 || m->hdr.seq != h.seq ||
                m->body.size() < 483)
                continue;
            lab_answer a;
            a.mac = mac_of(m->body.data() + 198);
            char ip[16];
            const uint8_t *p = m->body.data() + 268;
            std::snprintf(ip, sizeof(ip), "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
            a.ip = ip;
            a.system_name = vc::text(m->body, 204, 64);
            a.model = vc::text(m->body, 128, 32);
            a.firmware = vc::text(m->body, 160, 32);
            a.serial = vc::text(m->body, 376, 32);
            a.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            // A later reply from the same MAC replaces the earlier one, its time included.
            got[a.mac] = a;
        }
    }
    return got;
}
