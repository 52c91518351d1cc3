// Reboot, reset and factory reset of the device. The data of these fields
// is not looked at; a null interface entry gives -1.
#include <cstdio>

#include "fw_services.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_platform_fields.h"
#include "vell_platform_netstate.h"
#include "vell_root.h"

// The file in which a reset keeps the IP settings for the next start.
static constexpr const char *VELL_USR_DEFAULT_PATH = "/mnt/usr-default";

int
vell_platform_set_if_reboot(vell_if *intf, const void *data, int len)
{
    (void)data;
    (void)len;
    if (!intf)
        return -1;
    VELL_DBG(VELL_DBG_PLATFORM, "SYSTEM IS REBOOTING\n");
    cmd_conf_startupConfig_save();
    return sal_sys_reboot() == 0 ? 0 : -1;
}

// Writes the current IP settings into the keep file. 0 or -1.
static int vell_platform_keep_ip_settings()
{
    FILE *f = vell_root_fopen_write(VELL_USR_DEFAULT_PATH, "w");
    if (!f)
        return -1;
    const int rc = cmd_sys_ip_save(f);
    const bool closed = std::fclose(f) == 0;
    return rc == 0 && closed ? 0 : -1;
}

int
vell_platform_set_if_reset(vell_if *intf, const void *data, int len)
{
    (void)data;
    (void)len;
    if (!intf)
        return -1;
    VELL_DBG(VELL_DBG_PLATFORM, "RESETTING\n");
    if (sal_sys_restore_defaults(0) != 0)
        return -1;
    // The factory state has no DNS servers.
    vell_platform_refresh_dns();
    const std::string keep = vell_root_path(VELL_USR_DEFAULT_PATH);
    // Restarting without the settings a reset promises to keep would lose
    // them: a failed save fails the reset, and the device goes on with the
    // configuration it runs, saved again.
    if (vell_platform_keep_ip_settings() != 0) {
        std::remove(keep.c_str());
        cmd_conf_startupConfig_save();
        return -1;
    }
    if (sal_sys_reboot() != 0) {
        // Not restarted: a keep file left behind would undo later changes
        // of the IP settings at some later start, and the device goes on
        // with the configuration it runs, saved again.
        std::remove(keep.c_str());
        cmd_conf_startupConfig_save();
        return -1;
    }
    return 0;
}

int
vell_platform_set_if_factory_reset(vell_if *intf, const void *data, int len)
{
    (void)data;
    (void)len;
    if (!intf)
        return -1;
    VELL_DBG(VELL_DBG_PLATFORM, "FACTORY RESETTING\n");
    // Restarting unreset while reporting success would hide the failure.
    if (sal_sys_restore_defaults(0) != 0)
        return -1;
    vell_platform_refresh_dns();
    std::remove(vell_root_path(VELL_USR_DEFAULT_PATH).c_str());
    if (sal_sys_reboot() != 0) {
        // Not restarted: the device goes on with the configuration it runs.
        cmd_conf_startupConfig_save();
        return -1;
    }
    return 0;
}
