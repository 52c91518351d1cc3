// Emulated firmware: the flashed image and the installation of a received
// startup configuration.
//
// The flashed image is kept as mnt/flash/image.bix under VELLD_ROOT; a
// startup configuration is valid when its first line is the emulation's own
// header, and installing it replaces mnt/startup-config, which the device
// loads at its next start.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fw_emul.h"
#include "fw_services.h"
#include "vell_root.h"

int intr_forbid_flag = 1;

namespace {

constexpr const char *FW_IMAGE_PATH = "/mnt/flash/image.bix";

// Copies a whole file to a device path through a temporary file and a
// rename, so that the target is either the old or the complete new file.
// A private copy (one that holds credentials) is created 0600. The number
// of bytes copied, or -1.
long copy_file_atomic(const std::string &from, const char *device_path, bool private_copy)
{
    FILE *in = std::fopen(from.c_str(), "rb");
    if (!in)
        return -1;
    const std::string to = vell_root_path(device_path);
    const std::string tmp = to + ".tmp";
    FILE *out = nullptr;
    if (vell_root_make_parents(to) == 0)
        out = private_copy ? vell_root_fopen_private(tmp) : std::fopen(tmp.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return -1;
    }
    long total = 0;
    char buf[4096];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
        if (std::fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
        total += static_cast<long>(n);
    }
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = std::fflush(out) == 0 && fsync(fileno(out)) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), to.c_str()) != 0) {
        std::remove(tmp.c_str());
        return -1;
    }
    return total;
}

} // namespace

extern "C" int sal_sys_fwImage_write(const char *path, int flags)
{
    (void)flags;
    if (!path || fw_fail(__func__))
        return -1;
    const std::string image = vell_root_path(path);
    struct stat st {};
    if (stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return -1;
    std::lock_guard lock(fw_mutex());
    if (fw_persistent() && copy_file_atomic(image, FW_IMAGE_PATH, false) != st.st_size)
        return -1;
    fw_journal(__func__, std::string(path) + " " + std::to_string(st.st_size) + " bytes");
    return 0;
}

extern "C" int cmd_configValidFileHdrCheck_ret(const char *path)
{
    if (!path || fw_fail(__func__))
        return 0;
    std::ifstream in(vell_root_path(path));
    std::string first;
    int valid = 0;
    if (in && std::getline(in, first)) {
        if (!first.empty() && first.back() == '\r')
            first.pop_back();
        valid = first == FW_CONFIG_HEADER ? 1 : 0;
    }
    // Checked, whatever the outcome: one line with the file and the verdict.
    std::lock_guard lock(fw_mutex());
    fw_journal(__func__, std::string(path) + (valid ? " valid" : " invalid"));
    return valid;
}

extern "C" int cmd_conf_startupConfig_copy(const char *path)
{
    if (!path || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    if (fw_persistent() && copy_file_atomic(vell_root_path(path), "/mnt/startup-config", true) < 0)
        return -1;
    fw_journal(__func__, path);
    return 0;
}
