// Time, time zone, NTP and DST settings of the platform record.
#pragma once

#include <cstdint>

#include "vell_platform.h"

extern uint8_t pf_ntpEnable;
extern char pf_ntpServer[64];
extern uint8_t pf_ntpFormat;
extern const uint8_t vc_ntpSupport;
extern uint8_t pf_dst_enable; // 5 enabled, 4 disabled
extern uint8_t pf_dst_offset;
extern uint16_t pf_dst_start_year;
extern uint8_t pf_dst_start_month, pf_dst_start_day, pf_dst_start_hour, pf_dst_start_minute;
extern uint16_t pf_dst_end_year;
extern uint8_t pf_dst_end_month, pf_dst_end_day, pf_dst_end_hour, pf_dst_end_minute;
extern char pf_dateTime[16];
extern uint8_t pf_timeZone[2];
extern uint8_t pf_gmtTime[3], vc_gmtTime[3];
extern uint8_t pf_timeZoneID[2], vc_timeZoneID[2];

// The time-zone table: 84 entries, identifiers from 1.
constexpr int VELL_TIME_ZONE_COUNT = 84;
struct vell_time_zone {
    int32_t hours;
    int32_t minutes;
    char name[36];
};
extern const vell_time_zone g_timeZoneTable[VELL_TIME_ZONE_COUNT];

// Result codes of the time settings.
enum : int {
    VELL_TIME_ERR_RANGE = 19,        // date-time fields out of range
    VELL_TIME_ERR_DATE = 101,        // date-time data missing
    VELL_TIME_ERR_ZONE = 102,        // time-zone or zone-identifier data missing or refused
    VELL_TIME_ERR_DST = 103,         // GMT, daylight-saving or DST data missing, short or refused
    VELL_TIME_ERR_NTP_ENABLE = 104,  // NTP-enable data missing
    VELL_TIME_ERR_NTP_SERVER = 105,  // NTP server data missing, empty or of a refused format
};

// Step 18 of initialisation: NTP and DST values from their built-in values.
void vell_platform_init_time();

int vell_platform_get_if_date_time(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_time_zone(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_time_zone_support_format(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_gmt_time(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_time_zone_id(vell_if *intf, void *buf, int *len);
int vell_platform_get_if_daylight_saving(vell_if *intf, void *buf, int *len);
int vell_platform_get_ntp_enable(vell_if *intf, void *buf, int *len);
int vell_platform_get_ntp_server(vell_if *intf, void *buf, int *len);
int vell_platform_get_ntp_support(vell_if *intf, void *buf, int *len);
int vell_platform_get_dst(vell_if *intf, void *buf, int *len);

int vell_platform_set_date_time(vell_if *intf, const void *data, int len);
int vell_platform_set_time_zone(vell_if *intf, const void *data, int len);
int vell_platform_set_gmt_time(vell_if *intf, const void *data, int len);
int vell_platform_set_time_zone_id(vell_if *intf, const void *data, int len);
int vell_platform_set_daylight_saving(vell_if *intf, const void *data, int len);
int vell_platform_set_ntp_enable(vell_if *intf, const void *data, int len);
int vell_platform_set_ntp_server(vell_if *intf, const void *data, int len);
int vell_platform_set_dst(vell_if *intf, const void *data, int len);
