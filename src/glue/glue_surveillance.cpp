// Switch-driver glue, module 40: Surveillance VLAN.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 40
#include "glue_define.inc"
