// Small helpers shared by the benchmarks: a UDP echo on the device side of
// a TestLan, and the CPU time of a process from the scheduler's counters.
#pragma once

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "testlan.h"

namespace bench {

constexpr uint16_t kEchoPort = 7007;

// A UDP echo in the given namespace, served until stop is set. With fresh,
// each answer goes out from a socket of its own, made and closed per answer
// as velld does for its replies.
inline void echo_server(const std::string &netns, std::atomic<bool> &stop, std::atomic<bool> &ready,
                        uint16_t port = kEchoPort, bool fresh = false)
{
    NetnsGuard in(netns);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    ready = true;
    uint8_t buf[2048];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n <= 0)
            continue;
        if (!fresh) {
            sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), fl);
            continue;
        }
        int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(out, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        sendto(out, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), fl);
        close(out);
    }
    close(fd);
}

// CPU time of every thread of a process so far, in nanoseconds (the first
// field of each thread's schedstat); 0 when the process is gone.
inline uint64_t cpu_ns(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    uint64_t sum = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string path = dir + "/" + e->d_name + "/schedstat";
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1)
                sum += ns;
            std::fclose(f);
        }
    }
    closedir(d);
    return sum;
}

} // namespace bench
