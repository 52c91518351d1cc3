// The network side of a management utility: one UDP socket on the utility's
// port, requests broadcast out of one interface or all of them or sent to one
// address, and replies read with the interface they came in on. vellctl and
// the Python module talk through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vell_client.h"

namespace vell_client {

struct local_if {
    std::string name;
    int index = 0;
};

struct received {
    message msg;
    std::string from; // sender's address
    int ifindex = 0;  // interface it arrived on
};

class net {
public:
    // Binds the port (62992 for replies, 62976 to hear reports) on every
    // address. iface, when not empty, limits sending and receiving to that
    // interface. hex dumps every datagram to standard error, secrets
    // masked. Throws std::runtime_error with the reason.
    net(const std::string &iface, uint16_t port, bool hex);
    ~net();
    net(const net &) = delete;
    net &operator=(const net &) = delete;

    // Broadcast out of the interface given (ifindex > 0), the chosen one, or
    // every broadcast-capable interface. False when nothing was sent.
    bool broadcast(const std::vector<uint8_t> &datagram, int ifindex = 0);
    bool send_to(const std::string &ip, const std::vector<uint8_t> &datagram);
    std::optional<received> receive(std::chrono::steady_clock::time_point deadline);

    // With hex dumps on, says why the datagram just dumped is not taken.
    void ignored(const std::string &why) const;

    uint16_t next_seq() { return ++seq_; }
    const std::vector<local_if> &interfaces() const { return ifs_; }

private:
    void dump(const char *dir, const std::string &peer, const std::vector<uint8_t> &d) const;

    int fd_ = -1;
    bool hex_ = false;
    uint16_t seq_ = 0;
    std::vector<local_if> ifs_;
};

// Whole seconds as a duration, 0 and below giving none.
inline std::chrono::milliseconds seconds(double s)
{
    return std::chrono::milliseconds(s > 0 ? static_cast<long>(s * 1000) : 0);
}

} // namespace vell_client
