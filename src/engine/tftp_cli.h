// Firmware and configuration transfers, and the one-transfer-at-a-time lock.
#pragma once

#include <pthread.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

// One transfer: what to move, and how far it got.
struct tftp_info {
    sockaddr_storage server; // AF_INET or AF_INET6, port 69; family 0: no usable address
    int16_t operation;       // TFTP_OP_GET or TFTP_OP_PUT
    const char *mode;        // always "octet"
    char remote_file[128];
    char local_file[128];    // a device path
    uint32_t block;
    uint32_t total;
    uint16_t status;         // TFTP_STATUS_*; written after the message
    char message[128];       // why the transfer failed
};

enum : int16_t { TFTP_OP_GET = 1, TFTP_OP_PUT = 2 };
enum : uint16_t {
    TFTP_STATUS_NONE = 0,
    TFTP_STATUS_DONE = 1,
    TFTP_STATUS_FAILED = 2,
    TFTP_STATUS_RUNNING = 3,
    TFTP_STATUS_INSTALLING = 4,
};

extern tftp_info g_tftpInfo;
extern const char *g_tftpMode_bin;
extern unsigned char g_tftpRun;
extern int g_tftpDebug;
extern int g_upgradeFlag;
extern pthread_mutex_t g_upgradeMutex;

int tftp_cli(tftp_info *info);
tftp_info *sys_tftp_get(tftp_info *info);
tftp_info *sys_tftp_put(tftp_info *info);
// Stops transfers: no client starts any more, and a running one is ended.
unsigned char *tftp_terminate();
// Before the device restarts: no client starts any more, a running one is
// ended (its thread reaps it and removes its part), and the call returns once
// no transfer holds the lock; -1 when one still does after a minute (an
// image write that does not end). tftp_restart_end lifts the hold when the
// device did not go down after all.
int tftp_restart_begin();
void tftp_restart_end();
int vell_upgrade_get_flag();
int vell_upgrade_set_flag(int flag);

// Status of a record, read and written whole (the message before it).
uint16_t tftp_get_status(const tftp_info *info);
void tftp_set_status(tftp_info *info, uint16_t status);

// The client's argument list (after the program name) for a transfer of the
// record with the server's address text; the local file resolved as a
// device path.
std::vector<std::string> tftp_command_args(const tftp_info &info, const std::string &server);
// The server's address text of the record, or "" when it has none.
std::string tftp_server_text(const tftp_info &info);

#include "vell_proto.h"

int vell_proto_upgrade_fw(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_upgrade_cfg_backup(vell_if *intf, vell_header *hdr, vell_msg *msg);
int vell_proto_upgrade_cfg_restore(vell_if *intf, vell_header *hdr, vell_msg *msg);

struct vell_upgrade_info;
// Decodes the upgrade block at the start of a request's data; the caller
// checks that the body holds the whole block.
int extract_upgrade_info(vell_upgrade_info *info, const uint8_t *wire);
