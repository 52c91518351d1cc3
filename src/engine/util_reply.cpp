// Bounds-checked request bodies and the reply writer.
#include "util.h"


#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vell.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto.h"

// ---------------------------------------------------------------------------
// Request bodies and replies

vell_body vell_body::of(const vell_header &hdr, const vell_msg &msg)
{
    vell_body b;
    const int hdr_len = vell_header_len(hdr);
    b.declared = hdr.body_len;
    // A missing payload, or a message no longer than its header, yields a body that carries only
    // the declared length.
    if (!msg.payload || msg.length <= hdr_len)
        return b;
    b.data = msg.payload + hdr_len;
    const int received = msg.length - hdr_len;
    // The smaller of the two lengths wins, so neither a short datagram nor trailing bytes widen
    // the body. For instance, with a 20-byte header, a 100-byte message and a body_len of 132,
    // declared is 132 and size is 80.
    b.size = received < hdr.body_len ? received : hdr.body_len;
    return b;
}

// Fills all n bytes of dst whatever the body holds: what lies past the received end reads as zero.
// With size 10, off 8 and n 4, two bytes are copied and two stay zero.
void vell_body::copy(int off, void *dst, int n) const
{
    auto *out = static_cast<uint8_t *>(dst);
    std::memset(out, 0, static_cast<size_t>(n));
    if (off < 0 || off >= size)
        return;
    const int avail = size - off < n ? size - off : n;
    std::memcpy(out, data + off, static_cast<size_t>(avail));
}

vell_reply::vell_reply(const vell_if *intf, const vell_header &req, int body_len) : intf_(intf)
{
    hdr_.family = req.family;
    hdr_.ident = req.family == 4 ? VELL_IDENT_REPLY : VELL_IDENT_REPLY6;
    hdr_.seq = req.seq;
    hdr_.opcode = req.opcode;
    if (intf)
        std::memcpy(hdr_.mac, intf->mac, 6);
    int room = req.family == 4 ? 4 : 16;
    vell_platform_get_field(const_cast<vell_if *>(intf), req.family == 4 ? VELL_FIELD_IPV4 : VELL_FIELD_IPV6,
                            hdr_.ip, &room);
    hdr_.ret = 0;
    hdr_.proto_ver = VELL_PROTO_VER;
    hdr_.body_len = static_cast<uint16_t>(body_len);
    // Taken after the fields above are set, because the length is worked out from the header
    // itself. Header and body then share one zeroed block, so body bytes that no put call writes
    // go out as zero.
    hdr_len_ = vell_header_len(hdr_);
    buf_ = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(hdr_len_ + body_len)));
}

vell_reply::~vell_reply()
{
    std::free(buf_);
}

void vell_reply::put8(int off, uint8_t v)
{
    if (fits(off, 1))
        body()[off] = v;
}

void vell_reply::put16(int off, uint16_t host)
{
    if (fits(off, 2))
        vell_put16(body() + off, host);
}

void vell_reply::put32(int off, uint32_t host)
{
    if (fits(off, 4))
        vell_put32(body() + off, host);
}

void vell_reply::put_bytes(int off, const void *src, int n)
{
    if (fits(off, n) && src)
        std::memcpy(body() + off, src, static_cast<size_t>(n));
}

// Returns -1 without asking the platform when the field would not fit, otherwise the platform's
// own result.
int vell_reply::put_field(int off, int field_id, int width)
{
    if (!fits(off, width))
        return -1;
    int room = width;
    return vell_platform_get_field(const_cast<vell_if *>(intf_), field_id, body() + off, &room);
}

void vell_reply::put_exe_status(const vell_exe_status &st)
{
    if (fits(0, VELL_EXE_STATUS_LEN))
        pack_exe_status(body(), &st);
    if (vell_dbg_on(VELL_DBG_EXE_STATUS))
        print_exe_status(&st);
}

void vell_reply::put_text_result(bool failed, const char *text)
{
    if (!fits(0, VELL_TEXT_RESULT_LEN))
        return;
    std::memset(body(), 0, VELL_TEXT_RESULT_LEN);
    body()[0] = failed ? 1 : 0;
    // Byte 0 is the failure flag and the last byte must stay zero to end the text, which leaves
    // VELL_TEXT_RESULT_LEN - 2 bytes; longer text is cut.
    if (text)
        std::memcpy(body() + 1, text, strnlen(text, VELL_TEXT_RESULT_LEN - 2));
}

// Answers go to the requester's address but to the fixed port VELL_PORT_REPLY, not to the port the
// request came from. Any other family is copied without an address, and sendout_msg refuses it
// with -2 unless a send hook is set.
void vell_reply_destination(const vell_msg &req, vell_msg *dest)
{
    std::memset(dest, 0, sizeof(*dest));
    dest->ifindex = req.ifindex;
    dest->peer.ss_family = req.peer.ss_family;
    if (req.peer.ss_family == AF_INET) {
        auto *from = reinterpret_cast<const sockaddr_in *>(&req.peer);
        auto *to = reinterpret_cast<sockaddr_in *>(&dest->peer);
        to->sin_addr = from->sin_addr;
        to->sin_port = htons(VELL_PORT_REPLY);
    } else if (req.peer.ss_family == AF_INET6) {
        auto *from = reinterpret_cast<const sockaddr_in6 *>(&req.peer);
        auto *to = reinterpret_cast<sockaddr_in6 *>(&dest->peer);
        to->sin6_addr = from->sin6_addr;
        to->sin6_port = htons(VELL_PORT_REPLY);
    }
}

int vell_reply::send_to(const vell_msg &dest)
{
    if (!buf_)
        return -1;
    if (vell_dbg_on(VELL_DBG_OUT_HEADER)) {
        std::printf("Header of output packet\n");
        print_unpack_header(&hdr_);
    }
    // The header is written into the front of the buffer only now, so the hex dump below must come
    // after it to show the bytes that are sent.
    pack_header(buf_, &hdr_);
    if (vell_dbg_on(VELL_DBG_OUT_DUMP)) {
        std::printf("output packet in hex\n");
        print_request_hex(buf_, length());
    }
    return sendout_msg(&dest, buf_, length());
}

int vell_reply::send(const vell_msg &req)
{
    vell_msg dest;
    vell_reply_destination(req, &dest);
    return send_to(dest);
}
