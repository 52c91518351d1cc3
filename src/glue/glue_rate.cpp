// Switch-driver glue, module 30: Storm control, ingress and egress bandwidth, queue rates, CPU egress.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 30
#include "glue_define.inc"
