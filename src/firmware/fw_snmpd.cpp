// Emulated firmware: the device's SNMP agent program.
//
// The agent is net-snmp's snmpd, a child of velld in the foreground, bound
// to UDP 161 on every IPv4 address of the device's namespace. Its
// configuration comes from the agent model alone (no host file is read);
// its persistent store is the device's own. It is stopped with the
// device: by fw_snmpd_stop before a restart, at exit, by the kernel when
// velld dies (PR_SET_PDEATHSIG), and, should one still be left, from its
// pid file at the next start.
//
// The model maps onto the agent's tables as follows:
//   com2sec entry with a community  com2sec SECURITY SOURCE COMMUNITY
//   com2sec entry without one       view NAME included SUBTREE
//   group record                    group GROUP v1|v2c SECURITY
//   access record                   access GROUP "" v1|v2c noauth exact READ WRITE none
// Security model 0 is SNMPv1, 1 is SNMPv2c. Every view that a record names
// is defined; its subtree comes from its name (fw_snmpd_view_subtree). An
// empty view grants nothing: it is written as "none", which is never
// defined. A record whose text cannot stand as one word of the agent's
// configuration is left out.
#include "fw_snmpd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "fw_emul.h"
#include "fw_net.h"
#include "vell_root.h"

namespace {

// The MIB modules a switch's agent carries: the system group, interfaces,
// IP and its transports, SNMP itself and its access control. The host's
// resources (processes, storage, software) are not the device's.
constexpr const char *kModules = "system_mib,sysORTable,snmp_mib,vacm_vars,vacm_conf,vacm_context,usmConf,usmUser,"
                                 "usmStats,snmpEngine,snmpMPDStats,setSerialNo,interface,ifTable,ifXTable,ip,at,"
                                 "icmp,tcp,udp";

constexpr const char *kNoView = "none";

std::mutex g_snmpdMutex;
pid_t g_snmpdPid = -1;
std::string g_snmpdConfig;  // what the running agent was last given
bool g_snmpdLeftoverChecked = false;
bool g_snmpdAtExit = false;
std::string g_snmpdRefused; // the reason last said for not running the agent

std::string path_of(const char *device_path)
{
    return vell_root_path(device_path);
}

// One word of the agent's configuration: printable, no quote, backslash or
// comment sign.
bool is_word(const std::string &text)
{
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c > ' ' && c < 0x7F && c != '"' && c != '\'' && c != '\\' && c != '#';
    });
}

// A rest-of-line value: control characters become spaces.
std::string line_value(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F)
            c = ' ';
    return out;
}

const char *model_name(int model)
{
    return model == 0 ? "v1" : model == 1 ? "v2c" : nullptr;
}

// Says once why the agent the profile asks for is not run.
void refuse(const std::string &why)
{
    if (g_snmpdRefused == why)
        return;
    g_snmpdRefused = why;
    std::fprintf(stderr, "velld: snmp_agent = 1, but %s: the SNMP agent is not run\n", why.c_str());
}

std::string read_text(const std::string &path, size_t limit = 1 << 16)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Whether the process runs: a child that ended is reaped, and one that is
// not a child counts as ended once it is a zombie (its own parent reaps it).
bool alive(pid_t pid)
{
    if (pid <= 0)
        return false;
    int status;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid)
        return false;
    if (got == 0)
        return true;
    if (kill(pid, 0) != 0)
        return false;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat", 512);
    const auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

// SIGTERM, then SIGKILL after two seconds; reaps a child.
void terminate(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; i++) {
        if (!alive(pid))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
}

// An agent that an earlier image of this device left running (velld killed
// before it could stop it): the pid file names it, and it is one only when
// it runs this device's program with this device's configuration.
void stop_leftover()
{
    const std::string pidfile = path_of("/var/run/snmpd.pid");
    const pid_t pid = static_cast<pid_t>(std::atol(read_text(pidfile, 32).c_str()));
    if (pid > 1 && pid != g_snmpdPid) {
        const std::string cmdline = read_text("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string program = path_of("/usr/sbin/snmpd"), conf = path_of("/etc/snmp/snmpd.conf");
        if (cmdline.rfind(program + '\0', 0) == 0 && cmdline.find('\0' + conf + '\0') != std::string::npos) {
            terminate(pid);
            fw_journal("fw_snmpd_stop", "leftover pid " + std::to_string(pid));
        }
    }
    std::remove(pidfile.c_str());
}

// Writes the configuration 0600 in a 0700 directory, atomically. 0 or -1.
int write_config(const std::string &text)
{
    const std::string conf = path_of("/etc/snmp/snmpd.conf");
    if (vell_root_make_parents(conf) != 0)
        return -1;
    chmod(path_of("/etc/snmp").c_str(), 0700);
    const std::string tmp = conf + FW_TMP_SUFFIX;
    FILE *f = vell_root_fopen_private(tmp);
    if (!f)
        return -1;
    bool ok = std::fputs(text.c_str(), f) >= 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), conf.c_str()) != 0) {
        std::remove(tmp.c_str());
        return -1;
    }
    return 0;
}

