// velld-lab graph (see lab_graph.h). The configured side comes from the
// lab's state file; the reported side from one discovery and one neighbour
// query a switch, sent from the management station with the client library.
// SVG is Graphviz's rendering of the dot text.
#include "lab_graph.h"

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "lab_discover.h"
#include "testlan.h"
#include "vell_client.h"
#include "vell_ops.h"

namespace vc = vell_client;
using json = nlohmann::json;

namespace {

std::string lower(std::string s)
{
    // tolower is undefined for negative values, which a plain char above 127 may be, hence the
    // cast to unsigned char first.
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A node id that dot and mermaid take unquoted.
std::string ident(const std::string &prefix, const std::string &name)
{
    // The prefix keeps the two pictures of one switch apart: "sw-1" becomes c_sw_1 on the
    // configured side and r_sw_1 on the reported side. It also lets a name start with a digit or
    // equal a dot keyword such as "node".
    std::string s = prefix;
    for (unsigned char c : name)
        s += std::isalnum(c) ? static_cast<char>(c) : '_';
    return s;
}

std::string dot_quote(const std::string &s)
{
    // Backslashes are doubled so that one in a system name starts no dot escape, while a real
    // newline turns into the two characters \n, which Graphviz draws as a line break.
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q += '\\';
        if (c == '\n') {
            q += "\\n";
            continue;
        }
        q += c;
    }
    return q + "\"";
}

std::string mermaid_quote(const std::string &s)
{
    // Mermaid takes entity codes with "#" where HTML has "&". Angle brackets in the data are
    // encoded because the label is read as markup: the <br/> written here for a newline must work
    // as a tag, a "<" from a system name must not.
    std::string q = "\"";
    for (char c : s) {
        if (c == '"')
            q += "#quot;";
        else if (c == '\n')
            q += "<br/>";
        else if (c == '<')
            q += "#lt;";
        else if (c == '>')
            q += "#gt;";
        else
            q += c;
    }
    return q + "\"";
}

std::string html_escape(const std::string &s)
{
    // One pass over the input, so the "&" of an entity just written is not escaped again: a<b&c
    // gives a&lt;b&amp;c.
    std::string o;
    for (char c : s) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        default: o += c;
        }
    }
    return o;
}

std::string join(const std::vector<std::string> &v, const std::string &sep)
{
    // The separator goes before each element but the first, so an empty list gives "" and a single
    // element stands alone.
    std::string s;
    for (size_t i = 0; i < v.size(); i++)
        s += (i ? sep : "") + v[i];
    return s;
}

std::string end_text(const lab_link_end &e)
{
    // An end without a positive port number is shown by its interface name.
    return e.port > 0 ? "port " + std::to_string(e.port) : e.iface;
}

// The lab node of a MAC, or "".
std::string node_of_mac(const lab_view &v, const std::string &mac)
{
    // Case is ignored on both sides. Nodes without a MAC are skipped, or an empty MAC in a report
    // would match the first of them.
    for (const auto &n : v.nodes)
        if (!n.mac.empty() && lower(n.mac) == lower(mac))
            return n.name;
    return "";
}

// The switches a switch should hear: those on its subnet (flat lab), or
// those reached over links that are up through other switches' bridges.
std::set<std::string> expected_neighbors(const lab_view &v, const lab_graph_flat &flat, const std::string &sw)
{
    std::set<std::string> out;
    // In a flat lab each subnet that holds the switch adds all its members, the switch included,
    // which is why sw is erased afterwards.
    if (flat.flat) {
        for (const auto &s : flat.subnets)
            if (std::find(s.begin(), s.end(), sw) != s.end())
                out.insert(s.begin(), s.end());
        out.erase(sw);
        return out;
    }
    // seen marks a node when it is queued, not when it is handled, so a loop of links ends the
    // walk instead of repeating it. With links s1-s2, s2-h1 and h1-s3, the walk from s1 reaches s2
    // and h1 but stops at the host, so s3 is not expected.
    std::set<std::string> seen{sw};
    std::vector<std::string> todo{sw};
    while (!todo.empty()) {
        const std::string at = todo.back();
        todo.pop_back();
        const lab_node_view *n = v.find(at);
        if (!n || n->kind != "switch")
            continue; // hosts do not forward
        for (const auto &l : v.links) {
            if (!l.up)
                continue;
            // A link may name its ends in either order, so it is tried both ways.
            for (const auto &[x, y] : {std::pair{l.a.node, l.b.node}, std::pair{l.b.node, l.a.node}})
                if (x == at && seen.insert(y).second)
                    todo.push_back(y);
        }
    }
    // seen also holds the start switch and the hosts at the edge of the walk; neither is a
    // neighbour to expect.
    for (const auto &s : seen) {
        const lab_node_view *n = v.find(s);
        if (n && n->kind == "switch" && s != sw)
            out.insert(s);
    }
    return out;
}

