// vellctl: finds the devices of a LAN that speak the management protocol and
// drives their operations from a shell. See vellctl.1.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "vell_ops.h"
#include "vellctl_net.h"

namespace vc = vell_client;
using json = nlohmann::ordered_json;
using vc::bytes;

namespace {

// Exit status.
constexpr int kOk = 0;
// The numbers are a contract with scripts and are spelled out in the help footer in main(). They
// are not in order of severity; outcome::merge() ranks them.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoReply = 3;
constexpr int kCredentials = 4;

// Thrown for bad input from the user, and turned by main() into a complaint and kUsage. It derives
// from std::runtime_error, so main() has to catch it ahead of its std::exception handler.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- options ------------------------------------------------------------------

struct options {
    // Empty strings in these fields stand for options not given. Code that reads them tests
    // empty() and then falls back to a default, an environment variable or a prompt.
    std::string iface;
    // In seconds, fractions allowed. main() raises a negative value to 0, and cmd_listen takes 0
    // as no time limit.
    double timeout = 2;
    // Within this struct the name json is this flag and hides the type alias json declared above.
    bool json = false;
    bool hex = false;
    std::string device;
    bool all = false;
    int max_devices = 64; // --all acts on this many devices at most
    std::string user;
    std::string password_file;
    std::string insecure_password;
};

// The option parser writes straight into this object, since main() binds the options to its
// fields. Sessions read the timeout when they are constructed, so changes to it have to come
// before that.
options g_opt;

// ---- devices and results --------------------------------------------------------

struct device {
    // What one discovery reply told about a device. ask() uses the MAC, address and interface kept
    // here to direct its requests and to tell the device's replies from others.
    vc::mac_t mac{};
    // The address the reply came from. The address the device states about itself is info.ipv4,
    // and the two can differ.
    std::string ip;
    int ifindex = 0;
    uint16_t ret = 0; // of its discovery reply
    vc::discovery_info info;

    std::string label() const { return vc::mac_text(mac.data()) + " (" + ip + ")"; }
};

// The result of a command over its devices: the JSON entries for --json and the one exit status
// they add up to. Commands fill it device by device and hand it to finish().
struct outcome {
    int exit = kOk;
    json entries = json::array();

