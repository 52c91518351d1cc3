// velld-lab exec NODE -- CMD...: a command in a node's namespace.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "lab_cmds.h"
#include "lab_net.h"
#include "lab_state.h"

int lab_cmd_exec(const std::string &name, const std::string &node, const std::vector<std::string> &argv)
{
    const lab_view v = lab_load_view(name);
    const std::string which = node.empty() ? v.management : node;
    const lab_node_view *n = v.find(which);
    if (!n)
        throw std::runtime_error(which.empty() ? "the lab has no management station: name a node"
                                               : "lab " + name + " has no node " + which);
    // "ip netns exec" also gives the command the namespace's own view of
    // /sys, as entering it by hand does.
    std::vector<std::string> args = {"ip", "netns", "exec", n->ns};
    args.insert(args.end(), argv.begin(), argv.end());
    lab_execvp(args);
    throw std::runtime_error("cannot run ip: " + std::string(strerror(errno)));
}
