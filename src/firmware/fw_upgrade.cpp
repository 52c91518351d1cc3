// Emulated firmware: the flashed image and the installation of a received
// startup configuration.
//
// The flashed image is kept as mnt/flash/image.bix under VELLD_ROOT. A
// received image is checked before it is written (fw_image.h): its header,
// its length, the model it is for and its checksum; a refused image writes
// nothing, and the result says which check refused it. The profile key
// image_check = 0 writes any non-empty file. The device reports the version
// in the header of its flashed image, whatever the profile says. A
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
#include "fw_image.h"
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

// Whether the profile asks for received images to be checked (image_check,
// on unless 0).
bool image_check_on()
{
    auto kv = fw_read_keyvals(vell_root_path("/etc/velld/device.conf"));
    auto it = kv.find("image_check");
    return it == kv.end() || it->second != "0";
}

// Checks a received image of size bytes against the device's model: 0 with
// the image's header, a SAL_FWIMAGE_ result with the reason for the
// journal, or -1 when the file cannot be read.
int check_image(const std::string &image, unsigned long long size, const std::string &model, fw_image_header *h,
                std::string *why)
{
    FILE *in = std::fopen(image.c_str(), "rb");
    if (!in)
        return -1;
    unsigned char head[FW_IMAGE_HEADER_LEN];
    const size_t got = std::fread(head, 1, sizeof(head), in);
    int rc = 0;
    if (got < FW_IMAGE_HEADER_LEN) {
        const bool begun = fw_image_has_magic(head, got);
        *why = begun ? "header cut short" : "no header";
        rc = begun ? SAL_FWIMAGE_TRUNCATED : SAL_FWIMAGE_NO_HEADER;
    } else if (!fw_image_header_parse(head, got, h)) {
        *why = "no header";
        rc = SAL_FWIMAGE_NO_HEADER;
    } else if (const unsigned long long want = FW_IMAGE_HEADER_LEN + static_cast<unsigned long long>(h->length);
               size != want) {
        *why = std::to_string(size) + " bytes, the header says " + std::to_string(want);
        rc = size < want ? SAL_FWIMAGE_TRUNCATED : SAL_FWIMAGE_OVERSIZED;
    } else if (h->model != model) {
        *why = "for model " + h->model;
        rc = SAL_FWIMAGE_WRONG_MODEL;
    } else {
        uint32_t crc = 0;
        char buf[8192];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0)
            crc = fw_image_crc32(buf, n, crc);
        if (std::ferror(in)) {
            rc = -1;
        } else if (crc != h->crc) {
            char text[64];
            std::snprintf(text, sizeof(text), "checksum %08x, the header says %08x", crc, h->crc);
            *why = text;
            rc = SAL_FWIMAGE_BAD_CRC;
        }
    }
    std::fclose(in);
    return rc;
}

} // namespace

std::string fw_flashed_version()
{
    if (!fw_persistent())
        return "";
    FILE *in = std::fopen(vell_root_path(FW_IMAGE_PATH).c_str(), "rb");
    if (!in)
        return "";
    unsigned char head[FW_IMAGE_HEADER_LEN];
    const size_t got = std::fread(head, 1, sizeof(head), in);
    std::fclose(in);
    fw_image_header h;
    return fw_image_header_parse(head, got, &h) ? h.version : "";
}

extern "C" int sal_sys_fwImage_write(const char *path, int flags)
{
    (void)flags;
    if (!path || fw_fail(__func__))
        return -1;
    const std::string image = vell_root_path(path);
    struct stat st {};
    if (stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return -1;
    std::string model;
    {
        std::lock_guard lock(fw_mutex());
        model = fw_dev().model;
    }
    fw_image_header h;
    std::string why;
    const bool checked = image_check_on();
    if (checked) {
        const int rc = check_image(image, static_cast<unsigned long long>(st.st_size), model, &h, &why);
        if (rc != 0) {
            // Refused: one line with the file and the reason, nothing written.
            if (rc != -1) {
                std::lock_guard lock(fw_mutex());
                fw_journal(__func__, std::string(path) + " refused: " + why);
            }
            return rc;
        }
    }
    std::lock_guard lock(fw_mutex());
    if (fw_persistent() && copy_file_atomic(image, FW_IMAGE_PATH, false) != st.st_size)
        return -1;
    fw_journal(__func__, std::string(path) + " " + std::to_string(st.st_size) + " bytes" +
                             (checked ? " version " + h.version : ""));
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
