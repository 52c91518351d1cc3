// Firmware and configuration transfers.
#include "tftp_cli.h"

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
