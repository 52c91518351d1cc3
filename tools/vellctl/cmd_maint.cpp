// Maintenance: reboot, reset and factory reset, and the TFTP transfers
// (upgrade, backup, restore) with their progress.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <thread>
#include <tuple>

#include "commands.h"
#include "session.h"

namespace vc = vell_client;

namespace vellctl {

namespace {

// ---- reboot, reset, factory reset -------------------------------------------------

// How long --wait waits for a device that names no wait timer (reset and
// factory reset answer 0).
constexpr std::chrono::seconds kRestartWaitDefault{90};
// The longest wait a device's wait timer buys.
constexpr std::chrono::seconds kRestartWaitMax{600};

// A device that accepted a restart, waited for until it answers again.
struct restarting {
    // Points into the device list of cmd_restart, which must stay in place until the wait is over.
    const device *dev = nullptr;
    size_t entry = 0; // its entry in the writer's
    // When the device accepted the restart, and when waiting for it ends.
    std::chrono::steady_clock::time_point since, until;
    uint16_t restart_seq = 0; // of the restart request
    // Replaced in every round, so a reply to an earlier probe no longer matches.
    uint16_t probe_seq = 0;
};

// Asks every restarting device with a discovery request, round after round,
// until each answers again or its time is up. A late failure reply to the
// restart request itself means the device did not restart.
void wait_for_restarts(session &s, uint16_t opcode, std::vector<restarting> pending, writer &out)
{
    // The entry was a success until now: a failure only raises the status.
    auto give_up = [&](const restarting &p, int exit_code, const std::string &why, json code) {
        // Found by index because the entries may move in memory as the list grows.
        json &e = out.entries[p.entry];
        complain(p.dev->label() + ": " + vc::op_name(opcode) + ": " + why);
        e["ok"] = false;
        e["error"] = json{{"code", std::move(code)}, {"text", why}};
        e["result"] = nullptr;
        out.merge(exit_code);
    };
    // Each round first drops the devices whose time is up and probes the others, then listens
    // until the round ends. A device leaves the list by answering, by reporting a failure or by
    // running out of time.
    while (!pending.empty()) {
        const auto now = std::chrono::steady_clock::now();
        // A round lasts 250 ms, or less when a device's time ends sooner: with 100 ms left for one
        // of them, the round is cut to 100 ms.
        auto round_end = now + std::chrono::milliseconds(250);
        for (auto it = pending.begin(); it != pending.end();) {
            if (now >= it->until) {
                const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(it->until - it->since);
                // Called before the erase, since it still reads the element.
                give_up(*it, kNoReply, "no answer within " + vc::duration_text(limit) + " of the restart", nullptr);
                it = pending.erase(it);
                continue;
            }
            vc::header h;
            h.seq = it->probe_seq = s.lan.next_seq();
            h.opcode = vc::op::kDiscovery;
            h.mac = it->dev->mac;
            h.ret = vc::kTargetOne;
            // Dereferenced without a check, so the device's ip must be valid IPv4 text.
            std::copy_n(vc::parse_ipv4(it->dev->ip)->begin(), 4, h.ip.begin());
            const auto datagram = vc::encode(h, {});
            // By its MAC on the interface it answered on, and at its address
            // when it was named by one.
            if (s.kind == session::by_ip)
                s.lan.send_to(it->dev->ip, datagram);
            // A device named by address with no known interface gets only the direct datagram;
            // with a known one it gets both. Devices not named by address get only the broadcast.
            if (s.kind != session::by_ip || it->dev->ifindex > 0)
                s.lan.broadcast(datagram, it->dev->ifindex);
            round_end = std::min(round_end, it->until);
            ++it;
        }
        while (!pending.empty()) {
            auto r = s.lan.receive(round_end);
            // Nothing more came in this round, so the next one sends fresh probes.
            if (!r)
                break;
            auto &m = r->msg;
            // The MAC only selects the candidate; reply_mismatch then checks the message against
            // the expected header and the device's address.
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
            if (vc::reply_mismatch(late, it->dev->ip, m).empty()) {
                // A late reply with code 0 only repeats that the restart was accepted, so the
                // device stays in the list and the wait goes on.
                if (m.hdr.ret != 0) {
                    const auto st = vc::decode_exe_status(m.body);
                    // With a body that cannot be decoded the error number is taken as 0.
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
            // Measured from the moment the restart was accepted, not from the first probe.
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                    it->since);
            // Added to the result that the accepted restart already stored: a device back after
            // 41.5 s gets 41500.
            out.entries[it->entry]["result"]["back_after_ms"] = took.count();
            out.say(it->dev->label() + ": " + vc::op_name(opcode) + ": back after " + vc::duration_text(took));
            pending.erase(it);
        }
    }
}

struct restart_options {
    // Seconds, of which only the whole part is sent.
    double delay = 0;
    bool wait = false;
};

// Reboot, reset or factory reset, by the opcode.
int cmd_restart(writer &w, uint16_t opcode, const restart_options &o)
{
    // The upper bound is the largest signed 32-bit number, so the conversion below cannot
    // overflow.
    if (o.delay < 0 || o.delay > 2147483647.0)
        throw usage_error("a delay is 0 to 2147483647 seconds");
    // Compares with 1 and not with 0 because fractions are cut off: a delay of 0.5 is sent as 0, a
    // restart now, and may be waited for.
    if (o.wait && o.delay >= 1)
        throw usage_error("--wait goes with a restart now, not with --delay");
    const uint32_t secs = static_cast<uint32_t>(o.delay);
    credentials c = get_credentials();
    session s;
    std::vector<restarting> pending;
    // Kept in a variable of its own because the pending restarts hold pointers to its elements
    // until wait_for_restarts returns.
    const auto devs = targets(s, w);
    for (const auto &d : devs) {
        // The callback runs for a restart the device accepted, and what it returns becomes the
        // JSON result.
        status_op(
            s, d, opcode, vc::body_restart(c.field, secs), c, w,
            [&](const vc::exe_status &st) {
                json j{{"delay", secs}};
                if (opcode == vc::op::kReboot)
                    j["wait_ms"] = st.wait_timer;
                w.say(d.label() + ": " + vc::restart_text(opcode, secs, st.wait_timer));
                if (o.wait) {
                    restarting p;
                    p.dev = &d;
                    p.entry = w.entries.size(); // the entry status_op adds next
                    // Taken now, before the next device's request or a probe uses a new number; it
                    // lets a late failure reply be matched to this request.
                    p.restart_seq = s.last_seq;
                    p.since = std::chrono::steady_clock::now();
                    const std::chrono::milliseconds named(st.wait_timer), most(kRestartWaitMax);
                    // The device's timer is in milliseconds: 0 gives the default of 90 s, 45000
                    // gives 45 s, and 900000 is cut to 600 s.
                    p.until = p.since + (st.wait_timer <= 0 ? std::chrono::milliseconds(kRestartWaitDefault)
                                                            : std::min(named, most));
                    pending.push_back(p);
                }
                return j;
            },
            false);
    }
    // Filled only with --wait. All devices are waited for together, so the total time follows the
    // slowest one and not the sum.
    if (!pending.empty())
        wait_for_restarts(s, opcode, pending, w);
    return w.finish();
}

// ---- transfers -------------------------------------------------------------------

struct transfer_options {
    std::string server, file;
    // Seconds: how long the whole transfer may take, and the pause before each status query.
    double limit = 300, interval = 1;
};

// Firmware upgrade, configuration backup or restore, by the opcode.
int cmd_transfer(writer &w, uint16_t opcode, const transfer_options &o)
{
    // The arguments are checked before any device is contacted, so bad usage never starts a
    // transfer.
    const auto addr = need_ipv4(o.server, "the server");
    if (o.file.empty() || o.file.size() > 127)
        throw usage_error("a file name has 1 to 127 characters");
    if (g_opt.all)
        throw usage_error("a transfer goes to one device: name it with --device");
    // Seen from the device: a backup sends its configuration to the server, while upgrade and
    // restore fetch a file. It only selects the wording of states and progress.
    const bool upload = opcode == vc::op::kCfgBackup;
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        auto replies = s.ask(d, opcode, vc::body_transfer_start(c.field, addr, o.file));
        json entry;
        // When this is false the device's turn ends here without a further report.
        if (!accepted(d, opcode, replies, c.user, out, entry))
            return;
        auto start = vc::decode_transfer(replies.front().body);
        if (!start)
            return fail(d, opcode, "the reply cannot be decoded", entry, out);
        // Either the header's return code or the code in the body can refuse. The header's is
        // preferred when both are set: return code 0 with body code 3 is reported as code 3.
        if (replies.front().hdr.ret != 0 || start->code != 0) {
            const int code = replies.front().hdr.ret ? replies.front().hdr.ret : start->code;
            return fail(d, opcode,
                        (start->message.empty() ? "the device refused the transfer" : start->message) + " (code " +
                            std::to_string(code) + ")",
                        entry, out, code);
        }
        vc::transfer_progress p;
        p.tty = out.interactive();
        p.upload = upload;
        json states = json::array();
        const auto t0 = std::chrono::steady_clock::now();
        const auto end = t0 + seconds(o.limit);
        // The session's deadline has to outlast the transfer, or the status queries would be cut
        // off. With a limit of 300 s and a timeout of 2 s it reaches 302 s after the start; the
        // max keeps a later deadline as it is.
        s.deadline = std::max(s.deadline, end + seconds(g_opt.timeout));
        auto elapsed = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        };
        vc::transfer_watch watch;
        // Ends when the watch has come to a conclusion or the time limit has passed. The watch
        // alone judges the replies; this loop only paces the queries and shows progress.
        while (!watch.over() && std::chrono::steady_clock::now() < end) {
            // Sleeping first leaves the device one interval before the first query. The time limit
            // is tested only between rounds, so a long interval can overrun it.
            std::this_thread::sleep_for(seconds(o.interval));
            bool changed = false;
            // No state to show from this round; the loop condition decides whether that also ends
            // the transfer.
            if (!watch.take(s.ask(d, opcode, vc::body_transfer_status(c.field)), changed))
                continue;
            // Only changes are recorded, so a state seen in ten queries in a row appears once.
            if (changed)
                states.push_back(vc::transfer_state_text(*watch.state, upload));
            const std::string text = p.update(*watch.state, watch.message, elapsed());
            if (!text.empty())
                out.progress(text);
        }
        // Closes the progress display before a result or an error is printed.
        out.progress(p.finish());
        // Filled in before the ending is examined, so the states and the duration go along into
        // whichever report follows.
        entry["result"] = json{{"states", states}, {"seconds", elapsed().count() / 1000.0}};
        const std::string &message = watch.message;
        const uint16_t last_ret = watch.last_ret;
        const auto ending = watch.end();
        if (ending == vc::transfer_watch::ending::done) {
            // Upgrade and restore end in a restart of the device, a backup does not.
            const std::string done = d.label() + ": " + vc::op_name(opcode) + " done" +
                                     (opcode == vc::op::kCfgBackup ? "" : "; the device restarts");
            const json result = entry["result"];
            return succeed(entry, view{result, done}, out);
        }
        if (ending == vc::transfer_watch::ending::failed)
            return fail(d, opcode,
                        "transfer failed" + (message.empty() ? std::string() : ": " + message) + " (code " +
                            std::to_string(last_ret) + ")",
                        entry, out, last_ret);
        // Reported here and not through fail, because this ending has an exit status of its own,
        // kCredentials.
        if (ending == vc::transfer_watch::ending::credentials) {
            // The credentials stopped passing while the transfer ran.
            const std::string why = "authentication failed for user " + c.user + " (code 2)";
            complain(d.label() + ": " + vc::op_name(opcode) + ": " + why);
            entry["ok"] = false;
            entry["error"] = json{{"code", 2}, {"text", why}};
            return out.add(kCredentials, entry);
        }
        // Silence has no code from the device, so the JSON code is null and the exit status is
        // kNoReply.
        if (ending == vc::transfer_watch::ending::silent) {
            complain(d.label() + ": " + vc::op_name(opcode) + ": the device stopped answering status queries");
            entry["ok"] = false;
            entry["error"] = json{{"code", nullptr}, {"text", "no reply to status queries"}};
            return out.add(kNoReply, entry);
        }
        // Reached when the limit passed with the watch still undecided. The limit is shown in
        // whole seconds, so 2.5 appears as 2.
        fail(d, opcode, "the transfer did not end within " + std::to_string(static_cast<int>(o.limit)) + " s", entry,
             out);
    });
}

} // namespace

