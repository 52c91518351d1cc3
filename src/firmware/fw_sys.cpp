// Emulated firmware: system services and device facts.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "fw_emul.h"
#include "fw_services.h"

namespace {

// Stable copies of the texts handed out by the fds_ calls.
std::string g_modelText;
std::string g_firmwareText;

} // namespace

// A failing text call answers no text; a failing count answers -1.
extern "C" const char *fds_sys_devNameStr_ret(void)
{
    if (fw_fail(__func__))
        return nullptr;
    std::lock_guard lock(fw_mutex());
    g_modelText = fw_dev().model;
    return g_modelText.c_str();
}

extern "C" const char *fds_sys_firmwareversionStr_ret(void)
{
    if (fw_fail(__func__))
        return nullptr;
    std::lock_guard lock(fw_mutex());
    g_firmwareText = fw_dev().firmware;
    return g_firmwareText.c_str();
}

extern "C" int sys_logic_port_num_ret(void)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    return fw_dev().ports;
}

extern "C" void sys_dbg(int level, const char *func, int line, const char *fmt, ...)
{
    if (fw_fail(__func__))
        return;
    std::printf("[%d] %s(%d): ", level, func, line);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}
