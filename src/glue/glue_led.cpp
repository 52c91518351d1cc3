// Switch-driver glue, module 18: LEDs.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 18
#include "glue_define.inc"