    void add(int code, json entry)
    {
        entries.push_back(std::move(entry));
        merge(code);
    }
    void merge(int code)
    {
        // The rank replaces the numeric order of the statuses: with one silent device (3) and one
        // failed one (1), ranks 2 and 3 make the exit status 1. A code of rank 0 leaves the status
        // as it is.
        auto rank = [](int c) { return c == kCredentials ? 4 : c == kFailed ? 3 : c == kNoReply ? 2 : 0; };
        if (rank(code) > rank(exit))
            exit = code;
    }
};

// Silent under --json, where standard output has to remain one JSON document. Callers can
// therefore call it without testing the form themselves.
void say(const std::string &line)
{
    if (!g_opt.json)
        std::cout << line << "\n";
}

// Printed with and without --json. It goes to standard error, so it cannot get mixed into the
// JSON.
void complain(const std::string &line)
{
    std::cerr << "vellctl: " << line << "\n";
}

std::string date_text(const std::string &d)
{
    // Text of another length, such as the empty string, is shown as the device sent it rather than
    // cut into wrong fields. "20240131235900" becomes "2024-01-31 23:59:00".
    if (d.size() != 14)
        return d;
    return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(8, 2) + ":" + d.substr(10, 2) +
           ":" + d.substr(12, 2);
}

std::string offset_text(int minutes)
{
    char s[16];
    // The sign is taken off first because division and remainder of a negative number are both
    // negative. -210 gives m = 210 and so "-03:30"; without this the minutes would carry a sign of
    // their own.
    const int m = minutes < 0 ? -minutes : minutes;
    std::snprintf(s, sizeof(s), "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
    return s;
}

// ---- credentials ----------------------------------------------------------------

struct credentials {
    // The user name stays in clear for messages and results.
    std::string user;
    // The user name and password encoded for the request; the request bodies that need credentials
    // are built with it.
    bytes field;
};

std::string strip_newline(std::string s)
{
    // Both characters are removed, so a line that ends in CR LF gives the same secret as one that
    // ends in LF. Other trailing characters, blanks included, belong to the text.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Reads a line from the terminal without echo.
std::optional<std::string> prompt_secret(const std::string &question)
{
    // The terminal is opened by name instead of using standard input, so the prompt works while
    // standard input is redirected. A process without a controlling terminal gets nullopt, and the
    // caller names the options to use instead.
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios old{};
    // When the settings cannot be read there is nothing to restore later, so both changes of the
    // terminal mode depend on this flag.
    const bool term = tcgetattr(fd, &old) == 0;
    if (term) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops what was typed before the prompt appeared, so stray keys do not
        // become part of the secret.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!write(fd, question.data(), question.size());
    std::string line;
    char c;
    // The line ends at Enter, at end of input, at a read error or at 1024 characters.
    while (read(fd, &c, 1) == 1 && c != '\n' && line.size() < 1024)
        line.push_back(c);
    // The old settings are put back before the descriptor is closed. The newline written next
    // replaces the one that Enter did not show while echo was off.
    if (term)
        tcsetattr(fd, TCSAFLUSH, &old);
    (void)!write(fd, "\n", 1);
    close(fd);
    return strip_newline(line);
}

std::optional<std::string> prompt_line(const std::string &question)
{
    // With standard input redirected there is nobody to ask: nullopt makes the caller report a
    // usage error instead of taking a line of piped data as the answer.
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    // The question goes to standard error, so redirected output or JSON does not contain it. It
    // has no line end, hence the explicit flush.
    std::cerr << question << std::flush;
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    return strip_newline(line);
}

std::string read_secret_file(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw usage_error("cannot read the password file " + path);
    std::string line;
    // Just the first line counts. An empty file is not an error here: it yields an empty string,
    // and the caller decides what that means.
    std::getline(in, line);
    return strip_newline(line);
}

// User from --user or VELLCTL_USER (or a prompt); password from
// --password-file, --insecure-password, VELLCTL_PASSWORD or a prompt that
// does not echo.
credentials get_credentials()
{
    credentials c;
    c.user = g_opt.user;
    // An empty VELLCTL_USER has the same effect as an unset one, as the test below looks at the
    // name and not at where it came from.
    if (c.user.empty())
        if (const char *u = std::getenv("VELLCTL_USER"))
            c.user = u;
    if (c.user.empty()) {
        auto u = prompt_line("User: ");
        if (!u || u->empty())
            throw usage_error("no user name: give --user or set VELLCTL_USER");
        c.user = *u;
    }
    std::string password;
    // The first source present wins: file, command line, environment, prompt. An empty
    // command-line password counts as not given, while VELLCTL_PASSWORD counts as soon as it is
    // set, even to an empty value.
    if (!g_opt.password_file.empty())
        password = read_secret_file(g_opt.password_file);
    else if (!g_opt.insecure_password.empty())
        password = g_opt.insecure_password;
    else if (const char *p = std::getenv("VELLCTL_PASSWORD"))
        password = p;
    else {
        auto typed = prompt_secret("Password for " + c.user + ": ");
        if (!typed)
            throw usage_error("no password: give --password-file or set VELLCTL_PASSWORD");
        password = *typed;
    }
    // Base64 turns 3 bytes into 4 characters, so 48 bytes give exactly 64 and 49 give 68. The
    // limit is on bytes: a character that takes two bytes counts twice.
    if (vc::base64(c.user).size() > 64 || vc::base64(password).size() > 64)
        throw usage_error("user names and passwords of more than 48 characters do not fit the request");
    c.field = vc::credentials(c.user, password);
    // The encoded field is all the request needs, so the local copy of the password is overwritten
    // before its memory is given back.
    std::fill(password.begin(), password.end(), '\0');
    return c;
}

// ---- talking to devices --------------------------------------------------------

// Answers one discovery keeps at most: (address, MAC) pairs. A host that
// makes up more is flooding; the rest of its answers are ignored.
constexpr size_t kMaxAnswers = 4096;

// Up to three addresses in words, and how many more.
std::string some_of(const std::set<std::string> &addrs)
{
    // With five addresses the loop writes three of them, finds n == 3 and ends with "and 2 more".
    // The " and " before a last name is reached with two or three addresses.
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

// One command's conversation with the network: the socket side, the target and the time limit.
// find() comes first, since ask() needs the address and interface of a device that has answered.
struct session {
    vellctl::net lan;
    // all is also the state when the user gave neither --device nor --all. targets() refuses that
    // case, while cmd_discover and cmd_listen work with it.
    enum { by_mac, by_ip, all } kind = all;
    // Changed for a target named by MAC alone; otherwise the discovery request carries kMacAll.
    vc::mac_t target_mac = vc::kMacAll;
    std::string target_ip;
    // The command ends by this time: the timeout after it started, and with
    // --all the timeout once more for every device found. A transfer moves
    // it to the end of its own limit.
    std::chrono::steady_clock::time_point deadline;
    // MACs that --all leaves alone: every MAC of a source address that
    // answered for several, every MAC that answered from several addresses.
    std::set<vc::mac_t> distrusted;
    uint16_t last_seq = 0; // of the latest request ask() sent

    // The port is the one to listen on. Creating a session already creates its network object and
    // starts its deadline, so input that takes time or may be wrong is best dealt with earlier.
    explicit session(uint16_t port = vc::kPortReply)
        : lan(g_opt.iface, port, g_opt.hex), deadline(std::chrono::steady_clock::now() + vellctl::seconds(g_opt.timeout))
    {
        if (g_opt.all && !g_opt.device.empty())
            throw usage_error("give either --device or --all");
        if (g_opt.device.empty())
            return;
        // The MAC form is tried first, then the IPv4 form. Text that is neither stops the command
        // before any datagram is sent.
        if (auto m = vc::parse_mac(g_opt.device)) {
            kind = by_mac;
            target_mac = *m;
        } else if (vc::parse_ipv4(g_opt.device)) {
            kind = by_ip;
            target_ip = g_opt.device;
        } else {
            throw usage_error("--device takes a MAC address (02:00:c6:12:00:01) or an IPv4 address, not " +
                              g_opt.device);
        }
    }

    std::string target_text() const
    {
        if (kind == by_mac)
            return vc::mac_text(target_mac.data());
        if (kind == by_ip)
            return target_ip;
        return "any device";
    }

    // One exchange waits for the timeout at most, and never past the
    // command's deadline.
    std::chrono::steady_clock::time_point exchange_deadline() const
    {
        // An example for --all: after 3 devices at a timeout of 2 s the command has 6 s in total,
        // but a single silent device can use up 2 s of it, which leaves time for the others.
        return std::min(deadline, std::chrono::steady_clock::now() + vellctl::seconds(g_opt.timeout));
    }

    // Finds the addressed devices with a discovery request: the one device
    // asked for (at its first reply) or every device that answers in time.
    // Several MACs from one address, or one MAC from several addresses, are
    // reported and their MACs distrusted.
    std::vector<device> find(bool everyone)
    {
        vc::header h;
        h.seq = lan.next_seq();
        h.opcode = vc::op::kDiscovery;
        h.mac = target_mac;
        // Together with the MAC this tells whether one device is meant or any. A target known by
        // address still uses kTargetAny, as its MAC is not known yet; the address goes into the
        // header instead.
        h.ret = kind == by_mac ? vc::kTargetOne : vc::kTargetAny;
        if (kind == by_ip)
            std::copy_n(vc::parse_ipv4(target_ip)->begin(), 4, h.ip.begin());
        const auto datagram = vc::encode(h, {});
        if (!(kind == by_ip ? lan.send_to(target_ip, datagram) : lan.broadcast(datagram)))
            throw std::runtime_error("the discovery request could not be sent (no usable interface?)");
        // found holds one device per MAC in order of arrival. The three collections below remember
        // all the (address, MAC) pairs, including those that add no device, for the checks after
        // the loop.
        std::vector<device> found;
        std::set<std::pair<std::string, vc::mac_t>> answers;
        std::map<std::string, std::set<vc::mac_t>> macs_of;
        std::map<vc::mac_t, std::set<std::string>> sources_of;
        bool flooded = false;
        while (auto r = lan.receive(deadline)) {
            auto &m = r->msg;
            // The source address is checked only when the user named one. For the other kinds the
            // empty string is passed, as the sender is not known beforehand.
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
            // A repeated pair skips the bookkeeping: a device that answers twice from the same
            // address is neither counted twice nor taken for a conflict.
            if (answers.insert({r->from, m.hdr.mac}).second) {
                // The 4097th distinct pair makes the size exceed 4096 and is taken out again. The
                // set thus stays at the limit, and the same pair arriving once more ends up here
                // again instead of passing as known.
                if (answers.size() > kMaxAnswers) {
                    answers.erase({r->from, m.hdr.mac});
                    lan.ignored("more than " + std::to_string(kMaxAnswers) + " answers");
                    flooded = true;
                    continue;
                }
                macs_of[r->from].insert(m.hdr.mac);
                sources_of[m.hdr.mac].insert(r->from);
            }
            // A MAC heard again is not added, whichever address it came from. The first reply
            // fixes the address and interface used for this device from then on.
            if (std::any_of(found.begin(), found.end(), [&](const device &d) { return d.mac == m.hdr.mac; }))
                continue;
            device d;
            d.mac = m.hdr.mac;
            d.ip = r->from;
            d.ifindex = r->ifindex;
            d.ret = m.hdr.ret;
            d.info = *info;
            found.push_back(std::move(d));
            // A single target is settled by its first reply, and the rest of the deadline remains
            // for the requests that follow.
            if (!everyone)
                break;
        }
        // The user is told once, after the loop, however many answers were dropped.
        if (flooded)
            complain("more than " + std::to_string(kMaxAnswers) + " answers to one discovery: the rest were ignored");
        // More than one MAC behind an address means that at most one of them can be the host
        // itself. None can be picked out from here, so the whole set is distrusted.
        for (const auto &[addr, macs] : macs_of)
            if (macs.size() > 1) {
                complain(addr + " answered for " + std::to_string(macs.size()) +
                         " MACs: one host posing as several devices; --all leaves them alone (name one with "
                         "--device)");
                distrusted.insert(macs.begin(), macs.end());
            }
        // The opposite case: one MAC claimed from several addresses. found holds just the first
        // claimant, which need not be the real device, so --all must not act on it.
        for (const auto &[mac, addrs] : sources_of)
            if (addrs.size() > 1) {
                complain(vc::mac_text(mac.data()) + " answered from " + some_of(addrs) +
                         ": --all leaves it alone (name the device by its address with --device)");
                distrusted.insert(mac);
            }
        // Sorting by stated address and then MAC gives the same list from run to run, no matter
        // how the replies raced. The MAC settles the order of devices that state the same address.
        std::sort(found.begin(), found.end(), [](const device &a, const device &b) {
            return std::make_tuple(a.info.ipv4, a.mac) < std::make_tuple(b.info.ipv4, b.mac);
        });
        return found;
    }

    // One request to one device; its replies (several for an answer that
    // spans datagrams, when more() says so, up to what the operation can
    // send). A reply counts only from the device's address, on the
    // interface its discovery reply came in on; the rest is ignored.
    std::vector<vc::message> ask(const device &d, uint16_t opcode, const bytes &body,
                                 const std::function<bool(const vc::message &)> &more = {})
    {
        vc::header h;
        // The number is also stored in the session: cmd_restart reads last_seq after the exchange
        // to recognise a late reply to the same request.
        h.seq = last_seq = lan.next_seq();
        h.opcode = opcode;
        h.mac = d.mac;
        h.ret = vc::kTargetOne;
        std::copy_n(vc::parse_ipv4(d.ip)->begin(), 4, h.ip.begin());
        const auto datagram = vc::encode(h, body);
        // A target named by address is sent to directly, which also reaches it beyond the local
        // broadcast range. Others are reached by broadcast on the interface they answered on, with
        // the header naming the one device that is meant.
        if (kind == by_ip)
            lan.send_to(d.ip, datagram);
        else
            lan.broadcast(datagram, d.ifindex);
        std::vector<vc::message> got;
        size_t ignored = 0;
        std::string first;
        // The end is fixed once, before the loop. Computing it anew for each datagram would let a
        // stream of unrelated traffic prolong the wait.
        const auto until = exchange_deadline();
        // The most datagrams an answer to this operation can take. It bounds the loop even if
        // more() goes on asking.
        const size_t cap = vc::max_datagrams(opcode);
        while (got.size() < cap) {
            auto r = lan.receive(until);
            if (!r)
                break;
            auto &m = r->msg;
            std::string why = vc::reply_mismatch(h, d.ip, m);
            // Tested only when the header matches, so the reason shown is the first thing wrong
            // with the datagram.
            if (why.empty() && r->ifindex != d.ifindex)
                why = "arrived on interface " + std::to_string(r->ifindex) + ", not " + std::to_string(d.ifindex);
            if (!why.empty()) {
                lan.ignored(why);
                // The count takes in all ignored datagrams, the text just the first reason, which
                // is enough for the one-line summary below.
                if (ignored++ == 0)
                    first = why;
                continue;
            }
            // The message is moved out, so m must not be used after this; more() therefore looks
            // at got.back().
            got.push_back(std::move(m));
            // Without more() the first accepted reply completes the answer. With it, the wait goes
            // on until it returns false, the cap is reached or the time is up.
            if (!more || !more(got.back()))
                break;
        }
        // An empty result alone would read as a silent device. This line tells the user that
        // something did arrive and why it was not taken.
        if (got.empty() && ignored > 0)
            complain(d.label() + ": " + vc::op_name(opcode) + ": ignored " + std::to_string(ignored) +
                     (ignored == 1 ? " datagram" : " datagrams") + " that did not answer the request (" + first +
                     ")");
        return got;
    }
};

json device_json(const device &d)
{
    // The start of a per-device entry. The callers add "ok", "ret", "error" and "result" to it;
    // the key order is kept, as json is the ordered type.
    return json{{"mac", vc::mac_text(d.mac.data())}, {"ipv4", d.ip}};
}

// The devices to work on, or the no-reply outcome.
std::vector<device> targets(session &s, outcome &out)
{
    // Acting on all devices has to be asked for. Without this test a command with no target would
    // fall through to a discovery and take whichever device answered first.
    if (s.kind == session::all && !g_opt.all)
        throw usage_error("name a device with --device MAC|IP, or all devices with --all");
    auto devs = s.find(g_opt.all);
    if (g_opt.all) {
        const size_t answered = devs.size();
        // Conflicting devices are dropped under --all only. A device named with --device is used
        // even when its answer looked odd, as the user has chosen it.
        devs.erase(std::remove_if(devs.begin(), devs.end(), [&](const device &d) { return s.distrusted.count(d.mac); }),
                   devs.end());
        if (devs.empty() && answered > 0) {
            complain("no device left to act on: every answer is distrusted");
            out.merge(kNoReply);
            return devs;
        }
        // Too many devices means none is touched, not the first max_devices of them: a partial run
        // would leave the network half changed. The discovery request is all that has been sent by
        // then.
        if (devs.size() > static_cast<size_t>(g_opt.max_devices)) {
            complain(std::to_string(devs.size()) + " devices answered, more than --max-devices allows (" +
                     std::to_string(g_opt.max_devices) + "): nothing was sent to them");
            out.merge(kFailed);
            return {};
        }
        // The discovery with --all listens until the old deadline, so without a new one the first
        // request would have no time left. Ten devices at 2 s get 20 s together.
        s.deadline = std::chrono::steady_clock::now() + vellctl::seconds(g_opt.timeout) * static_cast<long>(devs.size());
    }
    // Reached for a single target that stayed silent and for --all without any answer. The empty
    // list makes the callers' loops do nothing, and the merged status becomes the exit status.
    if (devs.empty()) {
        complain("no reply from " + s.target_text() + " within " + std::to_string(g_opt.timeout).substr(0, 4) +
                 " s");
        out.merge(kNoReply);
    }
    return devs;
}

// Checks a reply's presence and return code; true when the body is to be
// looked at. Records failures in the outcome.
bool accepted(const device &d, uint16_t opcode, const std::vector<vc::message> &replies, const std::string &user,
              outcome &out, json &entry)
{
    entry = device_json(d);
    // No reply is recorded with null for both the return code and the error code, which sets it
    // apart from a code the device sent.
    if (replies.empty()) {
        complain(d.label() + ": " + vc::op_name(opcode) + ": no reply");
        entry["ok"] = false;
        entry["ret"] = nullptr;
        entry["error"] = json{{"code", nullptr}, {"text", "no reply"}};
        out.add(kNoReply, entry);
        return false;
    }
    const auto &m = replies.front();
    entry["ret"] = m.hdr.ret;
    // Code 2 is treated as refused credentials for all the operations that come through here, and
    // it has its own exit status. Reads pass an empty user, so their message names none.
    if (m.hdr.ret == 2) {
        std::string why =
            "authentication failed" + (user.empty() ? std::string() : " for user " + user) + " (code 2)";
        complain(d.label() + ": " + vc::op_name(opcode) + ": " + why);
        entry["ok"] = false;
        entry["error"] = json{{"code", 2}, {"text", why}};
        out.add(kCredentials, entry);
        return false;
    }
    // True does not mean success: other non-zero codes are left to the caller, which knows what
    // the operation's body says about them.
    return true;
}

void fail(const device &d, uint16_t opcode, const std::string &why, json entry, outcome &out, json code = nullptr)
{
    complain(d.label() + ": " + vc::op_name(opcode) + ": " + why);
    entry["ok"] = false;
    entry["error"] = json{{"code", code}, {"text", why}};
    // A result that is there already survives, which cmd_transfer relies on to show the states a
    // failed transfer went through. Otherwise the key is set to null, so that failed entries have
    // it too.
    if (!entry.contains("result"))
        entry["result"] = nullptr;
    out.add(kFailed, entry);
}

void succeed(json entry, json result, outcome &out)
{
    // The entry comes in by value and is completed here. The caller's copy, made by accepted(),
    // does not get these fields.
    entry["ok"] = true;
    entry["error"] = nullptr;
    entry["result"] = std::move(result);
    out.add(kOk, entry);
}

// An operation answered with an execution status.
void status_op(session &s, const device &d, uint16_t opcode, const bytes &body, const credentials &c, outcome &out,
               const std::function<json(const vc::exe_status &)> &on_ok = {}, bool say_done = true)
{
    auto replies = s.ask(d, opcode, body);
    json entry;
    if (!accepted(d, opcode, replies, c.user, out, entry))
        return;
    const auto &m = replies.front();
    // Decoded ahead of the return code test, since the error number that explains a refusal is
    // part of the body. A body that does not decode is a failure even when the header says 0.
    auto st = vc::decode_exe_status(m.body);
    if (!st)
        return fail(d, opcode, "the reply does not hold an execution status", entry, out);
    if (m.hdr.ret != 0)
        return fail(d, opcode, vc::explain_error(opcode, st->error_no), entry, out, st->error_no);
    if (say_done)
        say(d.label() + ": " + vc::op_name(opcode) + ": done");
    // The callback runs before the entry is added. cmd_restart depends on this: it notes
    // out.entries.size() as the index of the entry that succeed() is about to append.
    json result = on_ok ? on_ok(*st) : json::object();
    succeed(entry, result, out);
}

// An operation answered with a text result.
void text_op(session &s, const device &d, uint16_t opcode, const bytes &body, const credentials &c, outcome &out,
             const std::string &what)
{
    auto replies = s.ask(d, opcode, body);
    json entry;
    if (!accepted(d, opcode, replies, c.user, out, entry))
        return;
    const auto &m = replies.front();
    auto t = vc::decode_text_result(m.body);
    if (!t)
        return fail(d, opcode, "the reply does not hold a text result", entry, out);
    // Either sign of failure is enough. With a header code of 0, a failure flag and no message,
    // code 1 is explained instead, as 0 has no failure to explain.
    if (m.hdr.ret != 0 || t->failed) {
        // The device's message is the reason; its code goes with it unless
        // the message carries an error number already.
        std::string why = t->message.empty() ? vc::explain_ret(opcode, m.hdr.ret ? m.hdr.ret : 1) : t->message;
        // A message such as "name too long" becomes "name too long (code 1)" when the header holds
        // 1, while one that contains "(error " already has its number and is left alone.
        if (!t->message.empty() && t->message.find("(error ") == std::string::npos)
            why += " (code " + std::to_string(m.hdr.ret) + ")";
        return fail(d, opcode, why, entry, out, m.hdr.ret);
    }
    say(d.label() + ": " + what);
    succeed(entry, json::object(), out);
}

// A read: fn decodes the body into JSON and text, or returns nullopt.
void read_op(session &s, const device &d, uint16_t opcode, const bytes &body, outcome &out,
             const std::function<std::optional<std::pair<json, std::string>>(const vc::bytes &)> &fn,
             const std::function<bool(const vc::message &)> &more = {})
{
    auto replies = s.ask(d, opcode, body, more);
    json entry;
    if (!accepted(d, opcode, replies, "", out, entry))
        return;
    // For an answer in several datagrams the last one's code decides. accepted() has already
    // looked at the first.
    const auto &m = replies.back();
    if (m.hdr.ret != 0)
        return fail(d, opcode, vc::explain_ret(opcode, m.hdr.ret), entry, out, m.hdr.ret);
    // The bodies are joined in order of arrival and decoded as one. With a single reply its own
    // body is passed on.
    bytes all;
    for (const auto &r : replies)
        all.insert(all.end(), r.body.begin(), r.body.end());
    auto r = fn(replies.size() == 1 ? m.body : all);
    if (!r)
        return fail(d, opcode, "the reply cannot be decoded (" + std::to_string(m.body.size()) + " body bytes)", entry,
                    out);
    // Printed only after the decoding worked, so no heading appears above a result that is
    // missing. fn is expected to leave off the last line end, as say() adds one.
    say(d.label() + ":\n" + r->second);
    succeed(entry, r->first, out);
}

// Why the read a change starts from gave nothing to go on.
std::string read_failure(uint16_t opcode, const std::vector<vc::message> &got)
{
    const std::string what = "the current settings cannot be read: ";
    // The three cases are tested in the order in which a read can go wrong: nothing came, the
    // device refused, or the body made no sense. The last is what remains when the caller could
    // not decode a reply with code 0.
    if (got.empty())
        return what + "no reply to " + vc::op_name(opcode);
    if (got.front().hdr.ret != 0)
        return what + vc::explain_ret(opcode, got.front().hdr.ret);
    return what + "the reply cannot be decoded";
}

std::string row(const std::string &key, const std::string &value)
{
    std::string k = "  " + key;
    // Short keys are padded to 22 characters; longer ones get a single blank. "  model" grows from
    // 7 to 22, while "  read-only communities" has 23 and becomes 24, so key and value do not run
    // together.
    k.resize(std::max<size_t>(k.size() + 1, 22), ' ');
    return k + value + "\n";
}

// One row without its line end.
std::string line(const std::string &key, const std::string &value)
{
    std::string r = row(key, value);
    // row() ends in a line end without exception, so there is a character to remove even when key
    // and value are empty.
    r.pop_back();
    return r;
}

// ---- discovery and info ---------------------------------------------------------

json discovery_json(const device &d)
{
    const auto &i = d.info;
    // The MAC and address here are what the body states; "reply_from" at the end is where the
    // datagram came from. Showing both lets a reader notice a device that is reached by another
    // address than it reports.
    return json{{"mac", vc::mac_text(i.mac.data())},
                {"ipv4", vc::ipv4_text(i.ipv4.data())},
                {"system_name", i.system_name},
                {"model", i.model},
                {"firmware", i.firmware},
                {"hardware", i.hardware},
                {"serial", i.serial},
                {"brand", i.brand},
                {"product", i.product},
                {"category", i.category},
                {"mask", vc::ipv4_text(i.mask.data())},
                {"gateway", vc::ipv4_text(i.gateway.data())},
                {"dns", {vc::ipv4_text(i.dns1.data()), vc::ipv4_text(i.dns2.data())}},
                {"customized_dns", i.customized_dns != 0},
                {"dhcp", i.dhcp != 0},
                {"web_port", i.web_port},
                {"date_time", date_text(i.date_time)},
                {"interface", i.interface},
                {"ipv6", vc::ipv6_text(i.ipv6.data())},
                {"ipv6_prefix", i.prefix6},
                {"alert", i.alert != 0},
                {"reply_from", d.ip}};
}

int cmd_discover()
{
    session s;
    // --device and --all are refused rather than ignored, so nobody takes the full list for a
    // filtered one. Both at once were refused by the session already.
    if (!g_opt.device.empty() || g_opt.all)
        throw usage_error("discover asks every device; --device and --all do not apply");
    auto devs = s.find(true);
    json arr = json::array();
    for (const auto &d : devs)
        arr.push_back(discovery_json(d));
    // JSON output is an array even when nothing answered, so a script can parse it. In text form
    // an empty list prints no heading, just the complaint below.
    if (g_opt.json) {
        std::cout << arr.dump(2) << "\n";
    } else if (!devs.empty()) {
        // The headings are the first row, so they take part in the column widths like the data.
        std::vector<std::array<std::string, 6>> rows = {{"MAC", "IPV4", "SYSTEM NAME", "MODEL", "FIRMWARE", "SERIAL"}};
        for (const auto &d : devs)
            rows.push_back({vc::mac_text(d.info.mac.data()), vc::ipv4_text(d.info.ipv4.data()), d.info.system_name,
                            d.info.model, d.info.firmware, d.info.serial});
        std::array<size_t, 6> w{};
        for (const auto &r : rows)
            for (size_t i = 0; i < 6; i++)
                w[i] = std::max(w[i], r[i].size());
        // Each cell but the last is filled up to its column's width plus two blanks. In a column
        // 17 wide, "IPV4" gets 13 + 2 = 15 blanks after it.
        for (const auto &r : rows) {
            std::string line;
            for (size_t i = 0; i < 6; i++) {
                line += r[i];
                if (i < 5)
                    line += std::string(w[i] - r[i].size() + 2, ' ');
            }
            // Devices with an empty serial or firmware would otherwise leave blanks at the end of
            // their line.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            std::cout << line << "\n";
        }
    }
    if (devs.empty()) {
        complain("no device answered within " + std::to_string(g_opt.timeout).substr(0, 4) + " s");
        return kNoReply;
    }
    return kOk;
}

int finish(const outcome &out)
{
    // Called once, at the end of a command. With no entries the JSON is an empty array, and the
    // exit status says why.
    if (g_opt.json)
        std::cout << out.entries.dump(2) << "\n";
    return out.exit;
}

int cmd_info()
{
    session s;
    outcome out;
    // No request follows the discovery: all that is shown comes from the reply targets() already
    // holds, so no credentials are needed.
    for (const auto &d : targets(s, out)) {
        const auto &i = d.info;
        std::string t = d.label() + ":\n";
        t += row("system name", i.system_name);
        t += row("brand", i.brand);
        t += row("product", i.product);
        t += row("model", i.model);
        t += row("category", i.category);
        t += row("firmware", i.firmware);
        t += row("hardware", i.hardware);
        t += row("serial", i.serial);
        t += row("MAC", vc::mac_text(i.mac.data()));
        t += row("IPv4", vc::ipv4_text(i.ipv4.data()) + " mask " + vc::ipv4_text(i.mask.data()) + " gateway " +
                             vc::ipv4_text(i.gateway.data()));
        t += row("DHCP", i.dhcp ? "on" : "off");
        t += row("DNS", vc::ipv4_text(i.dns1.data()) + ", " + vc::ipv4_text(i.dns2.data()) +
                            (i.customized_dns ? " (set by hand)" : ""));
        t += row("web port", std::to_string(i.web_port));
        t += row("date and time", date_text(i.date_time));
        t += row("interface", i.interface);
        t += row("IPv6", vc::ipv6_text(i.ipv6.data()) + "/" + std::to_string(i.prefix6));
        t += row("alert", i.alert ? "yes" : "no");
        // The last row's line end goes, because say() adds its own.
        t.pop_back();
        say(t);
        json entry = device_json(d);
        // The return code of the discovery reply, as there is no other exchange whose code could
        // stand here.
        entry["ret"] = d.ret;
        succeed(entry, discovery_json(d), out);
    }
    return finish(out);
}

// ---- listen ------------------------------------------------------------------------

int cmd_listen(int count)
{
    // Reports are heard on the request port, unlike the replies the other commands wait for, so
    // the session is opened on that port.
    session s(vc::kPortRequest);
    // A timeout of 0 means no end. main() sets it to 0 when -t was not given with listen, so the
    // usual default of 2 s does not cut the listening short.
    const auto end = g_opt.timeout > 0 ? std::chrono::steady_clock::now() + vellctl::seconds(g_opt.timeout)
                                       : std::chrono::steady_clock::time_point::max();
    int heard = 0;
    while (count <= 0 || heard < count) {
        // Waits are sliced into an hour at most, so receive() is not handed time_point::max(),
        // which arithmetic on the remaining time could overflow.
        auto r = s.lan.receive(std::min(end, std::chrono::steady_clock::now() + std::chrono::hours(1)));
        // An empty result can be the end of a slice or the end of the listening time; the clock
        // tells which, and after a slice the loop goes on.
        if (!r) {
            if (std::chrono::steady_clock::now() >= end)
                break;
            continue;
        }
        // Other traffic on this port, such as requests sent by other hosts, is passed over
        // silently and does not count towards --count.
        if (r->msg.hdr.ident != vc::kIdentReport && r->msg.hdr.ident != vc::kIdentReport6)
            continue;
        auto rep = vc::decode_report(r->msg.body);
        if (!rep)
            continue;
        heard++;
        if (g_opt.json) {
            json j{{"mac", vc::mac_text(rep->mac.data())}, {"ipv4", vc::ipv4_text(rep->ipv4.data())},
                   {"system_name", rep->system_name},         {"product", rep->product},
                   {"category", rep->category},               {"firmware", rep->firmware},
                   {"hardware", rep->hardware},               {"serial", rep->serial},
                   {"mask", vc::ipv4_text(rep->mask.data())}, {"interface", rep->interface},
                   {"from", r->from}};
            // One object per line without indentation, flushed by endl, so a reader at the other
            // end of a pipe gets a report as soon as it is heard.
            std::cout << j.dump() << std::endl;
        } else {
            std::cout << "report from " << vc::mac_text(rep->mac.data()) << " " << vc::ipv4_text(rep->ipv4.data())
                      << " \"" << rep->system_name << "\" " << rep->product << " " << rep->firmware << std::endl;
        }
    }
    return kOk;
}

// ---- settings -----------------------------------------------------------------------


// Runs fn on every addressed device, with credentials when the operation
// needs them.
int each_device(bool needs_creds, const std::function<void(session &, const device &, const credentials &, outcome &)> &fn)
{
    credentials c;
    // Asked for before the session exists: its constructor starts the deadline, which a slow
    // typist would otherwise use up. Missing credentials also end the command before any traffic.
    if (needs_creds)
        c = get_credentials();
    session s;
    outcome out;
    // The vector that targets() returns lives until the loop ends, so the references handed to fn
    // are good during the call but must not be kept beyond it.
    for (const auto &d : targets(s, out))
        fn(s, d, c, out);
    return finish(out);
}

vc::ipv4_t need_ipv4(const std::string &text, const std::string &what)
{
    // what names the argument in the message, for example "the mask is not an IPv4 address:
    // 255.255". Callers use this before each_device(), so a typing error costs neither a password
    // prompt nor a datagram.
    auto a = vc::parse_ipv4(text);
    if (!a)
        throw usage_error(what + " is not an IPv4 address: " + text);
    return *a;
}

int cmd_set_name(const std::string &name)
{
    // The length is checked here so that a bad name is a usage error with status 2, not a refusal
    // from the device. size() counts bytes.
    if (name.empty() || name.size() > 64)
        throw usage_error("a system name has 1 to 64 characters");
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        text_op(s, d, vc::op::kSetDeviceInfo, vc::body_set_name(c.field, name), c, out, "system name set to " + name);
    });
}

int cmd_set_port(int port)
{
    // The range is tested on the int, before the cast below narrows it to 16 bits; 65616 would
    // otherwise turn into port 80.
    if (port < 1 || port > 65535)
        throw usage_error("a web port is a number from 1 to 65535");
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        text_op(s, d, vc::op::kSetDeviceInfo, vc::body_set_web_port(c.field, static_cast<uint16_t>(port)), c, out,
                "web port set to " + std::to_string(port));
    });
}

