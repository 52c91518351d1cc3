// Emulated firmware: system services.
#include <cstdarg>
#include <cstdio>

#include "fw_services.h"

extern "C" int sys_logic_port_num_ret(void)
{
    return 10;
}

extern "C" void sys_dbg(int level, const char *func, int line, const char *fmt, ...)
{
    std::printf("[%d] %s(%d): ", level, func, line);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}
