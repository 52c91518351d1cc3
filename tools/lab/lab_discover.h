// velld-lab: one discovery broadcast from a lab namespace and the replies.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct lab_answer {
    std::string mac, ip, system_name, model, firmware, serial;
    double ms = 0;
};

// One request from each (local address, broadcast address) pair, sent in
// namespace ns; the replies that arrive within the timeout (or until
// `expected` have), by MAC.
std::map<std::string, lab_answer> lab_discover(const std::string &ns,
                                               const std::vector<std::pair<std::string, std::string>> &from,
                                               size_t expected, std::chrono::milliseconds timeout);
