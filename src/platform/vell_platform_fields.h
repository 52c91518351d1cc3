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

#define VELL_PF_GETTER(name) int vell_platform_get_if_##name(vell_if *intf, void *buf, int *len)
#define VELL_PF_SETTER(name) int vell_platform_set_if_##name(vell_if *intf, const void *data, int len)

VELL_PF_GETTER(brand_name);
VELL_PF_GETTER(product_name);
VELL_PF_GETTER(model_name);
VELL_PF_GETTER(version);
VELL_PF_GETTER(prod_type);
VELL_PF_GETTER(prod_hw_spec);
VELL_PF_GETTER(mac);
VELL_PF_GETTER(system_name);
VELL_PF_GETTER(ipv4);
VELL_PF_GETTER(web_service_port);
VELL_PF_GETTER(customized_dns);
VELL_PF_GETTER(subnet_mask);
VELL_PF_GETTER(default_gateway);
VELL_PF_GETTER(primary_dns);
VELL_PF_GETTER(second_dns);
VELL_PF_GETTER(dhcp);
VELL_PF_GETTER(prod_category);
VELL_PF_GETTER(hw_version);
VELL_PF_GETTER(serial_number);
VELL_PF_GETTER(interface_number);
VELL_PF_GETTER(ipv6);
VELL_PF_GETTER(ipv6_prefix);
VELL_PF_GETTER(def_gateway_ipv6);
VELL_PF_GETTER(primary_dns_ipv6);
VELL_PF_GETTER(second_dns_ipv6);
VELL_PF_GETTER(dhcp_ipv6);
int vell_platform_get_spec_ver(vell_if *intf, void *buf, int *len);
VELL_PF_GETTER(alert_report);
VELL_PF_GETTER(alert_report_info);
VELL_PF_GETTER(reboot_wait_time);
VELL_PF_GETTER(fw_local_path);
VELL_PF_GETTER(cfg_backup_local_path);
VELL_PF_GETTER(cfg_restore_local_path);

VELL_PF_SETTER(system_name);
VELL_PF_SETTER(ipv4);
VELL_PF_SETTER(web_service_port);
VELL_PF_SETTER(customized_dns);
VELL_PF_SETTER(subnet_mask);
VELL_PF_SETTER(default_gateway);
VELL_PF_SETTER(primary_dns);
VELL_PF_SETTER(second_dns);
VELL_PF_SETTER(dhcp);
VELL_PF_SETTER(ipv6);
VELL_PF_SETTER(ipv6_prefix);
VELL_PF_SETTER(def_gateway_ipv6);
VELL_PF_SETTER(primary_dns_ipv6);
VELL_PF_SETTER(second_dns_ipv6);
VELL_PF_SETTER(dhcp_ipv6);

// Restarts (vell_platform_restart.cpp).
VELL_PF_SETTER(reboot);
VELL_PF_SETTER(reset);
VELL_PF_SETTER(factory_reset);
// SNMP settings.
VELL_PF_GETTER(snmp_global_state);
VELL_PF_SETTER(snmp_global_state);
VELL_PF_GETTER(snmp_community_name_ro);
VELL_PF_GETTER(snmp_community_name_rw);
VELL_PF_GETTER(snmp_view_name_ro);
VELL_PF_GETTER(snmp_view_name_rw);
VELL_PF_SETTER(snmp_community_name_ro);
VELL_PF_SETTER(snmp_community_name_rw);
VELL_PF_SETTER(snmp_view_name_ro);
VELL_PF_SETTER(snmp_view_name_rw);