int cmd_set_ip(const std::string &ip, const std::string &mask, const std::string &gateway)
{
    const auto a = need_ipv4(ip, "the address");
    // Left empty when the option is absent, because the value to keep differs from device to
    // device and is filled in inside the loop.
    std::optional<vc::ipv4_t> m, g;
    if (!mask.empty())
        m = need_ipv4(mask, "the mask");
    if (!gateway.empty())
        g = need_ipv4(gateway, "the gateway");
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        // The request carries address, mask and gateway together, so those not given are taken
        // from this device's own discovery reply. The false passed below is the DHCP switch, the
        // same argument that cmd_set_dhcp sets.
        const auto mm = m.value_or(d.info.mask), gg = g.value_or(d.info.gateway);
        text_op(s, d, vc::op::kSetIpv4, vc::body_set_ipv4(c.field, false, a, mm, gg), c, out,
                "IPv4 set to " + ip + " mask " + vc::ipv4_text(mm.data()) + " gateway " + vc::ipv4_text(gg.data()) +
                    ", DHCP off");
    });
}

int cmd_set_dns(const std::vector<std::string> &servers, bool automatic)
{
    // With --auto the list may be empty; without it one or two servers are required.
    if (!automatic && (servers.empty() || servers.size() > 2))
        throw usage_error("give one or two DNS servers, or --auto");
    std::vector<vc::ipv4_t> addrs;
    for (const auto &t : servers)
        addrs.push_back(need_ipv4(t, "a DNS server"));
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        // One server given sets the first and clears the second, so the old secondary does not
        // stay behind it. With none, as for --auto alone, the device's present pair goes along
        // with the request.
        const auto p = addrs.size() > 0 ? addrs[0] : d.info.dns1;
        const auto q = addrs.size() > 1 ? addrs[1] : addrs.size() == 1 ? vc::ipv4_t{} : d.info.dns2;
        text_op(s, d, vc::op::kSetIpv4, vc::body_set_dns(c.field, !automatic, p, q), c, out,
                automatic ? std::string("DNS servers taken automatically")
                          : "DNS servers set to " + vc::ipv4_text(p.data()) + ", " + vc::ipv4_text(q.data()));
    });
}

int cmd_set_dhcp(const std::string &state)
{
    // Just the two lower-case words are taken; anything else is refused here, so the bool below
    // cannot quietly mean "off" for a misspelt "on".
    if (state != "on" && state != "off")
        throw usage_error("set dhcp takes on or off");
    const bool on = state == "on";
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        // The device's own address, mask and gateway are sent back with the switch, since the
        // request holds all four. Turning DHCP off thus asks for the address the device has at
        // present.
        text_op(s, d, vc::op::kSetIpv4, vc::body_set_ipv4(c.field, on, d.info.ipv4, d.info.mask, d.info.gateway), c,
                out, std::string("DHCP ") + (on ? "on" : "off"));
    });
}

// ---- accounts -------------------------------------------------------------------

std::string level_text(uint32_t level)
{
    // A level without a name is shown by its number, so a new one would still be readable.
    return level == 1 ? "administrator" : level == 2 ? "user" : "level " + std::to_string(level);
}

int cmd_verify()
{
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        // The body is the credentials field alone. Refused credentials come back as code 2, which
        // accepted() records with its own exit status.
        auto replies = s.ask(d, vc::op::kUserVerify, c.field);
        json entry;
        if (!accepted(d, vc::op::kUserVerify, replies, c.user, out, entry))
            return;
        const auto &m = replies.front();
        // The level is decoded early but looked at only after the return code, so a refusal is
        // reported with the device's reason and not as a missing level.
        auto level = vc::decode_level(m.body);
        if (m.hdr.ret != 0)
            return fail(d, vc::op::kUserVerify, vc::explain_ret(vc::op::kUserVerify, m.hdr.ret), entry, out, m.hdr.ret);
        if (!level)
            return fail(d, vc::op::kUserVerify, "the reply does not hold a level", entry, out);
        say(d.label() + ": user " + c.user + " accepted, " + level_text(*level) + " (level " + std::to_string(*level) +
            ")");
        succeed(entry, json{{"user", c.user}, {"level", *level}, {"level_text", level_text(*level)}}, out);
    });
}

int cmd_passwd(const std::string &new_user_opt, const std::string &new_password_file)
{
    // Fetched here instead of through each_device(), because the new user name defaults to the
    // current one and both secrets must be complete before the session starts its clock.
    credentials c = get_credentials();
    const std::string new_user = new_user_opt.empty() ? c.user : new_user_opt;
    std::string pw;
    if (!new_password_file.empty())
        pw = read_secret_file(new_password_file);
    else if (const char *p = std::getenv("VELLCTL_NEW_PASSWORD"))
        pw = p;
    else {
        auto a = prompt_secret("New password for " + new_user + ": ");
        // The second prompt is skipped when the first had no terminal. The repetition guards
        // against a typing error that nobody could see without echo; passwords from a file or the
        // environment are not repeated.
        auto b = a ? prompt_secret("Again: ") : std::nullopt;
        if (!a || !b)
            throw usage_error("no new password: give --new-password-file or set VELLCTL_NEW_PASSWORD");
        if (*a != *b)
            throw usage_error("the two new passwords differ");
        pw = *a;
    }
    auto body = vc::body_change_account(c.field, new_user, pw);
    // Once the body is built the plain text is no longer needed and is overwritten, before the
    // check that may throw.
    std::fill(pw.begin(), pw.end(), '\0');
    if (!body)
        throw usage_error("the new user name and password need 1 to 48 characters each");
    // Created after the prompts and checks, so the deadline covers the network part alone. The
    // same body is then sent to all the targets.
    session s;
    outcome out;
    for (const auto &d : targets(s, out))
        status_op(s, d, vc::op::kChangeIdPsw, *body, c, out,
                  [&](const vc::exe_status &) { return json{{"user", new_user}}; });
    return finish(out);
}

// ---- date and time --------------------------------------------------------------

