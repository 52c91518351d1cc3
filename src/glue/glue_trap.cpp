// Switch-driver glue, module 33: Reserved multicast address actions and traps to the CPU.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 33
#include "glue_define.inc"
