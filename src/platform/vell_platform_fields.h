// Getters and setters of the platform fields, and the conventions they share.
// Only the platform adapter's own modules include this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vell_platform.h"

// Getter convention: -1 for a null buffer or length; -2 with the needed size
// in *len when the room is too small; otherwise the value is written.
int vell_platform_get_text(void *buf, int *len, const char *text);
int vell_platform_get_bytes(void *buf, int *len, const void *value, int size);
// The first two steps alone: 0 when the room holds size bytes.
int vell_platform_check_room(void *buf, int *len, int size);

// Clears a text field of the given size and copies at most size-1
// characters of src (up to its NUL) into it.
void vell_platform_copy_text(char *field, size_t size, const char *src);

// Converts between the record's network-order bytes and a 32-bit value
// whose most significant byte is the address's first.
uint32_t vell_platform_ip_value(const uint8_t ip[4]);
void vell_platform_ip_bytes(uint32_t value, uint8_t ip[4]);

// Saves the running configuration as the startup configuration. 0 or -1.
int vell_platform_save();

// Network-order bytes of the firmware's 32-bit address values.
void vell_platform_fw_ip_bytes(uint32_t fw, uint8_t ip[4]);
uint32_t vell_platform_fw_ip_value(const uint8_t ip[4]);

// Reads the n-th (0 or 1) "nameserver " line of resolv.conf into ip.
// 0, or -2 when the file cannot be opened; ip is left when no such line.
int vell_platform_read_dns(int nth, uint8_t ip[4]);
// Reads the first two "nameserver " lines at once: found[n] tells whether
// the n-th was there. 0, or -2 when the file cannot be opened.
int vell_platform_read_dns_servers(uint8_t ip[2][4], bool found[2]);

// The socket of the kernel's interface queries: the client socket, else the
// server's; -1 when neither is open.
int vell_platform_ctl_socket();

// Field accessors: vell_platform_get_if_NAME(intf, buf, len) copies the value
// into buf (*len: its room in, the length written out) and
// vell_platform_set_if_NAME(intf, data, len) writes it. Each is defined with
// its name at the start of a line.

int vell_platform_get_if_brand_name(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_product_name(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_model_name(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_version(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_prod_type(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_prod_hw_spec(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_mac(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_system_name(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_ipv4(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_web_service_port(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_customized_dns(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_subnet_mask(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_default_gateway(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_primary_dns(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_second_dns(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_dhcp(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_prod_category(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_hw_version(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_serial_number(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_interface_number(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_ipv6(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_ipv6_prefix(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_def_gateway_ipv6(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_primary_dns_ipv6(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_second_dns_ipv6(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_dhcp_ipv6(vell_if *intf, void *buf, int *len);
int vell_platform_get_spec_ver(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_alert_report(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_alert_report_info(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_reboot_wait_time(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_fw_local_path(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_cfg_backup_local_path(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_cfg_restore_local_path(vell_if *intf, void *buf, int *len);

int vell_platform_set_if_system_name(vell_if *intf, const void *data, int len);
int vell_platform_set_if_ipv4(vell_if *intf, const void *data, int len);
int vell_platform_set_if_web_service_port(vell_if *intf, const void *data, int len);
int vell_platform_set_if_customized_dns(vell_if *intf, const void *data, int len);
int vell_platform_set_if_subnet_mask(vell_if *intf, const void *data, int len);
int vell_platform_set_if_default_gateway(vell_if *intf, const void *data, int len);
int vell_platform_set_if_primary_dns(vell_if *intf, const void *data, int len);
int vell_platform_set_if_second_dns(vell_if *intf, const void *data, int len);
int vell_platform_set_if_dhcp(vell_if *intf, const void *data, int len);
int vell_platform_set_if_ipv6(vell_if *intf, const void *data, int len);
int vell_platform_set_if_ipv6_prefix(vell_if *intf, const void *data, int len);
int vell_platform_set_if_def_gateway_ipv6(vell_if *intf, const void *data, int len);
int vell_platform_set_if_primary_dns_ipv6(vell_if *intf, const void *data, int len);
int vell_platform_set_if_second_dns_ipv6(vell_if *intf, const void *data, int len);
int vell_platform_set_if_dhcp_ipv6(vell_if *intf, const void *data, int len);

// Restarts (vell_platform_restart.cpp).
int vell_platform_set_if_reboot(vell_if *intf, const void *data, int len);
int vell_platform_set_if_reset(vell_if *intf, const void *data, int len);
int vell_platform_set_if_factory_reset(vell_if *intf, const void *data, int len);
// SNMP settings.
int vell_platform_get_if_snmp_global_state(vell_if *intf, void *buf, int *len);
int vell_platform_set_if_snmp_global_state(vell_if *intf, const void *data, int len);
int vell_platform_get_if_snmp_community_name_ro(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_snmp_community_name_rw(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_snmp_view_name_ro(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_snmp_view_name_rw(vell_if *intf, void *buf, int *len);
int vell_platform_set_if_snmp_community_name_ro(vell_if *intf, const void *data, int len);
int vell_platform_set_if_snmp_community_name_rw(vell_if *intf, const void *data, int len);
int vell_platform_set_if_snmp_view_name_ro(vell_if *intf, const void *data, int len);
int vell_platform_set_if_snmp_view_name_rw(vell_if *intf, const void *data, int len);
