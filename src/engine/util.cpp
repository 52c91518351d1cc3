// Wire header encoding and decoding, message record helpers.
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

uint16_t vell_wire16(uint16_t v)
{
    return g_iMachEndian ? v : static_cast<uint16_t>((v >> 8) | (v << 8));
}

uint32_t vell_wire32(uint32_t v)
{
    return g_iMachEndian ? v : __builtin_bswap32(v);
}

void vell_put16(uint8_t *p, uint16_t host)
{
    uint16_t w = vell_wire16(host);
    std::memcpy(p, &w, 2);
}

void vell_put32(uint8_t *p, uint32_t host)
{
    uint32_t w = vell_wire32(host);
    std::memcpy(p, &w, 4);
}

uint16_t vell_get16(const uint8_t *p)
{
    uint16_t w;
    std::memcpy(&w, p, 2);
    return vell_wire16(w);
}

uint32_t vell_get32(const uint8_t *p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return vell_wire32(w);
}

int extract_header(const uint8_t *data, int length, vell_header *hdr)
{
    if (!data)
        return -1;
    if (length < VELL_HDR_V4_LEN)
        return -2;
    if (!hdr)
        return -3;

    std::memset(hdr, 0, sizeof(*hdr));
    hdr->ident = vell_get16(data);
    hdr->family = vell_ident_is_v6(hdr->ident) ? 6 : 4;
    hdr->seq = vell_get16(data + 2);
    hdr->opcode = vell_get16(data + 4);
    std::memcpy(hdr->mac, data + 6, 6);

    if (hdr->family == 4) {
        std::memcpy(hdr->ip, data + 12, 4);
        hdr->ret = vell_get16(data + 16);
        hdr->proto_ver = vell_get16(data + 18);
        hdr->body_len = vell_get16(data + 20);
    } else {
        if (length < VELL_HDR_V6_LEN) {
            std::memset(hdr, 0, sizeof(*hdr));
            return -2;
        }
        std::memcpy(hdr->ip, data + 12, 16);
        hdr->ret = vell_get16(data + 28);
        hdr->proto_ver = vell_get16(data + 30);
        hdr->body_len = vell_get16(data + 32);
    }
    return 0;
}

int pack_header(uint8_t *out, const vell_header *hdr)
{
    if (!out || !hdr)
        return -1;

    vell_put16(out, hdr->ident);
    vell_put16(out + 2, hdr->seq);
    vell_put16(out + 4, hdr->opcode);
    std::memcpy(out + 6, hdr->mac, 6);
    if (hdr->family == 4) {
        std::memcpy(out + 12, hdr->ip, 4);
        vell_put16(out + 16, hdr->ret);
        vell_put16(out + 18, hdr->proto_ver);
        vell_put16(out + 20, hdr->body_len);
    } else {
        std::memcpy(out + 12, hdr->ip, 16);
        vell_put16(out + 28, hdr->ret);
        vell_put16(out + 30, hdr->proto_ver);
        vell_put16(out + 32, hdr->body_len);
    }
    return 0;
}

void print_unpack_header(const vell_header *hdr)
{
    if (!hdr) {
        std::printf("No header input\n");
        return;
    }
    std::printf("Header content:\n");
    std::printf("  ident    : %04X\n", hdr->ident);
    std::printf("  seq      : %d\n", hdr->seq);
    std::printf("  op code  : 0x%04X (%d)\n", hdr->opcode, hdr->opcode);
    std::printf("  mac      : %02X-%02X-%02X-%02X-%02X-%02X\n", hdr->mac[0], hdr->mac[1], hdr->mac[2],
                hdr->mac[3], hdr->mac[4], hdr->mac[5]);
    std::printf("  ip       : ");
    if (hdr->family == 4) {
        std::printf("%d.%d.%d.%d", hdr->ip[0], hdr->ip[1], hdr->ip[2], hdr->ip[3]);
    } else {
        for (int i = 0; i < 16; i++)
            std::printf(i ? ":%02X" : "%02X", hdr->ip[i]);
    }
    std::printf("\n");
    std::printf("  ret      : %04X\n", hdr->ret);
    std::printf("  proto ver: %d\n", hdr->proto_ver);
    std::printf("  body len : %d\n", hdr->body_len);
}

void print_message_hex(const uint8_t *data, int length)
{
    if (!data)
        return;
    for (int i = 0; i < length; i++) {
        std::printf("%02X ", data[i]);
        if ((i + 1) % 16 == 0)
            std::printf("\n");
    }
    std::printf("\n");
}

