// Server (proxy) mode: relay between a remote proxy and the devices of the LAN.
#pragma once

#include <cstdint>

// The proxy: an IPv4 address (ProxyIP; 4 bytes, the rest zero) and an IPv6
// address (ProxyIPv6), each set or not, and one port for both.
extern uint8_t g_proxyIP[16];
extern uint8_t g_proxyIPv6[16];
extern bool g_proxyHasIPv4;
extern bool g_proxyHasIPv6;
extern int g_proxyPort;

// Device replies dropped because no relayed request asked for them.
extern unsigned long g_srvUnsolicitedReplies;

// Requests relayed to the LAN in the last VELL_SRV_PENDING_MS milliseconds,
// kept so that only the replies they asked for go to the proxy. The table is
// fixed in size; when it is full the oldest request gives way. Only the
// server thread uses it.
constexpr int VELL_SRV_PENDING_MAX = 32;
constexpr long long VELL_SRV_PENDING_MS = 10000;

struct vell_msg;
struct vell_header;

int vell_srv_process_config(const char *path);
int vell_srv_process_message(vell_msg *msg);
int vell_srv_search_node(const vell_header *hdr);
int vell_srv_send_req(const vell_msg *dest, const uint8_t *data, int length);
int vell_srv_send_reply(const vell_msg *dest, const uint8_t *data, int length);

// family 4 or 6 (the header form), times in milliseconds of a monotonic clock.
void vell_srv_pending_clear();
void vell_srv_pending_add(int family, uint16_t seq, uint16_t opcode, long long now_ms);
// 1 when a request of the same form, seq and opcode went out at most
// VELL_SRV_PENDING_MS before now_ms, else 0.
int vell_srv_pending_match(int family, uint16_t seq, uint16_t opcode, long long now_ms);
