/* Outside code in plain C: the glue header alone is enough to call the
 * exported functions. Returns the link status of port 2 after enabling it,
 * or a negative number on failure. */
#include "glue.h"

int glue_c_user_run(void);

int glue_c_user_run(void)
{
    uint32_t status = 0;
    if (tmx_port_enable_set(2, 1) != GLUE_RC_OK)
        return -1;
    if (tmx_port_linkStatus_get(2, &status) != GLUE_RC_OK)
        return -2;
    return (int)status;
}
