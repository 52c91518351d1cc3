// Switch-driver glue, module 42: asymmetric VLAN and its MAC and port entries.
#include "glue_engine.h"

#define GLUE_SELECT 42
#include "glue_define.inc"

// One port, or with GLUE_ASYM_ALL_PORTS every logical port whose bit is set
// in the entry's port bitmap: one request per port, stopping at the first
// failure. No such port: nothing to do.
extern "C" int asym_l2_macEntry_add(uint32_t port, const glue_asym_mac_entry_t *entry)
{
    if (port != GLUE_ASYM_ALL_PORTS)
        return glue_req::asym_l2_macEntry_add::call(port, entry);
    if (!entry)
        return GLUE_RC_NULL;
    int count = sys_logic_port_num_ret();
    const glue::u32 bits = 32 * sizeof entry->portbits / sizeof entry->portbits[0];
    for (glue::u32 p = 0; count > 0 && p < static_cast<glue::u32>(count) && p < bits; ++p) {
        if (!((entry->portbits[p / 32] >> (p % 32)) & 1u))
            continue;
        int rc = glue_req::asym_l2_macEntry_add::call(p, entry);
        if (rc != 0)
            return rc;
    }
    return 0;
}
