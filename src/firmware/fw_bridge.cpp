// Emulated firmware: the VLAN table applied to the bridges of a lab switch
// (see fw_bridge.h), through one "ip -batch" per change.
#include "fw_bridge.h"

#include <fcntl.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "fw_emul.h"
#include "fw_net.h"
#include "fw_services.h"

// Works out one VLAN per port from the device's table and moves the port interfaces to the
// matching bridges through a single child process. fw_bridge_apply drives it: it passes the gate
// in bridges_allowed, takes a snapshot of the interfaces, gets the port VLANs, builds the command
// text and hands it to run_batch. The map in journaled() outlives the calls and has no lock of its
// own, so it relies on the caller's lock. It decides only which journal lines appear; commands go
// out for every present port each time.
extern char **environ;

namespace {

// The highest VLAN id a Linux bridge name stands for here.
constexpr uint32_t kBridgeVidMax = 4094;

// Gives an empty set when the list cannot be read; fw_bridge_apply then does not find its bridge
// and changes nothing.
std::set<std::string> interfaces()
{
    std::set<std::string> names;
    if (struct if_nameindex *list = if_nameindex()) {
        for (auto *i = list; i->if_index != 0; i++)
            names.insert(i->if_name);
        if_freenameindex(list);
    }
    return names;
}

// Runs "ip -batch -" with the commands on its standard input; its exit status.
int run_batch(const std::string &commands)
{
    int fds[2];
    // Close-on-exec keeps the write end out of the child; if ip held a copy, it would never see
    // the end of its input.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // With -force, ip goes on after a command that fails, so one bad port does not hold up the
    // rest; the exit status still tells of the failure.
    char ip[] = "ip", force[] = "-force", batch[] = "-batch", dash[] = "-";
    char *argv[] = {ip, force, batch, dash, nullptr};
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, "ip", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    if (err != 0) {
        close(fds[1]);
        return -1;
    }
    size_t off = 0;
    while (off < commands.size()) {
        const ssize_t n = write(fds[1], commands.data() + off, commands.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    // This ends the batch input. It must come before waitpid, or parent and child would wait for
    // each other.
    close(fds[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, as a failed pipe or spawn does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port VLAN last written to the journal, by logical port.
std::map<int, uint32_t> &journaled()
{
    static std::map<int, uint32_t> last;
    return last;
}

// The namespace check of fw_net.h; says once why the bridges stay as they
// are, or that the check is waived.
bool bridges_allowed()
{
    // Only the message is limited to once; the verdict is asked for on each call.
    static std::once_flag once;
    const fw_netns_verdict &v = fw_netns_check();
    std::call_once(once, [&v] {
        if (v.waived)
            std::fprintf(stderr, "velld: VELLD_NETNS_WAIVE=1: the namespace check is waived, VLANs are applied to the "
                                 "bridges\n");
        else if (!v.allowed)
            std::fprintf(stderr, "velld: bridge is set, but %s: the VLANs stay the emulation's own\n", v.why.c_str());
    });
    return v.allowed;
}

} // namespace

std::vector<uint32_t> fw_bridge_port_vlans(const fw_vlan_state &st, int ports)
{
    // A negative port count gives an empty result instead of a huge size.
    std::vector<uint32_t> pvid(static_cast<size_t>(ports > 0 ? ports : 0), 0);
    for (size_t p = 0; p < pvid.size(); p++) {
        for (const auto &[id, e] : st.vlans) {
            if (id > kBridgeVidMax || p >= e.member.size() || e.member[p] != SAL_VLAN_MEMBER_UNTAGGED)
                continue;
            // VLAN 1 is only provisional: a port untagged in 1, 10 and 20 gets 1, then 10, and the
            // search ends there.
            if (id != 1) {
                pvid[p] = id; // the map is ordered: the lowest one
                break;
            }
            pvid[p] = 1;
        }
    }
    return pvid;
}

std::string fw_bridge_of_vlan(const std::string &bridge, uint32_t vid)
{
    return vid == 1 ? bridge : "vlan" + std::to_string(vid);
}

void fw_bridge_apply(const fw_device &dev)
{
    if (dev.bridge.empty() || !bridges_allowed())
        return;
    const auto present = interfaces();
    if (!present.count(dev.bridge))
        return;
    const auto pvid = fw_bridge_port_vlans(dev.vlan, dev.ports);
    std::set<std::string> made;
    std::string commands;
    std::vector<std::pair<int, uint32_t>> changed;
    for (size_t p = 0; p < pvid.size(); p++) {
        const std::string port = "p" + std::to_string(p + 1);
        if (!present.count(port))
            continue;
        if (pvid[p] == 0) {
            commands += "link set " + port + " nomaster\n";
        } else {
            const std::string br = fw_bridge_of_vlan(dev.bridge, pvid[p]);
            // A new bridge is created once, ahead of the first port that needs it: with p1 and p2
            // both in VLAN 10, only p1 adds vlan10.
            if (!present.count(br) && made.insert(br).second)
                commands += "link add " + br + " type bridge\nlink set " + br + " up\n";
            // Naming the master a port already has changes nothing.
            commands += "link set " + port + " master " + br + "\n";
        }
        auto it = journaled().find(static_cast<int>(p));
        // A port not journaled before counts as changed, even when its VLAN is 0.
        if (it == journaled().end() || it->second != pvid[p])
            changed.emplace_back(static_cast<int>(p), pvid[p]);
    }
    if (commands.empty())
        return;
    const int rc = run_batch(commands);
    // The new values are recorded whatever rc is, so a failed batch does not repeat the port lines
    // on the next call.
    for (const auto &[p, vid] : changed) {
        journaled()[p] = vid;
        fw_journal(__func__, dev.bridge + " port " + std::to_string(p + 1) + " vlan " +
                                 (vid ? std::to_string(vid) + " bridge " + fw_bridge_of_vlan(dev.bridge, vid)
                                      : std::string("none")));
    }
    if (rc != 0)
        fw_journal(__func__, dev.bridge + " failed: ip exit status " + std::to_string(rc));
}
