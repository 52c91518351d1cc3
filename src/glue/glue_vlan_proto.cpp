// Switch-driver glue, module 38: Protocol-based VLANs.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 38
#include "glue_define.inc"