void stop_locked()
{
    if (g_snmpdPid <= 0)
        return;
    const pid_t pid = g_snmpdPid;
    terminate(pid);
    g_snmpdPid = -1;
    g_snmpdConfig.clear();
    std::remove(path_of("/var/run/snmpd.pid").c_str());
    fw_journal("fw_snmpd_stop", "pid " + std::to_string(pid));
}

void stop_at_exit()
{
    std::lock_guard lock(g_snmpdMutex);
    if (g_snmpdPid > 0) {
        kill(g_snmpdPid, SIGTERM);
        int status;
        waitpid(g_snmpdPid, &status, 0);
        g_snmpdPid = -1;
        std::remove(path_of("/var/run/snmpd.pid").c_str());
    }
}

// Starts the agent; its pid, or -1.
pid_t start_agent(const std::string &program)
{
    const std::string conf = path_of("/etc/snmp/snmpd.conf");
    const std::string store = path_of("/var/lib/snmp");
    const std::string log = path_of("/var/log/snmpd.log");
    if (vell_root_make_parents(store + "/x") != 0 || vell_root_make_parents(log) != 0)
        return -1;
    chmod(store.c_str(), 0700);
    // Everything the child needs is made before the fork: after it, only
    // system calls.
    // The agent reads its configuration and its persistent store (no -C,
    // which would leave the store unread); its search path for further
    // configuration files is the store alone, so that no file of the
    // host's is read.
    std::vector<std::string> args = {program, "-f", "-c", conf, "-Lf", log, "-I", kModules};
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "SNMP_PERSISTENT_DIR=" + store,
                                    "SNMPCONFPATH=" + store, "HOME=" + store, "MIBS="};
    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        if (out >= 0)
            close(out);
        if (in >= 0)
            close(in);
        return -1;
    }
    const long open_max = sysconf(_SC_OPEN_MAX);
    const int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The agent goes with velld, however velld ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(0);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (close_range(3, ~0U, 0) != 0)
            for (int fd = 3; fd < max_fd; fd++)
                close(fd);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGHUP, SIGPIPE, SIGTERM, SIGINT, SIGCHLD})
            sigaction(sig, &dfl, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out);
    close(in);
    if (pid < 0)
        return -1;
    if (FILE *f = vell_root_fopen_write("/var/run/snmpd.pid", "we")) {
        std::fprintf(f, "%d\n", static_cast<int>(pid));
        std::fclose(f);
    }
    return pid;
}

// Whether the agent has its SIGHUP handler yet (a signal that came before
// it would end the agent): waits up to two seconds.
bool catches_hangup(pid_t pid)
{
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 200; i++) {
        std::istringstream lines(read_text(status));
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("SigCgt:", 0) == 0 && (std::strtoull(line.c_str() + 7, nullptr, 16) & (1ull << (SIGHUP - 1))))
                return true;
        if (!alive(pid))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

std::string fw_snmpd_view_subtree(const std::string &view)
{
    static const std::pair<const char *, const char *> groups[] = {
        {"internet", ".1.3.6.1"},       {"mib-2", ".1.3.6.1.2.1"},       {"system", ".1.3.6.1.2.1.1"},
        {"interfaces", ".1.3.6.1.2.1.2"}, {"at", ".1.3.6.1.2.1.3"},    {"ip", ".1.3.6.1.2.1.4"},
        {"icmp", ".1.3.6.1.2.1.5"},     {"tcp", ".1.3.6.1.2.1.6"},     {"udp", ".1.3.6.1.2.1.7"},
        {"snmp", ".1.3.6.1.2.1.11"},    {"ifMIB", ".1.3.6.1.2.1.31"},
    };
    for (const auto &[name, oid] : groups)
        if (view == name)
            return oid;
    // A numeric OID: digits and single dots, at most 128 arcs.
    std::string oid = view.empty() || view[0] == '.' ? view : "." + view;
    bool numeric = oid.size() > 1;
    int arcs = 0;
    for (size_t i = 0; numeric && i < oid.size(); i++) {
        if (oid[i] == '.') {
            numeric = i + 1 < oid.size() && oid[i + 1] != '.' && ++arcs <= 128;
        } else {
            numeric = oid[i] >= '0' && oid[i] <= '9';
        }
    }
    return numeric ? oid : ".1";
}

