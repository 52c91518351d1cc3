// Switch operations: vlan, ports, asv, asv-mac, and the neighbours a switch
// heard.
#include <CLI/CLI.hpp>

#include <memory>

#include "commands.h"
#include "session.h"

namespace vc = vell_client;
using vc::bytes;

namespace vellctl {

namespace {

// ---- VLANs, surveillance VLAN, ports ---------------------------------------------------

json port_list_json(const vc::port_list &l)
{
    // The JSON always names the type, and the type decides which key follows: a bitmap has "ports"
    // as numbers, anything else, unknown types included, has "text".
    json j{{"type", l.type == 1 ? "bitmap" : l.type == 0 ? "text" : "unknown"}};
    if (l.type == 1)
        j["ports"] = l.ports();
    else
        j["text"] = l.text();
    return j;
}

int cmd_vlan_list(writer &w)
{
    return each_device(w, false, [&](session &s, const device &d, const credentials &, writer &out) {
        // read_op is given a function that turns the reply body into a view. An empty optional is
        // how that function says the body can't be decoded.
        read_op(s, d, vc::op::kVlanGet, vc::body_vlan_get_list(), out,
                [](const bytes &b) -> std::optional<view> {
                    auto ids = vc::decode_vlan_list(b);
                    if (!ids)
                        return std::nullopt;
                    std::string t;
                    // The separator is added before each ID but the first, so 1, 10 and 20 become
                    // "1, 10, 20". No ID at all leaves t empty, which is shown as "none".
                    for (int v : *ids)
                        t += (t.empty() ? "" : ", ") + std::to_string(v);
                    return view{json{{"vlans", *ids}}, line("VLANs", t.empty() ? "none" : t)};
                });
    });
}

std::optional<view> vlan_result(const bytes &b)
{
    // A VLAN that is not configured still gives a view, with "exists" false and a note after the
    // ID. An empty result is kept for a body that can't be decoded.
    auto v = vc::decode_vlan(b);
    if (!v)
        return std::nullopt;
    json j{{"id", v->id},
           {"exists", v->state == 1},
           {"name", v->name},
           {"tagged", port_list_json(v->tagged)},
           {"untagged", port_list_json(v->untagged)}};
    std::string t = row("VLAN", std::to_string(v->id) + (v->state == 1 ? "" : " (not configured)"));
    t += row("name", v->name);
    t += row("tagged ports", v->tagged.text());
    t += row("untagged ports", v->untagged.text());
    // Removes the line end of the last row; t is never empty here, as the rows above are added
    // unconditionally.
    t.pop_back();
    return view{j, t};
}

uint32_t need_vlan_id(int id)
{
    // 0 and 4095 are reserved in 802.1Q. The test is made on the signed value, before the cast,
    // since -1 would turn into a very large unsigned number.
    if (id < 1 || id > 4094)
        throw usage_error("a VLAN ID is 1 to 4094");
    return static_cast<uint32_t>(id);
}

struct vlan_get_options {
    // 0 is no valid ID, so need_vlan_id would refuse an unset one.
    int id = 0;
};

int cmd_vlan_get(writer &w, const vlan_get_options &o)
{
    // Checked outside the callback, so a wrong ID is a usage error and not a failure repeated for
    // each device.
    const uint32_t v = need_vlan_id(o.id);
    return each_device(w, false, [&](session &s, const device &d, const credentials &, writer &out) {
        read_op(s, d, vc::op::kVlanGet, vc::body_vlan_get(v), out, vlan_result);
    });
}

vc::port_list need_ports(const std::string &text)
{
    // "1-4,8" stands for ports 1, 2, 3, 4 and 8. "none" is a list too, just one without ports;
    // callers rely on that to tell "remove all ports" from an option that was not given, which
    // they see as empty text and don't pass here.
    auto p = vc::parse_ports(text);
    if (!p)
        throw usage_error("a port list is like 1-4,8 (ports 1 to 64) or none, not " + text);
    return vc::port_list::from_ports(*p);
}

// What vlan set changes; port lists not given stay.
struct vlan_set_options {
    int id = 0;
    // Empty text means the option was not given. To empty a port list the user writes "none".
    std::string name, tagged, untagged;
};

int cmd_vlan_set(writer &w, const vlan_set_options &o)
{
    const uint32_t v = need_vlan_id(o.id);
    if (o.name.size() > 32)
        throw usage_error("a VLAN name has at most 32 characters");
    // An optional without a value means "keep what the switch has", while one that holds an empty
    // list means "no ports". The two must not be merged.
    std::optional<vc::port_list> tl, ul;
    if (!o.tagged.empty())
        tl = need_ports(o.tagged);
    if (!o.untagged.empty())
        ul = need_ports(o.untagged);
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        // Starting values for a VLAN that is not configured yet: a list the user left out is sent
        // as an empty one.
        vc::port_list t = tl.value_or(vc::port_list{}), u = ul.value_or(vc::port_list{});
        // The request carries both lists, so a missing one has to be read back first or the change
        // would clear it. With both given, the read is saved.
        if (!tl || !ul) {
            auto got = s.ask(d, vc::op::kVlanGet, vc::body_vlan_get(v));
            if (!got.empty() && got.front().hdr.ret == 0)
                if (auto cur = vc::decode_vlan(got.front().body); cur && cur->state == 1) {
                    // The user's list wins over the switch's. With "--tagged 1-4" on a VLAN whose
                    // untagged ports are 5-7, t becomes 1-4 and u stays 5-7. This runs only when
                    // the VLAN exists, that is, state is 1.
                    t = tl.value_or(cur->tagged);
                    u = ul.value_or(cur->untagged);
                }
        }
        status_op(s, d, vc::op::kVlanCfg, vc::body_vlan_cfg(c.field, o.name, v, t, u), c, out);
    });
}

