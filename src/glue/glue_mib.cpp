// Switch-driver glue, module 23: Port and system counters.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 23
#include "glue_define.inc"
