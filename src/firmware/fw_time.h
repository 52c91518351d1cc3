// Emulated firmware: the device clock and the time record.
//
// The device clock is the host clock plus an offset that the emulation keeps;
// setting the device clock changes only the offset, never the host clock.
// Both the offset and the time record are part of the startup configuration.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fw_services.h"

struct fw_time {
    sal_sys_time_t systime{};
    int64_t clock_offset = 0; // device clock minus host clock, seconds
};

// Factory values: NTP off, no server, UTC, DST off with a 60-minute offset.
void fw_time_factory(fw_time &t);
// Writes the time settings as startup-configuration lines.
void fw_time_save(FILE *f, const fw_time &t);
// Takes one startup-configuration line; false when it is not a time line.
bool fw_time_load_line(fw_time &t, const std::string &line);
