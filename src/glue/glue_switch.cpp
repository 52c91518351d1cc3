// Switch-driver glue, module 32: Maximum frame size.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 32
#include "glue_define.inc"
