// Asking one device over the utility's socket and taking only its replies,
// under the rules a utility follows against a hostile LAN: a reply counts
// only from the device's address, on the interface its discovery reply came
// in on, up to the datagrams the operation can send, by the deadline; every
// other datagram is ignored and counted. With it the bookkeeping both
// utilities do around their requests: which discovery answers to trust, and
// how following a transfer by its status queries ends. vellctl and the
// Python module ask through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vell_client.h"
#include "vell_net.h"
#include "vell_ops.h"

namespace vell_client {

// The answers to one discovery, kept to judge which to trust: the MACs
// every address answered for and the addresses every MAC answered from.
// Past kMaxAnswers (address, MAC) pairs a host is flooding; the rest of the
// answers are left out.
struct discovery_tally {
    static constexpr size_t kMaxAnswers = 4096;
    std::map<std::string, std::set<mac_t>> macs_of;
    std::map<mac_t, std::set<std::string>> sources_of;
    bool flooded = false;

    // Notes an answer; false when it is one pair too many (flooded is then
    // set) and is to be ignored.
    bool note(const std::string &from, const mac_t &mac);

private:
    std::set<std::pair<std::string, mac_t>> answers_;
};

// The header of a request to the one device with this MAC at this address.
header request_to(uint16_t seq, uint16_t opcode, const mac_t &mac, const std::string &ip);

// What one request got back.
struct asked {
    std::vector<message> replies;
    size_t ignored = 0;        // datagrams that did not answer the request
    std::string first_ignored; // why the first of them was not taken
};

// Sends the request (to ip when by_ip, else broadcast out of ifindex) and
// collects its replies until the deadline: several when more() says the
// answer goes on, up to max_datagrams() of the opcode. on_ignored hears why
// each datagram that is not a reply was left.
asked ask(net &lan, const header &request, const std::string &ip, int ifindex, bool by_ip, const bytes &body,
          std::chrono::steady_clock::time_point until, const std::function<bool(const message &)> &more = {},
          const std::function<void(const std::string &)> &on_ignored = {});

// Why the read a change starts from gave nothing to go on.
std::string read_failure(uint16_t opcode, const std::vector<message> &got);

// Following a transfer by its status queries: fed the replies to each, it
// keeps the latest state the device reported and why following stops.
struct transfer_watch {
    std::optional<transfer_state> state; // the latest state reported
    std::string message;                 // the device's message with it
    uint16_t last_ret = 0;               // the ret of the latest answer
    int misses = 0;                      // queries in a row left unanswered

    // How following ended, in the order it is judged.
    enum class ending { done, failed, credentials, silent, timed_out };

    // Takes the replies to one status query; true when they report a state
    // (then state and message are its). changed says whether it differs
    // from the one before.
    bool take(const std::vector<vell_client::message> &replies, bool &changed);
    // No further query is to be sent: the transfer ended, the credentials
    // stopped passing, or three queries in a row went unanswered.
    bool over() const;
    ending end() const;
};

} // namespace vell_client
