// Switch-driver glue, module 17: LACP.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 17
#include "glue_define.inc"
