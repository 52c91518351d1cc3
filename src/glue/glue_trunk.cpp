// Switch-driver glue, module 34: Static and LACP trunk groups, hashing.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 34
#include "glue_define.inc"
