// Finding devices and asking them, for the Python module.
#include "vell_py_session.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <tuple>

namespace py = pybind11;

namespace vell_py {

namespace {

// Held by find() for its whole run and by an exchange for its whole life, so two Python threads
// never have the reply port bound at the same moment.
std::mutex g_talk;

// The process's one talking call, waited for without the Python lock.
std::unique_lock<std::mutex> take_turn()
{
    // The thread that holds g_talk needs the Python lock back after each network wait. A waiter
    // that blocked here while still holding it would stop that thread for good, and both would
    // hang.
    py::gil_scoped_release nogil;
    return std::unique_lock<std::mutex>(g_talk);
}

std::chrono::milliseconds millis(double s)
{
    return vc::seconds(s);
}

// Text that is not an IPv4 address leaves the header's address as it was.
void fill_ip(vc::header &h, const std::string &ip)
{
    if (auto a = vc::parse_ipv4(ip))
        std::copy_n(a->begin(), 4, h.ip.begin());
}

} // namespace

discovery find(const std::string &iface, double timeout, const std::string &addr, bool everyone)
{
    auto turn = take_turn();
    vc::net lan(iface, vc::kPortReply, false);
    // Counted from after the turn is won, so waiting for another call does not shorten the time
    // devices have to answer.
    const auto deadline = std::chrono::steady_clock::now() + millis(timeout);
    vc::header h;
    h.seq = lan.next_seq();
    h.opcode = vc::op::kDiscovery;
    std::string expected_from;
    if (addr.empty()) {
        h.ret = vc::kTargetAny;
    } else if (auto m = vc::parse_mac(addr)) {
        h.mac = *m;
        h.ret = vc::kTargetOne;
    } else if (vc::parse_ipv4(addr)) {
        expected_from = addr;
        fill_ip(h, addr);
    } else {
        throw std::invalid_argument("a device is named by a MAC address (02:00:c6:12:00:01) or an IPv4 address, not " +
                                    addr);
    }
    const auto datagram = vc::encode(h, {});
    discovery out;
    {
        py::gil_scoped_release nogil;
        // Only a device named by IPv4 address is sent a unicast. One named by MAC is still reached
        // by broadcast, with the MAC in the header.
        if (!(expected_from.empty() ? lan.broadcast(datagram) : lan.send_to(expected_from, datagram)))
            throw std::runtime_error("the discovery request could not be sent (no usable interface?)");
        vc::discovery_tally tally;
        while (auto r = lan.receive(deadline)) {
            auto &m = r->msg;
            if (!vc::reply_mismatch(h, expected_from, m).empty())
                continue;
            auto info = vc::decode_discovery(m.body);
            if (!info)
                continue;
            // The tally must see the answer before the duplicate check below. A MAC that answers
            // from A and then from B is listed once, with A, but both addresses have to be on
            // record for the distrust pass.
            if (!tally.note(r->from, m.hdr.mac))
                continue;
            if (std::any_of(out.devices.begin(), out.devices.end(),
                            [&](const found &f) { return f.where.mac == m.hdr.mac; }))
                continue;
            found f;
            f.where.mac = m.hdr.mac;
            f.where.ip = r->from;
            f.where.ifindex = r->ifindex;
            f.where.iface = iface;
            f.where.by_ip = !expected_from.empty();
            f.ret = m.hdr.ret;
            f.info = *info;
            out.devices.push_back(std::move(f));
            // A single lookup stops at the first answer it accepts, so its tally holds one pair at
            // most and none of the warnings below can arise for it.
            if (!everyone)
                break;
        }
        // Filled by both passes before anything is erased: an address that answered for three MACs
        // puts all three here, even if each of them answered from that address alone.
        std::set<vc::mac_t> distrusted;
        if (tally.flooded)
            out.warnings.push_back("more than " + std::to_string(vc::discovery_tally::kMaxAnswers) +
                                   " answers to one discovery: the rest were ignored");
        for (const auto &[from, macs] : tally.macs_of)
            if (macs.size() > 1) {
                out.warnings.push_back(from + " answered for " + std::to_string(macs.size()) +
                                       " MACs: one host posing as several devices; left out");
                distrusted.insert(macs.begin(), macs.end());
            }
        for (const auto &[mac, froms] : tally.sources_of)
            if (froms.size() > 1) {
                std::string list;
                for (const auto &f : froms)
                    list += (list.empty() ? "" : ", ") + f;
                out.warnings.push_back(vc::mac_text(mac.data()) + " answered from " + list + ": left out");
                distrusted.insert(mac);
            }
        // A device asked for by name is the caller's choice, as with
        // vellctl --device; everyone leaves the distrusted ones out.
        if (everyone)
            out.devices.erase(std::remove_if(out.devices.begin(), out.devices.end(),
                                             [&](const found &f) { return distrusted.count(f.where.mac) > 0; }),
                              out.devices.end());
    }
    // MACs are unique in the list by now, so using them to break ties makes the order independent
    // of which answer arrived first.
    std::sort(out.devices.begin(), out.devices.end(), [](const found &a, const found &b) {
        return std::make_tuple(a.info.ipv4, a.where.mac) < std::make_tuple(b.info.ipv4, b.where.mac);
    });
    return out;
}

// Members are initialised in the order the class declares them. The deadline is set before
// take_turn(), so time spent waiting for another call counts against it, and lan binds the port
// only once the lock is held. Destruction runs the other way: the socket closes before the next
// call gets its turn.
exchange::exchange(const target &tt, double secs)
    : t(tt), timeout(millis(secs)), deadline(std::chrono::steady_clock::now() + timeout), lock(take_turn()),
      lan(tt.iface, vc::kPortReply, false)
{
    if (secs <= 0)
        throw std::invalid_argument("a timeout is more than 0 seconds");
}

std::vector<vc::message> exchange::ask(uint16_t opcode, const vc::bytes &body,
                                       const std::function<bool(const vc::message &)> &more)
{
    const auto h = vc::request_to(last_seq = lan.next_seq(), opcode, t.mac, t.ip);
    py::gil_scoped_release nogil;
    // A request gets its own timeout but never outlives the call. With a 2 second timeout and a
    // deadline moved 60 seconds out, one query waits 2 seconds; with half a second left, it waits
    // half a second.
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + timeout);
    auto got = vc::ask(lan, h, t.ip, t.ifindex, t.by_ip, body, until, more);
    // Overwritten by each ask, and answer() builds its no-reply text from them, so answer() has to
    // come before the next ask.
    ignored = got.ignored;
    last_ignored = std::move(got.first_ignored);
    return std::move(got.replies);
}

