// Emulated firmware: VLANs, surveillance VLAN and port authentication of the
// emulated switch.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct fw_vlan_entry {
    std::string name;
    std::vector<uint8_t> member; // per logical port: 0 none, 2 tagged, 3 untagged
};

struct fw_auth_cfg {
    int enable = 0;
    int dot1x = 0;
    int mac = 0;
    int web = 0;
};

struct fw_oui_entry {
    uint8_t oui[3];
    std::string name;
};

struct fw_vlan_state {
    std::map<uint32_t, fw_vlan_entry> vlans; // ids 1 to 4096
    std::vector<int> admin_mode;             // per logical port
    std::vector<fw_auth_cfg> auth;           // per logical port
    uint32_t sv_vid = 1;
    uint32_t sv_pri = 1;
    int sv_state = 0;
    int sv_remark = 0;
    std::vector<uint8_t> sv_port; // per logical port: surveillance enabled
    std::vector<fw_oui_entry> ouis;
};

// Factory port admin mode, and the capacity of the OUI table.
inline constexpr int FW_VLAN_FACTORY_MODE = 1;
inline constexpr size_t FW_OUI_MAX = 16;

// Factory state: VLAN 1 "Default VLAN" with every port an untagged member,
// surveillance VLAN 1, priority 1, disabled; auth_ports (a user-port list of
// the profile, may be empty) get 802.1X authentication.
void fw_vlan_factory(fw_vlan_state &st, int ports, const std::string &auth_ports);
// One startup-configuration line; false when it is none of ours.
bool fw_vlan_load_line(fw_vlan_state &st, int ports, const std::string &line);
void fw_vlan_save(FILE *f, const fw_vlan_state &st, int ports);

// Parses a list text ("5", "1-4", "1,3,6-8") of numbers from 1 to max into
// flags indexed by number - 1. False, and no flag set, when the text is
// anything else.
bool fw_parse_list(const char *text, int max, std::vector<uint8_t> &flags);
// The shortest list text of the set flags ("1-4,7"); "none" when no flag is set.
std::string fw_list_text(const std::vector<uint8_t> &flags);
