// Switch-driver glue, module 29: QoS: mode, trust, queues, remarking.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 29
#include "glue_define.inc"
