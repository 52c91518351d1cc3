// Server (proxy) mode: relay between a remote proxy and the devices of the LAN.
#pragma once

#include <cstdint>

extern uint8_t g_proxyIP[16];
extern int g_proxyPort;

struct vell_msg;

int vell_srv_process_config(const char *path);
int vell_srv_process_message(vell_msg *msg);
