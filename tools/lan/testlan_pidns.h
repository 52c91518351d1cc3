// A program in a network namespace and in a PID namespace of its own, like
// a device in a container: PID 1 of that PID namespace is a small init that
// stays in the starter's network namespace (the initial one, as a host's
// PID 1 is), so the program sees a PID 1 whose namespace it can read and
// compare with its own. When the init ends, so does everything the program
// left in its PID namespace.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct pidns_spawn {
    std::string netns;             // the program's network namespace (/run/netns/NAME)
    std::vector<std::string> argv; // argv[0] is looked up in PATH
    std::vector<std::string> env;  // "NAME=value" settings over the starter's environment
    std::string output;            // file for its output (appended); empty: /dev/null
    bool init_in_netns = false;    // the init joins the program's namespace too
    bool new_session = false;      // the starter leads a session of its own
};

struct pidns_child {
    pid_t starter = -1; // SIGTERM or SIGINT to it reaches the program; it exits with the program's status
    pid_t program = -1; // the program's pid as the caller sees it, or -1 when unknown
};

// Starts the program. Throws std::runtime_error when it cannot be started.
pidns_child spawn_in_pidns(const pidns_spawn &s);