// What the reported side says about one switch, as lines, and the names it
// hears (lab nodes) and the MACs it hears that are no lab node.
struct summary {
    // The first line is the node's name. The wording of the others matters beyond display, since
    // wrong() recognises trouble by how a line begins.
    std::vector<std::string> lines;
    // heard_nodes holds lab names, fit for ident() and for lookup in expected; unknown holds ready
    // text, the MAC followed by the system name if there is one.
    std::vector<std::string> heard_nodes, unknown;
    std::set<std::string> expected;
};

summary summarize(const lab_view &v, const lab_graph_flat &flat, const lab_graph_report &r)
{
    // Each early return leaves the heard lists empty, so a switch that gave no answer gets no
    // "hears" edges and is not accused of missing its neighbours.
    summary s;
    s.expected = expected_neighbors(v, flat, r.node);
    s.lines.push_back(r.node);
    if (!r.answered) {
        s.lines.push_back("no answer");
        return s;
    }
    s.lines.push_back("system name: " + r.system_name);
    if (!r.neighbors_read) {
        s.lines.push_back("neighbours: no answer");
        return s;
    }
    std::vector<std::string> heard, unexpected;
    for (const auto &n : r.neighbors) {
        // The match is by MAC, since the system name is whatever the switch reports and need not
        // equal the node's name.
        const std::string node = node_of_mac(v, n.mac);
        const std::string shown = n.system_name.empty() ? n.mac : n.system_name;
        if (node.empty()) {
            s.unknown.push_back(n.mac + (n.system_name.empty() ? "" : " " + n.system_name));
            unexpected.push_back(shown);
            continue;
        }
        s.heard_nodes.push_back(node);
        // A switch s2 that calls itself "s2" is shown as s2; if it calls itself "core" it is shown
        // as "core (s2)".
        heard.push_back(shown == node ? node : shown + " (" + node + ")");
        // A lab switch can be heard and still be unexpected, for instance when the only path to it
        // is a link configured as down. It then appears in both lines.
        if (!s.expected.count(node))
            unexpected.push_back(shown);
    }
    std::vector<std::string> missing;
    for (const auto &e : s.expected)
        if (std::find(s.heard_nodes.begin(), s.heard_nodes.end(), e) == s.heard_nodes.end())
            missing.push_back(e);
    // Lab nodes come first, then strangers, with a comma between the two groups only when both
    // have members. "nobody" needs both to be empty, so a switch that hears just a stranger lists
    // that stranger.
    s.lines.push_back("hears: " + (heard.empty() && s.unknown.empty() ? std::string("nobody")
                                                                       : join(heard, ", ") +
                                                                             (s.unknown.empty() ? "" : (heard.empty() ? "" : ", ") + join(s.unknown, ", "))));
    if (!missing.empty())
        s.lines.push_back("not heard: " + join(missing, ", "));
    if (!unexpected.empty())
        s.lines.push_back("unexpected: " + join(unexpected, ", "));
    return s;
}

bool wrong(const summary &s)
{
    // rfind with position 0 tests whether the line starts with the text. These two prefixes must
    // stay the same as those written by summarize(), or the graphs lose their warning colour.
    for (const auto &l : s.lines)
        if (l.rfind("not heard:", 0) == 0 || l.rfind("unexpected:", 0) == 0)
            return true;
    return false;
}

std::string prefix_of(int k)
{
    // Subnets count through the third octet and then carry into the second: k = 5 gives 198.18.5.
    // and k = 300 gives 198.19.44. (300 / 256 = 1, 300 % 256 = 44). The export's subnet_prefix()
    // uses the same arithmetic, so both name the same networks.
    return "198." + std::to_string(18 + k / 256) + "." + std::to_string(k % 256) + ".";
}

