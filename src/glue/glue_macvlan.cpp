// Switch-driver glue, module 39: MAC-based VLAN groups and mappings.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 39
#include "glue_define.inc"
