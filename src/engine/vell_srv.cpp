// Server (proxy) mode: the proxy file, and the relay of proxy requests to the
// LAN and of device replies to the proxy.
#include "vell_srv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "vell.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "util.h"

// Relays datagrams both ways between one configured proxy and the hosts of the LAN, changing only
// the ident in the payload and the destination. vell_srv_process_config fills the proxy globals
// that both directions read, so it has to run before messages are processed.
// vell_srv_process_message unpacks the header and branches on its ident: a proxy request is noted
// in the pending table and sent once per listed interface, while a reply goes on only when that
// table holds its family, seq and opcode. The table has no lock and relies on a single thread
// handling messages.
uint8_t g_proxyIP[16];
uint8_t g_proxyIPv6[16];
bool g_proxyHasIPv4;
bool g_proxyHasIPv6;
int g_proxyPort;
unsigned long g_srvUnsolicitedReplies;

namespace {

// Longest line (the newline not counted) and longest value of the file.
constexpr size_t kMaxLine = 99;
constexpr size_t kMaxValue = 39;

// A carriage return is not among the blanks; read_line drops one at the end of the line instead.
constexpr std::string_view kBlanks = " \t";

// The result is a view into the caller's text, not a copy. For "  a b " the first non-blank is at
// 2 and the last at 4, so 3 characters stay: "a b". Blanks inside the text are kept.
std::string_view trim(std::string_view s)
{
    auto b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

bool one_word(std::string_view s)
{
    // Callers pass trimmed text, so a blank found here stands between two words.
    return !s.empty() && s.find_first_of(kBlanks) == std::string_view::npos;
}

// What one line of the file holds.
enum class line_kind { skip, setting, malformed };

// A line is blank, a comment (first non-blank character "#"), or one word,
// "=" and one word, with or without blanks around the "="; a "#" after the
// value starts a comment.
line_kind split_config_line(std::string_view line, std::string_view &key, std::string_view &value)
{
    line = trim(line);
    if (line.empty() || line[0] == '#')
        return line_kind::skip;
    // The comment is cut off before "=" is looked for, so an "=" inside it does no harm:
    // "ProxyPort = 80 # a=b" is still a setting.
    if (auto hash = line.find('#'); hash != std::string_view::npos)
        line = trim(line.substr(0, hash));
    auto eq = line.find('=');
    // Exactly one "=" is accepted; "a=b=c" is malformed, as is a line left without one once its
    // comment is gone.
    if (eq == std::string_view::npos || line.find('=', eq + 1) != std::string_view::npos)
        return line_kind::malformed;
    // Both views point into the caller's line buffer and end with its next change.
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    if (!one_word(key) || !one_word(value))
        return line_kind::malformed;
    return line_kind::setting;
}

// Decimal digits only (leading zeros allowed), 1 to 65535; 0 when not.
int parse_port(std::string_view v)
{
    if (v.empty())
        return 0;
    long port = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return 0;
        port = port * 10 + (c - '0');
        // Tested after each digit, so the number never grows past 655359 and cannot overflow,
        // however long the text. "00080" gives 80; "0" gives 0 and so counts as a failure.
        if (port > 65535)
            return 0;
    }
    return static_cast<int>(port);
}

// Reads one line into `line`, the newline dropped. Returns false at the end
// of the file. A line longer than kMaxLine is read to its end but not kept
// (too_long set), so that no part of it is ever taken as a line of its own.
bool read_line(FILE *f, std::string &line, bool &too_long)
{
    line.clear();
    too_long = false;
    int c = std::getc(f);
    // Only an end of file before the first character ends the reading; a last line without a
    // newline is still returned.
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = std::getc(f)) {
        // A carriage return counts here too, so a line ending in CR LF has room for 98 other
        // characters.
        if (line.size() < kMaxLine)
            line.push_back(static_cast<char>(c));
        else
            too_long = true;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Returns 0 or a negative code for the kind of error. Addresses are parsed into a local buffer and
// copied only on success, so a bad value leaves an earlier good one in place; of several good ones
// the last wins.
int apply_setting(const std::string &k, const std::string &v)
{
    if (k == "ProxyIP") {
        uint8_t addr[4];
        if (v.size() > kMaxValue || inet_pton(AF_INET, v.c_str(), addr) != 1) {
            VELL_ERR(VELL_DBG_GENERAL, "get proxy ip fail\n");
            return -2;
        }
        std::memset(g_proxyIP, 0, sizeof(g_proxyIP));
        std::memcpy(g_proxyIP, addr, 4);
        g_proxyHasIPv4 = true;
    } else if (k == "ProxyPort") {
        // A value that is too long becomes 0 and takes the same error path as a bad number.
        int port = v.size() > kMaxValue ? 0 : parse_port(v);
        if (port == 0) {
            VELL_ERR(VELL_DBG_GENERAL, "get proxy port fail\n");
            return -3;
        }
        g_proxyPort = port;
    } else if (k == "ProxyIPv6") {
        uint8_t addr[16];
        if (v.size() > kMaxValue || inet_pton(AF_INET6, v.c_str(), addr) != 1) {
            VELL_ERR(VELL_DBG_GENERAL, "get proxy ipv6 fail\n");
            return -4;
        }
        std::memcpy(g_proxyIPv6, addr, 16);
        // A key that is not known is accepted without effect, unless its value is longer than 39
        // characters.
        g_proxyHasIPv6 = true;
    } else if (v.size() > kMaxValue) {
        VELL_ERR(VELL_DBG_GENERAL, "config value too long\n");
        return -5;
    }
    return 0;
}

} // namespace

int vell_srv_process_config(const char *path)
{
    // Everything is reset before the file is opened: a setting no longer in the file does not
    // survive a second call, and a failed open leaves no proxy at all.
    g_proxyPort = 0;
    g_proxyHasIPv4 = false;
    g_proxyHasIPv6 = false;
    std::memset(g_proxyIP, 0, sizeof(g_proxyIP));
    std::memset(g_proxyIPv6, 0, sizeof(g_proxyIPv6));

    FILE *f = path ? std::fopen(path, "re") : nullptr;
    if (!f) {
        VELL_ERR(VELL_DBG_GENERAL, "open config file fail\n");
        return -1;
    }

    // The last error wins and a later good line does not clear it: a bad port (-3) followed by a
    // malformed line gives -5. Good lines are applied all the same, so a nonzero result does not
    // mean that nothing was set.
    int status = 0;
    std::string line;
    bool too_long = false;
    for (int number = 1; read_line(f, line, too_long); number++) {
        if (too_long) {
            VELL_ERR(VELL_DBG_GENERAL, "config line %d too long\n", number);
            status = -5;
            continue;
        }
        std::string_view key, value;
        line_kind kind = split_config_line(line, key, value);
        if (kind == line_kind::skip)
            continue;
        if (kind == line_kind::malformed) {
            VELL_ERR(VELL_DBG_GENERAL, "config line %d malformed\n", number);
            status = -5;
            continue;
        }
        // inet_pton needs a terminating zero, which the views into the line do not have.
        std::string k(key), v(value);
        std::printf("%s = %s\n", k.c_str(), v.c_str());
        if (int rc = apply_setting(k, v); rc != 0)
            status = rc;
    }
    std::fclose(f);
    return status;
}

int vell_srv_search_node(const vell_header *)
{
    return 1;
}

namespace {

// One relayed request; the other fields count only while used is true.
struct pending_request {
    bool used;
    uint8_t family;
    uint16_t seq;
    uint16_t opcode;
    long long sent_ms;
};

pending_request g_pending[VELL_SRV_PENDING_MAX];

bool pending_live(const pending_request &p, long long now_ms)
{
    // The limit is inclusive: a request sent at 5000 is live at 15000 and expired at 15001. One
    // with a time later than now_ms counts as expired.
    return p.used && now_ms >= p.sent_ms && now_ms - p.sent_ms <= VELL_SRV_PENDING_MS;
}

long long monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The clock does not jump when the wall time is set. 2 s and 345678901 ns give 2345; the cast
    // comes first so that the product is computed in long long.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

void vell_srv_pending_clear()
{
    std::memset(g_pending, 0, sizeof(g_pending));
}

void vell_srv_pending_add(int family, uint16_t seq, uint16_t opcode, long long now_ms)
{
    // The same request again only renews its time; otherwise the first slot
    // that is free or expired, else the oldest.
    pending_request *slot = nullptr;
    // An expired entry is matched too, so a repeated request takes its old slot again and no
    // duplicate arises.
    for (auto &p : g_pending) {
        if (p.used && p.family == family && p.seq == seq && p.opcode == opcode) {
            slot = &p;
            break;
        }
    }
    // The test of slot keeps the match from above and makes the first free or expired entry win.
    for (auto &p : g_pending) {
        if (!slot && !pending_live(p, now_ms))
            slot = &p;
    }
    // Reached only when all slots hold live requests. Replies to the one overwritten no longer
    // match and are dropped as unsolicited.
    if (!slot) {
        slot = &g_pending[0];
        for (auto &p : g_pending)
            if (p.sent_ms < slot->sent_ms)
                slot = &p;
    }
    *slot = {true, static_cast<uint8_t>(family), seq, opcode, now_ms};
}

int vell_srv_pending_match(int family, uint16_t seq, uint16_t opcode, long long now_ms)
{
    // A match does not use up the entry: one broadcast request may be answered by many devices,
    // and each answer has to pass until the time runs out.
    for (const auto &p : g_pending)
        if (pending_live(p, now_ms) && p.family == family && p.seq == seq && p.opcode == opcode)
            return 1;
    return 0;
}

namespace {

// The server socket is IPv4; IPv6-form requests leave from an IPv6 socket
// of the same port, opened for the send.
int open_v6_request_socket()
{
    // The caller owns the descriptor and has to close it.
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // Must be set before bind: it keeps this socket off the IPv4 side of the port, which the
    // server socket uses.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    local.sin6_port = htons(VELL_PORT_REPLY);
    // Without the port the request still goes out, from another one.
    [[maybe_unused]] int rc = bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local));
    return fd;
}

bool from_proxy(const vell_msg *msg)
{
    // The sender's address decides, not the header's family: an IPv6-form request also has to come
    // from the IPv4 proxy address. The source port is not compared.
    if (!g_proxyHasIPv4 || msg->peer.ss_family != AF_INET)
        return false;
    auto *sin = reinterpret_cast<const sockaddr_in *>(&msg->peer);
    return std::memcmp(&sin->sin_addr, g_proxyIP, 4) == 0;
}

void relay_request(vell_msg *msg, const vell_header &hdr)
{
    if (!from_proxy(msg)) {
        if (vell_dbg_on(VELL_DBG_SRV)) {
            char text[INET6_ADDRSTRLEN] = "?";
            if (msg->peer.ss_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&msg->peer)->sin_addr, text, sizeof(text));
            std::printf("Drop proxy request from %s: not the proxy\n", text);
        }
        return;
    }
    const bool known = vell_srv_search_node(&hdr) == 1;
    // Such a request goes to the broadcast or multicast address, any other to the address in its
    // header.
    const bool everyone = !known || std::memcmp(hdr.mac, MAC_ALL, 6) == 0;