std::string title_of(const lab_view &v)
{
    return "velld-lab " + v.name + ": as configured (dashed: link down) and as reported by the switches";
}

// Renders dot text to SVG with Graphviz.
std::string render_svg(const std::string &dot)
{
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/velld-lab-graph-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("cannot make a temporary file");
    {
        // The inner scope closes the stream, and so flushes it, before dot reads the file.
        std::ofstream f(path);
        f << dot;
    }
    close(fd);
    // Standard error joins the pipe so that dot's complaint ends up in the exception text below.
    const std::string cmd = std::string("dot -Tsvg < ") + path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string svg;
    if (p) {
        char buf[8192];
        size_t n;
        // The output is read to its end before pclose, which waits for the child: a large SVG
        // would fill the pipe and block dot.
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
            svg.append(buf, n);
    }
    // A failed popen counts as a failed run through the -1. The temporary file is removed before
    // the status is judged, so the throw leaves nothing behind.
    const int st = p ? pclose(p) : -1;
    unlink(path);
    if (st != 0 || svg.find("<svg") == std::string::npos)
        throw std::runtime_error("dot -Tsvg failed (is Graphviz installed?): " + svg.substr(0, 400));
    return svg;
}

} // namespace

std::string lab_graph_dot(const lab_view &v, const lab_graph_flat &flat, const std::vector<lab_graph_report> &reports)
{
    std::ostringstream o;
    o << "digraph " << dot_quote(v.name) << " {\n";
    o << "  graph [label=" << dot_quote(title_of(v)) << ", labelloc=t, rankdir=LR, fontname=\"Helvetica\"];\n";
    // Edges are without arrowheads by default, as a cable has no direction; the "hears" edges
    // further down override this with dir=forward.
    o << "  node [fontname=\"Helvetica\", fontsize=11];\n  edge [fontname=\"Helvetica\", fontsize=9, dir=none];\n";

    o << "  subgraph cluster_configured {\n    label=\"configured\";\n    style=rounded;\n";
    for (const auto &n : v.nodes) {
        std::string label = n.name + "\n" + n.kind + (n.ip.empty() ? "" : " " + n.ip);
        o << "    " << ident("c_", n.name) << " [label=" << dot_quote(label)
          << (n.kind == "switch" ? ", shape=box, style=filled, fillcolor=\"#e8f0fe\"" : ", shape=ellipse") << "];\n";
    }
    if (flat.flat) {
        for (size_t k = 0; k < flat.subnets.size(); k++) {
            const std::string br = "br" + std::to_string(k);
            o << "    " << ident("c_", br) << " [label="
              << dot_quote("bridge " + br + "\nsubnet " + prefix_of(static_cast<int>(k)) + "0/24")
              << ", shape=hexagon];\n";
            for (const auto &d : flat.subnets[k])
                o << "    " << ident("c_", d) << " -> " << ident("c_", br) << " [label=" << dot_quote(d + " eth0") << "];\n";
            o << "    " << ident("c_", v.management) << " -> " << ident("c_", br)
              << " [label=" << dot_quote(v.management + " " + prefix_of(static_cast<int>(k)) + "254") << "];\n";
        }
    }
    for (const auto &l : v.links)
        o << "    " << ident("c_", l.a.node) << " -> " << ident("c_", l.b.node) << " [label=" << dot_quote(l.name)
          << ", taillabel=" << dot_quote(end_text(l.a)) << ", headlabel=" << dot_quote(end_text(l.b))
          << (l.up ? "" : ", style=dashed, color=\"#888888\", fontcolor=\"#888888\"") << "];\n";
    o << "  }\n";

    o << "  subgraph cluster_reported {\n    label=\"reported through the protocol\";\n    style=rounded;\n";
    // A stranger heard by several switches gets one box, made when it is first met, and one edge
    // from each of them.
    std::set<std::string> unknown_done;
    // Edges are held back until the loop is over, so the box lines with their labels and colours
    // all come before the first edge.
    std::ostringstream edges;
    for (const auto &r : reports) {
        const summary s = summarize(v, flat, r);
        // Silence has to be tested first: wrong() is false for a switch that did not answer, which
        // would otherwise turn green.
        const char *fill = !r.answered ? "#f8d0d0" : wrong(s) ? "#fde8c0" : "#d8f0d8";
        const char *line = !r.answered ? "#cc0000" : wrong(s) ? "#d08000" : "#208020";
        o << "    " << ident("r_", r.node) << " [label=" << dot_quote(join(s.lines, "\n"))
          << ", shape=box, style=filled, fillcolor=\"" << fill << "\", color=\"" << line << "\""
          << (!r.answered ? ", fontcolor=\"#cc0000\", penwidth=2" : "") << "];\n";
        for (const auto &h : s.heard_nodes)
            edges << "    " << ident("r_", r.node) << " -> " << ident("r_", h) << " [dir=forward, label=\"hears\""
                  << (s.expected.count(h) ? "" : ", color=\"#d08000\", fontcolor=\"#d08000\"") << "];\n";
        for (const auto &u : s.unknown) {
            const std::string id = ident("r_unknown_", u);
            if (unknown_done.insert(id).second)
                o << "    " << id << " [label=" << dot_quote(u + "\nnot in the lab")
                  << ", shape=box, style=\"filled,dashed\", fillcolor=\"#fde8c0\"];\n";
            edges << "    " << ident("r_", r.node) << " -> " << id
                  << " [dir=forward, label=\"hears\", color=\"#d08000\"];\n";
        }
    }
    o << edges.str() << "  }\n}\n";
    return o.str();
}