void print_request_hex(const uint8_t *data, int length)
{
    if (!data)
        return;
    vell_header h{};
    int from = 0, to = 0;
    if (extract_header(data, length, &h) == 0 && (h.ident == VELL_IDENT_REQ || h.ident == VELL_IDENT_REQ6) &&
        vell_proto_check_op_authen(h.opcode) == 1) {
        from = vell_header_len(h);
        to = from + VELL_CRED_LEN;
    }
    for (int i = 0; i < length; i++) {
        if (i >= from && i < to)
            std::printf("** ");
        else
            std::printf("%02X ", data[i]);
        if ((i + 1) % 16 == 0)
            std::printf("\n");
    }
    std::printf("\n");
}

void vell_msg_free(vell_msg *msg)
{
    if (!msg)
        return;
    std::free(msg->payload);
    std::free(msg);
}

int pack_exe_status(uint8_t *out, const vell_exe_status *st)
{
    if (!out || !st)
        return -1;
    vell_put32(out, static_cast<uint32_t>(st->error_no));
    vell_put32(out + 4, static_cast<uint32_t>(st->op_status));
    vell_put32(out + 8, static_cast<uint32_t>(st->wait_timer));
    vell_put32(out + 12, static_cast<uint32_t>(st->extension));
    return 0;
}

void print_exe_status(const vell_exe_status *st)
{
    if (!st)
        return;
    std::printf("Exe status :\n");
    std::printf("  Error no   : %d\n", st->error_no);
    std::printf("  Op status  : %d\n", st->op_status);
    std::printf("  Wait timer : %d msec\n", st->wait_timer);
    std::printf("  Extsion    : %d\n", st->extension);
}

void print_upgrade_info(const vell_upgrade_info *info)
{
    if (!info)
        return;
    std::printf("Upgrade info :\n");
    std::printf("  Sub service type : ");
    if (info->sub_service_type == 1) {
        std::printf("Parameter configure\n");
        std::printf("  Server type : ");
        if (info->server_type == 1)
            std::printf("TFTP\n");
        else if (info->server_type == 2)
            std::printf("HTTP\n");
        else
            std::printf("Not supported ( %d )\n", info->server_type);
        std::printf("  Server ip type : ");
        if (info->server_ip_type == 1)
            std::printf("IPV4\n");
        else if (info->server_ip_type == 2)
            std::printf("IPV6\n");
        else
            std::printf("Not supported ( %d )\n", info->server_ip_type);
        std::printf("  Server ip : ");
        if (info->server_ip_type == 2) {
            for (int i = 0; i < 16; i++)
                std::printf(i ? ":%02x" : "%02x", info->server_ip[i]);
        } else {
            std::printf("%d.%d.%d.%d", info->server_ip[0], info->server_ip[1], info->server_ip[2],
                        info->server_ip[3]);
        }
        std::printf("\n");
        char url[129] = {};
        std::memcpy(url, info->url, sizeof(info->url));
        std::printf("  URL : %s\n", url);
    } else if (info->sub_service_type == 2) {
        std::printf("Status query\n");
    }
}

namespace {

// A socket closed when it goes out of scope.
struct vell_socket {
    int fd;
    explicit vell_socket(int family) : fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~vell_socket()
    {
        if (fd >= 0)
            close(fd);
    }
    vell_socket(const vell_socket &) = delete;
    vell_socket &operator=(const vell_socket &) = delete;
};

} // namespace

