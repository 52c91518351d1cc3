// Switch-driver glue, module 24: Port mirroring.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 24
#include "glue_define.inc"