// Offsets of the device's time-zone table, by identifier from 1.
int zone_table_offset(int id)
{
    // Each pair holds the first identifier of a run and the offset in minutes that applies up to
    // the next pair. The list must stay in ascending order, as the loop below keeps the last
    // match.
    static const std::vector<std::pair<int, int>> ranges = {
        {1, -720}, {2, -660}, {3, -600}, {4, -540}, {5, -480}, {7, -420}, {10, -360}, {14, -300}, {17, -240},
        {21, -210}, {22, -180}, {26, -120}, {27, -60}, {29, 0}, {31, 60}, {36, 120}, {45, 180}, {50, 210},
        {51, 240}, {54, 270}, {55, 300}, {57, 330}, {59, 345}, {60, 360}, {62, 390}, {63, 420}, {65, 480},
        {70, 540}, {73, 570}, {75, 600}, {80, 660}, {81, 720}, {83, 780}};
    int off = 0;
    // For identifier 64 the last pair that starts at or below it is {63, 420}, so the result is
    // 420 minutes, which is +07:00.
    for (const auto &[first, minutes] : ranges)
        if (id >= first)
            off = minutes;
    return off;
}

std::optional<int> zone_id_for(int minutes)
{
    // Several identifiers can share an offset and the lowest is returned: 480 minutes gives 65,
    // and 0 gives 29. Offsets that are not in the table, such as 765, give nullopt.
    for (int id = 1; id <= 84; id++)
        if (zone_table_offset(id) == minutes)
            return id;
    return std::nullopt;
}

// A time zone as the user gave it. The defaults describe UTC, and minutes is filled in for both
// forms, so code that computes times need not ask which one was used.
struct zone_choice {
    bool by_id = false;
    int minutes = 0;
    // Meaningful with by_id only; it stays 0 for a zone given as an offset.
    int id = 0;
};

// "+08:00", "-3:30", "+8", "UTC" or "id:64".
zone_choice parse_zone(const std::string &t)
{
    zone_choice z;
    if (t == "UTC" || t == "utc" || t == "Z")
        return z;
    if (t.rfind("id:", 0) == 0) {
        z.by_id = true;
        // atoi gives 0 for text that is no number, and the range test below refuses that along
        // with the rest.
        z.id = std::atoi(t.c_str() + 3);
        if (z.id < 1 || z.id > 84)
            throw usage_error("a time-zone identifier is 1 to 84");
        z.minutes = zone_table_offset(z.id);
        return z;
    }
    int h = 0, m = 0;
    char sign = 0, extra = 0;
    // The last conversion catches a surplus character. "+8" converts 2 items and leaves the
    // minutes at 0, "+08:00" converts 3, and "+08:00x" converts 4 and is refused.
    const int n = std::sscanf(t.c_str(), "%c%d:%d%c", &sign, &h, &m, &extra);
    if ((sign != '+' && sign != '-') || n < 2 || n > 3 || h < 0 || h > 14 || m < 0 || m > 59)
        throw usage_error("a time zone is +HH:MM, -HH:MM, UTC or id:N, not " + t);
    // The sign was read as a character of its own, so it applies to the minutes as well: "-3:30"
    // gives -(3 * 60 + 30) = -210, and "-0:30" keeps its sign although its hour is 0.
    z.minutes = (sign == '-' ? -1 : 1) * (h * 60 + m);
    return z;
}

// "YYYY-MM-DD HH:MM:SS" or 14 digits into the device's 14-digit text.
std::string parse_date(const std::string &t)
{
    int y, mo, d, h, mi, s;
    char extra;
    // Exactly 6 conversions are wanted: a surplus character makes it 7 and the text is refused.
    // The second format differs in the T between date and time. Text of 14 plain digits fails both
    // at the first dash and is tested below.
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &extra) != 6 &&
        std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &extra) != 6) {
        if (t.size() == 14 && std::all_of(t.begin(), t.end(), ::isdigit))
            return t;
        throw usage_error("a date is \"YYYY-MM-DD HH:MM:SS\", not " + t);
    }
    char buf[32];
    // Zero-padding restores the fixed width the device's format needs: "2024-1-5 7:03:00" becomes
    // "20240105070300".
    std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d", y, mo, d, h, mi, s);
    return buf;
}

// The local time of a zone east of UTC by the minutes given, now.
std::string now_in_zone(int minutes)
{
    // The zone's offset is added to the UTC time and the sum is printed as if it were UTC. The
    // host's own time zone therefore has no influence, only its clock does.
    const time_t t = std::time(nullptr) + static_cast<time_t>(minutes) * 60;
    tm b{};
    gmtime_r(&t, &b);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &b);
    return buf;
}

// The device's own clock, carried into the next clock write: its 14-digit
// local time read in a zone east of UTC by from_minutes, given back as local
// time of a zone east by to_minutes, the seconds since the read later. The
// clock write goes with every change of the clock settings while NTP is off,
// so without this a new zone alone would put the host's time on the device.
std::optional<std::string> device_clock_in_zone(const std::string &text, int from_minutes, int to_minutes,
                                                std::chrono::steady_clock::time_point read_at)
{
    // Text that is not 14 digits is no clock to carry on. The test also makes sure that the stoi
    // calls below get digits and the substr calls stay in range.
    if (text.size() != 14 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return std::nullopt;
    tm b{};
    // tm counts years from 1900 and months from 0, hence the two subtractions; the other fields
    // are taken as they are.
    b.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    b.tm_mon = std::stoi(text.substr(4, 2)) - 1;
    b.tm_mday = std::stoi(text.substr(6, 2));
    b.tm_hour = std::stoi(text.substr(8, 2));
    b.tm_min = std::stoi(text.substr(10, 2));
    b.tm_sec = std::stoi(text.substr(12, 2));
    // timegm reads the fields as UTC, so neither the host's zone nor its daylight saving shifts
    // the result. The number is the device's local time on a seconds scale, not a true UTC time.
    const time_t local = timegm(&b);
    // -1 is the error value, but also the valid last second of 1969; the year tells them apart.
    if (local == static_cast<time_t>(-1) && b.tm_year != 69)
        return std::nullopt;
    // Measured with the steady clock, so a correction of the host's time between the read and this
    // point does not get into the device's clock.
    const auto since =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - read_at).count();
    // Example: the device read 12:00:00 at +60 minutes, the new zone is +120 and 3 s have passed.
    // The result is 12:00:00 + 60 min + 3 s = 13:00:03, the same moment in the new zone.
    const time_t t = local + static_cast<time_t>(to_minutes - from_minutes) * 60 + static_cast<time_t>(since);
    tm out{};
    // A year beyond four digits would break the 14-digit format, so it is refused here.
    if (!gmtime_r(&t, &out) || out.tm_year + 1900 > 9999 || out.tm_year + 1900 < 0)
        return std::nullopt;
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &out);
    return std::string(buf);
}

// "YYYY-MM-DD HH:MM" into the DST start or end fields.
void parse_dst_point(const std::string &t, uint16_t &year, uint8_t &month, uint8_t &day, uint8_t &hour, uint8_t &minute)
{
    int y, mo, d, h, mi;
    char extra;
    // As in parse_date, the extra character makes trailing text count as a sixth item. The fields
    // are written after this test, so a refused text leaves them unchanged.
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d%c", &y, &mo, &d, &h, &mi, &extra) != 5)
        throw usage_error("a DST start or end is \"YYYY-MM-DD HH:MM\", not " + t);
    year = static_cast<uint16_t>(y);
    month = static_cast<uint8_t>(mo), day = static_cast<uint8_t>(d), hour = static_cast<uint8_t>(h),
    minute = static_cast<uint8_t>(mi);
}

json dst_json(const vc::dst_settings &d)
{
    char s[32], e[32];
    // Printed to a fixed width in the same form that --dst-start and --dst-end take, so a value
    // shown can be given back to time set.
    std::snprintf(s, sizeof(s), "%04u-%02u-%02u %02u:%02u", d.start_year, d.start_month, d.start_day, d.start_hour,
                  d.start_minute);
    std::snprintf(e, sizeof(e), "%04u-%02u-%02u %02u:%02u", d.end_year, d.end_month, d.end_day, d.end_hour,
                  d.end_minute);
    // The raw state goes out next to "enabled", because a state other than on is not necessarily a
    // plain off.
    return json{{"state", d.state}, {"enabled", d.state == vc::kDstOn}, {"start", s}, {"end", e}, {"offset", d.offset}};
}

std::string dst_text(const vc::dst_settings &d)
{
    auto j = dst_json(d);
    // The two dates are taken from the JSON form, so text and JSON cannot drift apart.
    return (d.state == vc::kDstOn ? std::string("on") : std::string("off")) + ", " + j["start"].get<std::string>() +
           " to " + j["end"].get<std::string>() + ", " + std::to_string(d.offset) + " min";
}

std::string in_force_text(uint8_t v)
{
    return v == 1 ? "yes" : v == 0 ? "no" : "unknown";
}

std::optional<std::pair<json, std::string>> sys_time_result(const bytes &b)
{
    auto t = vc::decode_sys_time(b);
    if (!t)
        return std::nullopt;
    // The first zone byte is a signed number of hours: 0xFB is 251 unsigned but -5 here. The
    // second byte is the identifier.
    const int hours = static_cast<int8_t>(t->zone[0]);
    json j{{"date_time", date_text(t->date_time)},
           {"zone", {{"hours", hours}, {"zone_id", t->zone[1]}}},
           {"dst_in_force", t->dst_in_force},
           {"ntp", {{"enabled", t->ntp_enable == 1}, {"format", t->ntp.format}, {"server", t->ntp.text()}}},
           {"ntp_support", t->ntp_support},
           {"dst", dst_json(t->dst)}};
    std::string s = row("date and time", date_text(t->date_time));
    // An hour count of 0 means that the zone is told by its identifier. Otherwise the first three
    // characters of the offset are enough: -5 hours gives "-05:00", shown as "UTC-05 (whole
    // hours)".
    s += row("time zone", t->zone[0] ? "UTC" + offset_text(hours * 60).substr(0, 3) + " (whole hours)"
                                     : "identifier " + std::to_string(t->zone[1]));
    s += row("NTP", (t->ntp_enable == 1 ? "on, server " : "off, server ") + t->ntp.text());
    s += row("DST in force", in_force_text(t->dst_in_force));
    s += row("DST", dst_text(t->dst));
    // The caller's say() adds the final line end.
    s.pop_back();
    return std::make_pair(j, s);
}

std::optional<std::pair<json, std::string>> device_time_result(const bytes &b)
{
    auto t = vc::decode_device_time(b);
    if (!t)
        return std::nullopt;
    json j{{"date_time", date_text(t->date_time)},
           {"zone", {{"format", t->zone_format[1]}, {"gmt_offset", offset_text(t->gmt_minutes)}, {"gmt_minutes", t->gmt_minutes}}},
           {"ntp", {{"enabled", t->ntp_enable != 0}, {"format", t->ntp.format}, {"server", t->ntp.text()}}},
           {"ntp_support", t->ntp_support},
           {"dst_in_force", t->dst_in_force},
           {"dst", dst_json(t->dst)}};
    // The low bit of the second format byte says that the identifier is in use. It is put into the
    // JSON only then, so that a stale number is not taken for the setting; the text below follows
    // the same rule.
    if (t->zone_format[1] & 1)
        j["zone"]["zone_id"] = t->zone_id;
    std::string s = row("date and time", date_text(t->date_time));
    s += row("time zone", t->zone_format[1] & 1 ? "identifier " + std::to_string(t->zone_id)
                                                : "UTC" + offset_text(t->gmt_minutes));
    s += row("NTP", (t->ntp_enable ? "on, server " : "off, server ") + t->ntp.text());
    s += row("DST in force", in_force_text(t->dst_in_force));
    s += row("DST", dst_text(t->dst));
    s.pop_back();
    return std::make_pair(j, s);
}

int cmd_time_get(bool legacy)
{
    return each_device(false, [&](session &s, const device &d, const credentials &, outcome &out) {
        // The two operations differ in body layout and so have a decoder each; the output takes
        // nearly the same form. Reading needs no credentials.
        if (legacy)
            read_op(s, d, vc::op::kGetSysTime, vc::body_get_sys_time(), out, sys_time_result);
        else
            read_op(s, d, vc::op::kGetDeviceTime, {}, out, device_time_result);
    });
}

// The options of time set as given. An empty string, a false flag or a dst_offset of -1 means
// "leave as it is", so the values the device has now can be filled in later.
struct time_change {
    bool legacy = false;
    std::string date;
    bool now = false;
    std::string ntp;
    bool no_ntp = false;
    std::string zone;
    std::string dst, dst_start, dst_end;
    int dst_offset = -1;

    // clock() and dst_given() split the options into two groups, which the newer operation sends
    // as two separate requests.
    bool clock() const { return !date.empty() || now || !ntp.empty() || no_ntp || !zone.empty(); }
    bool dst_given() const { return !dst.empty() || !dst_start.empty() || !dst_end.empty() || dst_offset >= 0; }

    // Writes over the settings read from the device and touches just the fields the user gave. It
    // throws usage_error for a malformed date, which is why cmd_time_set tries it on a throw-away
    // object first.
    void apply_dst(vc::dst_settings &d) const
    {
        if (!dst.empty())
            d.state = dst == "on" ? vc::kDstOn : vc::kDstOff;
        if (!dst_start.empty())
            parse_dst_point(dst_start, d.start_year, d.start_month, d.start_day, d.start_hour, d.start_minute);
        if (!dst_end.empty())
            parse_dst_point(dst_end, d.end_year, d.end_month, d.end_day, d.end_hour, d.end_minute);
        if (dst_offset >= 0)
            d.offset = static_cast<uint8_t>(dst_offset);
    }
};

