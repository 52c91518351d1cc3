// Diagnostics of the daemon: printf lines on standard output, gated by the
// bits of g_debugFlag. Error lines start with the source path and line.
#pragma once

#include <cstdio>

extern int g_debugFlag;

// Debug-flag bits.
enum : unsigned {
    VELL_DBG_GENERAL = 0x1,
    VELL_DBG_FILTER = 0x10,
    VELL_DBG_SRV = 0x100,
    VELL_DBG_SRV_DUMP = 0x200,
    VELL_DBG_WORKER_DUMP = 0x1000,
    VELL_DBG_DISPATCH = 0x2000,
    VELL_DBG_OUT_DUMP = 0x10000,
    VELL_DBG_OUT_HEADER = 0x20000,
    VELL_DBG_EXE_STATUS = 0x40000,
    VELL_DBG_SHELL = 0x100000,
    VELL_DBG_PLATFORM = 0x1000000,
    VELL_DBG_SWITCH = 0x2000000,
};

// The configuration poll changes the word while other threads print: both
// sides access it atomically.
inline bool vell_dbg_on(unsigned bits)
{
    return (static_cast<unsigned>(__atomic_load_n(&g_debugFlag, __ATOMIC_RELAXED)) & bits) != 0;
}

// Prints when any of the bits is set.
#define VELL_DBG(bits, ...)                                                                        \
    do {                                                                                           \
        if (vell_dbg_on(bits))                                                                     \
            std::printf(__VA_ARGS__);                                                              \
    } while (0)

// The daemon-wide error form "<file> (<line>) : <text>", gated by the bits.
#define VELL_ERR(bits, fmt, ...)                                                                   \
    VELL_DBG(bits, "%s (%d) : " fmt, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The error form printed whatever the bits are.
#define VELL_ERR_ALWAYS(fmt, ...)                                                                  \
    std::printf("%s (%d) : " fmt, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