    vell_msg dest{};
    dest.ifindex = -1;
    if (hdr.family == 4) {
        // Overwrites the ident in the message's own buffer; hdr was unpacked earlier and keeps the
        // old one.
        vell_put16(msg->payload, VELL_IDENT_REQ);
        auto *sin = reinterpret_cast<sockaddr_in *>(&dest.peer);
        sin->sin_family = AF_INET;
        std::memcpy(&sin->sin_addr, everyone ? IPV4_BRCAST : hdr.ip, 4);
        sin->sin_port = htons(VELL_PORT_REQUEST);
    } else {
        vell_put16(msg->payload, VELL_IDENT_REQ6);
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&dest.peer);
        sin6->sin6_family = AF_INET6;
        if (everyone) {
            int rc = inet_pton(AF_INET6, VELL_IPV6_MCAST, &sin6->sin6_addr);
            if (rc != 1)
                VELL_ERR(VELL_DBG_GENERAL, "set ipv6 multicast address fail (error %d)\n", rc);
        } else {
            std::memcpy(&sin6->sin6_addr, hdr.ip, 16);
        }
        sin6->sin6_port = htons(VELL_PORT_REQUEST);
    }
    if (vell_dbg_on(VELL_DBG_SRV_DUMP))
        print_message_hex(msg->payload, msg->length);

    // Noted before the first send, so that no answer can come back first.
    vell_srv_pending_add(hdr.family, hdr.seq, hdr.opcode, monotonic_ms());
    // The walk starts behind the head of the list, so the head itself gets no send. With no
    // further entry nothing goes out, though the request is already noted.
    for (vell_if *e = g_ifList ? g_ifList->next : nullptr; e; e = e->next) {
        dest.ifindex = static_cast<int32_t>(e->ifindex);
        // A multicast or link-local IPv6 destination needs the interface as its scope, so it is
        // set anew for each send.
        if (dest.peer.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6 *>(&dest.peer)->sin6_scope_id = static_cast<uint32_t>(e->ifindex);
        // The result is not used, so a failure on one interface does not keep the request from the
        // others.
        vell_srv_send_req(&dest, msg->payload, msg->length);
    }
}

