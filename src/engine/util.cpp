// Wire header encoding and decoding, message record helpers and printers.
#include "util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vell.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto.h"

// Translates between wire bytes and host records, and prints those records for debugging. The 16-
// and 32-bit helpers do all byte-order work, driven by g_iMachEndian, and the header and status
// functions place their fields through them at fixed offsets. A header has a 22-byte IPv4 and a
// 34-byte IPv6 form, which differ from byte 12 on. The masked dump parses the header first to
// learn the form and opcode, and from these which bytes to hide. A swap undoes itself, so the same
// helper serves both directions.
uint16_t vell_wire16(uint16_t v)
{
    return g_iMachEndian ? v : static_cast<uint16_t>((v >> 8) | (v << 8));
}

uint32_t vell_wire32(uint32_t v)
{
    return g_iMachEndian ? v : __builtin_bswap32(v);
}

// Goes through memcpy because p may be unaligned, as a field can start at any byte of a datagram.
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

// Returns 0, or -1 without data, -2 when the bytes are too few for the header form and -3 without
// a record. body_len is copied as the sender declared it and is not compared with length, so
// callers must bound the body themselves.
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
    // The identifier alone selects the form, so it is decoded before anything past byte 12: 0xFDFD
    // gives family 4, 0x0DFD gives family 6.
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
        // The first length check only covers the shorter form, so an IPv6 header of 22 to 33 bytes
        // is caught here.
        if (length < VELL_HDR_V6_LEN) {
            // Clears the fields decoded so far, so that a failed call does not leave half a header
            // behind.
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

// The form follows family, not the identifier, so the two must agree for the result to be read
// back correctly. The caller provides room for 22 bytes with family 4 and 34 bytes otherwise; the
// body is not touched.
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
        // The 16-byte address ends at byte 28, which moves the last three fields 12 bytes further
        // than in the IPv4 form.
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

// Body bytes of requests that carry a secret, by opcode: the credential
// fields of every operation whose body starts with them (verified or only
// laid out so), the new name and password of a change of id and password,
// the SNMP community names. A handler whose request carries a new secret
// adds its row here.
const vell_secret_field g_secretFields[] = {
    {VELL_OP_SET_BASIC_INFO, 0, VELL_CRED_LEN},
    {VELL_OP_USER_VERIFY, 0, VELL_CRED_LEN},
    {VELL_OP_CHANGE_ID_PSW, 0, VELL_CRED_LEN},
    {VELL_OP_CHANGE_ID_PSW, 128, 128}, // new user name and password
    {VELL_OP_QUERY_SUPPORT_OPT, 0, VELL_CRED_LEN}, // protocol version 1
    {VELL_OP_SNMP_CFG, 0, VELL_CRED_LEN},
    {VELL_OP_SNMP_CFG, 129, 64}, // read-only and read-write communities
    {VELL_OP_UPGRADE_FW, 0, VELL_CRED_LEN},
    {VELL_OP_UPGRADE_CFG_BACKUP, 0, VELL_CRED_LEN},
    {VELL_OP_UPGRADE_CFG_RESTORE, 0, VELL_CRED_LEN},
    {VELL_OP_REBOOT, 0, VELL_CRED_LEN},
    {VELL_OP_GET_SYS_DATE_TIME, 0, VELL_CRED_LEN},
    {VELL_OP_SET_SYS_DATE_TIME, 0, VELL_CRED_LEN},
    {VELL_OP_VLAN_CFG, 0, VELL_CRED_LEN},
    {VELL_OP_ASV_CFG, 0, VELL_CRED_LEN},
    {VELL_OP_ASV_USR_MAC_CFG, 0, VELL_CRED_LEN},
    {VELL_OP_AP_209, 0, VELL_CRED_LEN},
    {VELL_OP_RESET, 0, VELL_CRED_LEN},
    {VELL_OP_FACTORY_RESET, 0, VELL_CRED_LEN},
    {VELL_OP_SET_IPV4_ADDR, 0, VELL_CRED_LEN},
    {VELL_OP_SET_DEVICE_INFO, 0, VELL_CRED_LEN},
    {VELL_OP_SET_DEVICE_DATE_TIME, 0, VELL_CRED_LEN},
};
// Counted here because other files see the array declared without a size and cannot apply sizeof
// to it.
const int g_secretFieldRows = static_cast<int>(sizeof(g_secretFields) / sizeof(g_secretFields[0]));

namespace {

constexpr int SNMP_ENTRY_LEN = 33; // kind byte, 32-byte name

// Marks the datagram bytes that carry a secret.
void vell_mark_secrets(const uint8_t *data, int length, std::vector<bool> &secret)
{
    vell_header h{};
    if (extract_header(data, length, &h) != 0)
        return;
    // Table offsets count from the body, so the same row works for both forms: body offset 129 is
    // datagram byte 151 after an IPv4 header and 163 after an IPv6 one.
    const int body = vell_header_len(h);
    // Marks n bytes from body offset off, stopping at the end of the datagram, so a row may reach
    // past a truncated request.
    auto mark = [&](int off, int n) {
        for (int i = body + off; i < body + off + n && i < length; i++)
            if (i >= 0)
                secret[static_cast<size_t>(i)] = true;
    };
    const bool request = h.ident == VELL_IDENT_REQ || h.ident == VELL_IDENT_REQ6 || h.ident == VELL_IDENT_PROXY ||
                         h.ident == VELL_IDENT_PROXY6;
    if (request) {
        // Runs through the whole table instead of stopping at the first match, because an opcode
        // can have several rows, as the change of id and password does.
        for (int i = 0; i < g_secretFieldRows; i++)
            if (g_secretFields[i].opcode == h.opcode)
                mark(g_secretFields[i].offset, g_secretFields[i].length);
    } else if ((h.ident == VELL_IDENT_REPLY || h.ident == VELL_IDENT_REPLY6) && h.opcode == VELL_OP_SNMP_GET) {
        // The names of an SNMP get answer: communities (kinds 1 and 2) are
        // secrets, views are not.
        for (int off = 1; off + SNMP_ENTRY_LEN <= length - body; off += SNMP_ENTRY_LEN) {
            // Entries start at body offset 1 and follow each other every 33 bytes, so a 67-byte
            // body holds two, at 1 and 34. Kinds 3 and 4 are stepped over unmarked; another value
            // ends the walk.
            const uint8_t kind = data[body + off];
            if (kind == 1 || kind == 2)
                mark(off + 1, SNMP_ENTRY_LEN - 1);
            else if (kind != 3 && kind != 4)
                break;
        }
    }
}

} // namespace

// Prints one item per byte, masked or not, so positions match those of the plain hex dump.
void print_request_hex(const uint8_t *data, int length)
{
    if (!data)
        return;
    // One flag per datagram byte, header included; a negative length gives an empty vector and the
    // loop below prints nothing.
    std::vector<bool> secret(length > 0 ? static_cast<size_t>(length) : 0, false);
    vell_mark_secrets(data, length, secret);
    for (int i = 0; i < length; i++) {
        if (secret[static_cast<size_t>(i)])
            std::printf("** ");
        else
            std::printf("%02X ", data[i]);
        if ((i + 1) % 16 == 0)
            std::printf("\n");
    }
    std::printf("\n");
}

// Both blocks go to free, so payload and record must come from the malloc family, and payload must
// be null or owned by this message alone.
void vell_msg_free(vell_msg *msg)
{
    if (!msg)
        return;
    std::free(msg->payload);
    std::free(msg);
}

// Writes 16 bytes, which the caller must have room for. The casts keep the bit pattern, so an
// error_no of -1 goes out as four FF bytes.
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

// Server details are printed for sub service type 1 only, as a status query has none to show.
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
        // Chooses the address layout by type 2 alone, so an unsupported type is still shown, as
        // its first four bytes in dotted form.
        if (info->server_ip_type == 2) {
            for (int i = 0; i < 16; i++)
                std::printf(i ? ":%02x" : "%02x", info->server_ip[i]);
        } else {
            std::printf("%d.%d.%d.%d", info->server_ip[0], info->server_ip[1], info->server_ip[2],
                        info->server_ip[3]);
        }
        std::printf("\n");
        // One byte longer than the url field: a URL that fills all 128 bytes has no terminator of
        // its own, and the zeroed last byte ends the string for printf.
        char url[129] = {};
        std::memcpy(url, info->url, sizeof(info->url));
        std::printf("  URL : %s\n", url);
    } else if (info->sub_service_type == 2) {
        std::printf("Status query\n");
    }
}