int cmd_time_set(const time_change &tc)
{
    if (!tc.clock() && !tc.dst_given())
        throw usage_error("time set needs at least one of --date, --now, --ntp, --no-ntp, --zone, --dst*");
    if (!tc.date.empty() && tc.now)
        throw usage_error("give --date or --now, not both");
    // A server and a time set by hand exclude each other, as giving a date switches NTP off.
    if (!tc.ntp.empty() && (tc.no_ntp || !tc.date.empty() || tc.now))
        throw usage_error("--ntp takes the time from the server: it goes with neither --no-ntp, --date nor --now");
    if (!tc.dst.empty() && tc.dst != "on" && tc.dst != "off")
        throw usage_error("--dst takes on or off");
    // The offset is sent as one byte, so 256 would become 0 in the cast.
    if (tc.dst_offset > 255)
        throw usage_error("--dst-offset is 0 to 255 minutes");
    // The older operation always writes the DST state, and no getter reports
    // it: the user says it, rather than vellctl switching DST off unasked.
    if (tc.legacy && tc.dst.empty())
        throw usage_error("time set --legacy writes the DST state too: give --dst on or --dst off");
    std::optional<zone_choice> zone;
    if (!tc.zone.empty())
        zone = parse_zone(tc.zone);
    // Normalised once, before any device is asked; from here on an empty date stands for "none
    // given".
    const std::string date = tc.date.empty() ? "" : parse_date(tc.date);
    { // usage errors before any traffic
        vc::dst_settings probe;
        tc.apply_dst(probe);
    }
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        if (tc.legacy) {
            // The older operation writes all the settings in one request, so the current ones are
            // read first and the changes applied on top of them.
            auto got = s.ask(d, vc::op::kGetSysTime, vc::body_get_sys_time());
            // Taken right after the reply, so the time spent from here to the write can be added
            // to the device's clock.
            const auto read_at = std::chrono::steady_clock::now();
            std::optional<vc::sys_time> cur;
            if (!got.empty() && got.front().hdr.ret == 0)
                cur = vc::decode_sys_time(got.front().body);
            if (!cur)
                return fail(d, vc::op::kSetSysTime, read_failure(vc::op::kGetSysTime, got), device_json(d), out);
            vc::sys_time t = *cur;
            const int was = static_cast<int8_t>(t.zone[0]) * 60;
            int minutes = was;
            if (zone) {
                minutes = zone->minutes;
                // Positive whole hours go into the first byte: +08:00 is 480 minutes and gives {8,
                // 0}. Others need an identifier in the second byte: +05:45 is 345 minutes and
                // gives {0, 59}, and -05:00 gives {0, 14}. An offset that has none fails for this
                // device.
                if (!zone->by_id && minutes > 0 && minutes % 60 == 0)
                    t.zone = {static_cast<uint8_t>(minutes / 60), 0};
                else if (auto id = zone->by_id ? std::optional<int>(zone->id) : zone_id_for(minutes))
                    t.zone = {0, static_cast<uint8_t>(*id)};
                else
                    return fail(d, vc::op::kSetSysTime, "no time-zone identifier has the offset " + tc.zone,
                                device_json(d), out);
            } else if (t.zone[0] == 0) {
                t.zone = {0, 29}; // the device reports no zone: UTC
                minutes = 0;
            }
            // Naming a server turns NTP on. Giving a time or --no-ntp turns it off, and with none
            // of these the state read from the device is kept.
            if (!tc.ntp.empty()) {
                t.ntp_enable = 1;
                t.ntp = vc::ntp_server::from_text(tc.ntp);
            } else if (tc.no_ntp || !date.empty() || tc.now) {
                t.ntp_enable = 0;
            }
            // This operation always writes the clock: the device's own, unless
            // the user gave one.
            if (!date.empty()) {
                t.date_time = date;
            } else if (tc.now) {
                // The minutes are those of the zone being set, not the one the device had, so that
                // time and zone in the same request agree.
                t.date_time = now_in_zone(minutes);
            } else if (auto kept = device_clock_in_zone(cur->date_time, was, minutes, read_at)) {
                t.date_time = *kept;
            } else {
                return fail(d, vc::op::kSetSysTime, "the device's clock cannot be read: give --date or --now",
                            device_json(d), out);
            }
            tc.apply_dst(t.dst);
            if (t.dst.state != vc::kDstOn)
                t.dst.state = vc::kDstOff;
            status_op(s, d, vc::op::kSetSysTime, vc::body_set_sys_time(c.field, t), c, out);
            return;
        }
        auto got = s.ask(d, vc::op::kGetDeviceTime, {});
        // Noted before decoding, for the same reason as in the older branch: the clock carried
        // over must include the time that passes until the write.
        const auto read_at = std::chrono::steady_clock::now();
        std::optional<vc::device_time> cur;
        if (!got.empty() && got.front().hdr.ret == 0)
            cur = vc::decode_device_time(got.front().body);
        if (!cur)
            return fail(d, vc::op::kSetDeviceTime, read_failure(vc::op::kGetDeviceTime, got), device_json(d), out);
        // The newer operation takes the clock and the daylight saving settings in separate
        // requests. This part is skipped when just DST options were given, which leaves the clock
        // untouched.
        if (tc.clock()) {
            bool ntp_on = cur->ntp_enable != 0;
            vc::ntp_server server = cur->ntp;
            if (!tc.ntp.empty()) {
                ntp_on = true;
                server = vc::ntp_server::from_text(tc.ntp);
            } else if (tc.no_ntp || !date.empty() || tc.now) {
                ntp_on = false;
            }
            // Unless a zone is given, the device is told to keep its own; minutes then still holds
            // its current offset, which the clock computation below needs.
            uint8_t format = vc::kZoneKeep;
            int minutes = cur->gmt_minutes;
            uint16_t id = 0;
            if (zone) {
                minutes = zone->minutes;
                // The format says which of the two values counts. For a zone given as an offset,
                // id is the 0 from zone_choice.
                format = zone->by_id ? vc::kZoneId : vc::kZoneGmt;
                id = static_cast<uint16_t>(zone->id);
            }
            // With NTP off the clock is written too: the device's own, unless
            // the user gave one.
            std::string text = date;
            // Three outcomes: --now gives the host's time in the chosen zone, NTP off gives the
            // device's own clock carried on, and with NTP on the text stays empty because the
            // server supplies the time.
            if (text.empty() && tc.now) {
                text = now_in_zone(minutes);
            } else if (text.empty() && !ntp_on) {
                auto kept = device_clock_in_zone(cur->date_time, cur->gmt_minutes, minutes, read_at);
                if (!kept)
                    return fail(d, vc::op::kSetDeviceTime, "the device's clock cannot be read: give --date or --now",
                                device_json(d), out);
                text = *kept;
            }
            // The position of the entry that status_op is about to add; it adds exactly one on
            // each of its paths, so entries.back() below is this device's.
            const size_t before = out.entries.size();
            status_op(s, d, vc::op::kSetDeviceTime,
                      vc::body_set_device_clock(c.field, ntp_on, server, text, format, minutes, id), c, out);
            // After a failed clock request the DST request is not sent, and the failure stays as
            // the device's entry.
            if (!tc.dst_given() || out.entries.back()["ok"] != true)
                return;
            // Dropping the entry does not touch the exit status, which a success did not change
            // anyway.
            out.entries.erase(before); // one entry per device: the DST request's
        }
        // The request carries the full DST settings, so it starts from those read at the beginning
        // and changes only what was given.
        vc::dst_settings dst = cur->dst;
        tc.apply_dst(dst);
        status_op(s, d, vc::op::kSetDeviceTime, vc::body_set_device_dst(c.field, dst), c, out);
    });
}

// ---- SNMP ------------------------------------------------------------------------

std::string names_text(const std::vector<std::string> &v)
{
    // A dash stands for an empty list, so the row is not left blank.
    if (v.empty())
        return "-";
    std::string s;
    for (const auto &n : v)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

// Reads the complete SNMP settings, which may span several datagrams, and passes them to then. On
// failure it records the entry itself and does not call then, so then is the one to record a
// success.
void snmp_read(session &s, const device &d, outcome &out, const std::function<void(const vc::snmp_settings &)> &then)
{
    const uint16_t opcode = vc::op::kSnmpGet;
    bool bad = false;
    // Each part is decoded once here just to learn whether another follows. A part that does not
    // decode ends the wait; it is found again and reported by the loop below.
    auto replies = s.ask(d, opcode, {}, [&](const vc::message &m) {
        vc::snmp_settings ignored;
        bool more = false;
        if (!vc::decode_snmp_part(m.body, ignored, more))
            bad = true;
        return more && !bad;
    });
    json entry;
    if (!accepted(d, opcode, replies, "", out, entry))
        return;
    if (replies.back().hdr.ret != 0)
        return fail(d, opcode, vc::explain_ret(opcode, replies.back().hdr.ret), entry, out);
    // The same object goes through all the parts in order and gathers their contents, while more
    // keeps the answer of the last one.
    vc::snmp_settings st;
    bool more = false;
    for (const auto &m : replies)
        if (!vc::decode_snmp_part(m.body, st, more))
            return fail(d, opcode, "the reply cannot be decoded", entry, out);
    // If the last part announces another, the number of replies tells why: at the cap ask()
    // stopped by itself, below it the next datagram did not arrive in time. Incomplete settings
    // are not passed on in either case.
    if (more && replies.size() >= vc::max_datagrams(opcode))
        return fail(d, opcode,
                    "the answer goes on past " + std::to_string(replies.size()) +
                        " datagrams, the most an SNMP answer can take",
                    entry, out);
    if (more)
        return fail(d, opcode, "the answer stopped before its last datagram", entry, out);
    then(st);
}

int cmd_snmp_get()
{
    return each_device(false, [&](session &s, const device &d, const credentials &, outcome &out) {
        snmp_read(s, d, out, [&](const vc::snmp_settings &st) {
            // The low bit of the state is the agent's switch; the full number is shown beside it,
            // so the other bits are not lost.
            json j{{"enabled", (st.global_state & 1) != 0},
                   {"global_state", st.global_state},
                   {"ro_communities", st.ro_communities},
                   {"rw_communities", st.rw_communities},
                   {"ro_views", st.ro_views},
                   {"rw_views", st.rw_views}};
            std::string t = d.label() + ":\n" + row("agent", st.global_state & 1 ? "on" : "off");
            t += row("read-only communities", names_text(st.ro_communities));
            t += row("read-write communities", names_text(st.rw_communities));
            t += row("read-only views", names_text(st.ro_views));
            t += row("read-write views", names_text(st.rw_views));
            t.pop_back();
            say(t);
            succeed(device_json(d), j, out);
        });
    });
}

// An empty name means "not given". Neither flag set means that the agent's state is to stay, which
// needs a read first.
struct snmp_change {
    bool enable = false, disable = false;
    std::string ro_community, rw_community, ro_view, rw_view;
};

int cmd_snmp_set(const snmp_change &sc)
{
    if (sc.enable && sc.disable)
        throw usage_error("give --enable or --disable, not both");
    // The list holds pointers, so the four names are tested without being copied.
    for (auto *n : {&sc.ro_community, &sc.rw_community, &sc.ro_view, &sc.rw_view})
        if (n->size() > 32)
            throw usage_error("SNMP names have at most 32 characters: " + *n);
    if (!sc.enable && !sc.disable && sc.ro_community.empty() && sc.rw_community.empty() && sc.ro_view.empty() &&
        sc.rw_view.empty())
        throw usage_error("snmp set needs --enable, --disable or a name to set");
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        // The request always contains the agent's state. With --enable or --disable it is known at
        // once; otherwise the settings are read first, and the write happens only if that read
        // succeeded, with the low bit of the present state.
        auto apply = [&](uint8_t state) {
            status_op(s, d, vc::op::kSnmpCfg,
                      vc::body_snmp_cfg(c.field, state, sc.ro_community, sc.rw_community, sc.ro_view, sc.rw_view), c,
                      out);
        };
        if (sc.enable || sc.disable)
            return apply(sc.enable ? 1 : 0);
        // Keep the agent as it is.
        snmp_read(s, d, out, [&](const vc::snmp_settings &st) { apply(st.global_state & 1); });
    });
}

// ---- VLANs, surveillance VLAN, ports ----------------------------------------------

json port_list_json(const vc::port_list &l)
{
    // A bitmap is turned into a list of port numbers. For other types the numbers are not
    // available and the text form is given under a different key, so a script can tell the two
    // apart by "type".
    json j{{"type", l.type == 1 ? "bitmap" : l.type == 0 ? "text" : "unknown"}};
    if (l.type == 1)
        j["ports"] = l.ports();
    else
        j["text"] = l.text();
    return j;
}

int cmd_vlan_list()
{
    return each_device(false, [&](session &s, const device &d, const credentials &, outcome &out) {
        read_op(s, d, vc::op::kVlanGet, vc::body_vlan_get_list(), out,
                [](const bytes &b) -> std::optional<std::pair<json, std::string>> {
                    auto ids = vc::decode_vlan_list(b);
                    if (!ids)
                        return std::nullopt;
                    // The IDs are joined with commas; an empty list is a valid answer and is shown
                    // as "none".
                    std::string t;
                    for (int v : *ids)
                        t += (t.empty() ? "" : ", ") + std::to_string(v);
                    return std::make_pair(json{{"vlans", *ids}}, line("VLANs", t.empty() ? "none" : t));
                });
    });
}

std::optional<std::pair<json, std::string>> vlan_result(const bytes &b)
{
    auto v = vc::decode_vlan(b);
    if (!v)
        return std::nullopt;
    // A state of 1 means that the VLAN is configured. Other states still make a successful read,
    // with "exists" false in the JSON and "(not configured)" in the text.
    json j{{"id", v->id},
           {"exists", v->state == 1},
           {"name", v->name},
           {"tagged", port_list_json(v->tagged)},
           {"untagged", port_list_json(v->untagged)}};
    std::string t = row("VLAN", std::to_string(v->id) + (v->state == 1 ? "" : " (not configured)"));
    t += row("name", v->name);
    t += row("tagged ports", v->tagged.text());
    t += row("untagged ports", v->untagged.text());
    t.pop_back();
    return std::make_pair(j, t);
}

uint32_t need_vlan_id(int id)
{
    // The ends of the 12-bit ID space, 0 and 4095, are reserved in IEEE 802.1Q, which leaves 1 to
    // 4094.
    if (id < 1 || id > 4094)
        throw usage_error("a VLAN ID is 1 to 4094");
    return static_cast<uint32_t>(id);
}

int cmd_vlan_get(int id)
{
    const uint32_t v = need_vlan_id(id);
    return each_device(false, [&](session &s, const device &d, const credentials &, outcome &out) {
        read_op(s, d, vc::op::kVlanGet, vc::body_vlan_get(v), out, vlan_result);
    });
}

vc::port_list need_ports(const std::string &text)
{
    // An empty text does not get this far, as callers take it as "not given"; to clear a list the
    // user writes none.
    auto p = vc::parse_ports(text);
    if (!p)
        throw usage_error("a port list is like 1-4,8 (ports 1 to 64) or none, not " + text);
    return vc::port_list::from_ports(*p);
}

