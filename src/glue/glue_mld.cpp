// Switch-driver glue, module 25: MLD snooping.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 25
#include "glue_define.inc"
