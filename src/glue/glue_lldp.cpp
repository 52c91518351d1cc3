// Switch-driver glue, module 19: LLDP.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 19
#include "glue_define.inc"