// Registers six subcommands from two tables. The three restarts share cmd_restart and the three
// transfers share cmd_transfer; the opcode alone tells them apart.
void add_maint_commands(CLI::App &app, action &chosen)
{
    for (auto [cmd, opcode, what] :
         {std::tuple{"reboot", vc::op::kReboot, "Save the configuration and restart"},
          std::tuple{"reset", vc::op::kReset, "Restore the defaults but keep the IP settings, and restart"},
          std::tuple{"factory-reset", vc::op::kFactoryReset, "Restore the factory defaults entirely, and restart"}}) {
        // A new object for each subcommand, so their options do not mix. Parsing fills it after
        // this function has returned, and the handler's copy of the pointer keeps it alive.
        auto o = std::make_shared<restart_options>();
        auto *sub = app.add_subcommand(cmd, what);
        sub->add_option("--delay", o->delay, "Act after this many seconds (default: now)");
        sub->add_flag("--wait", o->wait,
                      "Wait until the device answers again and say how long it took, at most the wait timer the "
                      "device names (90 s where it names none, 600 s at most)");
        // A plain copy, since a lambda cannot capture a structured binding before C++20.
        const uint16_t code = opcode;
        on(sub, chosen, [o, code](writer &w) { return cmd_restart(w, code, *o); });
    }

    for (auto [cmd, opcode, what] :
         {std::tuple{"upgrade", vc::op::kUpgradeFw, "Download a firmware image from a TFTP server, install it, restart"},
          std::tuple{"backup", vc::op::kCfgBackup, "Upload the configuration to a TFTP server"},
          std::tuple{"restore", vc::op::kCfgRestore,
                     "Download a configuration saved by backup from a TFTP server, install it, restart"}}) {
        auto o = std::make_shared<transfer_options>();
        auto *sub = app.add_subcommand(cmd, what);
        // Both names are required at parsing; their content is checked later, in cmd_transfer.
        sub->add_option("--server", o->server, "TFTP server, IPv4")->required();
        sub->add_option("--file", o->file, "File name on the server")->required();
        // The defaults shown in the help are taken from transfer_options, so a change there shows
        // up here too.
        sub->add_option("--transfer-timeout", o->limit, "Give up after this many seconds")->capture_default_str();
        sub->add_option("--interval", o->interval, "Seconds between status queries")->capture_default_str();
        const uint16_t code = opcode;
        on(sub, chosen, [o, code](writer &w) { return cmd_transfer(w, code, *o); });
    }
}

} // namespace vellctl
