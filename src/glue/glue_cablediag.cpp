// Switch-driver glue, module 4: Copper cable diagnostics.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 4
#include "glue_define.inc"
