// Doubles for the glue's two neighbours: the switch driver behind
// glue_util_ioctl, and the firmware's port count and debug log.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace glue_test {

// One request as the driver saw it.
struct Request {
    unsigned command;
    std::vector<unsigned char> record;
};

struct Driver {
    // Requests in order, each with the first `capture` bytes of its record.
    std::vector<Request> requests;
    std::size_t capture = 0;
    // The driver's answer: may write the record (capture bytes), returns the
    // ioctl result. Unset: 0.
    std::function<int(unsigned command, unsigned char *record, std::size_t bytes)> answer;

    void reset(std::size_t record_bytes)
    {
        requests.clear();
        capture = record_bytes;
        answer = nullptr;
    }
};

Driver &driver();

// The logical port count the firmware reports (default 10).
extern int g_port_count;

struct DebugLine {
    int level;
    std::string func;
    int line;
    std::string text;
};
std::vector<DebugLine> &debug_lines();

} // namespace glue_test
