// Local paths of firmware and configuration transfers, and the scrambled
// configuration copy.
#include "vell_platform_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vell_platform_fields.h"
#include "vell_root.h"

// Keeps the device paths of file transfers in writable buffers and hands them out through getters.
// The buffers are empty until the init function fills them, so it has to run before the getters
// are used. Two getters answer with a stored path alone; the backup getter first writes a
// scrambled copy of the configuration and answers with the path of that copy, so each backup
// request reads the configuration afresh.
char pf_fwLocalPath[128];
char pf_cfgBackupLocalPath[128];
char pf_cfgRestoreLocalPath[128];

static const char vc_fwLocalPath[] = "/tmp/tmp_vmlinux.bix";
static const char vc_cfgBackupLocalPath[] = "/mnt/startup-config";
static const char vc_cfgRestoreLocalPath[] = "/tmp/en_cfg_rst";

void vell_platform_init_local_paths()
{
    vell_platform_copy_text(pf_fwLocalPath, sizeof(pf_fwLocalPath), vc_fwLocalPath);
    vell_platform_copy_text(pf_cfgBackupLocalPath, sizeof(pf_cfgBackupLocalPath), vc_cfgBackupLocalPath);
    vell_platform_copy_text(pf_cfgRestoreLocalPath, sizeof(pf_cfgRestoreLocalPath), vc_cfgRestoreLocalPath);
}

int vell_platform_scramble_cfg(const char *from, const char *to, int delta, const char *func)
{
    FILE *in = std::fopen(vell_root_path(from).c_str(), "rb");
    if (!in) {
        std::printf("func: %s, Open %s fail\n", func, from);
        return -1;
    }
    // The configuration holds the account's digest and the SNMP
    // communities: the copy is readable by the daemon's user only.
    const std::string out_path = vell_root_path(to);
    FILE *out = vell_root_make_parents(out_path) == 0 ? vell_root_fopen_private(out_path) : nullptr;
    if (!out) {
        std::printf("func: %s, Open %s fail\n", func, to);
        std::fclose(in);
        return -2;
    }
    char *line = nullptr;
    size_t room = 0;
    ssize_t got;
    bool ok = true;
    // getline gives -1 at the end and on an error alike; ferror tells them apart after the loop.
    while (ok && (got = getline(&line, &room, in)) >= 0) {
        size_t n = static_cast<size_t>(got);
        // The line end is taken off so that it is not scrambled. A last line without one gains it
        // below, in place of the NUL getline put there.
        if (n > 0 && line[n - 1] == '\n')
            n--;
        // With delta 0x80, 'a' (0x61) becomes 0xE1, and the same addition turns that back into
        // 0x61 modulo 256.
        if (std::string_view(line, n).find("username") == std::string_view::npos)
            for (size_t i = 0; i < n; i++)
                line[i] = static_cast<char>(static_cast<uint8_t>(line[i]) + delta);
        line[n] = '\n';
        ok = std::fwrite(line, 1, n + 1, out) == n + 1;
    }
    ok = ok && !std::ferror(in);
    std::free(line);
    std::fclose(in);
    // Closing writes out what is still buffered and can fail; it stands first so that it also runs
    // after an earlier failure.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        // Part of a configuration serves no one.
        std::remove(out_path.c_str());
        return -3;
    }
    return 0;
}

// The path getters: 128 bytes of room, the path NUL-padded.
static int vell_platform_get_path(void *buf, int *len, const char *path)
{
    if (int rc = vell_platform_check_room(buf, len, 128); rc != 0)
        return rc;
    std::memset(buf, 0, static_cast<size_t>(*len));
    std::memcpy(buf, path, strnlen(path, 127));
    return 0;
}

int
vell_platform_get_if_fw_local_path(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_get_path(buf, len, pf_fwLocalPath);
}

int
vell_platform_get_if_cfg_restore_local_path(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_get_path(buf, len, pf_cfgRestoreLocalPath);
}

int
vell_platform_get_if_cfg_backup_local_path(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    // Checked ahead of the copy, so a request without room writes no file.
    if (int rc = vell_platform_check_room(buf, len, 128); rc != 0)
        return rc;
    if (vell_platform_scramble_cfg(pf_cfgBackupLocalPath, VELL_CFG_SCRAMBLED_PATH, VELL_CFG_SCRAMBLER, __func__) != 0)
        return -3;
    return vell_platform_get_path(buf, len, VELL_CFG_SCRAMBLED_PATH);
}