int cmd_vlan_set(int id, const std::string &name, const std::string &tagged, const std::string &untagged)
{
    const uint32_t v = need_vlan_id(id);
    if (name.size() > 32)
        throw usage_error("a VLAN name has at most 32 characters");
    // Left empty for a list the user did not give, which is different from one given as none: the
    // first keeps the current members, the second removes them.
    std::optional<vc::port_list> tl, ul;
    if (!tagged.empty())
        tl = need_ports(tagged);
    if (!untagged.empty())
        ul = need_ports(untagged);
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        vc::port_list t = tl.value_or(vc::port_list{}), u = ul.value_or(vc::port_list{});
        // The request carries both lists, so a missing one is looked up on the device. If both
        // were given the read is saved.
        if (!tl || !ul) {
            auto got = s.ask(d, vc::op::kVlanGet, vc::body_vlan_get(v));
            if (!got.empty() && got.front().hdr.ret == 0)
                if (auto cur = vc::decode_vlan(got.front().body); cur && cur->state == 1) {
                    // A VLAN that is not configured yet has state other than 1 and no members to
                    // keep, so for it a list not given stays empty and the VLAN is created without
                    // it.
                    t = tl.value_or(cur->tagged);
                    u = ul.value_or(cur->untagged);
                }
        }
        status_op(s, d, vc::op::kVlanCfg, vc::body_vlan_cfg(c.field, name, v, t, u), c, out);
    });
}

int cmd_ports()
{
    return each_device(false, [&](session &s, const device &d, const credentials &, outcome &out) {
        read_op(s, d, vc::op::kPortNumber, {}, out, [](const bytes &b) -> std::optional<std::pair<json, std::string>> {
            auto units = vc::decode_port_units(b);
            if (!units)
                return std::nullopt;
            json arr = json::array();
            std::string t;
            // One row and one JSON object per unit, so a stack of switches shows the count of each
            // unit on its own.
            for (const auto &u : *units) {
                arr.push_back(json{{"unit", u.unit}, {"ports", u.ports}});
                t += row("unit " + std::to_string(u.unit), std::to_string(u.ports) + " ports");
            }
            if (!t.empty())
                t.pop_back();
            return std::make_pair(json{{"units", arr}}, t);
        });
    });
}

std::optional<std::pair<json, std::string>> asv_result(const bytes &b)
{
    auto a = vc::decode_asv(b);
    if (!a)
        return std::nullopt;
    // The device answered but does not know its state. That is still a successful read; the other
    // fields are left out, as they would mean nothing.
    if (!a->valid)
        return std::make_pair(json{{"valid", false}}, line("surveillance VLAN", "state unknown to the device"));
    json j{{"valid", true},
           {"vlan", a->vlan_id},
           {"priority", a->priority},
           {"enabled", a->state == 1},
           {"ports", port_list_json(a->ports)}};
    std::string t = row("surveillance VLAN", std::to_string(a->vlan_id) + (a->state == 1 ? ", on" : ", off"));
    t += row("priority", std::to_string(a->priority));
    t += row("ports", a->ports.text());
    t.pop_back();
    return std::make_pair(j, t);
}

int cmd_asv_get()
{
    return each_device(false, [&](session &s, const device &d, const credentials &, outcome &out) {
        read_op(s, d, vc::op::kAsvGet, {}, out, asv_result);
    });
}

struct asv_change {
    // 0 is not a valid VLAN ID and so can stand for "not given". A priority of 0 is valid, so
    // there -1 has to do it.
    int vlan = 0, priority = -1;
    bool enable = false, disable = false;
    std::string ports;
};

int cmd_asv_set(const asv_change &ac)
{
    if (ac.enable && ac.disable)
        throw usage_error("give --enable or --disable, not both");
    // Called for its range check alone; the value is used further down.
    if (ac.vlan)
        need_vlan_id(ac.vlan);
    if (ac.priority > 7)
        throw usage_error("a priority is 0 to 7");
    std::optional<vc::port_list> pl;
    if (!ac.ports.empty())
        pl = need_ports(ac.ports);
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        // All the settings travel in one request, so the current ones are read to fill in what the
        // user left out.
        auto got = s.ask(d, vc::op::kAsvGet, {});
        std::optional<vc::asv_info> cur;
        if (!got.empty() && got.front().hdr.ret == 0)
            cur = vc::decode_asv(got.front().body);
        if (!cur)
            return fail(d, vc::op::kAsvCfg, read_failure(vc::op::kAsvGet, got), device_json(d), out);
        // A decoded reply whose contents are marked invalid gives no values to keep, so nothing is
        // written rather than zeros for the settings not given.
        if (!cur->valid)
            return fail(d, vc::op::kAsvCfg, "the current settings cannot be read: the device does not know them",
                        device_json(d), out);
        // The user's value wins and the device's fills the gaps. With just --priority 5, the VLAN,
        // state and ports go back as they were read.
        const uint32_t vlan = ac.vlan ? static_cast<uint32_t>(ac.vlan) : cur->vlan_id;
        const uint32_t prio = ac.priority >= 0 ? static_cast<uint32_t>(ac.priority) : cur->priority;
        const uint8_t state = ac.enable ? 1 : ac.disable ? 0 : cur->state;
        status_op(s, d, vc::op::kAsvCfg, vc::body_asv_cfg(c.field, vlan, prio, state, pl.value_or(cur->ports)), c, out);
    });
}

int cmd_asv_mac_list()
{
    return each_device(false, [&](session &s, const device &d, const credentials &, outcome &out) {
        read_op(s, d, vc::op::kAsvMacGet, {}, out, [](const bytes &b) -> std::optional<std::pair<json, std::string>> {
            auto list = vc::decode_asv_macs(b);
            if (!list)
                return std::nullopt;
            json arr = json::array();
            std::string t;
            for (const auto &e : *list) {
                arr.push_back(json{{"mac", vc::mac_text(e.mac.data())}, {"type", e.type}, {"sub_type", e.sub_type},
                                   {"name", e.name}});
                t += row(vc::mac_text(e.mac.data()), e.name + " (type " + std::to_string(e.type) + ", sub-type " +
                                                         std::to_string(e.sub_type) + ")");
            }
            // An empty table is a success and gets a row that says so. It also makes sure that
            // there is a line end for pop_back() to remove.
            if (t.empty())
                t = row("entries", "none");
            t.pop_back();
            return std::make_pair(json{{"entries", arr}}, t);
        });
    });
}

// Serves both add and del, told apart by the operation code. For a deletion main() passes an empty
// name and sub-type 0, as the MAC identifies the entry.
int cmd_asv_mac(uint8_t operation, const std::string &mac, const std::string &name, int sub_type)
{
    auto m = vc::parse_mac(mac);
    if (!m)
        throw usage_error("not a MAC address: " + mac);
    if (name.size() > 20)
        throw usage_error("an entry name has at most 20 characters");
    // Tested on the int before the cast to one byte, so 256 does not turn into 0.
    if (sub_type < 0 || sub_type > 255)
        throw usage_error("a sub-type is 0 to 255");
    vc::asv_mac e;
    e.type = 1;
    e.sub_type = static_cast<uint8_t>(sub_type);
    e.mac = *m;
    e.name = name;
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        status_op(s, d, vc::op::kAsvMacCfg, vc::body_asv_mac_cfg(c.field, operation, e), c, out);
    });
}

// ---- neighbours, alert, version ---------------------------------------------------

int cmd_neighbors()
{
    return each_device(false, [&](session &s, const device &d, const credentials &, outcome &out) {
        read_op(s, d, vc::op::kNeighbors, {}, out, [](const bytes &b) -> std::optional<std::pair<json, std::string>> {
            auto list = vc::decode_neighbors(b);
            if (!list)
                return std::nullopt;
            json arr = json::array();
            std::string t;
            // The order is the one the device sent; nothing is sorted here, since it tells how
            // recently a neighbour was heard.
            for (const auto &n : *list) {
                arr.push_back(json{{"mac", vc::mac_text(n.mac.data())},
                                   {"ipv4", vc::ipv4_text(n.ipv4.data())},
                                   {"mask", vc::ipv4_text(n.mask.data())},
                                   {"system_name", n.system_name},
                                   {"product", n.product},
                                   {"category", n.category},
                                   {"firmware", n.firmware},
                                   {"interface", n.interface},
                                   {"ipv6", vc::ipv6_text(n.ipv6.data())}});
                t += row(vc::mac_text(n.mac.data()), vc::ipv4_text(n.ipv4.data()) + " \"" + n.system_name + "\" " +
                                                         n.product + " " + n.firmware);
            }
            if (t.empty())
                t = row("neighbours", "none");
            t.pop_back();
            return std::make_pair(json{{"neighbors", arr}}, t);
        });
    });
}

int cmd_alert()
{
    return each_device(false, [&](session &s, const device &d, const credentials &, outcome &out) {
        read_op(s, d, vc::op::kAlert, {}, out, [](const bytes &b) -> std::optional<std::pair<json, std::string>> {
            // The length is tested before decoding, because decode_alert returns plain text and
            // has no way to say that the body is too short. nullopt becomes the message "cannot be
            // decoded".
            if (b.size() < 128)
                return std::nullopt;
            const std::string a = vc::decode_alert(b);
            return std::make_pair(json{{"alert", a}}, line("alert", a.empty() ? "none" : a));
        });
    });
}

int cmd_version()
{
    return each_device(false, [&](session &s, const device &d, const credentials &, outcome &out) {
        read_op(s, d, vc::op::kProtocolInfo, {}, out, [](const bytes &b) -> std::optional<std::pair<json, std::string>> {
            // As for the alert text: the decoder returns a string, so too short a body has to be
            // caught here.
            if (b.size() < 16)
                return std::nullopt;
            const std::string v = vc::decode_protocol_info(b);
            return std::make_pair(json{{"protocol_version", v}}, line("protocol version", v));
        });
        // A second request follows the first. Its answer adds to the entry that read_op has just
        // recorded and does not make an entry of its own.
        auto ops = s.ask(d, vc::op::kSupportedOps, {});
        // read_op adds one entry on each of its paths, so the last one is this device's. After a
        // failure it has no result object to extend.
        if (out.entries.back()["ok"] != true)
            return;
        // The version is known at this point, so a missing operations list does not turn the entry
        // into a failure: it becomes null in the JSON and a reason in the text.
        if (ops.empty() || ops.front().hdr.ret != 0) {
            const std::string why =
                ops.empty() ? "no reply" : vc::explain_ret(vc::op::kSupportedOps, ops.front().hdr.ret);
            out.entries.back()["result"]["operations"] = nullptr;
            say(line("operations", "not known: " + why));
            return;
        }
        // One operation a line, by name, its opcode after it.
        json names = json::array();
        std::string t;
        for (uint16_t o : vc::decode_supported_ops(ops.front().body)) {
            // "0x" and four digits take 6 characters and the terminating zero a seventh; a 16-bit
            // opcode cannot need more.
            char hex[8];
            std::snprintf(hex, sizeof(hex), "0x%04X", o);
            names.push_back(json{{"opcode", o}, {"name", vc::op_name(o)}});
            // The first operation's row carries the label and the rest have an empty key, which
            // row() pads to the same column.
            t += t.empty() ? row("operations", vc::op_name(o) + " (" + hex + ")")
                           : row("", vc::op_name(o) + " (" + hex + ")");
        }
        out.entries.back()["result"]["operations"] = names;
        if (t.empty())
            t = row("operations", "none");
        t.pop_back();
        say(t);
    });
}

// ---- reboot, reset, factory reset -------------------------------------------------

// How long --wait waits for a device that names no wait timer (reset and
// factory reset answer 0).
constexpr std::chrono::seconds kRestartWaitDefault{90};
// The longest wait a device's wait timer buys.
constexpr std::chrono::seconds kRestartWaitMax{600};

// A device that accepted a restart, waited for until it answers again.
struct restarting {
    // Points into the device list held by cmd_restart, which must stay alive and unchanged while
    // the wait goes on.
    const device *dev = nullptr;
    // An index and not a pointer, since the array may move its elements when entries for further
    // devices are added.
    size_t entry = 0; // its entry in the outcome
    std::chrono::steady_clock::time_point since, until;
    uint16_t restart_seq = 0; // of the restart request
    // Replaced in each round, so a reply to an earlier probe no longer counts.
    uint16_t probe_seq = 0;
};

