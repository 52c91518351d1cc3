// Switch-driver glue, module 27: Ports: state, media, speed and duplex, flow control, auto-negotiation,
// descriptions, error-disable, MTU, statistics, port numbering.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 27
#include "glue_define.inc"
