// A device's identity, addressing and account: set name|port|ip|dns|dhcp,
// verify, passwd.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "commands.h"
#include "session.h"

namespace vc = vell_client;

namespace vellctl {

namespace {

// ---- set -----------------------------------------------------------------------------

struct set_name_options {
    // Filled by the command-line parser after add_settings_commands has returned, which is why
    // these option structs live behind shared pointers.
    std::string name;
};

int cmd_set_name(writer &w, const set_name_options &o)
{
    // size() counts bytes, so a name with multi-byte characters reaches the limit of 64 before it
    // has 64 letters. The check stands ahead of each_device, so a bad name ends the command before
    // a device callback runs.
    if (o.name.empty() || o.name.size() > 64)
        throw usage_error("a system name has 1 to 64 characters");
    // The second argument is true where the callback uses the credentials c; the read commands
    // pass false and leave that parameter unnamed. The lambda captures by reference, so it has to
    // run before each_device returns.
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        text_op(s, d, vc::op::kSetDeviceInfo, vc::body_set_name(c.field, o.name), c, out,
                "system name set to " + o.name);
    });
}

struct set_port_options {
    // 0 lies outside the accepted range, so an unset port would be refused rather than sent.
    int port = 0;
};

int cmd_set_port(writer &w, const set_port_options &o)
{
    // This has to precede the cast to uint16_t below: 65537 would otherwise wrap to 1 and be sent
    // as a valid port.
    if (o.port < 1 || o.port > 65535)
        throw usage_error("a web port is a number from 1 to 65535");
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        text_op(s, d, vc::op::kSetDeviceInfo, vc::body_set_web_port(c.field, static_cast<uint16_t>(o.port)), c, out,
                "web port set to " + std::to_string(o.port));
    });
}

struct set_ip_options {
    std::string address, mask, gateway;
};

int cmd_set_ip(writer &w, const set_ip_options &o)
{
    const auto a = need_ipv4(o.address, "the address");
    // Empty optionals mean "not given". The fallback can't be chosen here, because it differs from
    // device to device.
    std::optional<vc::ipv4_t> m, g;
    if (!o.mask.empty())
        m = need_ipv4(o.mask, "the mask");
    if (!o.gateway.empty())
        g = need_ipv4(o.gateway, "the gateway");
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        const auto mm = m.value_or(d.info.mask), gg = g.value_or(d.info.gateway);
        // The request carries address, mask and gateway together, so all three need a value even
        // when one changes. The false is the DHCP flag, the same position that cmd_set_dhcp fills
        // from its state.
        text_op(s, d, vc::op::kSetIpv4, vc::body_set_ipv4(c.field, false, a, mm, gg), c, out,
                "IPv4 set to " + o.address + " mask " + vc::ipv4_text(mm.data()) + " gateway " +
                    vc::ipv4_text(gg.data()) + ", DHCP off");
    });
}

struct set_dns_options {
    std::vector<std::string> servers;
    bool automatic = false;
};

int cmd_set_dns(writer &w, const set_dns_options &o)
{
    // The count is checked only without --auto, since --auto can stand alone. The command-line
    // parser does not require SERVER, so this is where a missing server is caught.
    if (!o.automatic && (o.servers.empty() || o.servers.size() > 2))
        throw usage_error("give one or two DNS servers, or --auto");
    // Keeps the order of the command line: the first address becomes the primary server, the
    // second the secondary.
    std::vector<vc::ipv4_t> addrs;
    for (const auto &t : o.servers)
        addrs.push_back(need_ipv4(t, "a DNS server"));
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        // No address given is possible only with --auto, and then the device's reported servers
        // fill the body.
        const auto p = addrs.size() > 0 ? addrs[0] : d.info.dns1;
        const auto q = addrs.size() > 1 ? addrs[1] : addrs.size() == 1 ? vc::ipv4_t{} : d.info.dns2;
        text_op(s, d, vc::op::kSetIpv4, vc::body_set_dns(c.field, !o.automatic, p, q), c, out,
                o.automatic ? std::string("DNS servers taken automatically")
                            : "DNS servers set to " + vc::ipv4_text(p.data()) + ", " + vc::ipv4_text(q.data()));
    });
}

struct set_dhcp_options {
    std::string state;
};

int cmd_set_dhcp(writer &w, const set_dhcp_options &o)
{
    // The comparison is exact, so "ON" or "yes" is refused instead of being read as off by the
    // test below.
    if (o.state != "on" && o.state != "off")
        throw usage_error("set dhcp takes on or off");
    const bool dhcp = o.state == "on";
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        // Address, mask and gateway go out as the device reported them, because the body has no
        // form without them. Switching DHCP off therefore names the reported address as the fixed
        // one.
        text_op(s, d, vc::op::kSetIpv4, vc::body_set_ipv4(c.field, dhcp, d.info.ipv4, d.info.mask, d.info.gateway), c,
                out, std::string("DHCP ") + (dhcp ? "on" : "off"));
    });
}

// ---- accounts ------------------------------------------------------------------------

std::string level_text(uint32_t level)
{
    // Levels other than 1 and 2 keep their number, so 3 gives "level 3" and nothing is hidden from
    // the user.
    return level == 1 ? "administrator" : level == 2 ? "user" : "level " + std::to_string(level);
}

