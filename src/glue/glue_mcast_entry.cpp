// Switch-driver glue, module 14: Walks of the layer-2 and IP multicast tables.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 14
#include "glue_define.inc"
