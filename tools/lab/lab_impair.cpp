// velld-lab impair: impairments on a link of a topology lab (see
// lab_impair.h). Everything is made inside the namespaces of the link's two
// ends, which are in the lab's journal, so `down` removes it with them: the
// nftables table, the qdiscs, the taps and the bridge die with the
// namespace, and the vde processes run in the switch end's namespace, where
// `down` finds them (their pids are in the journal too).
//
// A link has two directions, each with settings of its own: directions[0]
// is from end a to end b, directions[1] from b to a. --delay 50 on both adds
// 100 ms to a round trip, on one of them 50 ms; --loss 20 on one direction
// loses 20% of the exchanges that cross the link, on both 36%.
//
// Mechanisms, by what the kernel has (probed on the link's interfaces):
//   netem           every setting, a qdisc on the egress of the end a
//                   direction leaves
//   without netem:
//     loss, corrupt nftables: a netdev table vlab_impair_IFACE in the
//                   namespace of the end a direction arrives at, its chain
//                   on that interface's ingress, "numgen random" rules that
//                   drop or that flip one byte of the transport payload
//                   (byte 8 of the transport header)
//     delay, jitter the switch end's port moves onto a bridge vfP with a tap
//                   vfPa; a tap vfPb takes the port's place on its bridge;
//                   a vde_switch hub on each tap and wirefilter between
//                   them, -d LR... for frames arriving at the port (left is
//                   the port's side) and RL... for frames leaving it
//     rate          tc tbf on the egress of the end a direction leaves
#include "lab_impair.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "lab_net.h"
#include "lab_state.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char *kTable = "vlab_impair";

