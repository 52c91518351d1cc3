// Switch-driver glue, module 5: Dynamic ARP inspection and ARP protection bindings.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 5
#include "glue_define.inc"
