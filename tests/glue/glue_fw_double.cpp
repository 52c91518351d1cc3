// The firmware services the glue uses.
#include <cstdarg>
#include <cstdio>

#include "fw_services.h"
#include "glue_double.h"

namespace glue_test {

int g_port_count = 10;

std::vector<DebugLine> &debug_lines()
{
    static std::vector<DebugLine> lines;
    return lines;
}

} // namespace glue_test

extern "C" int sys_logic_port_num_ret(void)
{
    return glue_test::g_port_count;
}

extern "C" void sys_dbg(int level, const char *func, int line, const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    // Cuts a message longer than 255 characters, since the terminator takes the last of the 256
    // bytes.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // A null func is stored as an empty string; constructing a std::string from null is undefined.
    glue_test::debug_lines().push_back({level, func ? func : "", line, text});
}