// Asks every restarting device with a discovery request, round after round,
// until each answers again or its time is up. A late failure reply to the
// restart request itself means the device did not restart.
void wait_for_restarts(session &s, uint16_t opcode, std::vector<restarting> pending, outcome &out)
{
    // The entry was a success until now: a failure only raises the status.
    auto give_up = [&](const restarting &p, int exit_code, const std::string &why, json code) {
        // The device's entry is rewritten in place from success to failure. Adding a second one
        // would break the rule of one entry per device, so the exit status is merged separately.
        json &e = out.entries[p.entry];
        complain(p.dev->label() + ": " + vc::op_name(opcode) + ": " + why);
        e["ok"] = false;
        e["error"] = json{{"code", std::move(code)}, {"text", why}};
        e["result"] = nullptr;
        out.merge(exit_code);
    };
    // One pass sends a probe to each device still pending and then collects replies until the
    // round is over. The limits are the devices' own; the session's deadline plays no part here.
    while (!pending.empty()) {
        const auto now = std::chrono::steady_clock::now();
        // A quarter of a second between probes bounds how late a returning device is noticed,
        // without flooding the network.
        auto round_end = now + std::chrono::milliseconds(250);
        for (auto it = pending.begin(); it != pending.end();) {
            if (now >= it->until) {
                const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(it->until - it->since);
                give_up(*it, kNoReply, "no answer within " + vc::duration_text(limit) + " of the restart", nullptr);
                // erase returns the next element, so the iterator is not advanced again on this
                // path.
                it = pending.erase(it);
                continue;
            }
            vc::header h;
            h.seq = it->probe_seq = s.lan.next_seq();
            h.opcode = vc::op::kDiscovery;
            h.mac = it->dev->mac;
            h.ret = vc::kTargetOne;
            std::copy_n(vc::parse_ipv4(it->dev->ip)->begin(), 4, h.ip.begin());
            const auto datagram = vc::encode(h, {});
            // By its MAC on the interface it answered on, and at its address
            // when it was named by one.
            if (s.kind == session::by_ip)
                s.lan.send_to(it->dev->ip, datagram);
            // A device named by its address gets the probe directly and, when its interface is
            // known, by broadcast as well, so it is also found by its MAC. Both copies carry the
            // same sequence number.
            if (s.kind != session::by_ip || it->dev->ifindex > 0)
                s.lan.broadcast(datagram, it->dev->ifindex);
            // The round is cut short at the earliest limit, so a device whose time runs out within
            // it is given up on time and not up to 250 ms later.
            round_end = std::min(round_end, it->until);
            ++it;
        }
        while (!pending.empty()) {
            auto r = s.lan.receive(round_end);
            if (!r)
                break;
            auto &m = r->msg;
            // The MAC picks the device, and the checks below then require its address too. A
            // device that has come back is gone from pending, so its further replies end up among
            // the ignored.
            auto it = std::find_if(pending.begin(), pending.end(),
                                   [&](const restarting &p) { return p.dev->mac == m.hdr.mac; });
            if (it == pending.end()) {
                s.lan.ignored("no restarting device has MAC " + vc::mac_text(m.hdr.mac.data()));
                continue;
            }
            // Only the device's address speaks for it: a late reply to the
            // restart request, or the reply to the latest probe.
            vc::header late, probe;
            late.seq = it->restart_seq;
            late.opcode = opcode;
            late.mac = probe.mac = it->dev->mac;
            probe.seq = it->probe_seq;
            probe.opcode = vc::op::kDiscovery;
            // A reply to the restart request can still arrive after the probing began. With a
            // failure code it proves that the device stayed up; with code 0 it says nothing new
            // and is skipped, so it is not mistaken for the device being back.
            if (vc::reply_mismatch(late, it->dev->ip, m).empty()) {
                if (m.hdr.ret != 0) {
                    const auto st = vc::decode_exe_status(m.body);
                    // 0 stands in when the body holds no execution status, so that the failure is
                    // recorded even without a reason from the device.
                    const int32_t e = st ? st->error_no : 0;
                    give_up(*it, kFailed, vc::explain_error(opcode, e), e);
                    pending.erase(it);
                }
                continue;
            }
            const std::string why = vc::reply_mismatch(probe, it->dev->ip, m);
            if (!why.empty() || !vc::decode_discovery(m.body)) {
                s.lan.ignored(why.empty() ? "not a discovery reply" : why);
                continue;
            }
            // Counted from the moment the restart was accepted, as noted in since, and not from
            // the first probe.
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                    it->since);
            // The entry is still the success recorded earlier; this adds the measured time to its
            // result and leaves the exit status alone.
            out.entries[it->entry]["result"]["back_after_ms"] = took.count();
            say(it->dev->label() + ": " + vc::op_name(opcode) + ": back after " + vc::duration_text(took));
            pending.erase(it);
        }
    }
}

int cmd_restart(uint16_t opcode, double delay, bool wait)
{
    // The upper bound is the largest signed 32-bit number, so the cast to uint32_t below cannot
    // overflow.
    if (delay < 0 || delay > 2147483647.0)
        throw usage_error("a delay is 0 to 2147483647 seconds");
    // The seconds are cut to a whole number below, so a delay of 0.5 is sent as 0 and is still a
    // restart now; from 1 on the device would stay up while the wait already counts.
    if (wait && delay >= 1)
        throw usage_error("--wait goes with a restart now, not with --delay");
    const uint32_t secs = static_cast<uint32_t>(delay);
    credentials c = get_credentials();
    session s;
    outcome out;
    std::vector<restarting> pending;
    // Kept in a named vector, as the pending records point to its elements until the wait at the
    // end is over.
    const auto devs = targets(s, out);
    for (const auto &d : devs) {
        // The callback runs when the device has accepted the restart and before its entry is
        // added. It builds the result, prints its own line in place of "done" and notes the device
        // for --wait.
        status_op(
            s, d, opcode, vc::body_restart(c.field, secs), c, out,
            [&](const vc::exe_status &st) {
                json j{{"delay", secs}};
                if (opcode == vc::op::kReboot)
                    j["wait_ms"] = st.wait_timer;
                say(d.label() + ": " + vc::restart_text(opcode, secs, st.wait_timer));
                if (wait) {
                    restarting p;
                    p.dev = &d;
                    p.entry = out.entries.size(); // the entry status_op adds next
                    // The latest request sent is this restart, so last_seq is its number; the next
                    // request to another device replaces it.
                    p.restart_seq = s.last_seq;
                    p.since = std::chrono::steady_clock::now();
                    const std::chrono::milliseconds named(st.wait_timer), most(kRestartWaitMax);
                    // The device's timer is in milliseconds. 45000 gives a wait of 45 s, 700000 is
                    // cut to 600 s, and 0 or less takes the default of 90 s.
                    p.until = p.since + (st.wait_timer <= 0 ? std::chrono::milliseconds(kRestartWaitDefault)
                                                            : std::min(named, most));
                    pending.push_back(p);
                }
                return j;
            },
            false);
    }
    // The wait begins after all the devices were asked, so they restart side by side and the total
    // time is about that of the slowest.
    if (!pending.empty())
        wait_for_restarts(s, opcode, pending, out);
    return finish(out);
}

// ---- transfers -------------------------------------------------------------------

int cmd_transfer(uint16_t opcode, const std::string &server, const std::string &file, double limit, double interval)
{
    // The arguments are checked in full before each_device() asks for the password.
    const auto addr = need_ipv4(server, "the server");
    if (file.empty() || file.size() > 127)
        throw usage_error("a file name has 1 to 127 characters");
    // Refused because the loop below follows one transfer to its end, with one progress display,
    // before it would get to another device.
    if (g_opt.all)
        throw usage_error("a transfer goes to one device: name it with --device");
    const bool upload = opcode == vc::op::kCfgBackup;
    return each_device(true, [&](session &s, const device &d, const credentials &c, outcome &out) {
        auto replies = s.ask(d, opcode, vc::body_transfer_start(c.field, addr, file));
        json entry;
        if (!accepted(d, opcode, replies, c.user, out, entry))
            return;
        // Start and status replies share one body layout, a code and a message. For the start
        // reply, 0 means that the transfer is under way.
        auto start = vc::decode_transfer(replies.front().body);
        if (!start)
            return fail(d, opcode, "the reply cannot be decoded", entry, out);
        if (replies.front().hdr.ret != 0 || start->code != 0) {
            // The header's code takes precedence; the body's is used when the header says 0.
            const int code = replies.front().hdr.ret ? replies.front().hdr.ret : start->code;
            return fail(d, opcode,
                        (start->message.empty() ? "the device refused the transfer" : start->message) + " (code " +
                            std::to_string(code) + ")",
                        entry, out, code);
        }
        vc::transfer_progress p;
        // Progress is redrawn in place only on a terminal. In a file or pipe the redrawing would
        // leave control characters, and with JSON nothing is drawn.
        p.tty = !g_opt.json && isatty(STDOUT_FILENO);
        p.upload = upload;
        json states = json::array();
        const auto t0 = std::chrono::steady_clock::now();
        const auto end = t0 + vellctl::seconds(limit);
        // ask() does not wait beyond the session's deadline, which at the default timeout would
        // end 2 s after the start. It is moved to the transfer's limit, with one more timeout for
        // a status query sent just before it.
        s.deadline = std::max(s.deadline, end + vellctl::seconds(g_opt.timeout));
        auto elapsed = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        };
        std::string message;
        int misses = 0;
        uint16_t last_ret = 0;
        // The loop ends when the transfer has finished or failed, at the time limit, after three
        // misses in a row, or when the credentials are refused. The code after it tells these
        // apart in that light, so the flags must hold their last values.
        while (!p.terminal() && std::chrono::steady_clock::now() < end) {
            // The pause comes before the query, which gives the device time to begin and spaces
            // the queries evenly.
            std::this_thread::sleep_for(vellctl::seconds(interval));
            auto r = s.ask(d, opcode, vc::body_transfer_status(c.field));
            if (r.empty()) {
                // A busy device may skip a query, so one miss is tolerated; an answer resets the
                // count, and only three unanswered queries in a row end the watch.
                if (++misses >= 3)
                    break;
                continue;
            }
            misses = 0;
            last_ret = r.front().hdr.ret;
            if (last_ret == 2)
                break;
            auto st = vc::decode_transfer(r.front().body);
            // A reply that does not decode, or has an unknown code, is skipped. It counts as a
            // sign of life but not as a change of state.
            auto state = st ? vc::transfer_state_of(st->code) : std::nullopt;
            if (!state)
                continue;
            // Compared before p.update() receives the new state. The list thus records changes,
            // not one item per query.
            if (!p.state || *p.state != *state)
                states.push_back(vc::transfer_state_text(*state, upload));
            // The last message is kept for the failure text after the loop.
            message = st->message;
            const std::string text = p.update(*state, message, elapsed());
            if (!g_opt.json && !text.empty())
                std::cout << text << std::flush;
        }
        if (!g_opt.json)
            std::cout << p.finish() << std::flush;
        // Set before the outcome is known, so that failed and unfinished transfers also report
        // their states and duration; fail() keeps a result that is present.
        entry["result"] = json{{"states", states}, {"seconds", elapsed().count() / 1000.0}};
        if (p.state == vc::transfer_state::done) {
            say(d.label() + ": " + vc::op_name(opcode) + " done" +
                (opcode == vc::op::kCfgBackup ? "" : "; the device restarts"));
            return succeed(entry, entry["result"], out);
        }
        if (p.state == vc::transfer_state::failed)
            return fail(d, opcode,
                        "transfer failed" + (message.empty() ? std::string() : ": " + message) + " (code " +
                            std::to_string(last_ret) + ")",
                        entry, out, last_ret);
        // Handled apart from fail(), which would record kFailed: refused credentials have their
        // own exit status.
        if (last_ret == 2) {
            // The credentials stopped passing while the transfer ran.
            const std::string why = "authentication failed for user " + c.user + " (code 2)";
            complain(d.label() + ": " + vc::op_name(opcode) + ": " + why);
            entry["ok"] = false;
            entry["error"] = json{{"code", 2}, {"text", why}};
            return out.add(kCredentials, entry);
        }
        // The outcome of the transfer is unknown here, so this is recorded as a missing reply and
        // not as a failure reported by the device.
        if (misses >= 3) {
            complain(d.label() + ": " + vc::op_name(opcode) + ": the device stopped answering status queries");
            entry["ok"] = false;
            entry["error"] = json{{"code", nullptr}, {"text", "no reply to status queries"}};
            return out.add(kNoReply, entry);
        }
        // What is left is the time limit: the device still answers, but the transfer has neither
        // finished nor failed.
        fail(d, opcode, "the transfer did not end within " + std::to_string(static_cast<int>(limit)) + " s", entry,
             out);
    });
}

// Hides the value of --insecure-password from the process list.
void hide_argument(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        // Both spellings are handled, "--insecure-password=VALUE" and the value as the next
        // argument. The text is overwritten in place with its own length, so nothing beyond it is
        // touched.
        char *a = argv[i];
        if (std::strncmp(a, "--insecure-password=", 20) == 0)
            std::memset(a + 20, 'x', std::strlen(a + 20));
        else if (std::strcmp(a, "--insecure-password") == 0 && i + 1 < argc)
            std::memset(argv[i + 1], 'x', std::strlen(argv[i + 1]));
    }
}

} // namespace

