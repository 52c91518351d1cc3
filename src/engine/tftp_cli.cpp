// Firmware and configuration transfers.
#include "tftp_cli.h"

#include <cstdio>
#include <cstring>

#include "util.h"
#include "vell_debug.h"

unsigned char g_tftpRun = 1;
int g_upgradeFlag = 0;
pthread_mutex_t g_upgradeMutex = PTHREAD_MUTEX_INITIALIZER;

unsigned char *tftp_terminate()
{
    g_tftpRun = 0;
    return &g_tftpRun;
}

int vell_upgrade_get_flag()
{
    pthread_mutex_lock(&g_upgradeMutex);
    int flag = g_upgradeFlag;
    pthread_mutex_unlock(&g_upgradeMutex);
    return flag;
}

int vell_upgrade_set_flag(int flag)
{
    int rc = 1;
    pthread_mutex_lock(&g_upgradeMutex);
    if (flag == 1 && g_upgradeFlag == 0) {
        g_upgradeFlag = 1;
        rc = 0;
    } else if (flag == 0 && g_upgradeFlag == 1) {
        g_upgradeFlag = 0;
        rc = 0;
    }
    pthread_mutex_unlock(&g_upgradeMutex);
    return rc;
}

// Transfers are not served yet: no reply.
VELL_HANDLER(vell_proto_upgrade_fw) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_upgrade_cfg_backup) { (void)intf; (void)hdr; (void)msg; return 0; }
VELL_HANDLER(vell_proto_upgrade_cfg_restore) { (void)intf; (void)hdr; (void)msg; return 0; }

int extract_upgrade_info(vell_upgrade_info *info, const uint8_t *wire)
{
    if (!info || !wire)
        return -1;
    const uint8_t type = wire[0];
    if (type != 1 && type != 2)
        return -2;
    info->sub_service_type = type;
    if (type == 1) {
        info->server_type = wire[1];
        info->server_ip_type = wire[2];
        const int addr_len = info->server_ip_type == 1 ? 4 : info->server_ip_type == 2 ? 16 : 0;
        std::memcpy(info->server_ip, wire + 3, static_cast<size_t>(addr_len));
        std::memcpy(info->url, wire + vell_upgrade_url_offset(info->server_ip_type), sizeof(info->url));
    }
    if (vell_dbg_on(VELL_DBG_DISPATCH))
        print_upgrade_info(info);
    return 0;
}
