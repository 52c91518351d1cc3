// Finding devices and what they say of themselves: discover, listen, info,
// and the alert and version queries.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "session.h"

namespace vc = vell_client;
using vc::bytes;

namespace vellctl {

namespace {

// The JSON form of a discovery reply, shared by discover and info. Numeric flags become booleans
// and both DNS servers go into one array. "ipv4" is what the device says of itself, while
// "reply_from" is the address kept with the device, so the two can differ.
json discovery_json(const device &d)
{
    const auto &i = d.info;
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

// ---- discover ------------------------------------------------------------------------

int cmd_discover(writer &w)
{
    session s;
    if (!g_opt.device.empty() || g_opt.all)
        throw usage_error("discover asks every device; --device and --all do not apply");
    auto devs = s.find(true);
    // Starts as an empty array, so that with no answer the JSON output is still a list.
    view v{json::array(), ""};
    for (const auto &d : devs)
        v.data.push_back(discovery_json(d));
    // The table is built only when there is a device to show, so a header never stands alone.
    if (!devs.empty()) {
        std::vector<std::vector<std::string>> rows = {{"MAC", "IPV4", "SYSTEM NAME", "MODEL", "FIRMWARE", "SERIAL"}};
        for (const auto &d : devs)
            rows.push_back({vc::mac_text(d.info.mac.data()), vc::ipv4_text(d.info.ipv4.data()), d.info.system_name,
                            d.info.model, d.info.firmware, d.info.serial});
        v.text = columns(rows);
    }
    // The listing is written before the complaint, so a run without answers still produces its
    // output and then ends with kNoReply.
    w.listing(v);
    if (devs.empty()) {
        complain("no device answered within " + std::to_string(g_opt.timeout).substr(0, 4) + " s");
        return kNoReply;
    }
    return kOk;
}

// ---- listen --------------------------------------------------------------------------

struct listen_options {
    // 0 or less means no limit.
    int count = 0;
};

// Prints each report as its own record when it arrives, until enough were heard or the time is up.
// Both endings return kOk, even when nothing was heard.
int cmd_listen(writer &w, const listen_options &o)
{
    session s(vc::kPortRequest);
    // A timeout of 0 or less means no end, held as the largest time point so that the comparisons
    // below need no special case.
    const auto end = g_opt.timeout > 0 ? std::chrono::steady_clock::now() + seconds(g_opt.timeout)
                                       : std::chrono::steady_clock::time_point::max();
    int heard = 0;
    while (o.count <= 0 || heard < o.count) {
        // One wait lasts an hour at most, even without an end. An empty result therefore does not
        // mean that listening is over: only the clock decides that, and otherwise the loop waits
        // again.
        auto r = s.lan.receive(std::min(end, std::chrono::steady_clock::now() + std::chrono::hours(1)));
        if (!r) {
            if (std::chrono::steady_clock::now() >= end)
                break;
            continue;
        }
        if (r->msg.hdr.ident != vc::kIdentReport && r->msg.hdr.ident != vc::kIdentReport6)
            continue;
        auto rep = vc::decode_report(r->msg.body);
        if (!rep)
            continue;
        // Counted only after the type check and the decoding, so with --count 2 a foreign message
        // between two reports does not use up a place.
        heard++;
        w.record(view{json{{"mac", vc::mac_text(rep->mac.data())},
                           {"ipv4", vc::ipv4_text(rep->ipv4.data())},
                           {"system_name", rep->system_name},
                           {"product", rep->product},
                           {"category", rep->category},
                           {"firmware", rep->firmware},
                           {"hardware", rep->hardware},
                           {"serial", rep->serial},
                           {"mask", vc::ipv4_text(rep->mask.data())},
                           {"interface", rep->interface},
                           {"from", r->from}},
                      "report from " + vc::mac_text(rep->mac.data()) + " " + vc::ipv4_text(rep->ipv4.data()) + " \"" +
                          rep->system_name + "\" " + rep->product + " " + rep->firmware});
    }
    return kOk;
}

// ---- info ----------------------------------------------------------------------------

int cmd_info(writer &w)
{
    // Asks nothing beyond what targets() does: everything printed comes from the info each device
    // already carries. The same data goes out twice, as rows of text and as JSON.
    session s;
    for (const auto &d : targets(s, w)) {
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
        // The rows are joined with nothing between them, so each brings its own line ending; the
        // last one is dropped here.
        t.pop_back();
        json entry = device_json(d);
        // Keeps the return code of the device's reply beside its identity, outside the result.
        entry["ret"] = d.ret;
        succeed(entry, view{discovery_json(d), t}, w);
    }
    return w.finish();
}

// ---- alert, version ------------------------------------------------------------------

int cmd_alert(writer &w)
{
    return each_device(w, false, [&](session &s, const device &d, const credentials &, writer &out) {
        read_op(s, d, vc::op::kAlert, {}, out, [](const bytes &b) -> std::optional<view> {
            // A body under 128 bytes is no alert reply; the empty optional tells read_op that
            // there is nothing to show.
            if (b.size() < 128)
                return std::nullopt;
            const std::string a = vc::decode_alert(b);
            // An empty alert stays an empty string in the JSON; only the text says "none".
            return view{json{{"alert", a}}, line("alert", a.empty() ? "none" : a)};
        });
    });
}

// Makes two requests per device. The protocol version decides whether the device has a result at
// all; the list of operations is then added to that result, and its failure leaves the version
// standing.
int cmd_version(writer &w)
{
    return each_device(w, false, [&](session &s, const device &d, const credentials &, writer &out) {
        const bool read = read_op(s, d, vc::op::kProtocolInfo, {}, out, [](const bytes &b) -> std::optional<view> {
            if (b.size() < 16)
                return std::nullopt;
            const std::string v = vc::decode_protocol_info(b);
            return view{json{{"protocol_version", v}}, line("protocol version", v)};
        });
        auto ops = s.ask(d, vc::op::kSupportedOps, {});
        // Without a version there is no successful entry to add the operations to.
        if (!read)
            return;
        if (ops.empty() || ops.front().hdr.ret != 0) {
            const std::string why =
                ops.empty() ? "no reply" : vc::explain_ret(vc::op::kSupportedOps, ops.front().hdr.ret);
            // entries.back() is the entry read_op has just added, so no other entry may be added
            // in between. Null says the operations are not known, unlike the empty array of a
            // device that lists none.
            out.entries.back()["result"]["operations"] = nullptr;
            out.say(line("operations", "not known: " + why));
            return;
        }
        // One operation a line, by name, its opcode after it.
        json names = json::array();
        std::string t;
        for (uint16_t o : vc::decode_supported_ops(ops.front().body)) {
            // Large enough for any 16-bit opcode: "0x" and four digits take 6 characters, and the
            // terminator makes 7.
            char hex[8];
            std::snprintf(hex, sizeof(hex), "0x%04X", o);
            names.push_back(json{{"opcode", o}, {"name", vc::op_name(o)}});
            // Only the first row carries the title; the rest leave it blank, so the names stand
            // under one another.
            t += t.empty() ? row("operations", vc::op_name(o) + " (" + hex + ")")
                           : row("", vc::op_name(o) + " (" + hex + ")");
        }
        out.entries.back()["result"]["operations"] = names;
        if (t.empty())
            t = row("operations", "none");
        t.pop_back();
        out.say(t);
    });
}

} // namespace

// Registers discover, listen and info. Nothing runs here: each handler is handed to on() together
// with chosen.
void add_discover_commands(CLI::App &app, action &chosen)
{
    on(app.add_subcommand("discover", "Broadcast a discovery request and list the devices that answer"), chosen,
       cmd_discover);

    // get_option throws when the option does not exist, so --timeout must be on the app before
    // this function is called.
    auto *timeout = app.get_option("--timeout");
    // Parsing writes into this object after the function has returned. The handler's copy of the
    // pointer keeps it alive until then.
    auto lo = std::make_shared<listen_options>();
    auto *listen_cmd = app.add_subcommand("listen", "Print the reports devices broadcast, as they arrive");
    listen_cmd->add_option("-n,--count", lo->count, "Stop after this many reports");
    on(listen_cmd, chosen, [timeout, lo](writer &w) {
        // Without --timeout, listen goes on until interrupted.
        if (timeout->count() == 0)
            g_opt.timeout = 0;
        return cmd_listen(w, *lo);
    });

    on(app.add_subcommand("info", "Show a device's identity and settings"), chosen, cmd_info);
}

// Registers the two queries that take no options of their own, so their handlers are passed on
// directly.
void add_query_commands(CLI::App &app, action &chosen)
{
    on(app.add_subcommand("alert", "Show the device's alert text"), chosen, cmd_alert);
    on(app.add_subcommand("version", "Show the protocol version and the operations the device serves"), chosen,
       cmd_version);
}

} // namespace vellctl
