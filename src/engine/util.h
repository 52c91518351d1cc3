// Wire header and message record of the protocol, reply helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <sys/socket.h>

constexpr int VELL_HDR_V4_LEN = 22;
constexpr int VELL_HDR_V6_LEN = 34;

// Message identifiers.
constexpr uint16_t VELL_IDENT_REQ = 0xFDFD;
constexpr uint16_t VELL_IDENT_REQ6 = 0x0DFD;
constexpr uint16_t VELL_IDENT_REPLY = 0xFEEE;
constexpr uint16_t VELL_IDENT_REPLY6 = 0x0EEE;
constexpr uint16_t VELL_IDENT_REPORT = 0xFFFF;
constexpr uint16_t VELL_IDENT_REPORT6 = 0x0FFF;
constexpr uint16_t VELL_IDENT_PROXY = 0xFDDD;
constexpr uint16_t VELL_IDENT_PROXY6 = 0x0DDD;

// Target modes (the ret field of a request).
constexpr uint16_t VELL_TARGET_ANY = 0;
constexpr uint16_t VELL_TARGET_ONE = 0x7777;

// An identifier below 0x1000 selects the IPv6 form of the header.
constexpr bool vell_ident_is_v6(uint16_t ident) { return ident < 0x1000; }

struct vell_header {
    uint8_t family; // 4 or 6
    uint16_t ident;
    uint16_t seq;
    uint16_t opcode;
    uint8_t mac[6];
    uint8_t ip[16];
    uint16_t ret;
    uint16_t proto_ver;
    uint16_t body_len;
};

// One datagram in flight between threads. Owns its payload.
struct vell_msg {
    int32_t ifindex;              // arrival interface; -1 for a message of our own
    struct sockaddr_storage peer; // sender, or destination of a send
    int32_t length;               // payload bytes
    uint8_t *payload;             // the whole datagram, header included
};
static_assert(sizeof(sockaddr_storage) == 128);

// Byte order between host and wire (least-significant byte first),
// following the host byte-order flag g_iMachEndian.
uint16_t vell_wire16(uint16_t v);
uint32_t vell_wire32(uint32_t v);
void vell_put16(uint8_t *p, uint16_t host);
void vell_put32(uint8_t *p, uint32_t host);
uint16_t vell_get16(const uint8_t *p);
uint32_t vell_get32(const uint8_t *p);

int extract_header(const uint8_t *data, int length, vell_header *hdr);
int pack_header(uint8_t *out, const vell_header *hdr);
void print_unpack_header(const vell_header *hdr);
void print_message_hex(const uint8_t *data, int length);
// The hex dump of a datagram (received or sent) with every byte that carries
// a secret shown as "**": the fields of g_secretFields in requests, the
// community names of an SNMP get answer.
void print_request_hex(const uint8_t *data, int length);

// A field of a request body that carries a secret.
struct vell_secret_field {
    uint16_t opcode;
    int offset; // body offset
    int length;
};
extern const vell_secret_field g_secretFields[];
extern const int g_secretFieldRows;

// Header length of the form the record's family selects.
constexpr int vell_header_len(const vell_header &h) { return h.family == 4 ? VELL_HDR_V4_LEN : VELL_HDR_V6_LEN; }

// Frees a message: payload first, then the record. Accepts none.
void vell_msg_free(vell_msg *msg);

struct vell_if;

// Execution status: the 16-byte body of the replies of operations that
// change the device.
struct vell_exe_status {
    int32_t error_no;
    int32_t op_status;
    int32_t wait_timer; // milliseconds
    int32_t extension;
};
constexpr int VELL_EXE_STATUS_LEN = 16;
constexpr int VELL_TEXT_RESULT_LEN = 129;

int pack_exe_status(uint8_t *out, const vell_exe_status *st);
void print_exe_status(const vell_exe_status *st);

// Decoded upgrade request.
struct vell_upgrade_info {
    uint8_t sub_service_type; // 1 parameter configure, 2 status query
    uint8_t server_type;      // 1 TFTP, 2 HTTP
    uint8_t server_ip_type;   // 1 IPv4, 2 IPv6
    uint8_t server_ip[16];
    char url[128];
};
static_assert(sizeof(vell_upgrade_info) == 147);

// Wire offset of the URL after the address of the given server ip type.
constexpr int vell_upgrade_url_offset(uint8_t server_ip_type)
{
    return server_ip_type == 1 ? 7 : server_ip_type == 2 ? 19 : 3;
}

void print_upgrade_info(const vell_upgrade_info *info);

// A UDP socket of one send, closed when it goes out of scope.
struct vell_socket {
    int fd;
    explicit vell_socket(int family);
    ~vell_socket();
    vell_socket(const vell_socket &) = delete;
    vell_socket &operator=(const vell_socket &) = delete;
};

