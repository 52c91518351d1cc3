// The server-mode configuration parser on arbitrary file contents.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_device.h"
#include "vell_srv.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::make_device_root();
    g_path = (fuzz::device_root() / "proxy.conf").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(g_path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const int rc = vell_srv_process_config(g_path.c_str());
    if (rc > 0 || rc < -5)
        __builtin_trap();
    if (g_proxyPort < 0 || g_proxyPort > 65535)
        __builtin_trap();
    // Each proxy address in its own store: the IPv4 one never spills past
    // its 4 bytes, and an address not set is all zero.
    for (int i = g_proxyHasIPv4 ? 4 : 0; i < 16; i++)
        if (g_proxyIP[i] != 0)
            __builtin_trap();
    if (!g_proxyHasIPv6)
        for (uint8_t b : g_proxyIPv6)
            if (b != 0)
                __builtin_trap();
    return 0;
}
