// Talking to devices: finding the ones a command addresses, asking one of
// them and taking only its replies, and the per-device loop of a command
// with the exchanges most operations are made of.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "credentials.h"
#include "output.h"
#include "vell_ops.h"
#include "vellctl.h"
#include "vell_net.h"
#include "vell_ask.h"

namespace vellctl {

// The network side is the client library's.
using vell_client::local_if;
using vell_client::net;
using vell_client::received;
using vell_client::seconds;

struct device {
    vell_client::mac_t mac{};
    std::string ip;
    int ifindex = 0;
    uint16_t ret = 0; // of its discovery reply
    vell_client::discovery_info info;

    std::string label() const { return vell_client::mac_text(mac.data()) + " (" + ip + ")"; }
};

struct session {
    net lan;
    enum { by_mac, by_ip, all } kind = all;
    vell_client::mac_t target_mac = vell_client::kMacAll;
    std::string target_ip;
    // The command ends by this time: the timeout after it started, and with
    // --all the timeout once more for every device found. A transfer moves
    // it to the end of its own limit.
    std::chrono::steady_clock::time_point deadline;
    // MACs that --all leaves alone: every MAC of a source address that
    // answered for several, every MAC that answered from several addresses.
    std::set<vell_client::mac_t> distrusted;
    uint16_t last_seq = 0; // of the latest request ask() sent

    // The device --device names, if any, on the port given (reports are
    // heard on the request port).
    explicit session(uint16_t port = vell_client::kPortReply);

    std::string target_text() const;
    // One exchange waits for the timeout at most, and never past the
    // command's deadline.
    std::chrono::steady_clock::time_point exchange_deadline() const;

    // Finds the addressed devices with a discovery request: the one device
    // asked for (at its first reply) or every device that answers in time.
    // Several MACs from one address, or one MAC from several addresses, are
    // reported and their MACs distrusted.
    std::vector<device> find(bool everyone);

    // One request to one device; its replies (several for an answer that
    // spans datagrams, when more() says so, up to what the operation can
    // send). A reply counts only from the device's address, on the
    // interface its discovery reply came in on; the rest is ignored.
    std::vector<vell_client::message> ask(const device &d, uint16_t opcode, const vell_client::bytes &body,
                                          const std::function<bool(const vell_client::message &)> &more = {});
};

// The devices to work on, or the no-reply outcome.
std::vector<device> targets(session &s, writer &w);

// Runs fn on every addressed device, with credentials when the operation
// needs them; the command's exit status.
int each_device(writer &w, bool needs_creds,
                const std::function<void(session &, const device &, const credentials &, writer &)> &fn);

// ---- entries ---------------------------------------------------------------------

// A device's entry: its MAC and address.
json device_json(const device &d);

// Checks a reply's presence and return code; true when the body is to be
// looked at. Records failures.
bool accepted(const device &d, uint16_t opcode, const std::vector<vell_client::message> &replies,
              const std::string &user, writer &w, json &entry);
// Records a failure of the operation, with the reason and its code.
void fail(const device &d, uint16_t opcode, const std::string &why, json entry, writer &w, json code = nullptr);
// Records a success: the result's text is printed, its JSON is the entry's.
void succeed(json entry, const view &result, writer &w);

// ---- exchanges -------------------------------------------------------------------

// An operation answered with an execution status; true when it succeeded.
// on_ok gives the result; "done" is said unless say_done is false.
bool status_op(session &s, const device &d, uint16_t opcode, const vell_client::bytes &body, const credentials &c,
               writer &w, const std::function<json(const vell_client::exe_status &)> &on_ok = {},
               bool say_done = true);

// An operation answered with a text result; what is said on success.
void text_op(session &s, const device &d, uint16_t opcode, const vell_client::bytes &body, const credentials &c,
             writer &w, const std::string &what);

// A read: show decodes the body (of every reply together) into the result,
// or returns nullopt. True when it succeeded.
using decoder = std::function<std::optional<view>(const vell_client::bytes &)>;
bool read_op(session &s, const device &d, uint16_t opcode, const vell_client::bytes &body, writer &w,
             const decoder &show, const std::function<bool(const vell_client::message &)> &more = {});

// Why the read a change starts from gave nothing to go on: the client
// library's.
using vell_client::read_failure;

} // namespace vellctl
