// SNMP settings: the answer across datagrams, and the configure body.
#include "vell_ops.h"

#include "vell_ops_body.h"

namespace vell_client {

// ---- SNMP ------------------------------------------------------------------

bool decode_snmp_part(const bytes &b, snmp_settings &into, bool &more)
{
    // A part is one state byte, n entries of 33 bytes and four closing bytes: 38 bytes hold one
    // name, 39 are refused. The minimum is tested first because the subtraction would wrap below
    // 5.
    if (b.size() < 5 || (b.size() - 5) % 33 != 0)
        return false;
    const size_t n = (b.size() - 5) / 33;
    if (n > kSnmpNamesPerDatagram)
        return false;
    for (size_t j = 0; j < n; j++)
        if (b[1 + 33 * j] < 1 || b[1 + 33 * j] > 4)
            return false; // nothing taken from a datagram that does not decode
    // The state is overwritten by each part while names are appended, so parts decoded into the
    // same object add up.
    into.global_state = b[0];
    for (size_t j = 0; j < n; j++) {
        const size_t o = 1 + 33 * j;
        std::string name = text(b, o + 1, 32);
        switch (b[o]) {
        case 1: into.ro_communities.push_back(name); break;
        case 2: into.rw_communities.push_back(name); break;
        case 3: into.ro_views.push_back(name); break;
        default: into.rw_views.push_back(name); break;
        }
    }
    // Only the last two closing bytes are looked at, offsets 36 and 37 when n is 1.
    more = b[3 + 33 * n] == 0xFF && b[4 + 33 * n] == 0xFF;
    return true;
}

bytes body_snmp_cfg(const bytes &creds, uint8_t global_state, const std::string &ro_community,
                    const std::string &rw_community, const std::string &ro_view, const std::string &rw_view)
{
    bytes b = with_creds(creds);
    b.push_back(global_state);
    // The order fixes the offsets: the communities at 129 and 161, which secret_fields() masks,
    // then the views at 193 and 225.
    for (auto *s : {&ro_community, &rw_community, &ro_view, &rw_view})
        put_text(b, *s, 32);
    return b;
}

} // namespace vell_client