// The result refers into replies, so the caller must keep that vector alive while using it; the
// operations below hold it in a local for this.
const vc::message &exchange::answer(uint16_t opcode, const std::vector<vc::message> &replies,
                                    const std::string &user) const
{
    if (replies.empty()) {
        std::string why = "no reply";
        if (ignored > 0)
            why += " (ignored " + std::to_string(ignored) + (ignored == 1 ? " datagram" : " datagrams") +
                   " that did not answer the request: " + last_ignored + ")";
        throw fail(call_error::no_reply, opcode, why);
    }
    const auto &m = replies.front();
    // Judged before any body is decoded, so a credentials failure is reported as such whatever its
    // body holds.
    if (m.hdr.ret == 2)
        throw fail(call_error::credentials, opcode,
                   "authentication failed" + (user.empty() ? std::string() : " for user " + user) + " (code 2)")
            .with_code(2);
    return m;
}

vc::exe_status exchange::status_op(uint16_t opcode, const vc::bytes &body, const std::string &user)
{
    const auto replies = ask(opcode, body);
    const auto &m = answer(opcode, replies, user);
    auto st = vc::decode_exe_status(m.body);
    // The body is decoded before ret is checked because the reason for a refusal, error_no, is in
    // it. A refusal without a readable status therefore ends as bad_reply.
    if (!st)
        throw fail(call_error::bad_reply, opcode, "the reply does not hold an execution status");
    if (m.hdr.ret != 0)
        throw fail(call_error::refused, opcode, vc::explain_error(opcode, st->error_no)).with_code(st->error_no);
    return *st;
}

void exchange::text_op(uint16_t opcode, const vc::bytes &body, const std::string &user)
{
    const auto replies = ask(opcode, body);
    const auto &m = answer(opcode, replies, user);
    auto r = vc::decode_text_result(m.body);
    if (!r)
        throw fail(call_error::bad_reply, opcode, "the reply does not hold a text result");
    if (m.hdr.ret != 0 || r->failed) {
        // A failure may be told by the body alone, with ret 0. Code 1 then picks the explanation,
        // used when the device sent no message of its own.
        const uint16_t code = m.hdr.ret ? m.hdr.ret : 1;
        std::string why = r->message.empty() ? vc::explain_ret(opcode, code) : r->message;
        if (!r->message.empty() && r->message.find("(error ") == std::string::npos)
            why += " (code " + std::to_string(m.hdr.ret) + ")";
        throw fail(call_error::refused, opcode, why).with_code(m.hdr.ret);
    }
}

vc::bytes exchange::read_op(uint16_t opcode, const vc::bytes &body,
                            const std::function<bool(const vc::message &)> &more)
{
    const auto replies = ask(opcode, body, more);
    answer(opcode, replies, "");
    // answer() has thrown if there were no replies, so back() is valid. It checked the first reply
    // for credentials; the last one decides whether the read was refused.
    const auto &m = replies.back();
    if (m.hdr.ret != 0)
        throw fail(call_error::refused, opcode, vc::explain_ret(opcode, m.hdr.ret)).with_code(m.hdr.ret);
    if (replies.size() == 1)
        return m.body;
    // Bodies are joined in order of arrival with nothing between them: replies of 1000 and 200
    // bytes give 1200.
    vc::bytes all;
    for (const auto &r : replies)
        all.insert(all.end(), r.body.begin(), r.body.end());
    return all;
}

void exchange::sleep_until(std::chrono::steady_clock::time_point when) const
{
    py::gil_scoped_release nogil;
    // A time already past, or a passed deadline, returns at once.
    std::this_thread::sleep_until(std::min(when, deadline));
}

} // namespace vell_py
