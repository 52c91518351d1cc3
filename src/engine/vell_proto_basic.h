// Handlers: discovery, general report, basic info, accounts, capability and
// alert queries, SNMP, reboot, protocol info.
#pragma once

#include "vell_proto.h"

VELL_HANDLER(vell_proto_discovery);
VELL_HANDLER(vell_proto_general_report);
VELL_HANDLER(vell_proto_set_basic_info);
VELL_HANDLER(vell_proto_user_verify);
VELL_HANDLER(vell_proto_change_id_psw);
VELL_HANDLER(vell_proto_query_support_opt);
VELL_HANDLER(vell_proto_device_alert_info);
VELL_HANDLER(vell_proto_snmp_cfg);
VELL_HANDLER(vell_proto_snmp_get);
VELL_HANDLER(vell_proto_reboot);
VELL_HANDLER(vell_proto_vell_info);
