// The client library's reading of what devices send, as vellctl reads it:
// one received datagram is dumped with its secrets masked, checked as the
// reply to a request of its seq, opcode and MAC, and its body (cut to
// body_len) goes through every reply decoder, the one of its opcode and all
// the others. An SNMP get answer is taken as often as an answer may span.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vell_ops.h"

namespace vc = vell_client;

namespace {

// Aborting makes the fuzzer treat the input as a crash and keep it, and [[noreturn]] lets callers
// rely on the checked condition afterwards.
[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "fuzz_replies: %s\n", what);
    std::abort();
}

// The width is inclusive: a text that fills its field to the last byte is accepted. An embedded
// NUL means the decoder read on past the terminator.
void check_text(const std::string &t, size_t width)
{
    if (t.size() > width || t.find('\0') != std::string::npos)
        finding("a text longer than its field");
}

// The dump has one token a byte, 16 a line, "**" exactly for the secret ones.
void check_dump(const uint8_t *data, size_t len, const std::vector<bool> &secret)
{
    const std::string dump = vc::hex_dump(data, len);
    // Each byte takes three characters and each started line one newline, so 17 bytes give 17 * 3
    // + 2 = 53 and an empty datagram gives 0. Once this holds, the fixed steps through the dump
    // below stay inside the string.
    if (dump.size() != len * 3 + (len + 15) / 16)
        finding("a dump of the wrong size");
    size_t at = 0;
    for (size_t i = 0; i < len; i++) {
        // No hex digit is a star, so a masked byte cannot be confused with a plain one.
        const bool stars = dump.compare(at, 2, "**") == 0;
        if (stars != secret[i])
            finding("a secret byte shown, or a plain byte hidden");
        if (!stars) {
            char hex[3];
            std::snprintf(hex, sizeof(hex), "%02X", data[i]);
            if (dump.compare(at, 2, hex) != 0)
                finding("a byte dumped wrong");
        }
        at += 3;
        // The newline follows the 16th byte of a line or the last byte of all. With 17 bytes it is
        // expected after i = 15 and again after i = 16.
        if (i % 16 == 15 || i + 1 == len) {
            if (dump[at] != '\n')
                finding("a dump line of other than 16 bytes");
            at++;
        }
    }
}

