// SNMP agent, communities and views: snmp get, snmp set.
#include <CLI/CLI.hpp>

#include <memory>

#include "commands.h"
#include "session.h"

namespace vc = vell_client;

namespace vellctl {

namespace {

std::string names_text(const std::vector<std::string> &v)
{
    // The dash keeps the row from looking blank when a list has no names.
    if (v.empty())
        return "-";
    std::string s;
    for (const auto &n : v)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

// Reads the SNMP settings, across datagrams, and goes on with them.
void snmp_read(session &s, const device &d, writer &out, const std::function<void(const vc::snmp_settings &)> &then)
{
    const uint16_t opcode = vc::op::kSnmpGet;
    // Shared with the callback below and never reset, so one undecodable datagram ends the
    // collecting for good.
    bool bad = false;
    // The callback tells ask whether to wait for another datagram. It decodes each one just for
    // its "more" flag; the settings themselves are put together in a second pass, once the replies
    // have been accepted.
    auto replies = s.ask(d, opcode, {}, [&](const vc::message &m) {
        vc::snmp_settings ignored;
        bool more = false;
        if (!vc::decode_snmp_part(m.body, ignored, more))
            bad = true;
        return more && !bad;
    });
    json entry;
    // The user name is empty because this read sends no credentials.
    if (!accepted(d, opcode, replies, "", out, entry))
        return;
    // The last reply decides, since it is the one at which collecting ended.
    if (replies.back().hdr.ret != 0)
        return fail(d, opcode, vc::explain_ret(opcode, replies.back().hdr.ret), entry, out);
    // One object is passed through all the replies, so the names spread over several datagrams
    // gather in it. After the loop, more holds the flag of the last datagram.
    vc::snmp_settings st;
    bool more = false;
    for (const auto &m : replies)
        if (!vc::decode_snmp_part(m.body, st, more))
            return fail(d, opcode, "the reply cannot be decoded", entry, out);
    // more still set means the answer is incomplete, and the number of replies tells why. If the
    // limit were 4, four replies with the flag still set would give this error, and two replies
    // the one below.
    if (more && replies.size() >= vc::max_datagrams(opcode))
        return fail(d, opcode,
                    "the answer goes on past " + std::to_string(replies.size()) +
                        " datagrams, the most an SNMP answer can take",
                    entry, out);
    // Fewer replies than the limit, yet the last announced another that did not come. Partial
    // settings are not passed on, so neither snmp get nor snmp set works from half an answer.
    if (more)
        return fail(d, opcode, "the answer stopped before its last datagram", entry, out);
    then(st);
}

int cmd_snmp_get(writer &w)
{
    return each_device(w, false, [&](session &s, const device &d, const credentials &, writer &out) {
        snmp_read(s, d, out, [&](const vc::snmp_settings &st) {
            // Bit 0 alone says whether the agent is on: a state of 3 counts as on, 2 as off. The
            // whole value is kept beside it in global_state, so the other bits are not lost to a
            // script.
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
            // Drops the line end that the last row leaves.
            t.pop_back();
            succeed(device_json(d), view{j, t}, out);
        });
    });
}

// What snmp set changes; names not given stay.
struct snmp_set_options {
    // Two flags rather than one, so that "neither given" can be told from "turn it off".
    bool enable = false, disable = false;
    std::string ro_community, rw_community, ro_view, rw_view;
};

int cmd_snmp_set(writer &w, const snmp_set_options &sc)
{
    if (sc.enable && sc.disable)
        throw usage_error("give --enable or --disable, not both");
    // Checked together before any device is contacted; the message quotes the name that is too
    // long.
    for (auto *n : {&sc.ro_community, &sc.rw_community, &sc.ro_view, &sc.rw_view})
        if (n->size() > 32)
            throw usage_error("SNMP names have at most 32 characters: " + *n);
    if (!sc.enable && !sc.disable && sc.ro_community.empty() && sc.rw_community.empty() && sc.ro_view.empty() &&
        sc.rw_view.empty())
        throw usage_error("snmp set needs --enable, --disable or a name to set");
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        // Sends the change with a given agent state. The names go in as typed, and an empty one
        // stands for a name that was not given.
        auto apply = [&](uint8_t state) {
            status_op(s, d, vc::op::kSnmpCfg,
                      vc::body_snmp_cfg(c.field, state, sc.ro_community, sc.rw_community, sc.ro_view, sc.rw_view), c,
                      out);
        };
        // The request always carries an agent state. With a flag the state is known and no read is
        // needed. Without one, the current state is read first and apply runs inside the
        // continuation, so a failed read reports its error and nothing is written.
        if (sc.enable || sc.disable)
            return apply(sc.enable ? 1 : 0);
        // Keep the agent as it is.
        snmp_read(s, d, out, [&](const vc::snmp_settings &st) { apply(st.global_state & 1); });
    });
}

} // namespace

void add_snmp_commands(CLI::App &app, action &chosen)
{
    auto *snmp = app.add_subcommand("snmp", "Read or set the SNMP agent, communities and views");
    snmp->require_subcommand(1);
    on(snmp->add_subcommand("get", "Show the SNMP settings"), chosen, cmd_snmp_get);

    // Held by a shared pointer because parsing fills it after this function returns; the lambda
    // below shares ownership.
    auto sc = std::make_shared<snmp_set_options>();
    auto *snmp_set = snmp->add_subcommand("set", "Change the SNMP settings; names not given stay");
    snmp_set->add_flag("--enable", sc->enable, "Turn the agent on");
    snmp_set->add_flag("--disable", sc->disable, "Turn the agent off");
    snmp_set->add_option("--ro-community", sc->ro_community, "Read-only community");
    snmp_set->add_option("--rw-community", sc->rw_community, "Read-write community");
    snmp_set->add_option("--ro-view", sc->ro_view, "Add a read-only view");
    snmp_set->add_option("--rw-view", sc->rw_view, "Add a read-write view");
    on(snmp_set, chosen, [sc](writer &w) { return cmd_snmp_set(w, *sc); });
}

} // namespace vellctl
