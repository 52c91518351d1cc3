// Switch-driver glue, module 37: Voice VLAN.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 37
#include "glue_define.inc"