// Every decoder over one body.
void decode_all(const vc::bytes &b, uint16_t opcode, uint16_t ret)
{
    (void)vc::explain_ret(opcode, ret);
    if (auto s = vc::decode_exe_status(b))
        (void)vc::explain_error(opcode, s->error_no);
    if (auto t = vc::decode_text_result(b))
        check_text(t->message, 128);
    if (auto d = vc::decode_discovery(b)) {
        check_text(d->brand, 64), check_text(d->system_name, 64), check_text(d->serial, 32);
        check_text(d->interface, 8), check_text(d->date_time, 16);
        (void)vc::mac_text(d->mac.data()), (void)vc::ipv6_text(d->ipv6.data());
    }
    if (auto r = vc::decode_report(b))
        check_text(r->system_name, 64), check_text(r->interface, 8);
    (void)vc::decode_level(b);
    // An operation takes two body bytes, so a 5-byte body may yield at most 2.
    if (vc::decode_supported_ops(b).size() > b.size() / 2)
        finding("more operations than the body holds");
    check_text(vc::decode_alert(b), 128);
    check_text(vc::decode_protocol_info(b), 16);
    if (auto t = vc::decode_sys_time(b))
        check_text(t->date_time, 16), (void)t->ntp.text();
    if (auto t = vc::decode_device_time(b))
        check_text(t->date_time, 16), (void)t->ntp.text();
    if (auto t = vc::decode_transfer(b)) {
        check_text(t->message, 128);
        if (auto st = vc::transfer_state_of(t->code))
            (void)vc::transfer_state_text(*st, t->sub_type == 1);
    }
    if (auto n = vc::decode_neighbors(b)) {
        // The first body byte is the entry count. It is read only after the decoder has accepted
        // the body, so this check relies on an empty body being refused.
        if (n->size() != b[0])
            finding("a neighbour count other than the body's");
        for (const auto &e : *n)
            check_text(e.system_name, 64), check_text(e.interface, 8);
    }
    if (auto v = vc::decode_vlan(b)) {
        check_text(v->name, 32);
        (void)v->tagged.text(), (void)v->untagged.text();
    }
    // The ids must rise strictly, so a duplicate such as 5, 5 fails just as 6, 5 does.
    if (auto ids = vc::decode_vlan_list(b))
        for (size_t i = 0; i < ids->size(); i++)
            if ((*ids)[i] < 1 || (*ids)[i] > 4095 || (i > 0 && (*ids)[i] <= (*ids)[i - 1]))
                finding("a VLAN list out of order or range");
    if (auto a = vc::decode_asv(b)) {
        for (int p : a->ports.ports())
            if (p < 1 || p > 64)
                finding("a port out of range");
        (void)a->ports.text();
    }
    if (auto m = vc::decode_asv_macs(b)) {
        if (m->size() != b[0])
            finding("a MAC table count other than the body's");
        for (const auto &e : *m)
            check_text(e.name, 20);
    }
    if (auto u = vc::decode_port_units(b); u && u->size() != b[0])
        finding("a unit count other than the body's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto secret = vc::secret_bytes(data, size);
    // The loops below and check_dump index the map by datagram offset, so its size has to be
    // settled first.
    if (secret.size() != size)
        finding("a secret map of the wrong size");
    // The dump is checked before decoding, so datagrams that decode refuses are covered too.
    check_dump(data, size, secret);

    auto decoded = vc::decode(data, size);
    if (!decoded)
        return 0;
    vc::message m = *decoded;
    const size_t hdr = m.hdr.size();
    // The credentials of a request are hidden whatever its length, and so
    // are the communities of an SNMP configure request.
    if (m.hdr.ident == vc::kIdentRequest || m.hdr.ident == vc::kIdentRequest6) {
        // The credentials are the 128 bytes after the header. The bound on size keeps a request
        // cut short inside them checked as far as it goes.
        if (vc::op_needs_credentials(m.hdr.opcode))
            for (size_t i = hdr; i < size && i < hdr + 128; i++)
                if (!secret[i])
                    finding("a credential byte shown");
        // One byte after the credentials is skipped, then 64 bytes are checked: body offsets 129
        // to 192.
        if (m.hdr.opcode == vc::op::kSnmpCfg)
            for (size_t i = hdr + 129; i < size && i < hdr + 193; i++)
                if (!secret[i])
                    finding("a community byte of a request shown");
    }

    // The request this datagram would answer, sent as vellctl sends it.
    vc::header req;
    // Seq, opcode and MAC are copied from the datagram itself, so none of them can be the reason
    // for a mismatch in the final check.
    req.seq = m.hdr.seq;
    req.opcode = m.hdr.opcode;
    req.mac = m.hdr.mac;
    m.from.sin_family = AF_INET;
    inet_pton(AF_INET, "198.18.1.1", &m.from.sin_addr);
    vc::message other = m;
    vc::header later = req;
    // The cast wraps 65535 to 0, which still differs from the original seq.
    later.seq = static_cast<uint16_t>(req.seq + 1);
    if (vc::reply_mismatch(later, "", other).empty())
        finding("a reply to another seq taken");
    // A fresh copy keeps this probe independent of anything the previous call did to the message.
    other = m;
    if (vc::reply_mismatch(req, "198.18.1.3", other).empty())
        finding("a reply from another address taken");
    const std::string why = vc::reply_mismatch(req, "198.18.1.1", m);
    const bool fits = m.hdr.body_len <= size - hdr;
    // The test works both ways: a reply identifier with a body_len that fits must be accepted, and
    // anything else refused. Bytes beyond body_len are no reason to refuse.
    if (why.empty() != (m.hdr.ident == vc::kIdentReply && fits))
        finding("a reply refused, or a datagram that is none taken");
    if (!why.empty())
        return 0;
    if (m.body.size() != m.hdr.body_len)
        finding("a body not cut to body_len");

    decode_all(m.body, m.hdr.opcode, m.hdr.ret);

    if (m.hdr.opcode == vc::op::kSnmpGet) {
        vc::snmp_settings st;
        bool more = false;
        size_t parts = 0;
        // The same body is fed in again while it asks for more, with st carried across the rounds,
        // so names can pile up as in an answer of several datagrams. The datagram limit ends a
        // body that always asks for more.
        while (parts < vc::max_datagrams(m.hdr.opcode) && vc::decode_snmp_part(m.body, st, more)) {
            parts++;
            if (!more)
                break;
        }
        const size_t names = st.ro_communities.size() + st.rw_communities.size() + st.ro_views.size() +
                             st.rw_views.size();
        // Only accepted parts count, so a body refused at once must leave all four lists empty.
        if (names > parts * vc::kSnmpNamesPerDatagram)
            finding("more names than the datagrams can carry");
        // Every community decoded was hidden in the dump.
        if (parts > 0)
            for (size_t j = 0; 5 + 33 * (j + 1) <= m.body.size(); j++) {
                // Entries are 33 bytes from body offset 1: a kind byte, then a 32-byte name. Entry
                // 0 has its kind at 1 and its name at 2 to 33, entry 1 its kind at 34. The loop
                // bound leaves 4 bytes after the last entry, so a second one needs 71 bytes. The
                // secret map covers the whole datagram, hence the added hdr.
                const uint8_t kind = m.body[1 + 33 * j];
                if (kind == 1 || kind == 2)
                    for (size_t i = 0; i < 32; i++)
                        if (!secret[hdr + 2 + 33 * j + i])
                            finding("a community of an SNMP answer shown");
            }
    }
    return 0;
}
