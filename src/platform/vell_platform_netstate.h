// What the network getters answer from: the interfaces' IPv4 addresses and
// the DNS state and servers. They are read once, then again by the
// configuration poll (every second), when the kernel announces an address
// change, and right after the device's own DNS changes, never by a request.
#pragma once

#include <cstdint>

// Reads every address asked for so far and the DNS state again.
void vell_platform_refresh();
// Reads the DNS state and servers again.
void vell_platform_refresh_dns();
// Keeps the address the interface list read for an interface (rc 0 or -2),
// so that no request is the first to ask for it.
void vell_platform_note_ipv4(const char *ifname, int rc, const uint8_t ip[4]);
// Forgets every value (tear-down): the next run reads them afresh.
void vell_platform_forget_netstate();

// The IPv4 address of an interface (network order) as last read: 0, or -2
// when the kernel did not report one. An interface not asked for before is
// read now.
int vell_platform_cached_ipv4(const char *ifname, uint8_t ip[4]);

// The n-th (0 or 1) DNS server as the getters answer it: -1 when the
// firmware's DNS state could not be read, -2 when DNS is on and resolv.conf
// could not be opened, else 0 with the server (0.0.0.0 when DNS is off or no
// such "nameserver " line).
int vell_platform_cached_dns(int nth, uint8_t ip[4]);

// The kernel's announcements of address changes (a netlink socket of the
// IPv4 address group), watched by the receive thread. Open returns the
// descriptor, -1 when there is none; read takes every pending message and
// refreshes as vell_platform_refresh does when one tells of a change (or
// some were lost).
int vell_platform_watch_open();
int vell_platform_watch_fd();
void vell_platform_watch_read();
void vell_platform_watch_close();
