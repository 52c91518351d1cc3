// Firmware and configuration transfers, and the one-transfer-at-a-time lock.
#pragma once

#include <pthread.h>

extern unsigned char g_tftpRun;
extern int g_upgradeFlag;
extern pthread_mutex_t g_upgradeMutex;

unsigned char *tftp_terminate();
int vell_upgrade_get_flag();
int vell_upgrade_set_flag(int flag);

#include "vell_proto.h"

VELL_HANDLER(vell_proto_upgrade_fw);
VELL_HANDLER(vell_proto_upgrade_cfg_backup);
VELL_HANDLER(vell_proto_upgrade_cfg_restore);

struct vell_upgrade_info;
// Decodes the upgrade block at the start of a request's data; the caller
// checks that the body holds the whole block.
int extract_upgrade_info(vell_upgrade_info *info, const uint8_t *wire);
