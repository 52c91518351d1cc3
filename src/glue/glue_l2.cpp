// Switch-driver glue, module 16: MAC address table, secure entries, aging and flooding.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 16
#include "glue_define.inc"
