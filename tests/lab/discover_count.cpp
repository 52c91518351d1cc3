// Many discoveries in a row from the namespace it runs in, for measuring what
// an impaired link does to them:
//
//   velld_discover_count LOCAL BROADCAST COUNT INTERVAL_MS WAIT_MS
//
// Sends COUNT discovery requests from LOCAL to BROADCAST, one every
// INTERVAL_MS, each with a seq of its own, and counts the replies to each
// seq by sender until WAIT_MS after the last request. Prints
//
//   requests N replies R partial P garbled G
//   SENDER REPLIES          (one line per device that answered)
//
// where a request is partial when some devices answered it and others did
// not, and a garbled datagram is one on the reply port that is not a reply
// to one of the requests (a corrupted reply). Exit status 0, or 2 for bad
// arguments.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vell_client.h"

namespace vc = vell_client;
using clk = std::chrono::steady_clock;

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: velld_discover_count LOCAL BROADCAST COUNT INTERVAL_MS WAIT_MS\n");
        return 2;
    }
    const std::string local = argv[1], bcast = argv[2];
    const int count = std::atoi(argv[3]);
    const auto interval = std::chrono::milliseconds(std::atoi(argv[4]));
    const auto wait = std::chrono::milliseconds(std::atoi(argv[5]));
    if (count < 1 || count > 60000 || interval.count() < 0 || wait.count() < 0) {
        std::fprintf(stderr, "velld_discover_count: bad count, interval or wait\n");
        return 2;
    }
    vc::endpoint ep(local, vc::kPortReply);
    const int room = 4 << 20;
    if (setsockopt(ep.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room)) != 0)
        setsockopt(ep.fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));

    // seq i + 1 for request i; replies by seq, senders by address.
    std::vector<std::set<std::string>> by_seq(static_cast<size_t>(count));
    std::map<std::string, long> by_sender;
    long garbled = 0;
    auto take = [&](std::chrono::milliseconds budget) {
        const auto until = clk::now() + budget;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clk::now()).count();
            pollfd p{ep.fd(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) <= 0)
                return;
            auto m = ep.receive(std::chrono::milliseconds(0));
            if (!m)
                continue;
            const int seq = m->hdr.seq;
            if (m->hdr.ident != vc::kIdentReply || m->hdr.opcode != 161 || seq < 1 || seq > count ||
                m->body.size() < 483) {
                garbled++;
                continue;
            }
            char ip[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &m->from.sin_addr, ip, sizeof(ip));
            if (by_seq[static_cast<size_t>(seq - 1)].insert(ip).second)
                by_sender[ip]++;
        }
    };
    const auto t0 = clk::now();
    for (int i = 0; i < count; i++) {
        vc::header h;
        h.seq = static_cast<uint16_t>(i + 1);
        h.opcode = 161;
        ep.send(bcast, vc::kPortRequest, vc::encode(h, {}));
        const auto next = t0 + interval * (i + 1);
        take(std::chrono::duration_cast<std::chrono::milliseconds>(next - clk::now()));
    }
    take(wait);

    long replies = 0, partial = 0;
    for (const auto &s : by_seq) {
        replies += static_cast<long>(s.size());
        if (!s.empty() && s.size() < by_sender.size())
            partial++;
    }
    std::printf("requests %d replies %ld partial %ld garbled %ld\n", count, replies, partial, garbled);
    for (const auto &[ip, n] : by_sender)
        std::printf("%s %ld\n", ip.c_str(), n);
    return 0;
}
