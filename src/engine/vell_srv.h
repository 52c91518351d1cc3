// Server (proxy) mode: relay between a remote proxy and the devices of the LAN.
#pragma once

#include <cstdint>

extern uint8_t g_proxyIP[16];
extern int g_proxyPort;
// Family of the address in g_proxyIP: 4 (ProxyIP), 6 (ProxyIPv6), 0 = none.
extern int g_proxyFamily;

struct vell_msg;
struct vell_header;

int vell_srv_process_config(const char *path);
int vell_srv_process_message(vell_msg *msg);
int vell_srv_search_node(const vell_header *hdr);
int vell_srv_send_req(const vell_msg *dest, const uint8_t *data, int length);
int vell_srv_send_reply(const vell_msg *dest, const uint8_t *data, int length);
