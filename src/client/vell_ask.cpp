/*
 * Sends one request and sorts what comes back into replies and ignored datagrams, and keeps the
 * judgement that spans several answers. ask() encodes the header from request_to() and reads until
 * the deadline, the cap or the caller's more() ends it. A transfer_watch is fed such replies
 * through take(), after which over() and end() read the state it has gathered.
 */
#include "vell_ask.h"

#include <algorithm>

namespace vell_client {

bool discovery_tally::note(const std::string &from, const mac_t &mac)
{
    if (!answers_.insert({from, mac}).second)
        return true;
    // The pair is inserted first and taken out again when it is one too many. Left in, its next
    // repeat would pass the check above as already known.
    if (answers_.size() > kMaxAnswers) {
        answers_.erase({from, mac});
        flooded = true;
        return false;
    }
    macs_of[from].insert(mac);
    sources_of[mac].insert(from);
    return true;
}

header request_to(uint16_t seq, uint16_t opcode, const mac_t &mac, const std::string &ip)
{
    header h;
    h.seq = seq;
    h.opcode = opcode;
    h.mac = mac;
    h.ret = kTargetOne;
    if (auto a = parse_ipv4(ip))
        std::copy_n(a->begin(), 4, h.ip.begin());
    return h;
}

asked ask(net &lan, const header &request, const std::string &ip, int ifindex, bool by_ip, const bytes &body,
          std::chrono::steady_clock::time_point until, const std::function<bool(const message &)> &more,
          const std::function<void(const std::string &)> &on_ignored)
{
    const auto datagram = encode(request, body);
    if (by_ip)
        lan.send_to(ip, datagram);
    else
        lan.broadcast(datagram, ifindex);
    asked out;
    const size_t cap = max_datagrams(request.opcode);
    while (out.replies.size() < cap) {
        auto r = lan.receive(until);
        if (!r)
            break;
        auto &m = r->msg;
        std::string why = reply_mismatch(request, ip, m);
        if (why.empty() && r->ifindex != ifindex)
            why = "arrived on interface " + std::to_string(r->ifindex) + ", not " + std::to_string(ifindex);
        // Ignored datagrams do not count towards cap, so stray traffic cannot use up the room for
        // real replies.
        if (!why.empty()) {
            if (on_ignored)
                on_ignored(why);
            if (out.ignored++ == 0)
                out.first_ignored = why;
            continue;
        }
        out.replies.push_back(std::move(m));
        // m has been moved from, so more() is shown the stored copy.
        if (!more || !more(out.replies.back()))
            break;
    }
    return out;
}

std::string read_failure(uint16_t opcode, const std::vector<message> &got)
{
    const std::string what = "the current settings cannot be read: ";
    if (got.empty())
        return what + "no reply to " + op_name(opcode);
    if (got.front().hdr.ret != 0)
        return what + explain_ret(opcode, got.front().hdr.ret);
    return what + "the reply cannot be decoded";
}

bool transfer_watch::take(const std::vector<vell_client::message> &replies, bool &changed)
{
    changed = false;
    if (replies.empty()) {
        misses++;
        return false;
    }
    misses = 0;
    last_ret = replies.front().hdr.ret;
    // A credentials failure or an unreadable answer keeps the last known state, but it still ends
    // a run of misses.
    if (last_ret == 2)
        return false;
    auto st = decode_transfer(replies.front().body);
    auto now = st ? transfer_state_of(st->code) : std::nullopt;
    if (!now)
        return false;
    // The first state reported counts as a change.
    changed = !state || *state != *now;
    state = now;
    message = st->message;
    return true;
}

bool transfer_watch::over() const
{
    return state == transfer_state::done || state == transfer_state::failed || last_ret == 2 || misses >= 3;
}

transfer_watch::ending transfer_watch::end() const
{
    // A reported end outranks the rest: a transfer that said done stays done even if three later
    // queries go unanswered.
    if (state == transfer_state::done)
        return ending::done;
    if (state == transfer_state::failed)
        return ending::failed;
    if (last_ret == 2)
        return ending::credentials;
    if (misses >= 3)
        return ending::silent;
    return ending::timed_out;
}

} // namespace vell_client