int cmd_ports(writer &w)
{
    return each_device(w, false, [&](session &s, const device &d, const credentials &, writer &out) {
        read_op(s, d, vc::op::kPortNumber, {}, out, [](const bytes &b) -> std::optional<view> {
            auto units = vc::decode_port_units(b);
            if (!units)
                return std::nullopt;
            json arr = json::array();
            std::string t;
            for (const auto &u : *units) {
                arr.push_back(json{{"unit", u.unit}, {"ports", u.ports}});
                t += row("unit " + std::to_string(u.unit), std::to_string(u.ports) + " ports");
            }
            // An empty list of units leaves t empty, and pop_back on an empty string is undefined
            // behaviour. The functions that always add at least one row need no such test.
            if (!t.empty())
                t.pop_back();
            return view{json{{"units", arr}}, t};
        });
    });
}

std::optional<view> asv_result(const bytes &b)
{
    auto a = vc::decode_asv(b);
    if (!a)
        return std::nullopt;
    // The device answered but does not know its state, so this is a successful read with a single
    // field. The VLAN, priority and ports are left out because they would mean nothing.
    // cmd_asv_set treats the same answer as a failure, since it needs the values.
    if (!a->valid)
        return view{json{{"valid", false}}, line("surveillance VLAN", "state unknown to the device")};
    json j{{"valid", true},
           {"vlan", a->vlan_id},
           {"priority", a->priority},
           {"enabled", a->state == 1},
           {"ports", port_list_json(a->ports)}};
    // The ID and the on/off state share a row: VLAN 20 with state 1 reads "20, on", any other
    // state reads "off".
    std::string t = row("surveillance VLAN", std::to_string(a->vlan_id) + (a->state == 1 ? ", on" : ", off"));
    t += row("priority", std::to_string(a->priority));
    t += row("ports", a->ports.text());
    t.pop_back();
    return view{j, t};
}

int cmd_asv_get(writer &w)
{
    return each_device(w, false, [&](session &s, const device &d, const credentials &, writer &out) {
        read_op(s, d, vc::op::kAsvGet, {}, out, asv_result);
    });
}

// What asv set changes; settings not given stay.
struct asv_set_options {
    // The defaults mark "not given". 0 serves for the VLAN because no VLAN has that ID, but it is
    // a usable priority, so that one needs -1.
    int vlan = 0, priority = -1;
    // Both false means the state is kept; both true is refused in cmd_asv_set.
    bool enable = false, disable = false;
    std::string ports;
};

