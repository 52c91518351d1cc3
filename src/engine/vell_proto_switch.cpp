// Switch extensions.
#include "vell_proto_switch.h"

int i4fnVELL_proto_switch_Init()
{
    return 0;
}