int cmd_verify(writer &w)
{
    return each_device(w, true, [&](session &s, const device &d, const credentials &c, writer &out) {
        auto replies = s.ask(d, vc::op::kUserVerify, c.field);
        json entry;
        // Must come before replies.front(), which needs at least one reply. When it gives false
        // the callback just ends, with no further report from here.
        if (!accepted(d, vc::op::kUserVerify, replies, c.user, out, entry))
            return;
        const auto &m = replies.front();
        auto level = vc::decode_level(m.body);
        // The return code is looked at before the level, so a refusal is shown with the device's
        // reason and not as a reply without a level.
        if (m.hdr.ret != 0)
            return fail(d, vc::op::kUserVerify, vc::explain_ret(vc::op::kUserVerify, m.hdr.ret), entry, out, m.hdr.ret);
        // From here on the code dereferences level, so a reply whose body holds none has to leave
        // here.
        if (!level)
            return fail(d, vc::op::kUserVerify, "the reply does not hold a level", entry, out);
        succeed(entry,
                view{json{{"user", c.user}, {"level", *level}, {"level_text", level_text(*level)}},
                     d.label() + ": user " + c.user + " accepted, " + level_text(*level) + " (level " +
                         std::to_string(*level) + ")"},
                out);
    });
}

struct passwd_options {
    std::string new_user, new_password_file;
};

int cmd_passwd(writer &w, const passwd_options &o)
{
    // The credentials are fetched here and not through each_device, because the new user name
    // defaults to the current one and the prompt shows it.
    credentials c = get_credentials();
    const std::string new_user = o.new_user.empty() ? c.user : o.new_user;
    std::string pw;
    // The sources are tried in a fixed order: file, environment variable, prompt. A variable that
    // is set but empty still counts as set, so no prompt follows it.
    if (!o.new_password_file.empty())
        pw = read_secret_file(o.new_password_file);
    else if (const char *p = std::getenv("VELLCTL_NEW_PASSWORD"))
        pw = p;
    else {
        auto a = prompt_secret("New password for " + new_user + ": ");
        // The second prompt is skipped when the first gave nothing, and both cases end in the same
        // usage error.
        auto b = a ? prompt_secret("Again: ") : std::nullopt;
        if (!a || !b)
            throw usage_error("no new password: give --new-password-file or set VELLCTL_NEW_PASSWORD");
        if (*a != *b)
            throw usage_error("the two new passwords differ");
        pw = *a;
    }
    // Built once, before a session is opened, so an unusable name or password stops the command
    // before any device is asked. The same body then goes to each target.
    auto body = vc::body_change_account(c.field, new_user, pw);
    // Overwrites pw as soon as the body has been built from it. It can't move up, or the body
    // would carry zero bytes in place of the password.
    std::fill(pw.begin(), pw.end(), '\0');
    if (!body)
        throw usage_error("the new user name and password need 1 to 48 characters each");
    session s;
    for (const auto &d : targets(s, w))
        status_op(s, d, vc::op::kChangeIdPsw, *body, c, w,
                  [&](const vc::exe_status &) { return json{{"user", new_user}}; });
    return w.finish();
}

} // namespace

void add_settings_commands(CLI::App &app, action &chosen)
{
    auto *set = app.add_subcommand("set", "Change the system name, web port, IPv4 address, DNS or DHCP");
    set->require_subcommand(1);

    // CLI11 keeps a reference to the bound field and writes it while parsing, after this function
    // has returned. The copy of the pointer in the lambda keeps the struct alive until the command
    // runs.
    auto name = std::make_shared<set_name_options>();
    auto *set_name = set->add_subcommand("name", "Set the system name");
    set_name->add_option("NAME", name->name, "1 to 64 characters")->required();
    on(set_name, chosen, [name](writer &w) { return cmd_set_name(w, *name); });

    auto port = std::make_shared<set_port_options>();
    auto *set_port = set->add_subcommand("port", "Set the web service port");
    set_port->add_option("PORT", port->port)->required();
    on(set_port, chosen, [port](writer &w) { return cmd_set_port(w, *port); });

    auto ip = std::make_shared<set_ip_options>();
    auto *set_ip = set->add_subcommand("ip", "Set a fixed IPv4 address (turns DHCP off)");
    set_ip->add_option("ADDRESS", ip->address)->required();
    set_ip->add_option("--mask", ip->mask, "Subnet mask (default: the current one)");
    set_ip->add_option("--gateway", ip->gateway, "Default gateway (default: the current one)");
    on(set_ip, chosen, [ip](writer &w) { return cmd_set_ip(w, *ip); });

    auto dns = std::make_shared<set_dns_options>();
    auto *set_dns = set->add_subcommand("dns", "Set the DNS servers");
    // Left optional because of --auto; cmd_set_dns does the counting.
    set_dns->add_option("SERVER", dns->servers, "Primary and secondary server");
    set_dns->add_flag("--auto", dns->automatic, "Take the DNS servers automatically");
    on(set_dns, chosen, [dns](writer &w) { return cmd_set_dns(w, *dns); });

    auto dhcp = std::make_shared<set_dhcp_options>();
    auto *set_dhcp = set->add_subcommand("dhcp", "Turn DHCP on or off");
    set_dhcp->add_option("STATE", dhcp->state, "on or off")->required();
    on(set_dhcp, chosen, [dhcp](writer &w) { return cmd_set_dhcp(w, *dhcp); });

    // verify has no options of its own, so the function is passed directly, without a struct or a
    // lambda.
    on(app.add_subcommand("verify", "Check the credentials and show the account's level"), chosen, cmd_verify);

    auto pw = std::make_shared<passwd_options>();
    auto *passwd = app.add_subcommand("passwd", "Change the account's user name and password");
    passwd->add_option("--new-user", pw->new_user, "The new user name (default: the current one)");
    passwd->add_option("--new-password-file", pw->new_password_file,
                       "Read the new password from this file (else VELLCTL_NEW_PASSWORD, else a prompt)");
    on(passwd, chosen, [pw](writer &w) { return cmd_passwd(w, *pw); });
}

} // namespace vellctl
