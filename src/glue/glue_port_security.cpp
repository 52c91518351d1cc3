// Switch-driver glue, module 28: Port security.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 28
#include "glue_define.inc"