// Runs argv, its output (both streams) into *out; the exit status.
int run_out(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        lab_execvp(argv);
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// argv inside a lab namespace, never in the one velld-lab runs in.
std::vector<std::string> in_ns(const std::string &ns, std::vector<std::string> argv)
{
    if (ns.empty() || !fs::exists(lab_netns_path(ns)))
        throw std::runtime_error("no lab namespace '" + ns + "'");
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return argv;
}

void must(const std::vector<std::string> &argv)
{
    std::string out;
    if (run_out(argv, &out) != 0) {
        std::string cmd;
        for (size_t i = 4; i < argv.size(); i++)
            cmd += (cmd.empty() ? "" : " ") + argv[i];
        throw std::runtime_error(cmd + " failed" + (out.empty() ? "" : ": " + out));
    }
}

bool on_path(const std::string &prog)
{
    const char *p = std::getenv("PATH");
    std::istringstream dirs(p ? p : "/usr/sbin:/usr/bin:/sbin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':'))
        if (!d.empty() && access((fs::path(d) / prog).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string num(double v)
{
    char b[32];
    std::snprintf(b, sizeof(b), "%g", v);
    return b;
}

// What this kernel and machine offer, probed on one end's interface.
struct capabilities {
    bool netem = false, tbf = false, nft = false, vde = false;
};

bool probe_qdisc(const std::string &ns, const std::string &iface, const std::vector<std::string> &qdisc)
{
    std::vector<std::string> add = {"tc", "qdisc", "add", "dev", iface, "root"};
    add.insert(add.end(), qdisc.begin(), qdisc.end());
    if (run_out(in_ns(ns, add)) != 0)
        return false;
    run_out(in_ns(ns, {"tc", "qdisc", "del", "dev", iface, "root"}));
    return true;
}

capabilities probe(const lab_link_end &e)
{
    capabilities c;
    // Only a link end without a root qdisc of ours can be probed.
    run_out(in_ns(e.ns, {"tc", "qdisc", "del", "dev", e.iface, "root"}));
    c.netem = probe_qdisc(e.ns, e.iface, {"netem", "delay", "1ms"});
    c.tbf = probe_qdisc(e.ns, e.iface, {"tbf", "rate", "1mbit", "burst", "16kb", "latency", "100ms"});
    c.nft = on_path("nft") && run_out(in_ns(e.ns, {"nft", "list", "tables"})) == 0;
    c.vde = on_path("vde_switch") && on_path("wirefilter") && fs::exists("/dev/net/tun");
    return c;
}

// The state file, read and replaced whole.
json read_lab(const fs::path &dir)
{
    std::ifstream in(dir / "lab.json");
    if (!in)
        throw std::runtime_error("no lab state in " + dir.string());
    return json::parse(in);
}

void write_lab(const fs::path &dir, const json &j)
{
    const fs::path tmp = dir / "lab.json.tmp";
    std::ofstream(tmp) << j.dump(1) << "\n";
    fs::rename(tmp, dir / "lab.json");
}

// An endpoint as the user names it: "sw1:1", or a host's name.
std::string end_label(const lab_link_end &e)
{
    return e.node + (e.port ? ":" + std::to_string(e.port) : std::string());
}

// The link that link_name names, and the end it names (0 for a, 1 for b;
// 0 for the link's own name).
std::pair<const lab_link_view *, int> find_link(const lab_view &v, const std::string &link_name)
{
    if (v.links.empty())
        throw std::runtime_error("lab " + v.name + " has no links: impair takes a link of a lab made from a YAML "
                                 "topology (velld-lab up --topology FILE.yml)");
    for (const auto &l : v.links) {
        if (l.name == link_name || end_label(l.a) == link_name)
            return {&l, 0};
        if (end_label(l.b) == link_name)
            return {&l, 1};
    }
    std::string names;
    for (const auto &l : v.links)
        names += "\n  " + l.name;
    throw std::runtime_error("lab " + v.name + " has no link " + link_name + "; its links:" + names);
}

bool alive_as(pid_t pid, const std::string &comm)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string c;
    return pid > 0 && std::getline(in, c) && c == comm;
}

pid_t read_pidfile(const fs::path &f)
{
    for (int i = 0; i < 50; i++) {
        std::ifstream in(f);
        long p = 0;
        if (in >> p && p > 0)
            return static_cast<pid_t>(p);
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("no pid in " + f.string());
}

// The switch end of a link, where the delay path is spliced in.
const lab_link_end *switch_end(const lab_view &v, const lab_link_view &l)
{
    for (const lab_link_end *e : {&l.b, &l.a}) {
        const lab_node_view *n = v.find(e->node);
        if (n && n->kind == "switch")
            return e;
    }
    return nullptr;
}

// Undoes everything recorded in an impairment entry; best effort, so that a
// half-made impairment is removed too.
void teardown(const json &imp)
{
    for (const auto &e : imp.value("ends", json::array())) {
        const std::string ns = e.value("ns", ""), iface = e.value("interface", "");
        if (ns.empty() || !fs::exists(lab_netns_path(ns)))
            continue;
        if (e.value("qdisc", false))
            run_out(in_ns(ns, {"tc", "qdisc", "del", "dev", iface, "root"}));
        if (e.value("nft", false))
            run_out(in_ns(ns, {"nft", "delete", "table", "netdev", std::string(kTable) + "_" + iface}));
    }
    if (imp.contains("vde")) {
        const json &d = imp["vde"];
        std::vector<pid_t> pids;
        for (const auto &[p, comm] : std::vector<std::pair<std::string, std::string>>{
                 {"wirefilter", "wirefilter"}, {"switch_a", "vde_switch"}, {"switch_b", "vde_switch"}}) {
            const pid_t pid = d.value(p, -1);
            if (alive_as(pid, comm)) {
                kill(pid, SIGTERM);
                pids.push_back(pid);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        for (pid_t pid : pids) {
            while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            if (kill(pid, 0) == 0)
                kill(pid, SIGKILL);
        }
        const std::string ns = d.value("ns", ""), port = d.value("port", ""), master = d.value("master", "");
        const std::string br = d.value("bridge", "");
        if (!ns.empty() && fs::exists(lab_netns_path(ns))) {
            std::string cmds = "link set " + port + " nomaster\n";
            if (!master.empty())
                cmds += "link set " + port + " master " + master + "\n";
            for (const std::string &i : {br + "b", br + "a", br})
                cmds += "link del " + i + "\n";
            // One at a time: a step already undone must not stop the rest.
            std::istringstream lines(cmds);
            std::string line;
            while (std::getline(lines, line))
                try {
                    lab_ip_batch(ns, line + "\n");
                } catch (const std::exception &) {
                }
        }
        std::error_code ec;
        fs::remove_all(d.value("dir", ""), ec);
    }
}

std::string master_of(const std::string &ns, const std::string &iface)
{
    std::string out;
    if (run_out({"ip", "-n", ns, "-j", "link", "show", "dev", iface}, &out) != 0)
        throw std::runtime_error("no interface " + iface + " in " + ns);
    const json j = json::parse(out, nullptr, false);
    if (j.is_array() && !j.empty() && j[0].contains("master"))
        return j[0]["master"].get<std::string>();
    return "";
}

// The settings of one direction, as the state file keeps them.
struct settings {
    double delay = 0, jitter = 0, loss = 0, corrupt = 0;
    long rate = 0;

    bool empty() const { return delay == 0 && jitter == 0 && loss == 0 && corrupt == 0 && rate == 0; }
};

settings settings_of(const json &d)
{
    settings s;
    s.delay = d.value("delay_ms", 0.0);
    s.jitter = d.value("jitter_ms", 0.0);
    s.loss = d.value("loss_pct", 0.0);
    s.corrupt = d.value("corrupt_pct", 0.0);
    s.rate = d.value("rate_kbit", 0L);
    return s;
}

json direction_json(const lab_link_end &from, const lab_link_end &to, const settings &s)
{
    return {{"from", end_label(from)}, {"to", end_label(to)},  {"delay_ms", s.delay},
            {"jitter_ms", s.jitter},   {"loss_pct", s.loss},   {"rate_kbit", s.rate},
            {"corrupt_pct", s.corrupt}, {"mechanisms", json::object()}};
}

// Makes the impairment `imp` (the settings of its two directions) on link l;
// records in imp what it made, as it makes it, so that teardown(imp) removes
// it. End i (0 = a, 1 = b) sends directions[i] and receives directions[1 - i].
void apply(const lab_view &v, const lab_link_view &l, json &imp, const capabilities &cap)
{
    json &dirs = imp["directions"];
    const settings d[2] = {settings_of(dirs[0]), settings_of(dirs[1])};
    const lab_link_end *ends[2] = {&l.a, &l.b};
    for (auto &dj : dirs)
        dj["mechanisms"] = json::object();
    imp["ends"] = json::array();
    for (const lab_link_end *e : ends)
        imp["ends"].push_back({{"ns", e->ns}, {"interface", e->iface}});
    auto where = [](const lab_link_end &e) { return e.iface + " in " + e.node; };

    if (cap.netem) {
        for (int i = 0; i < 2; i++) {
            const lab_link_end &e = *ends[i];
            const settings &s = d[i];
            if (s.empty())
                continue;
            std::vector<std::string> q = {"tc", "qdisc", "replace", "dev", e.iface, "root", "netem"};
            if (s.delay > 0 || s.jitter > 0)
                q.insert(q.end(), {"delay", num(s.delay) + "ms", num(s.jitter) + "ms"});
            if (s.loss > 0)
                q.insert(q.end(), {"loss", num(s.loss) + "%"});
            if (s.corrupt > 0)
                q.insert(q.end(), {"corrupt", num(s.corrupt) + "%"});
            if (s.rate > 0)
                q.insert(q.end(), {"rate", std::to_string(s.rate) + "kbit"});
            imp["ends"][i]["qdisc"] = true;
            must(in_ns(e.ns, q));
            for (const char *k : {"delay", "jitter", "loss", "corrupt", "rate"})
                dirs[i]["mechanisms"][k] = "netem (egress of " + where(e) + ")";
        }
        return;
    }

    for (int i = 0; i < 2; i++) {
        const lab_link_end &e = *ends[i];
        const settings &s = d[1 - i]; // what arrives here
        if (s.loss == 0 && s.corrupt == 0)
            continue;
        const std::string table = std::string(kTable) + "_" + e.iface, chain = "in";
        std::string rules = "add table netdev " + table + "\n";
        rules += "add chain netdev " + table + " " + chain + " { type filter hook ingress device \"" + e.iface +
                 "\" priority 0; }\n";
        // Hundredths of a percent: numgen draws 0..9999; 100% always.
        auto chance = [](double pct) {
            return pct >= 100 ? std::string() : " numgen random mod 10000 < " + std::to_string(std::lround(pct * 100));
        };
        if (s.loss > 0)
            rules += "add rule netdev " + table + " " + chain + chance(s.loss) + " counter drop\n";
        if (s.corrupt > 0)
            rules += "add rule netdev " + table + " " + chain + " meta l4proto { tcp, udp }" + chance(s.corrupt) +
                     " @th,64,8 set @th,64,8 ^ 0xff counter\n";
        const fs::path f = v.dir / ("impair-" + e.node + "-" + e.iface + ".nft");
        std::ofstream(f) << rules;
        imp["ends"][i]["nft"] = true;
        must(in_ns(e.ns, {"nft", "-f", f.string()}));
        fs::remove(f);
        const std::string by = "nftables (netdev table " + table + " in " + e.node + ", on ingress";
        json &m = dirs[1 - i]["mechanisms"];
        if (s.loss > 0)
            m["loss"] = by + ")";
        if (s.corrupt > 0)
            m["corrupt"] = by + ": flips byte 8 of TCP and UDP headers, the first of a UDP payload)";
    }

    for (int i = 0; i < 2; i++) {
        const lab_link_end &e = *ends[i];
        const long rate = d[i].rate; // what leaves here
        if (rate == 0)
            continue;
        // A burst of a tenth of a second of the rate, at least two frames.
        const long burst = std::max(3200L, rate * 1000 / 8 / 10);
        imp["ends"][i]["qdisc"] = true;
        must(in_ns(e.ns, {"tc", "qdisc", "replace", "dev", e.iface, "root", "tbf", "rate",
                          std::to_string(rate) + "kbit", "burst", std::to_string(burst), "latency", "200ms"}));
        dirs[i]["mechanisms"]["rate"] = "tc tbf (egress of " + where(e) + ")";
    }

    if (d[0].delay > 0 || d[1].delay > 0) {
        const lab_link_end *s = switch_end(v, l);
        const int si = s == &l.a ? 0 : 1;
        const std::string br = "vf" + std::to_string(s->port);
        const fs::path dir = v.dir / "impair" / (s->node + "-" + s->iface);
        fs::create_directories(dir);
        json vd = {{"ns", s->ns}, {"port", s->iface}, {"master", master_of(s->ns, s->iface)},
                   {"bridge", br}, {"dir", dir.string()}};
        imp["vde"] = vd;
        // The port onto a bridge of its own with tap A; tap B where the port was.
        std::string cmds = "link add " + br + " type bridge\n";
        cmds += "tuntap add " + br + "a mode tap\n";
        cmds += "tuntap add " + br + "b mode tap\n";
        cmds += "link set " + s->iface + " nomaster\n";
        cmds += "link set " + s->iface + " master " + br + "\n";
        cmds += "link set " + br + "a master " + br + "\n";
        if (!vd["master"].get<std::string>().empty())
            cmds += "link set " + br + "b master " + vd["master"].get<std::string>() + "\n";
        for (const std::string &i : {br, br + "a", br + "b"})
            cmds += "link set " + i + " up\n";
        lab_ip_batch(s->ns, cmds);
        for (const char *side : {"a", "b"}) {
            const fs::path pidf = dir / (std::string("switch_") + side + ".pid");
            must(in_ns(s->ns, {"vde_switch", "--daemon", "--hub", "--tap", br + side, "--sock",
                               (dir / side).string(), "--pidfile", pidf.string()}));
            const pid_t pid = read_pidfile(pidf);
            lab_record(v.dir, "pid " + std::to_string(pid));
            imp["vde"][std::string("switch_") + side] = pid;
        }
        // Left is hub A, the port's side: LR is what arrives at the port,
        // RL what leaves it; one -d for each.
        const fs::path pidf = dir / "wirefilter.pid";
        // wirefilter's console stays unused: its input /dev/null, its output a log.
        std::vector<std::string> wf = {"sh", "-c",
                                       "p=$1 v=$2 log=$3; shift 3; "
                                       "exec wirefilter --daemon --pidfile \"$p\" -v \"$v\" \"$@\" </dev/null >\"$log\" 2>&1",
                                       "wirefilter", pidf.string(), (dir / "a").string() + ":" + (dir / "b").string(),
                                       (dir / "wirefilter.log").string()};
        for (const auto &[tag, k] : {std::pair<const char *, int>{"LR", 1 - si}, {"RL", si}})
            if (d[k].delay > 0)
                wf.insert(wf.end(), {"-d", tag + num(d[k].delay) + (d[k].jitter > 0 ? "+" + num(d[k].jitter) : "")});
        must(in_ns(s->ns, wf));
        const pid_t pid = read_pidfile(pidf);
        lab_record(v.dir, "pid " + std::to_string(pid));
        imp["vde"]["wirefilter"] = pid;
        for (int k = 0; k < 2; k++) {
            const std::string by = std::string("vde_switch + wirefilter (") + s->node + " " + s->iface + ", " +
                                   (k == si ? "RL" : "LR") + ")";
            if (d[k].delay > 0)
                dirs[k]["mechanisms"]["delay"] = by;
            if (d[k].jitter > 0)
                dirs[k]["mechanisms"]["jitter"] = by;
        }
    }
}

// A direction's settings with those the command gives.
settings merged(settings s, const lab_impair_options &o)
{
    if (o.has_delay)
        s.delay = o.delay;
    if (o.has_jitter)
        s.jitter = o.jitter;
    if (o.has_loss)
        s.loss = o.loss;
    if (o.has_rate)
        s.rate = o.rate;
    if (o.has_corrupt)
        s.corrupt = o.corrupt;
    return s;
}

// The directions of a link as a state entry keeps them (none yet: empty).
std::array<settings, 2> directions_of(const json &entry)
{
    std::array<settings, 2> d;
    const json dirs = entry.value("directions", json::array());
    for (size_t i = 0; i < 2 && i < dirs.size(); i++)
        d[i] = settings_of(dirs[i]);
    return d;
}

} // namespace

bool lab_impair_parse_direction(const std::string &text, lab_impair_direction *out)
{
    if (text == "out")
        *out = lab_impair_direction::out;
    else if (text == "in")
        *out = lab_impair_direction::in;
    else if (text == "both")
        *out = lab_impair_direction::both;
    else
        return false;
    return true;
}

int lab_cmd_impair(const std::string &name, const std::string &link_name, const lab_impair_options &o)
{
    const lab_view v = lab_load_view(name);
    const auto [lp, named] = find_link(v, link_name);
    const lab_link_view &l = *lp;
    const lab_link_end *ends[2] = {&l.a, &l.b};
    json st = read_lab(v.dir);
    json &list = st["impairments"];
    if (!list.is_array())
        list = json::array();
    json old = json::object();
    size_t at = list.size();
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].value("link", "") == l.name) {
            old = list[i];
            at = i;
        }
    // Direction i leaves end i: "out" of the named end is direction `named`.
    std::array<settings, 2> d = directions_of(old);
    for (int i = 0; i < 2; i++)
        if (o.direction == lab_impair_direction::both || (o.direction == lab_impair_direction::out) == (i == named))
            d[i] = merged(d[i], o);
    for (int i = 0; i < 2; i++)
        if (d[i].jitter > d[i].delay) {
            std::cerr << "velld-lab: --jitter " << num(d[i].jitter) << " needs a --delay at least as large ("
                      << end_label(*ends[i]) << " -> " << end_label(*ends[1 - i]) << ")\n";
            return 1;
        }

    // Refuse what no mechanism here serves, before anything changes.
    const capabilities cap = [&] {
        if (!old.empty())
            teardown(old); // probing needs the interfaces as they were
        return probe(l.a);
    }();
    std::vector<std::string> refused;
    if (!cap.netem) {
        const settings &x = d[0], &y = d[1];
        if ((x.loss > 0 || x.corrupt > 0 || y.loss > 0 || y.corrupt > 0) && !cap.nft)
            refused.push_back("loss and corruption need tc netem or nftables (nft): neither is here");
        if ((x.delay > 0 || y.delay > 0) && !cap.vde)
            refused.push_back("delay and jitter need tc netem, or vde_switch and wirefilter (packages vde2, "
                              "vde-wirefilter) with /dev/net/tun: neither is here");
        if ((x.delay > 0 || y.delay > 0) && !switch_end(v, l))
            refused.push_back("delay without netem is spliced in at a switch's port, and link " + l.name +
                              " has no switch end");
        if ((x.rate > 0 || y.rate > 0) && !cap.tbf)
            refused.push_back("rate needs tc netem or tc tbf: this kernel has neither");
    }
    if (!refused.empty()) {
        for (const auto &r : refused)
            std::cerr << "velld-lab: impair " << l.name << ": " << r << "\n";
        if (!old.empty()) // the link keeps what it had
            try {
                apply(v, l, old, cap);
            } catch (const std::exception &) {
                teardown(old);
                list.erase(at);
                write_lab(v.dir, st);
                throw;
            }
        return 1;
    }

    json imp = {{"link", l.name},
                {"directions", {direction_json(l.a, l.b, d[0]), direction_json(l.b, l.a, d[1])}}};
    if (at < list.size())
        list.erase(at);
    if (d[0].empty() && d[1].empty()) {
        write_lab(v.dir, st);
        std::cout << l.name << ": no impairment\n";
        return 0;
    }
    try {
        apply(v, l, imp, cap);
    } catch (...) {
        teardown(imp);
        write_lab(v.dir, st);
        throw;
    }
    list.push_back(imp);
    write_lab(v.dir, st);
    for (const auto &dj : imp["directions"]) {
        std::cout << dj["from"].get<std::string>() << " -> " << dj["to"].get<std::string>() << ":";
        if (dj["mechanisms"].empty())
            std::cout << " no impairment";
        for (const auto &[k, m] : dj["mechanisms"].items())
            std::cout << " " << k << " by " << m.get<std::string>() << ";";
        std::cout << "\n";
    }
    return 0;
}

int lab_cmd_impair_show(const std::string &name, const std::string &format)
{
    const lab_view v = lab_load_view(name);
    const json st = read_lab(v.dir);
    // One row per impaired direction of a link.
    json rows = json::array();
    for (const auto &i : st.value("impairments", json::array()))
        for (const auto &dj : i.value("directions", json::array()))
            if (!settings_of(dj).empty())
                rows.push_back({{"link", i["link"]},
                                {"from", dj["from"]},
                                {"to", dj["to"]},
                                {"delay_ms", dj["delay_ms"]},
                                {"jitter_ms", dj["jitter_ms"]},
                                {"loss_pct", dj["loss_pct"]},
                                {"rate_kbit", dj["rate_kbit"]},
                                {"corrupt_pct", dj["corrupt_pct"]},
                                {"mechanisms", dj.value("mechanisms", json::object())}});
    if (format == "json") {
        std::cout << json{{"lab", name}, {"impairments", rows}}.dump(1) << "\n";
        return 0;
    }
    if (rows.empty()) {
        std::cout << "no link of lab " << name << " is impaired\n";
        return 0;
    }
    std::printf("%-20s %-20s %-8s %-12s %s\n", "LINK", "DIRECTION", "SETTING", "VALUE", "MECHANISM");
    for (const auto &r : rows) {
        const json &m = r["mechanisms"];
        const std::string dir = r["from"].get<std::string>() + " -> " + r["to"].get<std::string>();
        for (const auto &[key, setting, unit] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"delay_ms", "delay", " ms"},
                 {"jitter_ms", "jitter", " ms"},
                 {"loss_pct", "loss", "%"},
                 {"rate_kbit", "rate", " kbit/s"},
                 {"corrupt_pct", "corrupt", "%"}}) {
            const double val = r[key].get<double>();
            if (val == 0)
                continue;
            std::printf("%-20s %-20s %-8s %-12s %s\n", r["link"].get<std::string>().c_str(), dir.c_str(),
                        setting.c_str(), (num(val) + unit).c_str(), m.value(setting, "?").c_str());
        }
    }
    return 0;
}

int lab_cmd_impair_reset(const std::string &name, const std::string &link_name)
{
    const lab_view v = lab_load_view(name);
    const std::string only = link_name.empty() ? "" : find_link(v, link_name).first->name;
    json st = read_lab(v.dir);
    json keep = json::array();
    int n = 0;
    for (const auto &i : st.value("impairments", json::array())) {
        if (!only.empty() && i.value("link", "") != only) {
            keep.push_back(i);
            continue;
        }
        teardown(i);
        n++;
    }
    st["impairments"] = keep;
    write_lab(v.dir, st);
    std::cout << n << (n == 1 ? " link" : " links") << " reset\n";
    return 0;
}
