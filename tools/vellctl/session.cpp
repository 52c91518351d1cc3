// Finding devices, asking them, and the per-device loop of a command.
#include "session.h"

#include <algorithm>
#include <iostream>
#include <map>

namespace vc = vell_client;
using vc::bytes;

namespace vellctl {

namespace {

// Up to three addresses in words, and how many more.
std::string some_of(const std::set<std::string> &addrs)
{
    // The set is walked in its sorted order, so the same addresses give the same words. Two come
    // out as "a and b", three as "a, b and c", and four as "a, b, c and 1 more".
    std::string s;
    size_t n = 0;
    for (const auto &a : addrs) {
        if (n == 3) {
            s += " and " + std::to_string(addrs.size() - 3) + " more";
            break;
        }
        s += (n == 0 ? "" : n + 1 == addrs.size() ? " and " : ", ") + a;
        n++;
    }
    return s;
}

} // namespace

// The network side is built in the initializer list, before the options are checked, and the clock
// of the command starts right after it. Without --device, kind and target_mac keep their defaults,
// which address any device.
session::session(uint16_t port)
    : lan(g_opt.iface, port, g_opt.hex), deadline(std::chrono::steady_clock::now() + vellctl::seconds(g_opt.timeout))
{
    if (g_opt.all && !g_opt.device.empty())
        throw usage_error("give either --device or --all");
    if (g_opt.device.empty())
        return;
    if (auto m = vc::parse_mac(g_opt.device)) {
        kind = by_mac;
        target_mac = *m;
    } else if (vc::parse_ipv4(g_opt.device)) {
        // The text is kept rather than the parsed address. It has passed parse_ipv4 here, which is
        // what lets find() parse it again and use the result without a test.
        kind = by_ip;
        target_ip = g_opt.device;
    } else {
        throw usage_error("--device takes a MAC address (02:00:c6:12:00:01) or an IPv4 address, not " +
                          g_opt.device);
    }
}

std::string session::target_text() const
{
    if (kind == by_mac)
        return vc::mac_text(target_mac.data());
    if (kind == by_ip)
        return target_ip;
    return "any device";
}

// One exchange waits for the timeout at most, and never past the

std::chrono::steady_clock::time_point session::exchange_deadline() const
{
    // With a timeout of 2 s, a request sent 1.5 s into a single-device command waits 0.5 s, not 2
    // s, because the command's deadline comes first.
    return std::min(deadline, std::chrono::steady_clock::now() + vellctl::seconds(g_opt.timeout));
}

// Finds the addressed devices with a discovery request: the one device
// asked for (at its first reply) or every device that answers in time.
// Several MACs from one address, or one MAC from several addresses, are

std::vector<device> session::find(bool everyone)
{
    // One request goes out and the replies are matched against its header h, so h must stay as it
    // was sent until the loop ends. target_mac is still kMacAll unless the device was named by
    // MAC.
    vc::header h;
    h.seq = lan.next_seq();
    h.opcode = vc::op::kDiscovery;
    h.mac = target_mac;
    h.ret = kind == by_mac ? vc::kTargetOne : vc::kTargetAny;
    if (kind == by_ip)
        std::copy_n(vc::parse_ipv4(target_ip)->begin(), 4, h.ip.begin());
    const auto datagram = vc::encode(h, {});
    // A device named by address is asked directly, others by broadcast. A request that could not
    // be sent ends the command here instead of looking like silence from the devices.
    if (!(kind == by_ip ? lan.send_to(target_ip, datagram) : lan.broadcast(datagram)))
        throw std::runtime_error("the discovery request could not be sent (no usable interface?)");
    std::vector<device> found;
    vc::discovery_tally tally;
    while (auto r = lan.receive(deadline)) {
        auto &m = r->msg;
        const std::string why = vc::reply_mismatch(h, kind == by_ip ? target_ip : "", m);
        if (!why.empty()) {
            lan.ignored(why);
            continue;
        }
        auto info = vc::decode_discovery(m.body);
        if (!info) {
            lan.ignored("not a discovery reply (" + std::to_string(m.body.size()) + " body bytes)");
            continue;
        }
        // The tally is fed before the duplicate test below: a MAC already in found that answers
        // from a second address adds no device, but it must still show up in sources_of.
        if (!tally.note(r->from, m.hdr.mac)) {
            lan.ignored("more than " + std::to_string(vc::discovery_tally::kMaxAnswers) + " answers");
            continue;
        }
        // The first answer of a MAC wins, so the device keeps the address and interface of that
        // reply, and ask() later expects replies from there.
        if (std::any_of(found.begin(), found.end(), [&](const device &d) { return d.mac == m.hdr.mac; }))
            continue;
        device d;
        d.mac = m.hdr.mac;
        d.ip = r->from;
        d.ifindex = r->ifindex;
        d.ret = m.hdr.ret;
        d.info = *info;
        found.push_back(std::move(d));
        if (!everyone)
            break;
    }
    if (tally.flooded)
        complain("more than " + std::to_string(vc::discovery_tally::kMaxAnswers) + " answers to one discovery: the rest were ignored");
    // The two checks run over the whole tally once the loop has ended, since one reply alone
    // cannot show a conflict. They only fill distrusted; the devices stay in the list, and
    // targets() removes them under --all.
    for (const auto &[addr, macs] : tally.macs_of)
        if (macs.size() > 1) {
            complain(addr + " answered for " + std::to_string(macs.size()) +
                     " MACs: one host posing as several devices; --all leaves them alone (name one with "
                     "--device)");
            distrusted.insert(macs.begin(), macs.end());
        }
    for (const auto &[mac, addrs] : tally.sources_of)
        if (addrs.size() > 1) {
            complain(vc::mac_text(mac.data()) + " answered from " + some_of(addrs) +
                     ": --all leaves it alone (name the device by its address with --device)");
            distrusted.insert(mac);
        }
    // The order goes by the address in the reply body, then by MAC, so that it does not depend on
    // which device answered first.
    std::sort(found.begin(), found.end(), [](const device &a, const device &b) {
        return std::make_tuple(a.info.ipv4, a.mac) < std::make_tuple(b.info.ipv4, b.mac);
    });
    return found;
}

// One request to one device; its replies (several for an answer that
// spans datagrams, when more() says so, up to what the operation can
// send). A reply counts only from the device's address, on the

std::vector<vc::message> session::ask(const device &d, uint16_t opcode, const bytes &body,
                                      const std::function<bool(const vc::message &)> &more)
{
    // The sequence number is kept in last_seq as the request is built, for callers that must
    // recognise a reply to this request after ask() has returned.
    const auto h = vc::request_to(last_seq = lan.next_seq(), opcode, d.mac, d.ip);
    auto got = vc::ask(lan, h, d.ip, d.ifindex, kind == by_ip, body, exchange_deadline(), more,
                       [&](const std::string &why) { lan.ignored(why); });
    // Ignored datagrams are summed up for the user only when no reply was accepted; next to a good
    // answer they would be noise.
    if (got.replies.empty() && got.ignored > 0)
        complain(d.label() + ": " + vc::op_name(opcode) + ": ignored " + std::to_string(got.ignored) +
                 (got.ignored == 1 ? " datagram" : " datagrams") + " that did not answer the request (" +
                 got.first_ignored + ")");
    // The vector is a member of a local object, so a plain return would copy it; the move hands it
    // over.
    return std::move(got.replies);
}

json device_json(const device &d)
{
    return json{{"mac", vc::mac_text(d.mac.data())}, {"ipv4", d.ip}};
}

std::vector<device> targets(session &s, writer &w)
{
    // kind is all both for --all and for no choice at all. The option tells them apart, so that a
    // forgotten --device does not turn into a change on the whole network.
    if (s.kind == session::all && !g_opt.all)
        throw usage_error("name a device with --device MAC|IP, or all devices with --all");
    auto devs = s.find(g_opt.all);
    if (g_opt.all) {
        // The count before the removal separates "nobody answered" from "everybody was
        // distrusted", which get different messages but the same exit status.
        const size_t answered = devs.size();
        devs.erase(std::remove_if(devs.begin(), devs.end(), [&](const device &d) { return s.distrusted.count(d.mac); }),
                   devs.end());
        if (devs.empty() && answered > 0) {
            complain("no device left to act on: every answer is distrusted");
            w.merge(kNoReply);
            return devs;
        }
        if (devs.size() > static_cast<size_t>(g_opt.max_devices)) {
            complain(std::to_string(devs.size()) + " devices answered, more than --max-devices allows (" +
                     std::to_string(g_opt.max_devices) + "): nothing was sent to them");
            w.merge(kFailed);
            return {};
        }
        // Discovery may have used up the first deadline, so a new one starts here: with a timeout
        // of 2 s and 5 devices, the command has 10 s from now.
        s.deadline = std::chrono::steady_clock::now() + vellctl::seconds(g_opt.timeout) * static_cast<long>(devs.size());
    }
    if (devs.empty()) {
        // to_string gives 2 s as "2.000000"; four characters of it leave "2.00".
        complain("no reply from " + s.target_text() + " within " + std::to_string(g_opt.timeout).substr(0, 4) +
                 " s");
        w.merge(kNoReply);
    }
    return devs;
}

bool accepted(const device &d, uint16_t opcode, const std::vector<vc::message> &replies, const std::string &user,
              writer &w, json &entry)
{
    // Whatever the caller's entry held is replaced. On false the entry has been recorded already,
    // and the caller must return without adding another.
    entry = device_json(d);
    if (replies.empty()) {
        complain(d.label() + ": " + vc::op_name(opcode) + ": no reply");
        entry["ok"] = false;
        entry["ret"] = nullptr;
        entry["error"] = json{{"code", nullptr}, {"text", "no reply"}};
        w.add(kNoReply, entry);
        return false;
    }
    const auto &m = replies.front();
    entry["ret"] = m.hdr.ret;
    if (m.hdr.ret == 2) {
        std::string why =
            "authentication failed" + (user.empty() ? std::string() : " for user " + user) + " (code 2)";
        complain(d.label() + ": " + vc::op_name(opcode) + ": " + why);
        entry["ok"] = false;
        entry["error"] = json{{"code", 2}, {"text", why}};
        w.add(kCredentials, entry);
        return false;
    }
    // Codes other than 0 and 2 pass as well: their meaning depends on the operation, so the caller
    // tests hdr.ret itself.
    return true;
}

void fail(const device &d, uint16_t opcode, const std::string &why, json entry, writer &w, json code)
{
    complain(d.label() + ": " + vc::op_name(opcode) + ": " + why);
    entry["ok"] = false;
    entry["error"] = json{{"code", code}, {"text", why}};
    // A result the caller has put in already is kept, so a failed operation can still show how far
    // it came.
    if (!entry.contains("result"))
        entry["result"] = nullptr;
    w.add(kFailed, entry);
}

void succeed(json entry, const view &result, writer &w)
{
    if (!result.text.empty())
        w.say(result.text);
    entry["ok"] = true;
    entry["error"] = nullptr;
    entry["result"] = result.data;
    w.add(kOk, entry);
}

bool status_op(session &s, const device &d, uint16_t opcode, const bytes &body, const credentials &c, writer &w,
               const std::function<json(const vc::exe_status &)> &on_ok, bool say_done)
{
    auto replies = s.ask(d, opcode, body);
    json entry;
    if (!accepted(d, opcode, replies, c.user, w, entry))
        return false;
    const auto &m = replies.front();
    // The body is decoded before the return code is tested, because on failure the reason is the
    // error number inside it.
    auto st = vc::decode_exe_status(m.body);
    if (!st) {
        fail(d, opcode, "the reply does not hold an execution status", entry, w);
        return false;
    }
    if (m.hdr.ret != 0) {
        fail(d, opcode, vc::explain_error(opcode, st->error_no), entry, w, st->error_no);
        return false;
    }
    if (say_done)
        w.say(d.label() + ": " + vc::op_name(opcode) + ": done");
    // on_ok runs before succeed() adds the entry, so during the call w.entries.size() is the index
    // this entry will get.
    succeed(entry, view{on_ok ? on_ok(*st) : json::object(), ""}, w);
    return true;
}

void text_op(session &s, const device &d, uint16_t opcode, const bytes &body, const credentials &c, writer &w,
             const std::string &what)
{
    auto replies = s.ask(d, opcode, body);
    json entry;
    if (!accepted(d, opcode, replies, c.user, w, entry))
        return;
    const auto &m = replies.front();
    auto t = vc::decode_text_result(m.body);
    if (!t)
        return fail(d, opcode, "the reply does not hold a text result", entry, w);
    // A failure shows in the header's code or in the body's own flag. When the flag alone is set
    // and there is no message, the code explained is 1, as 0 would mean success.
    if (m.hdr.ret != 0 || t->failed) {
        // The device's message is the reason; its code goes with it unless
        // the message carries an error number already.
        std::string why = t->message.empty() ? vc::explain_ret(opcode, m.hdr.ret ? m.hdr.ret : 1) : t->message;
        if (!t->message.empty() && t->message.find("(error ") == std::string::npos)
            why += " (code " + std::to_string(m.hdr.ret) + ")";
        return fail(d, opcode, why, entry, w, m.hdr.ret);
    }
    succeed(entry, view{json::object(), d.label() + ": " + what}, w);
}

bool read_op(session &s, const device &d, uint16_t opcode, const bytes &body, writer &w, const decoder &show,
             const std::function<bool(const vc::message &)> &more)
{
    auto replies = s.ask(d, opcode, body, more);
    json entry;
    if (!accepted(d, opcode, replies, "", w, entry))
        return false;
    // accepted() looked at the first reply; the return code tested here is that of the last one,
    // which is the same reply when the answer is a single datagram.
    const auto &m = replies.back();
    if (m.hdr.ret != 0) {
        fail(d, opcode, vc::explain_ret(opcode, m.hdr.ret), entry, w, m.hdr.ret);
        return false;
    }
    bytes all;
    for (const auto &r : replies)
        all.insert(all.end(), r.body.begin(), r.body.end());
    auto r = show(replies.size() == 1 ? m.body : all);
    if (!r) {
        fail(d, opcode, "the reply cannot be decoded (" + std::to_string(m.body.size()) + " body bytes)", entry, w);
        return false;
    }
    succeed(entry, view{r->data, d.label() + ":\n" + r->text}, w);
    return true;
}

int each_device(writer &w, bool needs_creds,
                const std::function<void(session &, const device &, const credentials &, writer &)> &fn)
{
    // Credentials come before the session, whose constructor starts the deadline: time spent
    // typing a password must not eat into the wait for replies.
    credentials c;
    if (needs_creds)
        c = get_credentials();
    session s;
    for (const auto &d : targets(s, w))
        fn(s, d, c, w);
    return w.finish();
}

vc::ipv4_t need_ipv4(const std::string &text, const std::string &what)
{
    auto a = vc::parse_ipv4(text);
    if (!a)
        throw usage_error(what + " is not an IPv4 address: " + text);
    return *a;
}

void complain(const std::string &line)
{
    // Complaints go to standard error, which leaves standard output to the results.
    std::cerr << "vellctl: " << line << "\n";
}

} // namespace vellctl