int sendout_msg(const vell_msg *dest, const uint8_t *data, int length)
{
    if (!dest || !data || length <= 0)
        return -1;

    const int family = dest->peer.ss_family;
    iovec iov{const_cast<uint8_t *>(data), static_cast<size_t>(length)};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))] = {};
    mh.msg_control = control;

    if (family == AF_INET) {
        auto *sin = reinterpret_cast<const sockaddr_in *>(&dest->peer);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
        VELL_DBG(VELL_DBG_GENERAL, "SENDTO %s %d, through if (index %d)\n", text, ntohs(sin->sin_port), dest->ifindex);

        mh.msg_name = const_cast<sockaddr_in *>(sin);
        mh.msg_namelen = sizeof(sockaddr_in);
        mh.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
        cmsghdr *c = CMSG_FIRSTHDR(&mh);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo pi{};
        pi.ipi_ifindex = dest->ifindex;
        std::memcpy(CMSG_DATA(c), &pi, sizeof(pi));

        vell_socket s(AF_INET);
        if (s.fd < 0) {
            VELL_ERR(VELL_DBG_GENERAL, "create send socket fail\n");
            return -2;
        }
        const int on = 1;
        if (setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0) {
            VELL_ERR(VELL_DBG_GENERAL, "set v4 broadcast fail\n");
            return -2;
        }
        int rc = static_cast<int>(sendmsg(s.fd, &mh, 0));
        if (rc < 0)
            VELL_ERR(VELL_DBG_GENERAL, "sendmsg err (%d) \n", errno);
        return rc;
    }

    if (family == AF_INET6) {
        auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(&dest->peer);
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof(text));
        VELL_DBG(VELL_DBG_GENERAL, "SENDTO v6 %s %d, through if (index %d)\n", text, ntohs(sin6->sin6_port),
                 dest->ifindex);

        mh.msg_name = const_cast<sockaddr_in6 *>(sin6);
        mh.msg_namelen = sizeof(sockaddr_in6);
        mh.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
        cmsghdr *c = CMSG_FIRSTHDR(&mh);
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        in6_pktinfo pi{};
        pi.ipi6_addr = in6addr_any;
        pi.ipi6_ifindex = static_cast<unsigned>(dest->ifindex);
        std::memcpy(CMSG_DATA(c), &pi, sizeof(pi));

        vell_socket s(AF_INET6);
        if (s.fd < 0) {
            VELL_ERR(VELL_DBG_GENERAL, "create v6 send socket fail\n");
            return -2;
        }
        const unsigned ifindex = static_cast<unsigned>(dest->ifindex);
        if (setsockopt(s.fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifindex, sizeof(ifindex)) < 0)
            VELL_ERR(VELL_DBG_GENERAL, "set v6 multicast fail (error %d)\n", errno);
        int rc = static_cast<int>(sendmsg(s.fd, &mh, 0));
        if (rc < 0)
            VELL_ERR(VELL_DBG_GENERAL, "sendmsg err (%d) \n", errno);
        return rc;
    }

    VELL_ERR(VELL_DBG_GENERAL, "ip address family is not supported\n");
    return -2;
}

vell_msg *create_delay_msg(const vell_if *intf, const vell_header *req, const vell_msg *msg)
{
    if (!intf || !req || !msg || !msg->payload)
        return nullptr;
    constexpr int body_len = 132;
    const int hdr_len = vell_header_len(*req);
    auto *copy = static_cast<vell_msg *>(std::calloc(1, sizeof(vell_msg)));
    if (!copy)
        return nullptr;
    copy->payload = static_cast<uint8_t *>(std::calloc(1, hdr_len + body_len));
    if (!copy->payload) {
        std::free(copy);
        return nullptr;
    }
    vell_header h = *req;
    h.ident = req->family == 4 ? VELL_IDENT_REQ : VELL_IDENT_REQ6;
    std::memcpy(h.mac, MAC_ALL, 6);
    h.ret = 0;
    h.body_len = body_len;
    pack_header(copy->payload, &h);
    // The credentials of the request; the four bytes after them (the delay)
    // stay zero. Only bytes that were received are copied.
    const int have = msg->length - hdr_len;
    if (have > 0)
        std::memcpy(copy->payload + hdr_len, msg->payload + hdr_len, have < 128 ? have : 128);
    copy->length = hdr_len + body_len;
    copy->ifindex = static_cast<int32_t>(intf->ifindex);
    return copy;
}

// ---------------------------------------------------------------------------
// Request bodies and replies

vell_body vell_body::of(const vell_header &hdr, const vell_msg &msg)
{
    vell_body b;
    const int hdr_len = vell_header_len(hdr);
    b.declared = hdr.body_len;
    if (!msg.payload || msg.length <= hdr_len)
        return b;
    b.data = msg.payload + hdr_len;
    const int received = msg.length - hdr_len;
    b.size = received < hdr.body_len ? received : hdr.body_len;
    return b;
}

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
    if (text)
        std::memcpy(body() + 1, text, strnlen(text, VELL_TEXT_RESULT_LEN - 2));
}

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
    pack_header(buf_, &hdr_);
    if (vell_dbg_on(VELL_DBG_OUT_DUMP)) {
        std::printf("output packet in hex\n");
        print_message_hex(buf_, length());
    }
    return sendout_msg(&dest, buf_, length());
}

int vell_reply::send(const vell_msg &req)
{
    vell_msg dest;
    vell_reply_destination(req, &dest);
    return send_to(dest);
}
