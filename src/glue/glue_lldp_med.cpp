// Switch-driver glue, module 20: LLDP-MED.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 20
#include "glue_define.inc"
