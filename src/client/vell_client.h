// A client of the management protocol: builds requests, sends them from a
// chosen address, and collects and decodes replies and reports. It shares no
// code with the daemon, so that tests built on it check the daemon against
// an independent reading of the wire format.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vell_client {

constexpr uint16_t kPortRequest = 62976;
constexpr uint16_t kPortReply = 62992;

constexpr uint16_t kIdentRequest = 0xFDFD;
constexpr uint16_t kIdentRequest6 = 0x0DFD;
constexpr uint16_t kIdentReply = 0xFEEE;
constexpr uint16_t kIdentReply6 = 0x0EEE;
constexpr uint16_t kIdentReport = 0xFFFF;
constexpr uint16_t kIdentReport6 = 0x0FFF;

using mac_t = std::array<uint8_t, 6>;
constexpr mac_t kMacAll = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A header in host values; the form (22 or 34 bytes) follows the ident.
struct header {
    uint16_t ident = kIdentRequest;
    uint16_t seq = 1;
    uint16_t opcode = 0;
    mac_t mac = kMacAll;
    std::array<uint8_t, 16> ip{0xFF, 0xFF, 0xFF, 0xFF};
    uint16_t ret = 0;
    uint16_t proto_ver = 2;
    uint16_t body_len = 0;

    bool v6() const { return ident < 0x1000; }
    size_t size() const { return v6() ? 34 : 22; }
};

struct message {
    header hdr;
    std::vector<uint8_t> body; // the bytes after the header
    std::vector<uint8_t> raw;  // the whole datagram
    sockaddr_in from{};
};

// Wire bytes of a header followed by a body; body_len is set from the body
// unless keep_body_len is true.
std::vector<uint8_t> encode(header h, const std::vector<uint8_t> &body, bool keep_body_len = false);
std::optional<message> decode(const uint8_t *data, size_t len);

// The 128-byte credentials field: Base64 of the user name and of the
// password, each in a 64-byte NUL-padded field.
std::vector<uint8_t> credentials(const std::string &user, const std::string &password);
std::string base64(const std::string &text);

// Little-endian field helpers for bodies.
uint16_t le16(const uint8_t *p);
uint32_t le32(const uint8_t *p);
void put_le16(std::vector<uint8_t> &v, uint16_t x);
void put_le32(std::vector<uint8_t> &v, uint32_t x);
// A NUL-terminated text inside a fixed field.
std::string text(const std::vector<uint8_t> &body, size_t off, size_t width);

// A UDP endpoint of the client, bound to an address and port.
class endpoint {
public:
    endpoint(const std::string &local_ip, uint16_t port, bool broadcast = true);
    ~endpoint();
    endpoint(const endpoint &) = delete;
    endpoint &operator=(const endpoint &) = delete;

    int fd() const { return fd_; }
    bool send(const std::string &ip, uint16_t port, const std::vector<uint8_t> &bytes);
    // The next datagram within the timeout, decoded (or raw when it does not
    // decode); nullopt on timeout.
    std::optional<message> receive(std::chrono::milliseconds timeout);
    // Every datagram that arrives within the window.
    std::vector<message> collect(std::chrono::milliseconds window);

private:
    int fd_ = -1;
};

// Sends a request and waits for the reply with the same seq and opcode.
std::optional<message> request(endpoint &ep, const std::string &device_ip, const header &h,
                               const std::vector<uint8_t> &body,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));

} // namespace vell_client
