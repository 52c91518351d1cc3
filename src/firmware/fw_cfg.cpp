// Emulated firmware: the protocol's own settings, re-read on every call from
// etc/velld/vell.conf so that they can be changed while the daemon runs.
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
