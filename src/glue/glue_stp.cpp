// Switch-driver glue, module 31: spanning tree, common and MST instances.
#include "glue_engine.h"

#define GLUE_SELECT 31
#include "glue_define.inc"

// The two trap switches note a change they made in the firmware's debug log.
extern "C" int stp_toplogy_change_trap_set(uint32_t enable)
{
    int rc = glue_req::stp_toplogy_change_trap_set::call(enable);
    if (rc == 0)
        sys_dbg(16, __func__, __LINE__, "set to: %d", static_cast<int>(enable));
    return rc;
}

extern "C" int stp_new_root_trap_set(uint32_t enable)
{
    int rc = glue_req::stp_new_root_trap_set::call(enable);
    if (rc == 0)
        sys_dbg(16, __func__, __LINE__, "set to: %d", static_cast<int>(enable));
    return rc;
}