int cmd_asv_set(writer &w, const asv_set_options &ac)
{
    if (ac.enable && ac.disable)
        throw usage_error("give --enable or --disable, not both");
    // Called just for its range check, so the result is dropped; the callback converts the value
    // itself. The test around it lets the "not given" 0 through.
    if (ac.vlan)
        need_vlan_id(ac.vlan);
    if (ac.priority > 7)
        throw usage_error("a priority is 0 to 7");
    // No value means the ports are kept, an empty list from "none" means that none are left.
    std::optional<vc::port_list> pl;
    if (!ac.ports.empty())
        pl = need_ports(ac.ports);
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        // The request below carries VLAN, priority, state and ports in one body, so the current
        // settings are read first to fill in whatever was not given.
        auto got = s.ask(d, vc::op::kAsvGet, {});
        std::optional<vc::asv_info> cur;
        if (!got.empty() && got.front().hdr.ret == 0)
            cur = vc::decode_asv(got.front().body);
        // cur is empty in three cases: no reply, a refusal, or a body that can't be decoded.
        // read_failure is given the replies to word the reason. The failure is filed under the set
        // operation, as that is what the user asked for.
        if (!cur)
            return fail(d, vc::op::kAsvCfg, read_failure(vc::op::kAsvGet, got), device_json(d), out);
        // The reply was decoded but its values can't be used, and writing them back would send
        // settings the device never vouched for.
        if (!cur->valid)
            return fail(d, vc::op::kAsvCfg, "the current settings cannot be read: the device does not know them",
                        device_json(d), out);
        // Merges the options over the current settings. With just "--priority 5" on a switch that
        // has VLAN 20, priority 6 and state 1, the request carries 20, 5, 1 and the present ports.
        const uint32_t vlan = ac.vlan ? static_cast<uint32_t>(ac.vlan) : cur->vlan_id;
        const uint32_t prio = ac.priority >= 0 ? static_cast<uint32_t>(ac.priority) : cur->priority;
        // The order of the two flags does not matter here, because giving both has been refused
        // above.
        const uint8_t state = ac.enable ? 1 : ac.disable ? 0 : cur->state;
        status_op(s, d, vc::op::kAsvCfg, vc::body_asv_cfg(c.field, vlan, prio, state, pl.value_or(cur->ports)), c, out);
    });
}

int cmd_asv_mac_list(writer &w)
{
    return each_device(w, false, [&](session &s, const device &d, const credentials &, writer &out) {
        read_op(s, d, vc::op::kAsvMacGet, {}, out, [](const bytes &b) -> std::optional<view> {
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
            // Gives an empty table a row of its own, which also makes sure that pop_back below has
            // something to remove.
            if (t.empty())
                t = row("entries", "none");
            t.pop_back();
            return view{json{{"entries", arr}}, t};
        });
    });
}

struct asv_mac_options {
    std::string mac, name;
    // Goes with add; del registers no option for it and sends the 0.
    int sub_type = 0;
};

// Adds or deletes an entry of the table.
int cmd_asv_mac(writer &w, uint8_t operation, const asv_mac_options &o)
{
    auto m = vc::parse_mac(o.mac);
    if (!m)
        throw usage_error("not a MAC address: " + o.mac);
    // Counted in bytes, like the other name limits. An empty name passes, as --name is optional
    // and del does not offer it.
    if (o.name.size() > 20)
        throw usage_error("an entry name has at most 20 characters");
    // The entry keeps the sub-type in one byte, so the range is checked ahead of the cast below:
    // 256 would become 0.
    if (o.sub_type < 0 || o.sub_type > 255)
        throw usage_error("a sub-type is 0 to 255");
    vc::asv_mac e;
    // Always 1: the options offer no way to choose a type, though the list command prints the one
    // each entry has.
    e.type = 1;
    e.sub_type = static_cast<uint8_t>(o.sub_type);
    e.mac = *m;
    e.name = o.name;
    // Adding and deleting differ in the operation code alone. The caller passes it in, and the
    // same entry is sent to each device.
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        status_op(s, d, vc::op::kAsvMacCfg, vc::body_asv_mac_cfg(c.field, operation, e), c, out);
    });
}

// ---- neighbours ----------------------------------------------------------------------

int cmd_neighbors(writer &w)
{
    return each_device(w, false, [&](session &s, const device &d, const credentials &, writer &out) {
        read_op(s, d, vc::op::kNeighbors, {}, out, [](const bytes &b) -> std::optional<view> {
            auto list = vc::decode_neighbors(b);
            if (!list)
                return std::nullopt;
            json arr = json::array();
            std::string t;
            // The order of the decoded list is kept in both the JSON and the text. The help for
            // this command promises an order, so sorting here would make it untrue.
            for (const auto &n : *list) {
                // The JSON has all the decoded fields, while the text row below is cut down to
                // address, system name, product and firmware to stay on one line.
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
            // As in the MAC table, this row stands for an empty list and keeps pop_back valid.
            if (t.empty())
                t = row("neighbours", "none");
            t.pop_back();
            return view{json{{"neighbors", arr}}, t};
        });
    });
}

} // namespace

