// Emulated firmware: the protocol's own settings, re-read on every call from
// etc/velld/vell.conf so that they can be changed while the daemon runs, and
// the size bounds of transfers, read from the device profile in the same way.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "fw_emul.h"
#include "fw_services.h"
#include "vell_root.h"

namespace {

int read_setting(const char *function, const char *key, int fallback, int *out)
{
    if (!out || fw_fail(function))
        return -1;
    auto kv = fw_read_keyvals(vell_root_path("/etc/velld/vell.conf"));
    auto it = kv.find(key);
    *out = it == kv.end() || it->second.empty() ? fallback : std::atoi(it->second.c_str());
    return 0;
}

// A size in bytes from the device profile; a missing, malformed or zero
// value gives the fallback.
int read_size(const char *function, const char *key, unsigned long long fallback, unsigned long long *out)
{
    if (!out || fw_fail(function))
        return -1;
    auto kv = fw_read_keyvals(vell_root_path("/etc/velld/device.conf"));
    auto it = kv.find(key);
    *out = fallback;
    if (it != kv.end() && !it->second.empty() && it->second[0] >= '0' && it->second[0] <= '9') {
        char *end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
        if (errno == 0 && *end == '\0' && v != 0)
            *out = v;
    }
    return 0;
}

// The emulated flash: 16 MiB.
constexpr unsigned long long FW_FLASH_SIZE = 16ull << 20;
constexpr unsigned long long FW_CONFIG_MAX = 1ull << 20;

} // namespace

extern "C" int cfg_vell_enable_get(int *enable)
{
    return read_setting(__func__, "enable", 1, enable);
}

extern "C" int cfg_vell_timer_get(int *seconds)
{
    return read_setting(__func__, "timer", 30, seconds);
}

extern "C" int cfg_vell_debug_get(int *debug)
{
    return read_setting(__func__, "debug", 0, debug);
}

extern "C" int sal_sys_fwImage_maxSize_get(unsigned long long *bytes)
{
    return read_size(__func__, "image_limit", FW_FLASH_SIZE, bytes);
}

extern "C" int cmd_conf_file_maxSize_get(unsigned long long *bytes)
{
    return read_size(__func__, "config_limit", FW_CONFIG_MAX, bytes);
}
