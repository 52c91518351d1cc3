// velld-lab impair: impairments on a link of a topology lab (see
// lab_impair.h). Everything is made inside the namespaces of the link's two
// ends, which are in the lab's journal, so `down` removes it with them: the
// nftables table, the qdiscs, the taps and the bridge die with the
// namespace, and the vde processes run in the switch end's namespace, where
// `down` finds them (their pids are in the journal too). Each setting
// applies to each direction: --delay 50 adds 100 ms to a round trip, and
// --loss 20 loses 20% of the frames each way.
//
// Mechanisms, by what the kernel has (probed on the link's interfaces):
//   netem           every setting, one qdisc on each end
//   without netem:
//     loss, corrupt nftables: a netdev table vlab_impair_IFACE in each end's
//                   namespace, its chain on the end's interface's ingress,
//                   "numgen random" rules that drop or that flip one byte of
//                   the transport payload (byte 8 of the transport header)
//     delay, jitter the switch end's port moves onto a bridge vfP with a tap
//                   vfPa; a tap vfPb takes the port's place on its bridge;
//                   a vde_switch hub on each tap and wirefilter -d
//                   DELAY[+JITTER] between them
//     rate          tc tbf on each end
#include "lab_impair.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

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
        std::vector<char *> av;
        for (const auto &s : argv)
            av.push_back(const_cast<char *>(s.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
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

const lab_link_view &find_link(const lab_view &v, const std::string &link_name)
{
    if (v.links.empty())
        throw std::runtime_error("lab " + v.name + " has no links: impair takes a link of a lab made from a YAML "
                                 "topology (velld-lab up --topology FILE.yml)");
    auto is = [](const lab_link_end &e, const std::string &s) {
        return s == e.node + (e.port ? ":" + std::to_string(e.port) : std::string());
    };
    for (const auto &l : v.links)
        if (l.name == link_name || is(l.a, link_name) || is(l.b, link_name))
            return l;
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

// Makes the impairment `imp` (its settings) on link l; records in imp what it
// made, as it makes it, so that teardown(imp) removes it.
void apply(const lab_view &v, const lab_link_view &l, json &imp, const capabilities &cap)
{
    const double delay = imp.value("delay_ms", 0.0), jitter = imp.value("jitter_ms", 0.0);
    const double loss = imp.value("loss_pct", 0.0), corrupt = imp.value("corrupt_pct", 0.0);
    const long rate = imp.value("rate_kbit", 0L);
    json mech = json::object();
    imp["ends"] = json::array();
    for (const lab_link_end *e : {&l.a, &l.b})
        imp["ends"].push_back({{"ns", e->ns}, {"interface", e->iface}});

    if (cap.netem) {
        for (size_t i = 0; i < 2; i++) {
            const lab_link_end &e = i == 0 ? l.a : l.b;
            std::vector<std::string> q = {"tc", "qdisc", "replace", "dev", e.iface, "root", "netem"};
            if (delay > 0 || jitter > 0)
                q.insert(q.end(), {"delay", num(delay) + "ms", num(jitter) + "ms"});
            if (loss > 0)
                q.insert(q.end(), {"loss", num(loss) + "%"});
            if (corrupt > 0)
                q.insert(q.end(), {"corrupt", num(corrupt) + "%"});
            if (rate > 0)
                q.insert(q.end(), {"rate", std::to_string(rate) + "kbit"});
            imp["ends"][i]["qdisc"] = true;
            must(in_ns(e.ns, q));
        }
        for (const char *s : {"delay", "jitter", "loss", "corrupt", "rate"})
            mech[s] = "netem";
        imp["mechanisms"] = mech;
        return;
    }

    if (loss > 0 || corrupt > 0) {
        for (size_t i = 0; i < 2; i++) {
            const lab_link_end &e = i == 0 ? l.a : l.b;
            const std::string table = std::string(kTable) + "_" + e.iface, chain = "in";
            std::string rules = "add table netdev " + table + "\n";
            rules += "add chain netdev " + table + " " + chain + " { type filter hook ingress device \"" +
                     e.iface + "\" priority 0; }\n";
            // Hundredths of a percent: numgen draws 0..9999; 100% always.
            auto chance = [](double pct) {
                return pct >= 100 ? std::string()
                                  : " numgen random mod 10000 < " + std::to_string(std::lround(pct * 100));
            };
            if (loss > 0)
                rules += "add rule netdev " + table + " " + chain + chance(loss) + " counter drop\n";
            if (corrupt > 0)
                rules += "add rule netdev " + table + " " + chain + " meta l4proto { tcp, udp }" + chance(corrupt) +
                         " @th,64,8 set @th,64,8 ^ 0xff counter\n";
            const fs::path f = v.dir / ("impair-" + e.node + "-" + e.iface + ".nft");
            std::ofstream(f) << rules;
            imp["ends"][i]["nft"] = true;
            must(in_ns(e.ns, {"nft", "-f", f.string()}));
            fs::remove(f);
        }
        const std::string tables = "netdev tables " + std::string(kTable) + "_" + l.a.iface + " in " + l.a.node +
                                   ", " + kTable + "_" + l.b.iface + " in " + l.b.node;
        if (loss > 0)
            mech["loss"] = "nftables (" + tables + ", on ingress)";
        if (corrupt > 0)
            mech["corrupt"] = "nftables (" + tables + ", on ingress: flips byte 8 of TCP and UDP headers, the first "
                              "of a UDP payload)";
    }

    if (rate > 0) {
        // A burst of a tenth of a second of the rate, at least two frames.
        const long burst = std::max(3200L, rate * 1000 / 8 / 10);
        for (size_t i = 0; i < 2; i++) {
            const lab_link_end &e = i == 0 ? l.a : l.b;
            imp["ends"][i]["qdisc"] = true;
            must(in_ns(e.ns, {"tc", "qdisc", "replace", "dev", e.iface, "root", "tbf", "rate",
                              std::to_string(rate) + "kbit", "burst", std::to_string(burst), "latency", "200ms"}));
        }
        mech["rate"] = "tc tbf (egress on both ends)";
    }

    if (delay > 0 || jitter > 0) {
        const lab_link_end *s = switch_end(v, l);
        const std::string br = "vf" + std::to_string(s->port);
        const fs::path dir = v.dir / "impair" / (s->node + "-" + s->iface);
        fs::create_directories(dir);
        json d = {{"ns", s->ns}, {"port", s->iface}, {"master", master_of(s->ns, s->iface)},
                  {"bridge", br}, {"dir", dir.string()}};
        imp["vde"] = d;
        // The port onto a bridge of its own with tap A; tap B where the port was.
        std::string cmds = "link add " + br + " type bridge\n";
        cmds += "tuntap add " + br + "a mode tap\n";
        cmds += "tuntap add " + br + "b mode tap\n";
        cmds += "link set " + s->iface + " nomaster\n";
        cmds += "link set " + s->iface + " master " + br + "\n";
        cmds += "link set " + br + "a master " + br + "\n";
        if (!d["master"].get<std::string>().empty())
            cmds += "link set " + br + "b master " + d["master"].get<std::string>() + "\n";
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
        const fs::path pidf = dir / "wirefilter.pid";
        const std::string dspec = num(delay) + (jitter > 0 ? "+" + num(jitter) : "");
        // wirefilter's console stays unused: its input /dev/null, its output a log.
        must(in_ns(s->ns, {"sh", "-c",
                           "exec wirefilter --daemon --pidfile \"$1\" -v \"$2:$3\" -d \"$4\" </dev/null >\"$5\" 2>&1",
                           "wirefilter", pidf.string(), (dir / "a").string(), (dir / "b").string(), dspec,
                           (dir / "wirefilter.log").string()}));
        const pid_t pid = read_pidfile(pidf);
        lab_record(v.dir, "pid " + std::to_string(pid));
        imp["vde"]["wirefilter"] = pid;
        const std::string where = "vde_switch + wirefilter (" + s->node + " " + s->iface + ")";
        if (delay > 0)
            mech["delay"] = where;
        if (jitter > 0)
            mech["jitter"] = where;
    }
    imp["mechanisms"] = mech;
}

// The settings a command gives, merged into the link's current ones.
json merged(const json &old, const lab_impair_options &o)
{
    json s = {{"delay_ms", old.value("delay_ms", 0.0)},     {"jitter_ms", old.value("jitter_ms", 0.0)},
              {"loss_pct", old.value("loss_pct", 0.0)},     {"rate_kbit", old.value("rate_kbit", 0L)},
              {"corrupt_pct", old.value("corrupt_pct", 0.0)}};
    if (o.has_delay)
        s["delay_ms"] = o.delay;
    if (o.has_jitter)
        s["jitter_ms"] = o.jitter;
    if (o.has_loss)
        s["loss_pct"] = o.loss;
    if (o.has_rate)
        s["rate_kbit"] = o.rate;
    if (o.has_corrupt)
        s["corrupt_pct"] = o.corrupt;
    return s;
}

bool empty_settings(const json &s)
{
    return s.value("delay_ms", 0.0) == 0 && s.value("jitter_ms", 0.0) == 0 && s.value("loss_pct", 0.0) == 0 &&
           s.value("rate_kbit", 0L) == 0 && s.value("corrupt_pct", 0.0) == 0;
}

} // namespace

int lab_cmd_impair(const std::string &name, const std::string &link_name, const lab_impair_options &o)
{
    const lab_view v = lab_load_view(name);
    const lab_link_view &l = find_link(v, link_name);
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
    json s = merged(old, o);
    if (s["jitter_ms"].get<double>() > s["delay_ms"].get<double>()) {
        std::cerr << "velld-lab: --jitter " << num(s["jitter_ms"].get<double>()) << " needs a --delay at least as large\n";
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
        if ((s["loss_pct"].get<double>() > 0 || s["corrupt_pct"].get<double>() > 0) && !cap.nft)
            refused.push_back("loss and corruption need tc netem or nftables (nft): neither is here");
        if ((s["delay_ms"].get<double>() > 0) && !cap.vde)
            refused.push_back("delay and jitter need tc netem, or vde_switch and wirefilter (packages vde2, "
                              "vde-wirefilter) with /dev/net/tun: neither is here");
        if ((s["delay_ms"].get<double>() > 0) && !switch_end(v, l))
            refused.push_back("delay without netem is spliced in at a switch's port, and link " + l.name +
                              " has no switch end");
        if (s["rate_kbit"].get<long>() > 0 && !cap.tbf)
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

    json imp = s;
    imp["link"] = l.name;
    if (at < list.size())
        list.erase(at);
    if (empty_settings(s)) {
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
    std::cout << l.name << ":";
    for (const auto &[k, m] : imp["mechanisms"].items())
        std::cout << " " << k << " by " << m.get<std::string>() << ";";
    std::cout << "\n";
    return 0;
}

int lab_cmd_impair_show(const std::string &name, const std::string &format)
{
    const lab_view v = lab_load_view(name);
    const json st = read_lab(v.dir);
    const json list = st.value("impairments", json::array());
    if (format == "json") {
        json out = json::array();
        for (const auto &i : list)
            out.push_back({{"link", i["link"]},
                           {"delay_ms", i["delay_ms"]},
                           {"jitter_ms", i["jitter_ms"]},
                           {"loss_pct", i["loss_pct"]},
                           {"rate_kbit", i["rate_kbit"]},
                           {"corrupt_pct", i["corrupt_pct"]},
                           {"mechanisms", i.value("mechanisms", json::object())}});
        std::cout << json{{"lab", name}, {"impairments", out}}.dump(1) << "\n";
        return 0;
    }
    if (list.empty()) {
        std::cout << "no link of lab " << name << " is impaired\n";
        return 0;
    }
    std::printf("%-20s %-8s %-12s %s\n", "LINK", "SETTING", "VALUE", "MECHANISM");
    for (const auto &i : list) {
        const json m = i.value("mechanisms", json::object());
        for (const auto &[key, setting, unit] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"delay_ms", "delay", " ms"},
                 {"jitter_ms", "jitter", " ms"},
                 {"loss_pct", "loss", "%"},
                 {"rate_kbit", "rate", " kbit/s"},
                 {"corrupt_pct", "corrupt", "%"}}) {
            const double val = i[key].get<double>();
            if (val == 0)
                continue;
            std::printf("%-20s %-8s %-12s %s\n", i["link"].get<std::string>().c_str(), setting.c_str(),
                        (num(val) + unit).c_str(), m.value(setting, "?").c_str());
        }
    }
    std::printf("each setting applies to each direction of the link\n");
    return 0;
}

int lab_cmd_impair_reset(const std::string &name, const std::string &link_name)
{
    const lab_view v = lab_load_view(name);
    const std::string only = link_name.empty() ? "" : find_link(v, link_name).name;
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