// The proxy address is checked before the pending table, so a reply dropped for lack of an address
// is not counted in g_srvUnsolicitedReplies.
void relay_reply(vell_msg *msg, const vell_header &hdr)
{
    if (vell_dbg_on(VELL_DBG_SRV_DUMP))
        print_message_hex(msg->payload, msg->length);
    // A reply goes only to the proxy address of its own family.
    if (!(hdr.family == 4 ? g_proxyHasIPv4 : g_proxyHasIPv6)) {
        VELL_DBG(VELL_DBG_SRV, "Drop IPv%d reply: no IPv%d proxy address\n", hdr.family, hdr.family);
        return;
    }
    // Any host of the LAN can send to this port: only an answer to a request
    // that the relay sent out goes on to the proxy.
    if (!vell_srv_pending_match(hdr.family, hdr.seq, hdr.opcode, monotonic_ms())) {
        g_srvUnsolicitedReplies++;
        VELL_DBG(VELL_DBG_SRV, "Drop unsolicited IPv%d reply (seq %u, opcode 0x%04X): %lu dropped\n", hdr.family,
                 static_cast<unsigned>(hdr.seq), static_cast<unsigned>(hdr.opcode), g_srvUnsolicitedReplies);
        return;
    }
    vell_msg dest{};
    dest.ifindex = -1;
    if (hdr.family == 4) {
        vell_put16(msg->payload, VELL_IDENT_PROXY);
        auto *sin = reinterpret_cast<sockaddr_in *>(&dest.peer);
        sin->sin_family = AF_INET;
        std::memcpy(&sin->sin_addr, g_proxyIP, 4);
        // vell_srv_process_config leaves 0 (no port read) or 1 to 65535 here, so the cast loses
        // nothing.
        sin->sin_port = htons(static_cast<uint16_t>(g_proxyPort));
    } else {
        vell_put16(msg->payload, VELL_IDENT_PROXY6);
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&dest.peer);
        sin6->sin6_family = AF_INET6;
        std::memcpy(&sin6->sin6_addr, g_proxyIPv6, 16);
        sin6->sin6_port = htons(static_cast<uint16_t>(g_proxyPort));
    }
    vell_srv_send_reply(&dest, msg->payload, msg->length);
}

} // namespace

