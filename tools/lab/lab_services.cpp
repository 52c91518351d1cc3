// velld-lab: the services a lab runs on its management station (in.tftpd for
// --tftp), and the login shown by up.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <set>
#include <stdexcept>

#include "lab_cmds.h"
#include "lab_net.h"
#include "lab_state.h"
#include "testlan_tftpd.h"

namespace fs = std::filesystem;

void lab_start_tftp(const std::string &name, const std::string &dir)
{
    const lab_view v = lab_load_view(name);
    const lab_node_view *m = v.find(v.management);
    if (!m)
        throw std::runtime_error("--tftp needs a management station");
    std::error_code ec;
    const fs::path served = fs::absolute(dir, ec);
    if (ec || !fs::is_directory(served))
        throw std::runtime_error("--tftp " + dir + ": no such directory");
    if (tftpd_path().empty())
        throw std::runtime_error("in.tftpd cannot be had (tools/tftp/fetch-tftpd.sh)");
    // The station's namespace is in the journal already: down stops every
    // process in it, also one whose pid never made it to the journal.
    const pid_t pid = start_tftpd(m->ns, m->ip, served.string(), (v.dir / "tftpd.log").string());
    if (pid < 0)
        throw std::runtime_error("in.tftpd did not start (see " + (v.dir / "tftpd.log").string() + ")");
    lab_record(v.dir, "pid " + std::to_string(pid));
    lab_state_append(v.dir, "services",
                     {{"kind", "tftp"}, {"node", m->name}, {"ns", m->ns}, {"ip", m->ip}, {"dir", served.string()},
                      {"pid", pid}});
    std::cout << "TFTP server " << m->ip << " (on " << m->name << ") serves " << served.string() << "\n";
}

void lab_print_login(const std::string &name)
{
    const lab_view v = lab_load_view(name);
    std::set<std::pair<std::string, std::string>> logins;
    for (const auto &n : v.nodes)
        if (n.kind == "switch")
            logins.insert(lab_switch_login(n));
    if (logins.size() == 1) {
        std::cout << "login of every switch: user " << logins.begin()->first << ", password "
                  << logins.begin()->second << "\n";
        return;
    }
    std::cout << "login of each switch:\n";
    for (const auto &n : v.nodes)
        if (n.kind == "switch") {
            const auto [user, password] = lab_switch_login(n);
            std::cout << "  " << n.name << ": user " << user << ", password " << password << "\n";
        }
}