void add_switch_commands(CLI::App &app, action &chosen)
{
    auto *vlan = app.add_subcommand("vlan", "Read or set VLANs (switches)");
    // Exactly one subcommand must follow, so a bare "vlan" is a usage error and not a command that
    // does nothing.
    vlan->require_subcommand(1);
    // Kept in one string because the footers of "vlan" and "vlan set" both show it, and the port
    // numbering must read the same in each.
    const std::string vlan_ports =
        "Ports are numbered from 1: port n is the switch's logical port n - 1. VLAN membership (--tagged, "
        "--untagged) covers every logical port of the switch, which is two more than 'vellctl ports' counts: on a "
        "switch that reports 8 ports, VLAN ports run from 1 to 10. The switch refuses a list with a port beyond "
        "its logical ports.";
    vlan->footer(vlan_ports);
    on(vlan->add_subcommand("list", "List the configured VLAN IDs"), chosen, cmd_vlan_list);
    // Parsing writes to this struct after the function has returned, so it is shared with the
    // lambda that later runs the command.
    auto get = std::make_shared<vlan_get_options>();
    auto *vlan_get = vlan->add_subcommand("get", "Show one VLAN");
    vlan_get->add_option("ID", get->id)->required();
    on(vlan_get, chosen, [get](writer &w) { return cmd_vlan_get(w, *get); });
    auto set = std::make_shared<vlan_set_options>();
    auto *vlan_set = vlan->add_subcommand("set", "Create or change one VLAN; lists not given stay");
    vlan_set->add_option("ID", set->id)->required();
    vlan_set->add_option("--name", set->name, "VLAN name (default: unchanged)");
    // No default is set here: the text stays empty when the option is absent, and cmd_vlan_set
    // takes that as "keep the list".
    vlan_set->add_option("--tagged", set->tagged, "Tagged member ports, like 1-4,8, or none");
    vlan_set->add_option("--untagged", set->untagged, "Untagged member ports, like 5-7, or none");
    vlan_set->footer(vlan_ports);
    on(vlan_set, chosen, [set](writer &w) { return cmd_vlan_set(w, *set); });

    auto *ports = app.add_subcommand("ports", "Show the port count of each unit (switches)");
    ports->footer("The count is two less than the switch's logical ports, which VLAN membership covers in full "
                  "(see 'vellctl help vlan').");
    on(ports, chosen, cmd_ports);

    auto *asv = app.add_subcommand("asv", "Read or set the surveillance VLAN (switches)");
    asv->require_subcommand(1);
    on(asv->add_subcommand("get", "Show the surveillance VLAN"), chosen, cmd_asv_get);
    auto ac = std::make_shared<asv_set_options>();
    auto *asv_set = asv->add_subcommand("set", "Change the surveillance VLAN; settings not given stay");
    asv_set->add_option("--vlan", ac->vlan, "VLAN ID (a configured VLAN)");
    // The parser takes any integer; the upper limit is checked in cmd_asv_set.
    asv_set->add_option("--priority", ac->priority, "Priority 0 to 7");
    asv_set->add_flag("--enable", ac->enable, "Turn it on");
    asv_set->add_flag("--disable", ac->disable, "Turn it off");
    asv_set->add_option("--ports", ac->ports, "Member ports, like 1-4,8, or none");
    on(asv_set, chosen, [ac](writer &w) { return cmd_asv_set(w, *ac); });

    auto *asv_mac = app.add_subcommand("asv-mac", "The surveillance VLAN's user-defined MAC table (switches)");
    asv_mac->require_subcommand(1);
    on(asv_mac->add_subcommand("list", "List the table"), chosen, cmd_asv_mac_list);
    // add and del each get a struct of their own, so options of one can't show up in the other.
    auto add = std::make_shared<asv_mac_options>();
    auto *mac_add = asv_mac->add_subcommand("add", "Add an entry; its first three bytes are the OUI recognised");
    mac_add->add_option("MAC", add->mac)->required();
    mac_add->add_option("--name", add->name, "Entry name, up to 20 characters");
    mac_add->add_option("--sub-type", add->sub_type, "Sub-type kept with the entry");
    on(mac_add, chosen, [add](writer &w) { return cmd_asv_mac(w, vc::kAsvMacAdd, *add); });
    auto del = std::make_shared<asv_mac_options>();
    auto *mac_del = asv_mac->add_subcommand("del", "Delete the entry of a MAC address");
    mac_del->add_option("MAC", del->mac)->required();
    // Just the MAC address is filled in by the user. The entry still goes out in full, with an
    // empty name and sub-type 0.
    on(mac_del, chosen, [del](writer &w) { return cmd_asv_mac(w, vc::kAsvMacDel, *del); });

    auto *neighbors = app.add_subcommand("neighbors", "List the neighbours a switch heard on the interface that asks");
    neighbors->footer(
        "Only switches keep neighbours, from the reports other devices broadcast, in one table per interface "
        "(interfaces with index 1 to 12). A table holds at most five devices: a sixth heard on that interface is "
        "not kept until one of the five ages out, while a report from one of the five still refreshes it. A "
        "device heard on another interface moves to that interface's table. A device that stops reporting is "
        "dropped at most three of the switch's report intervals after its last report (the switch ages its "
        "tables as it sends its own reports). The list runs from the least to the most recently heard.");
    on(neighbors, chosen, cmd_neighbors);
}

} // namespace vellctl
