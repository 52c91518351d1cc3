// Switch-driver glue, module 6: DHCP snooping and option 82.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 6
#include "glue_define.inc"
