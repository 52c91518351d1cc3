// Switch-driver glue, module 13: IGMP snooping, multicast VLANs, routers, static groups and MACs, profiles,
// filters, MVR and the group database.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 13
#include "glue_define.inc"
