// Switch-driver glue, module 26: Optical module data.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 26
#include "glue_define.inc"
