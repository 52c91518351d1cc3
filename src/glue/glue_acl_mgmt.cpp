// Switch-driver glue, module 22: Management ACLs.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 22
#include "glue_define.inc"
