// Switch-driver glue, module 3: Port authentication: type enable, guest VLAN, port settings, 802.1X RADIUS
// frames, MAC and web authentication, sessions.
// Every function here is generated from its catalogue line.
#include "glue_engine.h"

#define GLUE_SELECT 3
#include "glue_define.inc"
