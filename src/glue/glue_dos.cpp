// Switch-driver glue, module 7: Denial-of-service checks.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 7
#include "glue_define.inc"
