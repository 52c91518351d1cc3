/*
 * Fetches the SNMP agent, links it under an emulated device's root, runs client tools in a network
 * namespace and lists the processes of one. link_snmpd gets its path from snmpd_path, which
 * remembers it for later callers; a failed fetch travels up as an empty path and then as false.
 * snmp_tool stands apart: it forks, polls against the time limit and reads the output back from a
 * file.
 */
#include "testlan_snmpd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testlan.h"

namespace fs = std::filesystem;

std::string snmpd_path()
{
    // Only a success is remembered: a failed fetch leaves path empty, so the next call runs the
    // script again.
    static std::string path;
    if (path.empty()) {
        const std::string cache = VELLD_SNMPD_CACHE;
        if (TestLan::run_in("", {"sh", VELLD_FETCH_SNMPD, cache}) == 0)
            path = cache + "/usr/sbin/snmpd";
    }
    return path;
}

bool link_snmpd(const fs::path &root)
{
    const std::string agent = snmpd_path();
    if (agent.empty())
        return false;
    std::error_code ec;
    fs::create_directories(root / "usr/sbin", ec);
    // This fails when the name already exists, so a second call for the same root returns false.
    // It also overwrites ec, but a failed directory creation still shows, as the link then has no
    // parent.
    fs::create_symlink(agent, root / "usr/sbin/snmpd", ec);
    return !ec;
}

snmp_tool_result snmp_tool(const std::string &ns, const std::vector<std::string> &argv,
                           std::chrono::milliseconds limit)
{
    static std::atomic<int> runs;
    // The pid and the counter together give each run its own directory, so parallel calls do not
    // mix their output.
    const fs::path dir = fs::temp_directory_path() /
                         ("velld-snmp-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
    fs::create_directories(dir / "store/cert_indexes");
    const std::string out = (dir / "out").string();
    snmp_tool_result r;
    const pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("SNMP_PERSISTENT_DIR", (dir / "store").c_str(), 1);
        setenv("SNMPCONFPATH", (dir / "store").c_str(), 1);
        setenv("MIBS", "", 1); // numeric OIDs only: no MIB is read
        setenv("MIBDIRS", (dir / "store").c_str(), 1);
        std::vector<std::string> full = {"ip", "netns", "exec", ns};
        full.insert(full.end(), argv.begin(), argv.end());
        std::vector<char *> av;
        for (auto &s : full)
            av.push_back(s.data());
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            // "ip netns exec" replaces itself with the tool, so the signal hits the tool itself.
            // The blocking wait reaps it, and got = -1 makes the reported status -1.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            got = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.status = got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    std::ostringstream ss;
    ss << in.rdbuf();
    r.out = ss.str();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return r;
}

std::vector<pid_t> netns_pids(const std::string &ns)
{
    std::vector<pid_t> pids;
    struct stat want{};
    if (stat(("/run/netns/" + ns).c_str(), &want) != 0)
        return pids;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat st{};
        // Two paths name the same namespace when inode and device both agree. A process that ended
        // since the listing fails the stat and is skipped.
        if (stat((e.path() / "ns/net").c_str(), &st) == 0 && st.st_ino == want.st_ino && st.st_dev == want.st_dev)
            pids.push_back(static_cast<pid_t>(std::atol(name.c_str())));
    }
    return pids;
}
