// Switch-driver glue, module 15: IP source guard.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 15
#include "glue_define.inc"
