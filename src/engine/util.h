// Wire header and message record of the protocol, reply helpers.
#pragma once

#include <cstdint>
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

// Header length of the form the record's family selects.
constexpr int vell_header_len(const vell_header &h) { return h.family == 4 ? VELL_HDR_V4_LEN : VELL_HDR_V6_LEN; }

// Frees a message: payload first, then the record. Accepts none.
void vell_msg_free(vell_msg *msg);