// Declares the commands, parses the command line, then runs the one action chosen. Variables bound
// to options live in this function, since the parser and the actions refer to them by reference.
int main(int argc, char **argv)
{
    CLI::App app{"vellctl: find and manage the devices of a LAN that speak the management protocol.\n"
                 "Every command but discover and listen addresses one device (--device MAC|IP) or all (--all).",
                 "vellctl"};
    // Exactly one command is required. Fallthrough lets a global option follow the command, as in
    // "vellctl info --json"; subcommands inherit it when they are created, so it has to be set
    // before they are added.
    app.require_subcommand(1);
    app.fallthrough();
    app.footer("Exit status: 0 success; 1 the device refused or failed the operation; 2 bad usage; 3 no reply; "
               "4 credentials refused.\n"
               "Credentials: --user or VELLCTL_USER; the password from --password-file, VELLCTL_PASSWORD, or a prompt "
               "that does not echo.\n"
               "'vellctl help COMMAND' describes a command; man vellctl describes them all.");
    app.add_option("-i,--iface", g_opt.iface, "Use only this interface (default: every IPv4 broadcast interface)");
    // The option object is kept so that listen can ask whether -t was given, which the value alone
    // does not show.
    auto *timeout_opt =
        app.add_option("-t,--timeout", g_opt.timeout,
                       "Seconds the command waits for replies, all of them together; with --all once more per "
                       "device (listen: how long to listen; without it, until interrupted)")
            ->capture_default_str();
    app.add_flag("--json", g_opt.json, "Print JSON instead of text");
    app.add_flag("--hex", g_opt.hex, "Dump every datagram in hex on standard error (credentials and communities hidden)");
    app.add_option("-d,--device", g_opt.device, "The device: its MAC address or IPv4 address");
    app.add_flag("-a,--all", g_opt.all, "Every device that answers");
    app.add_option("--max-devices", g_opt.max_devices, "With --all: act on at most this many devices, else on none")
        ->capture_default_str();
    app.add_option("-u,--user", g_opt.user, "User name for operations that change the device");
    app.add_option("--password-file", g_opt.password_file, "Read the password from the first line of this file");
    app.add_option("--insecure-password", g_opt.insecure_password,
                   "The password itself; it may be seen by others on this host (hidden from the process list as soon "
                   "as vellctl runs)");

    // Callbacks run while the parser works, so they just store what to do. The action itself
    // starts after the parse, when the password argument is hidden and the global options are
    // checked.
    std::function<int()> action;
    // fn is copied into the callback because the argument is gone by the time it is called; action
    // is taken by reference, as it is the one shared slot.
    auto on = [&](CLI::App *sub, std::function<int()> fn) { sub->callback([&action, fn] { action = fn; }); };

    auto *discover = app.add_subcommand("discover", "Broadcast a discovery request and list the devices that answer");
    on(discover, cmd_discover);
    int count = 0;
    auto *listen = app.add_subcommand("listen", "Print the reports devices broadcast, as they arrive");
    listen->add_option("-n,--count", count, "Stop after this many reports");
    on(listen, [&] {
        // Not given means listening without an end, so the default of 2 s is replaced before
        // cmd_listen creates its session.
        if (timeout_opt->count() == 0)
            g_opt.timeout = 0;
        return cmd_listen(count);
    });
    on(app.add_subcommand("info", "Show a device's identity and settings"), cmd_info);

    auto *set = app.add_subcommand("set", "Change the system name, web port, IPv4 address, DNS or DHCP");
    set->require_subcommand(1);
    // The subcommands below write into these variables and their actions read them later; those
    // that belong to commands not chosen remain at their defaults.
    std::string name, ip, mask, gateway, dhcp_state;
    int port = 0;
    std::vector<std::string> dns;
    bool dns_auto = false;
    auto *set_name = set->add_subcommand("name", "Set the system name");
    set_name->add_option("NAME", name, "1 to 64 characters")->required();
    on(set_name, [&] { return cmd_set_name(name); });
    auto *set_port = set->add_subcommand("port", "Set the web service port");
    set_port->add_option("PORT", port)->required();
    on(set_port, [&] { return cmd_set_port(port); });
    auto *set_ip = set->add_subcommand("ip", "Set a fixed IPv4 address (turns DHCP off)");
    set_ip->add_option("ADDRESS", ip)->required();
    set_ip->add_option("--mask", mask, "Subnet mask (default: the current one)");
    set_ip->add_option("--gateway", gateway, "Default gateway (default: the current one)");
    on(set_ip, [&] { return cmd_set_ip(ip, mask, gateway); });
    auto *set_dns = set->add_subcommand("dns", "Set the DNS servers");
    set_dns->add_option("SERVER", dns, "Primary and secondary server");
    set_dns->add_flag("--auto", dns_auto, "Take the DNS servers automatically");
    on(set_dns, [&] { return cmd_set_dns(dns, dns_auto); });
    auto *set_dhcp = set->add_subcommand("dhcp", "Turn DHCP on or off");
    set_dhcp->add_option("STATE", dhcp_state, "on or off")->required();
    on(set_dhcp, [&] { return cmd_set_dhcp(dhcp_state); });

    on(app.add_subcommand("verify", "Check the credentials and show the account's level"), cmd_verify);
    std::string new_user, new_password_file;
    auto *passwd = app.add_subcommand("passwd", "Change the account's user name and password");
    passwd->add_option("--new-user", new_user, "The new user name (default: the current one)");
    passwd->add_option("--new-password-file", new_password_file,
                       "Read the new password from this file (else VELLCTL_NEW_PASSWORD, else a prompt)");
    on(passwd, [&] { return cmd_passwd(new_user, new_password_file); });

    auto *time_cmd = app.add_subcommand("time", "Read or set the clock, time zone, NTP and daylight saving");
    time_cmd->require_subcommand(1);
    // For time get alone; time set has its own flag in tc, although both options carry the same
    // name.
    bool legacy = false;
    time_change tc;
    auto *time_get = time_cmd->add_subcommand("get", "Show the clock settings");
    time_get->add_flag("--legacy", legacy, "Use the older system date-and-time operation");
    on(time_get, [&] { return cmd_time_get(legacy); });
    auto *time_set = time_cmd->add_subcommand("set", "Change the clock settings");
    time_set->add_flag("--legacy", tc.legacy, "Use the older system date-and-time operation");
    time_set->add_option("--date", tc.date, "Local time of the device: \"YYYY-MM-DD HH:MM:SS\" (turns NTP off)");
    time_set->add_flag("--now", tc.now, "This host's time, in the device's zone (turns NTP off)");
    time_set->add_option("--ntp", tc.ntp, "Take the time from this NTP server (host name or IPv4)");
    time_set->add_flag("--no-ntp", tc.no_ntp, "Stop using NTP");
    time_set->add_option("--zone", tc.zone, "Time zone: +HH:MM, -HH:MM, UTC or id:N (N of the device's table)");
    time_set->add_option("--dst", tc.dst, "Daylight saving: on or off");
    time_set->add_option("--dst-start", tc.dst_start, "Daylight saving start: \"YYYY-MM-DD HH:MM\"");
    time_set->add_option("--dst-end", tc.dst_end, "Daylight saving end: \"YYYY-MM-DD HH:MM\"");
    time_set->add_option("--dst-offset", tc.dst_offset, "Daylight saving offset in minutes");
    on(time_set, [&] { return cmd_time_set(tc); });

    auto *snmp = app.add_subcommand("snmp", "Read or set the SNMP agent, communities and views");
    snmp->require_subcommand(1);
    on(snmp->add_subcommand("get", "Show the SNMP settings"), cmd_snmp_get);
    snmp_change sc;
    auto *snmp_set = snmp->add_subcommand("set", "Change the SNMP settings; names not given stay");
    snmp_set->add_flag("--enable", sc.enable, "Turn the agent on");
    snmp_set->add_flag("--disable", sc.disable, "Turn the agent off");
    snmp_set->add_option("--ro-community", sc.ro_community, "Read-only community");
    snmp_set->add_option("--rw-community", sc.rw_community, "Read-write community");
    snmp_set->add_option("--ro-view", sc.ro_view, "Add a read-only view");
    snmp_set->add_option("--rw-view", sc.rw_view, "Add a read-write view");
    on(snmp_set, [&] { return cmd_snmp_set(sc); });

    auto *vlan = app.add_subcommand("vlan", "Read or set VLANs (switches)");
    vlan->require_subcommand(1);
    // Shared by the help of vlan and of vlan set, so that both describe port numbers in the same
    // words.
    const std::string vlan_ports =
        "Ports are numbered from 1: port n is the switch's logical port n - 1. VLAN membership (--tagged, "
        "--untagged) covers every logical port of the switch, which is two more than 'vellctl ports' counts: on a "
        "switch that reports 8 ports, VLAN ports run from 1 to 10. The switch refuses a list with a port beyond "
        "its logical ports.";
    vlan->footer(vlan_ports);
    // Bound to both get and set. That works because one run has one command, so only one of the
    // two writes it.
    int vlan_id = 0;
    std::string vlan_name, tagged, untagged;
    on(vlan->add_subcommand("list", "List the configured VLAN IDs"), cmd_vlan_list);
    auto *vlan_get = vlan->add_subcommand("get", "Show one VLAN");
    vlan_get->add_option("ID", vlan_id)->required();
    on(vlan_get, [&] { return cmd_vlan_get(vlan_id); });
    auto *vlan_set = vlan->add_subcommand("set", "Create or change one VLAN; lists not given stay");
    vlan_set->add_option("ID", vlan_id)->required();
    vlan_set->add_option("--name", vlan_name, "VLAN name (default: unchanged)");
    vlan_set->add_option("--tagged", tagged, "Tagged member ports, like 1-4,8, or none");
    vlan_set->add_option("--untagged", untagged, "Untagged member ports, like 5-7, or none");
    vlan_set->footer(vlan_ports);
    on(vlan_set, [&] { return cmd_vlan_set(vlan_id, vlan_name, tagged, untagged); });

    auto *ports = app.add_subcommand("ports", "Show the port count of each unit (switches)");
    ports->footer("The count is two less than the switch's logical ports, which VLAN membership covers in full "
                  "(see 'vellctl help vlan').");
    on(ports, cmd_ports);

    auto *asv = app.add_subcommand("asv", "Read or set the surveillance VLAN (switches)");
    asv->require_subcommand(1);
    on(asv->add_subcommand("get", "Show the surveillance VLAN"), cmd_asv_get);
    asv_change ac;
    auto *asv_set = asv->add_subcommand("set", "Change the surveillance VLAN; settings not given stay");
    asv_set->add_option("--vlan", ac.vlan, "VLAN ID (a configured VLAN)");
    asv_set->add_option("--priority", ac.priority, "Priority 0 to 7");
    asv_set->add_flag("--enable", ac.enable, "Turn it on");
    asv_set->add_flag("--disable", ac.disable, "Turn it off");
    asv_set->add_option("--ports", ac.ports, "Member ports, like 1-4,8, or none");
    on(asv_set, [&] { return cmd_asv_set(ac); });

    auto *asv_mac = app.add_subcommand("asv-mac", "The surveillance VLAN's user-defined MAC table (switches)");
    asv_mac->require_subcommand(1);
    std::string mac_arg, mac_name;
    int sub_type = 0;
    on(asv_mac->add_subcommand("list", "List the table"), cmd_asv_mac_list);
    auto *mac_add = asv_mac->add_subcommand("add", "Add an entry; its first three bytes are the OUI recognised");
    mac_add->add_option("MAC", mac_arg)->required();
    mac_add->add_option("--name", mac_name, "Entry name, up to 20 characters");
    mac_add->add_option("--sub-type", sub_type, "Sub-type kept with the entry");
    on(mac_add, [&] { return cmd_asv_mac(vc::kAsvMacAdd, mac_arg, mac_name, sub_type); });
    auto *mac_del = asv_mac->add_subcommand("del", "Delete the entry of a MAC address");
    mac_del->add_option("MAC", mac_arg)->required();
    on(mac_del, [&] { return cmd_asv_mac(vc::kAsvMacDel, mac_arg, "", 0); });

    auto *neighbors = app.add_subcommand("neighbors", "List the neighbours a switch heard on the interface that asks");
    neighbors->footer(
        "Only switches keep neighbours, from the reports other devices broadcast, in one table per interface "
        "(interfaces with index 1 to 12). A table holds at most five devices: a sixth heard on that interface is "
        "not kept until one of the five ages out, while a report from one of the five still refreshes it. A "
        "device heard on another interface moves to that interface's table. A device that stops reporting is "
        "dropped at most three of the switch's report intervals after its last report (the switch ages its "
        "tables as it sends its own reports). The list runs from the least to the most recently heard.");
    on(neighbors, cmd_neighbors);

    // One pair of variables serves the three restart commands, as just one of them can be given.
    // They must be declared outside the loop, since the actions hold references to them.
    double delay = 0;
    bool restart_wait = false;
    for (auto [cmd, opcode, what] :
         {std::tuple{"reboot", vc::op::kReboot, "Save the configuration and restart"},
          std::tuple{"reset", vc::op::kReset, "Restore the defaults but keep the IP settings, and restart"},
          std::tuple{"factory-reset", vc::op::kFactoryReset, "Restore the factory defaults entirely, and restart"}}) {
        auto *sub = app.add_subcommand(cmd, what);
        sub->add_option("--delay", delay, "Act after this many seconds (default: now)");
        sub->add_flag("--wait", restart_wait,
                      "Wait until the device answers again and say how long it took, at most the wait timer the "
                      "device names (90 s where it names none, 600 s at most)");
        // The opcode is copied into a plain variable because a structured binding cannot be
        // captured by a lambda in C++17, and by value because the variable ends with this pass of
        // the loop.
        const uint16_t code = opcode;
        on(sub, [&delay, &restart_wait, code] { return cmd_restart(code, delay, restart_wait); });
    }

    std::string server, file;
    // In seconds. These starting values are also what the help shows as defaults, through
    // capture_default_str().
    double limit = 300, interval = 1;
    for (auto [cmd, opcode, what] :
         {std::tuple{"upgrade", vc::op::kUpgradeFw, "Download a firmware image from a TFTP server, install it, restart"},
          std::tuple{"backup", vc::op::kCfgBackup, "Upload the configuration to a TFTP server"},
          std::tuple{"restore", vc::op::kCfgRestore,
                     "Download a configuration saved by backup from a TFTP server, install it, restart"}}) {
        auto *sub = app.add_subcommand(cmd, what);
        sub->add_option("--server", server, "TFTP server, IPv4")->required();
        sub->add_option("--file", file, "File name on the server")->required();
        sub->add_option("--transfer-timeout", limit, "Give up after this many seconds")->capture_default_str();
        sub->add_option("--interval", interval, "Seconds between status queries")->capture_default_str();
        // Copied and captured by value for the same reason as in the restart commands; the other
        // captures refer to variables that outlive the loop.
        const uint16_t code = opcode;
        on(sub, [&server, &file, &limit, &interval, code] { return cmd_transfer(code, server, file, limit, interval); });
    }

    on(app.add_subcommand("alert", "Show the device's alert text"), cmd_alert);
    on(app.add_subcommand("version", "Show the protocol version and the operations the device serves"), cmd_version);

    std::vector<std::string> help_topic;
    auto *help = app.add_subcommand("help", "Describe vellctl or one of its commands");
    help->add_option("COMMAND", help_topic, "A command, and a sub-command of it");
    help->callback([&] {
        // Deferred like the other actions, so help runs after the parse and its words are complete
        // in help_topic.
        action = [&]() -> int {
            CLI::App *at = &app;
            // Each word goes one level down: "help time set" moves from the application to time
            // and then to set. An unknown word ends the walk with kUsage.
            for (const auto &t : help_topic) {
                try {
                    at = at->get_subcommand(t);
                } catch (const CLI::OptionNotFound &) {
                    std::cerr << "vellctl: no command " << t << "\n";
                    return kUsage;
                }
            }
            // Without a topic at is still the application itself, so the general help is printed.
            std::cout << (at == &app ? app.help() : at->help());
            return kOk;
        };
    });

    try {
        app.parse(argc, argv);
        // Done after the parse, because the overwritten text is the very argument the parser
        // reads; by now its value is held in g_opt.
        hide_argument(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // CallForHelp derives from ParseError, so it has to be caught first. app.exit() prints the
        // help and returns 0 for it, which makes asking for help a success.
        return app.exit(e) == 0 ? kOk : kUsage;
    } catch (const CLI::ParseError &e) {
        // app.exit() prints the message; its own return value is dropped, so that all parse errors
        // share the one documented status.
        app.exit(e);
        return kUsage;
    }
    // A negative time makes no sense as a wait and would put the deadlines in the past, so it
    // counts as 0.
    if (g_opt.timeout < 0)
        g_opt.timeout = 0;
    // With 0 or less, --all would refuse whatever number of devices answered, so this is reported
    // as a mistake in the options.
    if (g_opt.max_devices < 1) {
        complain("--max-devices is at least 1");
        return kUsage;
    }
    try {
        // The exit status of the process is what the action returns. The handlers below go from
        // the specific to the general: the first two mean bad input, and the last takes in the
        // rest, such as a discovery request that could not be sent.
        return action ? action() : kUsage;
    } catch (const usage_error &e) {
        complain(e.what());
        return kUsage;
    } catch (const std::invalid_argument &e) {
        complain(e.what());
        return kUsage;
    } catch (const std::exception &e) {
        complain(e.what());
        return kFailed;
    }
}
