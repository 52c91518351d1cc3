// Switch-driver glue, module 9: Energy Efficient Ethernet.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 9
#include "glue_define.inc"
