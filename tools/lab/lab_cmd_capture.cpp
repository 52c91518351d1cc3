// velld-lab capture NODE[:PORT] [-w FILE]: dumpcap on a node's interface, in
// the node's namespace: a switch's management bridge (br0) or one of its
// ports (p1, ...), a host's eth0. pcapng, readable by tshark with the
// dissector tools/wireshark/vell.lua.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "lab_cmds.h"
#include "lab_net.h"
#include "lab_state.h"

// Resolves a NODE[:PORT] target against the lab's state and turns the process into dumpcap on the
// matching interface. Whatever is wrong with the target is thrown as a runtime_error before
// dumpcap starts. On success the function does not return, since lab_execvp() comes back only on
// failure.
int lab_cmd_capture(const std::string &name, const std::string &target, const std::string &file, int count,
                    double duration)
{
    const lab_view v = lab_load_view(name);
    const auto colon = target.find(':');
    // Without a colon this takes the whole target; ":3" leaves the node empty, which selects the
    // management node.
    const std::string node = target.substr(0, colon);
    const lab_node_view *n = v.find(node.empty() ? v.management : node);
    if (!n)
        throw std::runtime_error("lab " + name + " has no node " + node);
    std::string iface = n->iface;
    if (colon != std::string::npos) {
        const std::string port = target.substr(colon + 1);
        // The digit test comes before std::stoi(), which would throw an error of its own for
        // "abc".
        if (n->kind != "switch" || port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) < 1 || (n->ports && std::stoi(port) > n->ports))
            throw std::runtime_error(target + ": no such port");
        if (!n->ports)
            throw std::runtime_error(target + ": the switches of a flat lab have one interface: capture " + node);
        iface = "p" + port;
        // A link may name the port at either end, so both are compared.
        bool linked = false;
        for (const auto &l : v.links)
            linked = linked || (l.a.node == n->name && l.a.port == std::stoi(port)) ||
                     (l.b.node == n->name && l.b.port == std::stoi(port));
        if (!linked)
            throw std::runtime_error(target + ": the port has no link");
    }
    // Lab "demo", node "sw1", port 3 gives demo-sw1-p3.pcapng; without a port, demo-sw1.pcapng.
    const std::string out = file.empty() ? name + "-" + n->name + (iface == n->iface ? "" : "-" + iface) + ".pcapng" : file;
    std::vector<std::string> args = {"ip", "netns", "exec", n->ns, "dumpcap", "-q", "-i", iface, "-w", out};
    if (count > 0) {
        args.push_back("-c");
        args.push_back(std::to_string(count));
    }
    if (duration > 0) {
        args.push_back("-a");
        // Rounds up to whole seconds: 2.5 becomes 3, while 2 stays 2.
        args.push_back("duration:" + std::to_string(static_cast<long>(duration + 0.999)));
    }
    std::cerr << "capturing on " << n->name << " " << iface << " (" << n->ns << ") into " << out << "\n";
    lab_execvp(args);
    throw std::runtime_error("cannot run ip: " + std::string(strerror(errno)));
}
