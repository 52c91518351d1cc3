/*
 * Turns headers and bodies into little-endian datagrams and back, and carries them over an IPv4
 * UDP socket. encode() and decode() mirror each other field by field, so a change to the layout
 * has to be made in both. An endpoint owns its socket from construction to destruction. request()
 * ties the parts together: it encodes, sends, then receives until a reply matches or time runs
 * out, while collect() gathers whatever arrives in a window.
 */
#include "vell_client.h"

#include <arpa/inet.h>
#include <nettle/base64.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vell_client {

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t *p)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void put_le16(std::vector<uint8_t> &v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void put_le32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

std::string text(const std::vector<uint8_t> &body, size_t off, size_t width)
{
    // A field that starts past the end reads as empty, and one that runs past it is cut short. The
    // text stops at the first NUL, or fills the whole width if there is none.
    if (off >= body.size())
        return "";
    size_t end = std::min(body.size(), off + width);
    std::string s(reinterpret_cast<const char *>(body.data() + off), end - off);
    return s.substr(0, s.find('\0'));
}

std::vector<uint8_t> encode(header h, const std::vector<uint8_t> &body, bool keep_body_len)
{
    // With keep_body_len the caller's own length goes out, even if it differs from the body.
    if (!keep_body_len)
        h.body_len = static_cast<uint16_t>(body.size());
    std::vector<uint8_t> out;
    put_le16(out, h.ident);
    put_le16(out, h.seq);
    put_le16(out, h.opcode);
    out.insert(out.end(), h.mac.begin(), h.mac.end());
    out.insert(out.end(), h.ip.begin(), h.ip.begin() + (h.v6() ? 16 : 4));
    put_le16(out, h.ret);
    put_le16(out, h.proto_ver);
    put_le16(out, h.body_len);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::optional<message> decode(const uint8_t *data, size_t len)
{
    // 12 bytes come before the address and 6 after it: 12 + 4 + 6 = 22 with an IPv4 address, 12 +
    // 16 + 6 = 34 with an IPv6 one.
    if (len < 22)
        return std::nullopt;
    message m;
    m.raw.assign(data, data + len);
    header &h = m.hdr;
    h.ident = le16(data);
    if (h.v6() && len < 34)
        return std::nullopt;
    h.seq = le16(data + 2);
    h.opcode = le16(data + 4);
    std::memcpy(h.mac.data(), data + 6, 6);
    // An IPv4 address fills only the first 4 of the 16 bytes, so the others are zeroed.
    h.ip.fill(0);
    const size_t iplen = h.v6() ? 16 : 4;
    std::memcpy(h.ip.data(), data + 12, iplen);
    const size_t o = 12 + iplen;
    h.ret = le16(data + o);
    h.proto_ver = le16(data + o + 2);
    h.body_len = le16(data + o + 4);
    // The body is everything after the header; body_len is stored but not compared with it.
    m.body.assign(data + h.size(), data + len);
    return m;
}

std::string base64(const std::string &text)
{
    // The raw length has no room for a terminator: 5 characters give exactly 8.
    std::string out(BASE64_ENCODE_RAW_LENGTH(text.size()), '\0');
    base64_encode_raw(reinterpret_cast<char *>(out.data()), text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    return out;
}

std::vector<uint8_t> credentials(const std::string &user, const std::string &password)
{
    // Two halves of 64 bytes, user then password, padded with zeros. 48 bytes of input encode to
    // exactly 64 characters; anything beyond that is cut.
    std::vector<uint8_t> field(128, 0);
    std::string u = base64(user), p = base64(password);
    std::memcpy(field.data(), u.data(), std::min<size_t>(u.size(), 64));
    std::memcpy(field.data() + 64, p.data(), std::min<size_t>(p.size(), 64));
    return field;
}

endpoint::endpoint(const std::string &local_ip, uint16_t port, bool broadcast)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket");
    const int on = 1;
    // Has to be set before bind() to have an effect on it.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (broadcast)
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, local_ip.c_str(), &addr.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed here.
        close(fd_);
        throw std::runtime_error("bind " + local_ip + ":" + std::to_string(port));
    }
}

endpoint::~endpoint()
{
    if (fd_ >= 0)
        close(fd_);
}

bool endpoint::send(const std::string &ip, uint16_t port, const std::vector<uint8_t> &bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1)
        return false;
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) ==
           static_cast<ssize_t>(bytes.size());
}

std::optional<message> endpoint::receive(std::chrono::milliseconds timeout)
{
    pollfd p{fd_, POLLIN, 0};
    // A timeout and a failed poll look the same to the caller: no message.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof(from);
    ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &fl);
    if (n < 0)
        return std::nullopt;
    auto m = decode(buf, static_cast<size_t>(n));
    // An undecodable datagram is still handed on, with its bytes in raw and a default header.
    if (!m) {
        m = message{};
        m->raw.assign(buf, buf + n);
    }
    m->from = from;
    return m;
}

std::vector<message> endpoint::collect(std::chrono::milliseconds window)
{
    std::vector<message> out;
    auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than one left ends the window. An
        // empty receive does not end it.
        if (left.count() <= 0)
            break;
        if (auto m = receive(left))
            out.push_back(std::move(*m));
    }
    return out;
}

std::optional<message> request(endpoint &ep, const std::string &device_ip, const header &h,
                               const std::vector<uint8_t> &body, std::chrono::milliseconds timeout)
{
    if (!ep.send(device_ip, kPortRequest, encode(h, body)))
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto m = ep.receive(left);
        // The size check keeps out datagrams too short for a header, whose default fields would
        // otherwise be compared as if received. Anything that does not match is dropped, and the
        // wait goes on with the time left.
        if (m && m->raw.size() >= 22 && m->hdr.seq == h.seq && m->hdr.opcode == h.opcode)
            return m;
    }
}

} // namespace vell_client