// Only a null message gives -1; an unreadable header, an ident not handled here and a dropped
// message all give 0. The message is not freed here.
int vell_srv_process_message(vell_msg *msg)
{
    if (!msg)
        return -1;
    vell_header hdr{};
    if (!msg->payload || extract_header(msg->payload, msg->length, &hdr) != 0)
        return 0;
    if (vell_dbg_on(VELL_DBG_SRV)) {
        std::printf("Header of input packet\n");
        print_unpack_header(&hdr);
    }
    switch (hdr.ident) {
    case VELL_IDENT_PROXY:
    case VELL_IDENT_PROXY6:
        relay_request(msg, hdr);
        break;
    case VELL_IDENT_REPLY:
    case VELL_IDENT_REPLY6:
        relay_reply(msg, hdr);
        break;
    default:
        break;
    }
    return 0;
}

int vell_srv_send_req(const vell_msg *dest, const uint8_t *data, int length)
{
    if (!dest || !data || length <= 0)
        return -1;
    const int family = dest->peer.ss_family;
    if (family != AF_INET && family != AF_INET6)
        return -1;
    vell_trace_sendto(dest);
    // IPv4 requests go out from the server socket, IPv6 ones from a socket
    // of their own.
    const int own_fd = family == AF_INET6 ? open_v6_request_socket() : -1;
    const int fd = family == AF_INET6 ? own_fd : g_srvSockfd;
    // Without a usable descriptor nothing is sent and the result is -1, as for a failed send.
    int n = fd > 0 ? vell_sendmsg_through(fd, dest, data, length) : -1;
    if (n < 0)
        VELL_ERR(VELL_DBG_GENERAL, "sendmsg err (%d) \n", errno);
    // Closed after the message above, since close may change the errno it prints.
    if (own_fd >= 0)
        close(own_fd);
    return n;
}

// Gives -1 for bad arguments, -2 for an unsupported family or a missing socket, otherwise the
// result of sendto. Each reply gets a socket of its own, not the server socket.
int vell_srv_send_reply(const vell_msg *dest, const uint8_t *data, int length)
{
    if (!dest || !data || length <= 0)
        return -1;
    const int family = dest->peer.ss_family;
    socklen_t len = 0;
    if (family == AF_INET) {
        len = sizeof(sockaddr_in);
    } else if (family == AF_INET6) {
        len = sizeof(sockaddr_in6);
    } else {
        VELL_ERR(VELL_DBG_GENERAL, "ip address family is not supported\n");
        return -2;
    }
    vell_socket s(family);
    if (s.fd < 0) {
        if (family == AF_INET)
            VELL_ERR(VELL_DBG_GENERAL, "create send socket fail\n");
        else
            VELL_ERR(VELL_DBG_GENERAL, "create v6 send socket fail\n");
        return -2;
    }
    // dest->ifindex plays no part here; the system's routing picks the way to the proxy.
    int n = static_cast<int>(
        sendto(s.fd, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr *>(&dest->peer), len));
    if (n < 0)
        VELL_ERR(VELL_DBG_GENERAL, "sendmsg err (%d) \n", errno);
    return n;
}
