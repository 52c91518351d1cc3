// Small helpers shared by the benchmarks: the CPU time of a process from the
// scheduler's counters, percentiles, the load average.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testlan.h"

namespace bench {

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

// The q-quantile (0..1) of the values, nearest rank; 0 for none.
inline double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size()));
    return v[std::min(i, v.size() - 1)];
}

// The 1, 5 and 15 minute load averages.
inline std::string loadavg()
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

// The order of the variants in round r: rotated by one every round, and
// reversed every other cycle, so that each variant follows each other one.
inline std::vector<int> round_order(int variants, int r)
{
    std::vector<int> order;
    for (int i = 0; i < variants; i++)
        order.push_back((r + i) % variants);
    if ((r / variants) % 2 == 1)
        std::reverse(order.begin(), order.end());
    return order;
}

} // namespace bench