// Sends a datagram to the destination record's peer through its interface.
int sendout_msg(const vell_msg *dest, const uint8_t *data, int length);
// Every IPv4 reply goes out from a socket of its own, closed after it; the
// socket (SO_BROADCAST set) may be made ahead, off the processing thread:
// prepare makes one more unless a few are ready (the receive thread calls it
// for each request it queues), release closes those left (tear-down).
void vell_reply_socket_prepare();
void vell_reply_socket_release();
// The sending itself, on a socket the caller opened: the datagram to the
// record's peer (IPv4 or IPv6), with the packet-information item that names
// the record's interface as the outgoing one. The result of sendmsg (-1 with
// errno EAFNOSUPPORT for another family); prints nothing.
int vell_sendmsg_through(int fd, const vell_msg *dest, const uint8_t *data, int length);
// With debug bit 0x1, the "SENDTO" line of a send to the record's peer.
void vell_trace_sendto(const vell_msg *dest);
// In-process harnesses (fuzzing) capture replies here instead of sending
// them; null in the daemon.
using vell_send_hook = int (*)(const vell_msg *dest, const uint8_t *data, int length);
extern vell_send_hook g_vellSendHook;

// The self-addressed, zero-delay copy of a delayed request.
vell_msg *create_delay_msg(const vell_if *intf, const vell_header *req, const vell_msg *msg);

constexpr uint8_t MAC_ALL[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t IPV4_BRCAST[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr const char *VELL_IPV6_MCAST = "FF02::1";
constexpr uint16_t VELL_PROTO_VER = 2;

// ---------------------------------------------------------------------------
// Request bodies and replies of the operation handlers.

// A read-only view of a request body, bounded by the header's body_len and
// by the bytes actually received: nothing past the datagram can be read.
struct vell_body {
    const uint8_t *data = nullptr;
    int size = 0;          // bytes readable: min(body_len, bytes received after the header)
    int declared = 0;      // body_len

    static vell_body of(const vell_header &hdr, const vell_msg &msg);

    // The length an operation checks: body_len when the whole body arrived,
    // otherwise the shorter count received, so that a truncated datagram is
    // a body of the wrong length.
    int length() const { return size == declared ? declared : size; }
    bool empty() const { return declared == 0; }
    bool has(int off, int n) const { return off >= 0 && n >= 0 && off + n <= size; }
    // Pointer to n bytes at off, or nullptr when they were not received.
    const uint8_t *at(int off, int n) const { return has(off, n) ? data + off : nullptr; }
    // Integers at off (wire byte order), or nothing when they were not received.
    std::optional<uint8_t> u8(int off) const { return has(off, 1) ? std::optional<uint8_t>(data[off]) : std::nullopt; }
    std::optional<uint16_t> u16(int off) const
    {
        return has(off, 2) ? std::optional<uint16_t>(vell_get16(data + off)) : std::nullopt;
    }
    std::optional<uint32_t> u32(int off) const
    {
        return has(off, 4) ? std::optional<uint32_t>(vell_get32(data + off)) : std::nullopt;
    }
    // Copies n bytes at off; what was not received reads as zero.
    void copy(int off, void *dst, int n) const;
};

// One reply datagram: a cleared heap buffer of header plus body, freed when
// the reply goes out of scope. Writes outside the body are ignored.
class vell_reply {
public:
    vell_reply(const vell_if *intf, const vell_header &req, int body_len);
    ~vell_reply();
    vell_reply(const vell_reply &) = delete;
    vell_reply &operator=(const vell_reply &) = delete;

    bool ok() const { return buf_ != nullptr; }
    vell_header &header() { return hdr_; }
    // The whole datagram, header and body, for a sender that packs the
    // header itself (the switch operations).
    uint8_t *datagram() { return buf_; }
    uint8_t *body() { return buf_ ? buf_ + hdr_len_ : nullptr; }
    int body_len() const { return hdr_.body_len; }
    int length() const { return hdr_len_ + hdr_.body_len; }
    void set_ret(uint16_t ret) { hdr_.ret = ret; }
    // Shortens the body to len bytes (never lengthens it).
    void set_body_len(int len)
    {
        if (len >= 0 && len < hdr_.body_len)
            hdr_.body_len = static_cast<uint16_t>(len);
    }
    // The interface whose fields put_field reads.
    void set_interface(const vell_if *intf) { intf_ = intf; }

    void put8(int off, uint8_t v);
    void put16(int off, uint16_t host);
    void put32(int off, uint32_t host);
    void put_bytes(int off, const void *src, int n);
    // Reads a platform field into the body at off with the field's width as room.
    int put_field(int off, int field_id, int width);
    // An execution status at body offset 0.
    void put_exe_status(const vell_exe_status &st);
    // A text result: byte 0 is 1 for a failure, bytes 1 to 128 the message.
    void put_text_result(bool failed, const char *text);

    // Packs the header and sends the datagram to the requester (port 62992,
    // through the receiving interface). The result of sendout_msg.
    int send(const vell_msg &req);
    // Packs the header and sends to an explicit destination.
    int send_to(const vell_msg &dest);

private:
    bool fits(int off, int n) const { return buf_ && off >= 0 && n >= 0 && off + n <= hdr_.body_len; }

    const vell_if *intf_;
    vell_header hdr_{};
    int hdr_len_;
    uint8_t *buf_ = nullptr;
};

// The destination of a reply: the request's source address, port 62992,
// through the interface the request arrived on.
void vell_reply_destination(const vell_msg &req, vell_msg *dest);
