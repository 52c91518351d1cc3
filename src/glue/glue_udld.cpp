// Switch-driver glue, module 35: UDLD.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 35
#include "glue_define.inc"