std::string fw_snmpd_config(const fw_device &dev)
{
    const fw_snmp_entries e = fw_snmp_read_entries(dev.snmp);
    std::ostringstream c;
    c << "# SNMP agent of the emulated switch, written by velld from its agent model.\n";
    c << "agentAddress udp:161\n";
    c << "dontLogTCPWrappersConnects yes\n";
    c << "sysName " << line_value(dev.system_name.empty() ? dev.model : dev.system_name) << "\n";
    c << "sysDescr " << line_value(dev.model + " managed switch, firmware " + dev.firmware + ", hardware " +
                                   dev.hardware)
      << "\n";
    c << "sysServices 2\n";

    std::vector<std::string> views;
    auto name_view = [&](const std::string &v) {
        if (is_word(v) && v != kNoView && std::find(views.begin(), views.end(), v) == views.end())
            views.push_back(v);
    };
    for (const auto &com : e.communities) {
        if (!is_word(com.security) || !is_word(com.source) || !is_word(com.community))
            continue;
        c << "com2sec " << com.security << " " << com.source << " " << com.community << "\n";
        name_view(com.view);
    }
    for (const auto &m : e.members)
        if (model_name(m.model) && is_word(m.group) && is_word(m.security))
            c << "group " << m.group << " " << model_name(m.model) << " " << m.security << "\n";
    for (const auto &v : e.views) {
        name_view(v.view);
        if (is_word(v.view))
            c << "# device view " << v.view << ": " << (v.access ? "read-write" : "read-only") << "\n";
    }
    std::ostringstream grants;
    for (const auto &g : e.grants) {
        if (!model_name(g.model) || !is_word(g.group))
            continue;
        auto view = [](const std::string &v) { return is_word(v) ? v : std::string(kNoView); };
        grants << "access " << g.group << " \"\" " << model_name(g.model) << " noauth exact " << view(g.read_view)
               << " " << view(g.write_view) << " " << kNoView << "\n";
        name_view(g.read_view);
        name_view(g.write_view);
    }
    for (const auto &v : views)
        c << "view " << v << " included " << fw_snmpd_view_subtree(v) << "\n";
    c << grants.str();
    return c.str();
}

void fw_snmpd_sync(const fw_device &dev)
{
    if (!fw_persistent())
        return;
    std::lock_guard lock(g_snmpdMutex);
    if (!g_snmpdLeftoverChecked) {
        g_snmpdLeftoverChecked = true;
        stop_leftover();
    }
    const auto profile = fw_read_keyvals(path_of("/etc/velld/device.conf"));
    const auto key = profile.find("snmp_agent");
    if (key == profile.end() || std::atoi(key->second.c_str()) != 1) {
        stop_locked();
        return;
    }
    if (const fw_netns_verdict &ns = fw_netns_check(); !ns.allowed) {
        refuse(ns.why);
        return;
    }
    const std::string program = path_of("/usr/sbin/snmpd");
    if (access(program.c_str(), X_OK) != 0) {
        refuse("its program " + program + " is missing");
        return;
    }
    if (!dev.snmp.running) {
        stop_locked();
        return;
    }
    const std::string config = fw_snmpd_config(dev);
    if (g_snmpdPid > 0 && !alive(g_snmpdPid)) {
        fw_journal("fw_snmpd_exited", "pid " + std::to_string(g_snmpdPid));
        g_snmpdPid = -1;
        g_snmpdConfig.clear();
    }
    if (g_snmpdPid > 0 && config == g_snmpdConfig)
        return;
    if (write_config(config) != 0) {
        refuse("its configuration cannot be written");
        return;
    }
    if (g_snmpdPid > 0) {
        if (catches_hangup(g_snmpdPid)) {
            kill(g_snmpdPid, SIGHUP);
            g_snmpdConfig = config;
            fw_journal("fw_snmpd_reload", "pid " + std::to_string(g_snmpdPid));
            return;
        }
        stop_locked();
    }
    g_snmpdPid = start_agent(program);
    if (g_snmpdPid < 0) {
        refuse("it cannot be started");
        return;
    }
    g_snmpdConfig = config;
    g_snmpdRefused.clear();
    if (!g_snmpdAtExit) {
        g_snmpdAtExit = true;
        std::atexit(stop_at_exit);
    }
    fw_journal("fw_snmpd_start", "pid " + std::to_string(g_snmpdPid));
}

void fw_snmpd_stop()
{
    std::lock_guard lock(g_snmpdMutex);
    stop_locked();
}