std::string lab_graph_mermaid(const lab_view &v, const lab_graph_flat &flat,
                              const std::vector<lab_graph_report> &reports)
{
    std::ostringstream o;
    o << "graph LR\n";
    o << "  %% " << title_of(v) << "\n";
    o << "  subgraph configured[\"configured\"]\n";
    for (const auto &n : v.nodes) {
        const std::string label = n.name + "\n" + n.kind + (n.ip.empty() ? "" : " " + n.ip);
        // Square brackets make a box for a switch, round ones a rounded node for anything else.
        o << "    " << ident("c_", n.name) << (n.kind == "switch" ? "[" : "(") << mermaid_quote(label)
          << (n.kind == "switch" ? "]" : ")") << "\n";
    }
    if (flat.flat) {
        for (size_t k = 0; k < flat.subnets.size(); k++) {
            const std::string br = "br" + std::to_string(k);
            // Double braces are Mermaid's hexagon, the shape the dot version gives its bridges
            // too.
            o << "    " << ident("c_", br) << "{{"
              << mermaid_quote("bridge " + br + "\nsubnet " + prefix_of(static_cast<int>(k)) + "0/24") << "}}\n";
            for (const auto &d : flat.subnets[k])
                o << "    " << ident("c_", d) << " ---|" << mermaid_quote(d + " eth0") << "| " << ident("c_", br) << "\n";
            o << "    " << ident("c_", v.management) << " ---|"
              << mermaid_quote(v.management + " " + prefix_of(static_cast<int>(k)) + "254") << "| " << ident("c_", br)
              << "\n";
        }
    }
    // Only the link's name goes on the line here; the port at each end is left to the dot version,
    // which has head and tail labels. A down link is dotted and says so.
    for (const auto &l : v.links)
        o << "    " << ident("c_", l.a.node) << (l.up ? " ---|" : " -.-|")
          << mermaid_quote(l.name + (l.up ? "" : " (down)")) << "| " << ident("c_", l.b.node) << "\n";
    o << "  end\n";
    o << "  subgraph reported[\"reported through the protocol\"]\n";
    // Mermaid colours nodes by class, so ids are sorted into three lists while the boxes are
    // written and the classes are assigned after the subgraph. The order of the tests is that of
    // the dot colours: silent, then odd, then fine.
    std::vector<std::string> silent, odd, fine;
    std::set<std::string> unknown_done;
    for (const auto &r : reports) {
        const summary s = summarize(v, flat, r);
        const std::string id = ident("r_", r.node);
        o << "    " << id << "[" << mermaid_quote(join(s.lines, "\n")) << "]\n";
        (!r.answered ? silent : wrong(s) ? odd : fine).push_back(id);
        for (const auto &h : s.heard_nodes)
            o << "    " << id << " -->|hears| " << ident("r_", h) << "\n";
        for (const auto &u : s.unknown) {
            const std::string uid = ident("r_unknown_", u);
            // The same condition guards the box and the entry in odd, so a stranger is declared
            // and coloured once.
            if (unknown_done.insert(uid).second) {
                o << "    " << uid << "[" << mermaid_quote(u + "\nnot in the lab") << "]\n";
                odd.push_back(uid);
            }
            o << "    " << id << " -->|hears| " << uid << "\n";
        }
    }
    o << "  end\n";
    o << "  classDef silent fill:#f8d0d0,stroke:#cc0000,color:#cc0000\n";
    o << "  classDef odd fill:#fde8c0,stroke:#d08000\n";
    o << "  classDef fine fill:#d8f0d8,stroke:#208020\n";
    // A class statement without ids is not valid Mermaid, so an empty list writes no line.
    if (!silent.empty())
        o << "  class " << join(silent, ",") << " silent\n";
    if (!odd.empty())
        o << "  class " << join(odd, ",") << " odd\n";
    if (!fine.empty())
        o << "  class " << join(fine, ",") << " fine\n";
    return o.str();
}

