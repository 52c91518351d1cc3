// Emulated firmware: the SNMP agent's state (enable flag, com2sec, group and
// access tables), kept as the firmware's records.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fw_services.h"

struct fw_snmp {
    bool enabled = true;
    bool running = true;
    std::array<std::array<uint8_t, SAL_SNMP_COM2SEC_RECORD_LEN>, SAL_SNMP_COM2SEC_NUM> com2sec{};
    std::array<std::array<uint8_t, SAL_SNMP_GROUP_RECORD_LEN>, SAL_SNMP_GROUP_NUM> group{};
    std::array<std::array<uint8_t, SAL_SNMP_ACCESS_RECORD_LEN>, SAL_SNMP_ACCESS_NUM> access{};
};

// Factory state: agent enabled, read-only community "public" and read-write
// community "private", both with view "all".
void fw_snmp_factory(fw_snmp &snmp);

// Startup-configuration lines. The records are written as hexadecimal, so
// no text of a name can break a line. The "snmp agent" line comes first and
// clears the tables loaded before it.
void fw_snmp_save(FILE *f, const fw_snmp &snmp);
// True when the line is an SNMP line (taken whether or not it was valid).
bool fw_snmp_load_line(fw_snmp &snmp, const std::string &line);

// The agent model read as text, entry by entry in table order (used entries
// only): what the agent program's configuration is written from.
struct fw_snmp_community {
    std::string security, community, source, group, view;
    int32_t access = 0; // 0 read-only, 1 read-write
};
struct fw_snmp_member {
    std::string group;
    int model = 0; // security model 0 or 1
    std::string security;
};
struct fw_snmp_grant {
    std::string group;
    int model = 0;
    std::string read_view, write_view; // an empty view grants nothing
};
struct fw_snmp_entries {
    std::vector<fw_snmp_community> communities; // com2sec entries with a community
    std::vector<fw_snmp_community> views;       // com2sec entries without one: views
    std::vector<fw_snmp_member> members;
    std::vector<fw_snmp_grant> grants;
};
fw_snmp_entries fw_snmp_read_entries(const fw_snmp &snmp);
