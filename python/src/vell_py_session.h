// The exchanges of the Python module with the devices of a LAN: finding
// devices with a discovery request, asking one of them and taking only its
// replies, under the rules vellctl follows against a hostile LAN (an overall
// deadline a call, replies only from the device's address on the interface
// its discovery reply came in on, no more datagrams than the operation can
// send, distrust of an address that answers for several MACs and of a MAC
// that answers from several addresses). The encoding and decoding are the
// client library's (src/client); nothing here builds a body.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "vell_ask.h"
#include "vell_net.h"
#include "vell_ops.h"

namespace vell_py {

namespace vc = vell_client;

// A failed call, raised in Python as the exception of its kind (vell.NoReply,
// vell.BadCredentials, vell.Refused, vell.BadReply). The text names the
// device and the operation, never a password.
struct call_error : std::runtime_error {
    enum kind_t { no_reply, credentials, refused, bad_reply } kind;
    std::string device, operation, meaning;
    long code = 0;
    bool has_code = false;

    call_error(kind_t k, const std::string &dev, const std::string &op, const std::string &why)
        : std::runtime_error(dev + ": " + op + ": " + why), kind(k), device(dev), operation(op), meaning(why)
    {
    }
    call_error &with_code(long c)
    {
        code = c;
        has_code = true;
        return *this;
    }
};

// How one device is reached: by its MAC on the interface it answered on, or
// at its address when it was named by one.
struct target {
    vc::mac_t mac{};
    std::string ip;
    int ifindex = 0;
    std::string iface; // the interface the caller chose, "" for all
    bool by_ip = false;

    std::string label() const { return vc::mac_text(mac.data()) + " (" + ip + ")"; }
};

// A device that answered a discovery request.
struct found {
    target where;
    uint16_t ret = 0;
    vc::discovery_info info;
};

struct discovery {
    std::vector<found> devices;  // trusted ones, by IPv4 address and MAC
    std::vector<std::string> warnings; // what was distrusted or ignored, in words
};

// Finds devices: every one that answers within the timeout (everyone), or
// the one named by addr (a MAC or an IPv4 address) at its first reply. A
// device named by MAC may answer from any address; one named by address
// only from that address.
discovery find(const std::string &iface, double timeout, const std::string &addr, bool everyone);

// The exchanges of one call with one device: they all end by the deadline,
// the timeout after the call started (a transfer or a restart wait moves it).
// Only one call of the process talks at a time: every call binds the
// utility's reply port, and a unicast reply reaches one socket only.
class exchange {
public:
    exchange(const target &t, double timeout);

    // One request; its replies (several when more() says so, up to what the
    // operation can send). The rest is ignored, and counted for the error
    // text of a missing reply.
    std::vector<vc::message> ask(uint16_t opcode, const vc::bytes &body,
                                 const std::function<bool(const vc::message &)> &more = {});

    // The first reply, else the no-reply or credentials error.
    const vc::message &answer(uint16_t opcode, const std::vector<vc::message> &replies, const std::string &user) const;
    // An operation answered with an execution status: the status, or the
    // error of a refusal.
    vc::exe_status status_op(uint16_t opcode, const vc::bytes &body, const std::string &user);
    // An operation answered with a text result.
    void text_op(uint16_t opcode, const vc::bytes &body, const std::string &user);
    // A read: the bodies of every reply, or the error of a refusal.
    vc::bytes read_op(uint16_t opcode, const vc::bytes &body,
                      const std::function<bool(const vc::message &)> &more = {});

    call_error fail(call_error::kind_t k, uint16_t opcode, const std::string &why) const
    {
        return call_error(k, t.label(), vc::op_name(opcode), why);
    }

    // Waits (without the Python lock) until the time given or the deadline.
    void sleep_until(std::chrono::steady_clock::time_point when) const;

    target t;
    std::chrono::milliseconds timeout;
    std::chrono::steady_clock::time_point deadline;
    std::unique_lock<std::mutex> lock;
    vc::net lan;
    uint16_t last_seq = 0;
    std::string last_ignored; // why the first ignored datagram of the last ask was not taken
    size_t ignored = 0;
};

} // namespace vell_py