std::string lab_graph_html(const lab_view &v, const std::vector<lab_graph_report> &reports, const std::string &svg)
{
    // The SVG element itself, without the XML declaration and doctype.
    const auto at = svg.find("<svg");
    // Cutting at the tag also drops any warning that dot printed ahead of the SVG. The element
    // goes into the page as markup and so must not pass through html_escape().
    const std::string inline_svg = at == std::string::npos ? svg : svg.substr(at);
    std::ostringstream o;
    o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>velld-lab " << html_escape(v.name)
      << "</title>\n<style>\nbody{font-family:Helvetica,Arial,sans-serif;margin:1.5em}\n"
         "table{border-collapse:collapse;margin-top:1em}td,th{border:1px solid #ccc;padding:.3em .6em;text-align:left}\n"
         ".silent{color:#cc0000;font-weight:bold}\n</style>\n</head>\n<body>\n";
    o << "<h1>velld-lab " << html_escape(v.name) << "</h1>\n" << inline_svg << "\n";
    o << "<table>\n<tr><th>switch</th><th>answers</th><th>system name</th><th>neighbours</th></tr>\n";
    for (const auto &r : reports) {
        // The table shows the raw reports, with no judgement of missing or unexpected neighbours.
        // An empty list gives an empty cell, which differs from the "no answer" of a failed query.
        std::vector<std::string> nb;
        for (const auto &n : r.neighbors)
            nb.push_back(n.system_name.empty() ? n.mac : n.system_name + " (" + n.mac + ")");
        o << "<tr><td>" << html_escape(r.node) << "</td>"
          << (r.answered ? "<td>yes</td>" : "<td class=\"silent\">no answer</td>") << "<td>"
          << html_escape(r.system_name) << "</td><td>"
          << html_escape(!r.answered ? "" : !r.neighbors_read ? "no answer" : join(nb, ", ")) << "</td></tr>\n";
    }
    o << "</table>\n</body>\n</html>\n";
    return o.str();
}

