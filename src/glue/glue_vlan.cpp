// Switch-driver glue, module 36: VLAN table, port VLAN settings, tunnel TPID, management, guest and voice
// VLAN IDs, VLAN counters.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 36
#include "glue_define.inc"
