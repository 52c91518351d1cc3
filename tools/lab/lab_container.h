// velld-lab: switches as containers of the velld image (--runtime podman or
// docker). A container runs with --network none; its network namespace is
// bound at the lab namespace's handle (/run/netns/NS), so the lab wires it
// and enters it exactly as a namespace it made with "ip netns add".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

struct lab_runtime {
    std::string kind = "netns"; // "netns", "podman" or "docker"
    std::string image;          // containers: the image of a switch
    std::vector<std::string> argv; // the engine's command and global options
    std::vector<std::string> env;  // "NAME=value" the engine runs with

    bool containers() const { return kind != "netns"; }
};

// The runtime named by --runtime. Containers: the engine must answer (a
// docker client without an engine fails at once, not after a hang) and have
// the image. Throws std::runtime_error with the reason.
lab_runtime lab_runtime_open(const std::string &kind, const std::string &image);

// The engine of a runtime without the checks, for down.
lab_runtime lab_runtime_of(const std::string &kind);

// The image velld-lab runs by default: velld:VERSION.
std::string lab_default_image();

// One switch to start as a container.
struct lab_container_req {
    std::string name;     // the container's name (the namespace's)
    std::string hostname; // the switch's node name
    std::string root;     // its device root, mounted at /device
    std::string wait_ifs; // interfaces the entry point waits for, up
};

// Starts the containers, a few at a time, and binds each one's network
// namespace at lab_netns_path(name). Writes "container KIND NAME" to the
// journal in dir before each is made. Returns the host pid of each
// container's PID 1 (velld, once the entry point has run), in order.
std::vector<pid_t> lab_containers_start(const lab_runtime &rt, const std::filesystem::path &dir,
                                        const std::vector<lab_container_req> &reqs);

// Removes the containers named in a lab's journal lines ("container KIND
// NAME"), stopping each with SIGTERM first; the number that could not be
// removed.
int lab_containers_remove(const std::vector<std::pair<std::string, std::string>> &journal);
