// Local paths of firmware and configuration transfers, and the scrambled
// copy of the configuration that a backup sends.
#pragma once

#include <cstdint>

extern char pf_fwLocalPath[128];
extern char pf_cfgBackupLocalPath[128];
extern char pf_cfgRestoreLocalPath[128];

// The scrambled configuration copy that a backup sends.
constexpr const char *VELL_CFG_SCRAMBLED_PATH = "/tmp/en_cfg";

// Added to every byte of a configuration line by the backup copy and taken
// away by a restore. Every byte of printable text and tab (0x09, 0x20 to
// 0x7E) scrambles to a byte of 0x80 or above, so a scrambled line holds no
// line end, NUL or plain word.
constexpr uint8_t VELL_CFG_SCRAMBLER = 0x80;

void vell_platform_init_local_paths();

// Copies the configuration file at the device path from to the device path
// to (created or truncated), line by line: a line that contains "username"
// unchanged, every other byte of every other line plus delta (modulo 256);
// each line ends with "\n". Lines of any length are kept whole. The copy is
// created 0600 (it holds credentials). func names the caller in the
// open-failure line. 0; -1 when from cannot be opened; -2 when to cannot be
// created; -3 when reading or writing fails (to is removed).
int vell_platform_scramble_cfg(const char *from, const char *to, int delta, const char *func);