int lab_cmd_graph(const std::string &name, const std::string &format, const std::string &out, double timeout)
{
    const lab_view v = lab_load_view(name);
    lab_graph_flat flat;
    {
        std::ifstream in(v.dir / "lab.json");
        // A state file that is absent or malformed makes parse throw, before anything is sent. One
        // without "nodes" is taken as a flat lab.
        const json j = json::parse(in);
        if (!j.contains("nodes")) {
            flat.flat = true;
            // A missing or zero count still gives one subnet.
            flat.subnets.resize(static_cast<size_t>(std::max(1, j.value("subnets", 1))));
            int i = 0;
            for (const auto &d : j.at("devices")) {
                // A negative subnet turns into a huge index here and fails the range test below,
                // like one that is too large. Such a device is left out but still uses up its
                // number: if the second of three is dropped, d1 and d3 remain.
                const size_t k = static_cast<size_t>(d.value("subnet", 0));
                const std::string node = "d" + std::to_string(++i);
                if (k < flat.subnets.size())
                    flat.subnets[k].push_back(node);
            }
        }
    }

    // Each switch gets its report before anything is asked, so one that stays silent is still
    // drawn, as "no answer".
    std::vector<lab_graph_report> reports;
    for (const auto &n : v.nodes)
        if (n.kind == "switch")
        {
            lab_graph_report r;
            r.node = n.name;
            reports.push_back(r);
        }
    const lab_node_view *m = v.find(v.management);
    // Without a station or an address to send from, nothing is queried and the graph shows all
    // switches as silent.
    if (m && !v.discover_from.empty()) {
        const auto wait = std::chrono::milliseconds(static_cast<long>(timeout * 1000));
        // The discovery finishes early once as many MACs have answered as there are switches. Its
        // endpoints on the reply port are gone when it returns, before the ones below are made for
        // the same port.
        const auto got = lab_discover(m->ns, v.discover_from, v.switches(), wait);
        // The guard inside lab_discover() ended with that call, so the namespace is entered again
        // for the new sockets.
        NetnsGuard in(m->ns);
        // Endpoints are kept and shared by the switches that are asked from one local address,
        // since they all use the same reply port.
        std::map<std::string, std::unique_ptr<vc::endpoint>> eps; // by local address
        uint16_t seq = static_cast<uint16_t>(getpid() * 7);
        for (auto &r : reports) {
            const lab_node_view *n = v.find(r.node);
            // The keys come from mac_of() in lower case, so the lower-case form is tried first and
            // the MAC as stored second.
            auto it = got.find(lower(n->mac));
            if (it == got.end())
                it = got.find(n->mac);
            if (it == got.end())
                continue;
            r.answered = true;
            r.system_name = it->second.system_name;
            r.ip = it->second.ip;
            // The station's address on the switch's subnet.
            std::string local = v.discover_from.front().first;
            for (const auto &f : v.discover_from)
                if (f.first.substr(0, f.first.rfind('.')) == r.ip.substr(0, r.ip.rfind('.')))
                    local = f.first;
            // The lookup creates an empty entry for a new address, and the reference lets the next
            // lines fill it in place.
            auto &ep = eps[local];
            if (!ep)
                ep = std::make_unique<vc::endpoint>(local, vc::kPortReply); // replies come to this port
            vc::header h;
            // Each query has its own number, so a late reply to one switch's query can be told
            // from the reply to the next.
            h.seq = ++seq;
            h.opcode = vc::op::kNeighbors;
            if (auto p = vc::parse_mac(it->first))
                h.mac = *p;
            if (auto ip = vc::parse_ipv4(r.ip))
                std::copy(ip->begin(), ip->end(), h.ip.begin());
            h.ret = vc::kTargetOne;
            // Switches are asked one after another, so the wait for each is capped: a timeout of
            // 10 s passes 2 s here, one of 0.5 s stays as it is.
            const auto reply = vc::request(*ep, r.ip, h, {}, std::min(wait, std::chrono::milliseconds(2000)));
            if (!reply)
                continue;
            if (auto list = vc::decode_neighbors(reply->body)) {
                // Set even when the list is empty: this is what separates "hears: nobody" from
                // "neighbours: no answer". A missing reply or a body that does not decode leaves
                // it false.
                r.neighbors_read = true;
                for (const auto &x : *list)
                    r.neighbors.push_back({vc::mac_text(x.mac.data()), x.system_name});
            }
        }
    }

    // The text is complete before the output is opened, so an unknown format or a failed rendering
    // leaves an existing file untouched.
    std::string text;
    if (format == "mermaid")
        text = lab_graph_mermaid(v, flat, reports);
    else if (format == "dot")
        text = lab_graph_dot(v, flat, reports);
    else if (format == "svg")
        text = render_svg(lab_graph_dot(v, flat, reports));
    else if (format == "html")
        text = lab_graph_html(v, reports, render_svg(lab_graph_dot(v, flat, reports)));
    else
        throw std::runtime_error("unknown format " + format);

    if (out.empty() || out == "-") {
        std::cout << text << std::flush;
    } else {
        std::ofstream f(out);
        f << text;
        // The flush brings out write errors such as a full disk, which the destructor would
        // swallow. A file that could not be opened fails here as well.
        if (!f.flush())
            throw std::runtime_error("cannot write " + out);
    }
    return 0;
}
