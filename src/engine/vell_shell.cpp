// Debug shell socket.
#include "vell_shell.h"

int g_shellSock = 0;

int vell_shell_start()
{
    return 0;
}

int vell_shell_stop()
{
    g_shellSock = 0;
    return 0;
}

int vell_shell_thread(const char *)
{
    return -1;
}
