// Switch-driver glue, module 41: Loopback detection.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 41
#include "glue_define.inc"
