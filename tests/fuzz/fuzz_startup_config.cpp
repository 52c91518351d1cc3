// The emulated firmware's startup-configuration loader on arbitrary file
// contents: whatever it loads, a save of it must load back the same.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_device.h"
#include "fw_emul.h"

namespace {
std::string g_path;

bool same(const fw_device &a, const fw_device &b)
{
    return a.system_name == b.system_name && a.ip == b.ip && a.mask == b.mask && a.gateway == b.gateway &&
           a.dhcp == b.dhcp && a.user == b.user && a.password == b.password;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::make_device_root();
    g_path = (fuzz::device_root() / "mnt/startup-config").string();
    fuzz::write_file("mnt/startup-config", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(g_path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    fw_emul_reset();
    fw_device loaded;
    {
        std::lock_guard lock(fw_mutex());
        loaded = fw_dev();
    }
    // What the firmware saves from it reads back as the same state.
    if (fw_save_startup_config(loaded) != 0)
        __builtin_trap();
    fw_emul_reset();
    std::lock_guard lock(fw_mutex());
    if (!same(loaded, fw_dev())) {
        std::fprintf(stderr, "saved startup configuration loads back differently\n");
        __builtin_trap();
    }
    return 0;
}
